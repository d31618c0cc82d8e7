/*
 * Lets a pointer select a stretch of a series by dragging, using brushes stored as native
 * primitives on the series records. A press records the starting bar, hovering then keeps a live
 * pair from that bar to the pointer, and the release copies the pair into the committed selection.
 * Without a press, hovering keeps just the single bar under the pointer. Queries read the live
 * pair during a drag and the committed one otherwise. Changes to the drawn state invalidate the
 * overlay.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "lumetracharts_engine/chart_engine.hpp"
#include "saturating_cast.hpp"

namespace lumetracharts::engine {

namespace {

// Mode 1 admits every brush and mode 0 those not marked press_exempt. Other modes admit none,
// though press_range_brushes still resets brushes under mode 2.
bool brush_takes_part(const RangeBrush& brush, std::uint8_t mode) {
  switch (mode) {
    case 1:
      return true;
    case 0:
      return brush.press_exempt != 1;
    default:
      return false;
  }
}

// The state is held twice, in the brush and as the primitive's kind, and both must agree. The
// primitive must hold a range brush.
void set_state(NativePrimitive& primitive, std::uint32_t state) {
  primitive.range_brush->state = state;
  primitive.kind = state;
}

}  // namespace

std::optional<std::int64_t> ChartEngine::range_brush_logical_at(double x) const {
  // Written as a negated range test so that NaN is refused as well.
  if (!(x >= 0.0 && x <= plot_width))
    return std::nullopt;
  const double b = static_cast<double>(time_scale.base_index().value_or(0));
  // The column at width - 1 stands for the base index plus the right offset. With base 99, offset
  // 0, width 601 and spacing 6, x = 570 gives 99 - 30 / 6 = 94, and x = 573 gives 94.5, which
  // rounds up to 95.
  const double raw =
      b + time_scale.right_offset() - (time_scale.width() - 1.0 - x) / time_scale.bar_spacing();
  // Rounding to six decimals first stops floating point noise from adding a bar: 94.0000000001
  // would otherwise become 95.
  const double whole = std::ceil(std::round(raw * 1e6) / 1e6);
  if (!std::isfinite(whole))
    return std::nullopt;
  return detail::saturate_i64(whole);
}

// The search is exact, so an index between rows counts as having no value, just like a whitespace
// row.
bool ChartEngine::series_has_value_at(SeriesId id, std::int64_t logical) const {
  const core::PlotList view = data.series_view_or_empty(id);
  const core::SearchResult at = view.search_time(logical, core::SearchMode::Exact);
  return at.found && !view.is_whitespace_row(at.row);
}

std::optional<std::uint32_t> ChartEngine::add_range_brush(SeriesId id, const RangeBrushParams& params) {
  const SeriesRecord* record = live_record(id);
  // Candlestick series take no brushes, and set_series_type drops existing ones when a series
  // becomes one.
  if (record == nullptr || record->series_type == SeriesType::Candlestick)
    return std::nullopt;
  if (!std::isfinite(params.param_size) || params.param_size < 0.0 || params.param_size > 1000.0)
    return std::nullopt;
  RangeBrush brush;
  // Neither list grows beyond a start and an end.
  brush.committed.reserve(2);
  brush.live.reserve(2);
  brush.param_code = params.param_code;
  brush.param_size = params.param_size;
  brush.param_flag = params.param_flag;
  brush.press_exempt = params.press_exempt;
  NativePrimitive primitive;
  primitive.kind = RANGE_BRUSH_IDLE;
  primitive.range_brush = std::move(brush);
  const auto given = insert_native_primitive(id, std::move(primitive));
  if (!given)
    return std::nullopt;
  invalidate_overlay();
  return given;
}

bool ChartEngine::hover_range_brushes(double x) {
  bump_counter(ordering_generation_);
  bool changed = false;
  const bool inside = std::isfinite(x);
  const std::optional<std::int64_t> under = range_brush_logical_at(x);
  const bool has_logical = inside && under.has_value();
  const std::int64_t logical = under.value_or(0);
  for (SeriesRecord& record : series_) {
    for (NativePrimitive& primitive : record.primitives) {
      if (!primitive.is_range_brush())
        continue;
      RangeBrush& brush = *primitive.range_brush;
      // A non-finite x means the pointer is gone: presses are dropped and brushes go idle, but
      // committed selections remain.
      if (!inside) {
        changed = changed || !brush.live.empty() || brush.pressed || brush.state != RANGE_BRUSH_IDLE;
        brush.live.clear();
        brush.pressed = false;
        set_state(primitive, RANGE_BRUSH_IDLE);
        continue;
      }
      // Off the plot or over a bar without a value, only the live list is cleared. The press
      // survives, so the drag resumes once the pointer is over a value again.
      if (!has_logical || !series_has_value_at(record.id, logical)) {
        changed = changed || !brush.live.empty();
        brush.live.clear();
        continue;
      }
      const bool dragging = brush.pressed && brush.state == RANGE_BRUSH_PRESSING;
      const std::int64_t pair[2] = {brush.press_logical, logical};
      // A drag uses both elements, from the press to the pointer, while a plain hover uses just
      // the second.
      const std::span<const std::int64_t> next = dragging ? std::span(pair) : std::span(pair + 1, 1);
      if (!std::equal(brush.live.begin(), brush.live.end(), next.begin(), next.end())) {
        brush.live.assign(next.begin(), next.end());
        changed = true;
      }
    }
  }
  if (changed)
    invalidate_overlay();
  return changed;
}

bool ChartEngine::press_range_brushes(double x, std::uint8_t mode) {
  if (!std::isfinite(x))
    return false;
  const std::optional<std::int64_t> logical = range_brush_logical_at(x);
  bump_counter(ordering_generation_);
  bool took_part = false;
  bool emptied = false;
  for (SeriesRecord& record : series_) {
    for (NativePrimitive& primitive : record.primitives) {
      if (!primitive.is_range_brush())
        continue;
      RangeBrush& brush = *primitive.range_brush;
      const bool part = brush_takes_part(brush, mode);
      // Brushes left out of the press are skipped, except under mode 2, which resets them to idle.
      if (!part && mode != 2)
        continue;
      took_part = took_part || part;
      emptied = emptied || !brush.live.empty();
      brush.live.clear();
      // Only a press on a bar with a value starts a drag. The return value still reports that a
      // brush took part, even if none could start.
      if (part && logical && series_has_value_at(record.id, *logical)) {
        set_state(primitive, RANGE_BRUSH_PRESSING);
        brush.press_logical = *logical;
        brush.pressed = true;
      } else {
        set_state(primitive, RANGE_BRUSH_IDLE);
        brush.pressed = false;
      }
    }
  }
  if (emptied)
    invalidate_overlay();
  return took_part;
}

bool ChartEngine::release_range_brushes() {
  bump_counter(ordering_generation_);
  bool changed = false;
  for (SeriesRecord& record : series_) {
    for (NativePrimitive& primitive : record.primitives) {
      if (!primitive.is_range_brush())
        continue;
      RangeBrush& brush = *primitive.range_brush;
      // Pressing empties the live list, so a press and release with no hover in between has no
      // pair here and leaves the earlier selection in place.
      if (brush.pressed && brush.live.size() == 2 && brush.live != brush.committed) {
        brush.committed = brush.live;
        changed = true;
      }
      changed = changed || !brush.live.empty() || brush.pressed || brush.state != RANGE_BRUSH_IDLE;
      brush.live.clear();
      brush.pressed = false;
      set_state(primitive, RANGE_BRUSH_IDLE);
    }
  }
  if (changed)
    invalidate_overlay();
  return changed;
}

bool ChartEngine::clear_range_brush(std::uint32_t id) {
  for (SeriesRecord& record : series_) {
    for (NativePrimitive& primitive : record.primitives) {
      if (primitive.id != id || !primitive.is_range_brush())
        continue;
      RangeBrush& brush = *primitive.range_brush;
      const bool had = !brush.committed.empty() || !brush.live.empty();
      brush.committed.clear();
      brush.live.clear();
      if (!had)
        return false;
      // The selection shades the series' own rows as well as the overlay.
      mark_series_changed(record.id);
      invalidate_overlay();
      return true;
    }
  }
  return false;
}

std::optional<ChartEngine::RangeBrushSelection> ChartEngine::range_brush_selection(std::uint32_t id) const {
  for (const SeriesRecord& record : series_) {
    for (const NativePrimitive& primitive : record.primitives) {
      if (primitive.id != id || !primitive.is_range_brush())
        continue;
      const RangeBrush& brush = *primitive.range_brush;
      const std::vector<std::int64_t>* pair = brush.pressed && brush.live.size() == 2 ? &brush.live
                                              : brush.committed.size() == 2           ? &brush.committed
                                                                                      : nullptr;
      if (pair == nullptr)
        return std::nullopt;
      // The pair is in drag order, so a leftward drag from 40 to 25 must be sorted into 25 and 40.
      const std::int64_t from = std::min((*pair)[0], (*pair)[1]);
      const std::int64_t to = std::max((*pair)[0], (*pair)[1]);
      const core::PlotList view = data.series_view_or_empty(record.id);
      const core::SearchResult a = view.search_time(from, core::SearchMode::Exact);
      const core::SearchResult b = view.search_time(to, core::SearchMode::Exact);
      // Both end rows must still exist in the data, as trimming or replacing rows can take them
      // away after the selection was made.
      if (!a.found || !b.found)
        return std::nullopt;
      const double rise = view.columns().close()[b.row] - view.columns().close()[a.row];
      // Both ends are reported one higher, so 25 to 40 comes out as 26 to 41. The largest integer
      // stays as it is, because adding one would overflow. The rise compares the closes at the
      // unshifted ends, and equal closes count as a rise.
      const auto next = [](std::int64_t v) {
        return v == std::numeric_limits<std::int64_t>::max() ? v : v + 1;
      };
      return RangeBrushSelection{next(from), next(to), rise >= 0.0};
    }
  }
  return std::nullopt;
}

}  // namespace lumetracharts::engine
