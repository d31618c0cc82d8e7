/*
 * Holds the chart's interaction state and stamps what changed, and brings the view in line with
 * the data. Each invalidation takes one new revision and writes it to the generations of the parts
 * it affects, so parts left out keep their older number. After the data changes, commit compares
 * it with the values kept from the previous commit, moves the view, tick marks and drawings along,
 * and then stores the new values for the next one.
 */
#include "lumetracharts_engine/chart_engine.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace lumetracharts::engine {

ChartEngine::ChartEngine(double width_arg, double height_arg, double scale_factor_arg)
    : plot_width(width_arg),
      plot_height(height_arg),
      width_(width_arg),
      height_(height_arg),
      scale_factor_(scale_factor_arg) {
  const SeriesId main = data.allocate_series_id();
  Pane first;
  first.id = 1;
  first.pane_key = 1;
  panes.push_back(std::move(first));
  series_.push_back(SeriesRecord::make(main, SeriesType::Candlestick));
  series_order_.push_back(main);
  data.arm_axis_tracking();
  // Needs the first pane in place, since the pane count is passed in.
  drawing_geometry_cache.rebuild(drawings, panes.size());
}

std::uint64_t ChartEngine::bump_revision() {
  return bump_counter(revision_);
}

std::uint64_t ChartEngine::invalidate_all() {
  const std::uint64_t r = bump_revision();
  generations_ = Generations{r, r, r, r, r, r, r, r, r};
  return r;
}

std::uint64_t ChartEngine::invalidate_structure() {
  const std::uint64_t r = invalidate_all();
  // Kept apart from the other generations, so only a structural change moves it and invalidate_all
  // leaves it alone.
  ordering_generation_ = r;
  return r;
}

// Answers whether the mode changed. No generation is stamped here.
bool ChartEngine::set_drawing_mode(std::uint8_t mode) {
  return std::exchange(drawing_mode_, mode) != mode;
}

// plot_width and plot_height start out equal to this size but are not updated here, and no
// generation is stamped.
void ChartEngine::resize(double width, double height, double scale_factor) {
  width_ = width;
  height_ = height;
  scale_factor_ = scale_factor;
}

void ChartEngine::place_pointer(PointerPoint point) {
  pointer_ = point;
}

void ChartEngine::clear_pointer() {
  pointer_.reset();
}

// Stamps only on a change, so a pointer moving along the same series costs no new revision.
bool ChartEngine::hover_series(std::optional<SeriesId> id) {
  if (hovered_series_ == id)
    return false;
  hovered_series_ = id;
  invalidate_overlay();
  return true;
}

bool ChartEngine::hover_divider(std::optional<std::uint64_t> divider) {
  if (hovered_divider_ == divider)
    return false;
  hovered_divider_ = divider;
  invalidate_overlay();
  return true;
}

void ChartEngine::leave_pointer() {
  pointer_.reset();
  hovered_divider_.reset();
  hovered_series_.reset();
  // The divider and the pointer are frame inputs and would be seen moving,
  // but the hovered series is not: without this its highlight stays drawn.
  invalidate_overlay();
}

// Unlike the hover setters this stamps even when the same id is selected again.
void ChartEngine::select_drawing(std::optional<std::uint32_t> id) {
  selected_drawing_ = id;
  invalidate_drawings();
}

// Leaves the layout generation as it was, so new content alone does not mark the layout as
// changed.
std::uint64_t ChartEngine::invalidate_content() {
  const std::uint64_t r = bump_revision();
  auto& g = generations_;
  g.grid_generation = g.drawings_generation = g.trading_generation = g.overlay_generation =
      g.pointer_generation = g.scale_generation = g.series_generation = r;
  return r;
}

// Narrower than invalidate_content: the grid, drawings and trading generations stay as they are.
std::uint64_t ChartEngine::mark_series_changed(SeriesId id) {
  const std::uint64_t r = bump_revision();
  auto& g = generations_;
  g.overlay_generation = g.pointer_generation = g.scale_generation = g.series_generation = r;
  // One entry per series, holding its latest revision, so repeated updates of a series do not
  // lengthen the list.
  for (auto& entry : changed_series) {
    if (entry.id == id) {
      entry.revision = r;
      return r;
    }
  }
  changed_series.push_back({id, r});
  return r;
}

std::uint64_t ChartEngine::invalidate_drawings() {
  const std::uint64_t r = bump_revision();
  generations_.drawings_generation = generations_.overlay_generation = generations_.pointer_generation = r;
  return r;
}

std::uint64_t ChartEngine::invalidate_overlay() {
  const std::uint64_t r = bump_revision();
  generations_.overlay_generation = generations_.pointer_generation = r;
  return r;
}

std::uint64_t ChartEngine::invalidate_price_alerts() {
  const std::uint64_t r = bump_revision();
  generations_.trading_generation = generations_.pointer_generation = r;
  return r;
}

std::uint64_t ChartEngine::invalidate_clock() {
  const std::uint64_t r = bump_revision();
  generations_.pointer_generation = r;
  return r;
}

std::uint64_t ChartEngine::invalidate_clock_and_layout() {
  const std::uint64_t r = bump_revision();
  generations_.layout_generation = generations_.pointer_generation = r;
  return r;
}

SeriesPresence ChartEngine::has_series(SeriesId id) const {
  if (data.slot_of(id))
    return SeriesPresence::live;
  // An id below the next one to be given out but without a slot counts as removed.
  return id < data.next_id() ? SeriesPresence::removed : SeriesPresence::absent;
}

void ChartEngine::commit() {
  const std::optional<core::AxisMoveMap> moves = data.take_axis_moves();
  // Must be read before update_tick_marks, which records the new revision as committed.
  const bool time_index_changed = data.axis_revision() != committed_time_index_revision;
  if (time_index_changed)
    invalidate_content();
  // Stored logical coordinates follow their bars; the series themselves are
  // addressed by time and need nothing here.
  if (moves)
    remap_drawings(*moves);

  // This and the tick marks compare against the old base index, bar count and first and last
  // times, so both must run before those are overwritten below.
  follow_right_edge(time_index_changed);
  update_tick_marks(time_index_changed, moves && !moves->empty());

  const auto axis = data.axis();
  if (axis.empty()) {
    first_time.reset();
    last_time.reset();
  } else {
    first_time = axis.front();
    last_time = axis.back();
  }

  time_scale.set_bar_count(axis.size());
  const auto latest = data.latest_valid_index();
  time_scale.set_base_index(latest ? std::optional<std::int64_t>(static_cast<std::int64_t>(*latest))
                                   : std::nullopt);

  if (moves) {
    // Comes after the time scale has its new bar count and base index.
    rebase_drawing_gestures();
    gesture_rebase_pending = true;
  }
  filter_series_highlight();
  // Armed again last, so the next commit sees only the moves made after this one.
  data.arm_axis_tracking();
}

// The right offset is counted in bars from the base index, so a growing base would carry the view
// along. This either lets that happen or cancels it through the offset.
void ChartEngine::follow_right_edge(bool time_index_changed) {
  const auto axis = data.axis();
  const auto old_base = time_scale.base_index();
  const double w = time_scale.width();
  const double s = time_scale.bar_spacing();
  const double offset = time_scale.right_offset();
  if (axis.empty() || !old_base || w == 0.0 || time_scale.bar_count() == 0 || !last_time)
    return;
  // With less than one bar in the width, or a value that is not a number, no
  // visible range is formed and the view stays where it is.
  const double bars = w / s;
  const double right = static_cast<double>(*old_base) + offset;
  if (!std::isfinite(bars) || bars < 1.0 || !std::isfinite(right))
    return;
  const double left = right - bars + 1.0;
  const auto latest = data.latest_valid_index();
  if (!latest)
    return;
  const auto last = static_cast<std::int64_t>(*latest);
  // A base that stays or falls back needs no correction here.
  if (last <= *old_base)
    return;
  // History put in front of the first bar moves every index; the view keeps
  // its bars through the remap instead of jumping.
  if (first_time && *first_time > axis.front())
    return;
  const auto delta = static_cast<double>(last - *old_base);
  const auto base = static_cast<double>(*old_base);
  // With left 0 and right 99 a base of 99 is in view; scrolled back by 50 bars the right edge is
  // 49 and it is not.
  const bool base_visible = std::floor(left) <= base && base <= std::ceil(right);
  const bool new_bar = time_index_changed ||
                       time_scale.flag(core::TimeScaleFlag::AllowShiftVisibleRangeOnWhitespaceReplacement);
  if (base_visible && new_bar && time_scale.flag(core::TimeScaleFlag::ShiftVisibleRangeOnNewBar))
    return;
  // Holds the right edge still: when the base goes from 99 to 101 at offset 0, the offset becomes
  // -2 and the edge stays at 99.
  time_scale.set_right_offset(offset - delta);
}

void ChartEngine::update_tick_marks(bool time_index_changed, bool indexes_moved) {
  const auto axis = data.axis();
  const std::uint64_t n = axis.size();
  if (!time_index_changed) {
    tick_marks_rows = n;
    return;
  }
  // Marks are kept by logical index, so they can only be extended while no
  // earlier index moved.
  const bool extends = tick_marks_rows > 0 && n > tick_marks_rows && last_time && !indexes_moved &&
                       axis[tick_marks_rows] > *last_time;
  if (extends) {
    // A weight depends on the time before it, and p - 1 exists because at least one row was
    // already marked.
    for (std::uint64_t p = tick_marks_rows; p < n; ++p)
      tick_marks.add_mark(static_cast<std::int64_t>(p), core::tick_mark_weight(axis[p], axis[p - 1]));
  } else {
    tick_mark_weights_.assign(n, 0);
    core::fill_tick_mark_weights(axis, tick_mark_weights_, 0);
    tick_marks.rebuild_from_weights(tick_mark_weights_);
  }
  tick_marks_rows = n;
  // From here on commit sees the time index as unchanged until the axis revision moves again.
  committed_time_index_revision = data.axis_revision();
}

void ChartEngine::filter_series_highlight() {
  if (!series_highlight_)
    return;
  // A series without columns loses its highlight altogether; otherwise only the times it no longer
  // has are dropped.
  const auto columns = data.series_columns(series_highlight_->series);
  if (!columns) {
    series_highlight_.reset();
    return;
  }
  auto& times = series_highlight_->times;
  std::erase_if(times, [&](std::int64_t t) {
    // The binary search relies on the series' times being in ascending order.
    return !std::binary_search(columns->times.begin(), columns->times.end(), t);
  });
}

}  // namespace lumetracharts::engine
