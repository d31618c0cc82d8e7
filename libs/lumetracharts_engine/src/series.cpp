/*
 * Creates, fills, changes and removes series together with their price lines, highlight ranges and
 * native primitives. Row data lives in the data layer's slots, and the record of a series sits in
 * series_ at the same index as its slot. Ids are therefore turned into records through checked
 * lookups, which give null for a series that is gone. New rows are trimmed to the series' limit
 * and committed, the indicators are run, and a second commit follows. Removing a series also
 * removes the indicators it feeds and their outputs.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "fatal_error.hpp"
#include "lumetracharts_engine/chart_engine.hpp"

namespace lumetracharts::engine {

SeriesRecord SeriesRecord::make(SeriesId id, SeriesType type) {
  SeriesRecord record;
  record.id = id;
  record.series_type = type;
  return record;
}

// Code 2 stands for a removed series and 1 for one that does not exist. Otherwise the code comes
// from the row validation.
std::uint8_t SeriesDataError::code() const {
  if (const auto* presence = std::get_if<SeriesPresence>(&detail))
    return *presence == SeriesPresence::removed ? 2 : 1;
  return std::get<core::SeriesRowsError>(detail).code();
}

std::string SeriesDataError::display() const {
  if (const auto* presence = std::get_if<SeriesPresence>(&detail))
    return *presence == SeriesPresence::removed ? "series was removed" : "series does not exist";
  const auto& rows = std::get<core::SeriesRowsError>(detail);
  if (const auto* bad = std::get_if<core::InvalidTime>(&rows.detail))
    return "invalid time at row " + std::to_string(bad->index);
  return "columns differ in length";
}

// The slot gives the index directly, but a slot can be taken over by a newer series, as add_series
// shows. Comparing the stored id keeps an old id from reaching the new occupant.
SeriesRecord* ChartEngine::live_record(SeriesId id) {
  const auto slot = data.slot_of(id);
  if (!slot || *slot >= series_.size())
    return nullptr;
  SeriesRecord& record = series_[*slot];
  return record.id == id && !record.removed ? &record : nullptr;
}

const SeriesRecord* ChartEngine::live_record(SeriesId id) const {
  // The cast only shares the lookup. The called overload changes nothing, and the result is const
  // again.
  return const_cast<ChartEngine*>(this)->live_record(id);
}

const SeriesRecord* ChartEngine::find_series(SeriesId id) const {
  return live_record(id);
}

// Finds the record by walking the list and comparing ids, so it does not depend on the slot number
// matching the position. The slot is only checked for existence.
SeriesRecord* ChartEngine::scan_live_record(SeriesId id) {
  for (auto& record : series_) {
    if (record.id == id)
      return !record.removed && data.slot_of(id) ? &record : nullptr;
  }
  return nullptr;
}

SeriesId ChartEngine::add_series(SeriesType type) {
  const SeriesId id = data.allocate_series_id();
  const auto slot = data.slot_of(id);
  // A new slot may reuse an existing position or be the next one at the end. Anything further
  // would break the match between slots and records, so the program stops.
  if (!slot || *slot > series_.size())
    detail::fatal_error("newly allocated series must have a storage slot");
  bump_counter(ordering_generation_);
  if (*slot == series_.size())
    series_.push_back(SeriesRecord::make(id, type));
  else
    series_[*slot] = SeriesRecord::make(id, type);
  series_order_.push_back(id);
  invalidate_content();
  return id;
}

void ChartEngine::set_series_type(SeriesId id, SeriesType type) {
  bump_counter(ordering_generation_);
  SeriesRecord* record = live_record(id);
  if (record == nullptr)
    return;
  record->series_type = type;
  // Attachments the new type cannot carry are dropped here. Brushes are refused on candlesticks
  // when added, and highlight ranges are accepted only on area series.
  if (type == SeriesType::Candlestick)
    std::erase_if(record->primitives, [](const NativePrimitive& p) { return p.is_range_brush(); });
  if (type != SeriesType::Area)
    record->highlight_ranges.reset();
  invalidate_content();
}

torvelane::foundation::Result<core::SeriesDataReport, SeriesDataError> ChartEngine::set_series_data(
    SeriesId id, std::span<const double> times, std::span<const double> open, std::span<const double> high,
    std::span<const double> low, std::span<const double> close) {
  using torvelane::foundation::fail;
  SeriesRecord* record = live_record(id);
  if (record == nullptr) {
    const SeriesPresence presence = has_series(id);
    // The data layer can still call the series live although it has no usable record. That case is
    // reported as removed, so the caller does not get an error saying the series is live.
    return fail(SeriesDataError{presence == SeriesPresence::live ? SeriesPresence::removed : presence});
  }
  // Validation comes before any change, so a rejected call leaves the previous rows in place.
  auto validated = core::validate_series_rows(times, open, high, low, close);
  if (!validated)
    return fail(SeriesDataError{validated.error()});
  auto rows = std::move(validated).value();
  mark_series_changed(id);
  // Candlestick and bar series keep four columns even if all are equal.
  const bool may_be_single =
      record->series_type != SeriesType::Candlestick && record->series_type != SeriesType::Bar;
  // Equal columns hold one value per row; NaN never compares equal, so a row
  // without values keeps the four columns.
  const bool equal =
      may_be_single && rows.open == rows.high && rows.open == rows.low && rows.open == rows.close;
  if (equal)
    data.replace_value_rows(id, std::move(rows.times), std::move(rows.open));
  else
    data.replace_ohlc_rows(id, std::move(rows.times), std::move(rows.open), std::move(rows.high),
                           std::move(rows.low), std::move(rows.close));
  // Trimming before the first commit means that commit already works on the limited rows.
  enforce_series_row_limit(id);
  commit();
  // The queue is replaced by one entry for this series. The indicators run after its rows are
  // committed, and the second commit takes in what they wrote. The highlight refresh follows
  // because it looks through the same queue.
  pending_indicator_updates.assign(1, PendingIndicatorUpdate{id, 0, 0, true});
  run_pending_indicator_updates();
  commit();
  refresh_series_highlight(id);
  return rows.report;
}

void ChartEngine::refresh_series_highlight(SeriesId changed) {
  if (!series_highlight_)
    return;
  const SeriesId shown = series_highlight_->series;
  // The highlighted series may be listed among the pending updates without being the one that was
  // changed, so the queue is searched as well.
  const bool fed = std::any_of(pending_indicator_updates.begin(), pending_indicator_updates.end(),
                               [&](const PendingIndicatorUpdate& u) { return u.series == shown; });
  if (shown != changed && !fed)
    return;
  series_highlight_->times = series_highlight_times(*this, shown);
  invalidate_overlay();
}

bool ChartEngine::set_series_row_limit(SeriesId id, std::uint32_t mode, std::uint64_t max_rows) {
  SeriesRecord* record = live_record(id);
  if (record == nullptr)
    return false;
  bump_counter(ordering_generation_);
  record->row_limit = RowLimit{mode, max_rows};
  // A new limit applies at once. The commits and the indicator run are needed only if rows were
  // really dropped.
  if (enforce_series_row_limit(id)) {
    commit();
    pending_indicator_updates.assign(1, PendingIndicatorUpdate{id, 0, 0, true});
    run_pending_indicator_updates();
    commit();
  }
  return true;
}

bool ChartEngine::enforce_series_row_limit(SeriesId id) {
  const SeriesRecord* record = scan_live_record(id);
  if (record == nullptr || record->row_limit.mode != ROW_LIMIT_BOUNDED)
    return false;
  const core::SeriesSlot* slot = data.find_slot(id);
  const std::uint64_t m = record->row_limit.max_rows;
  if (slot == nullptr || slot->row_count() <= m)
    return false;
  // Cutting one thirty-second below the limit keeps each further row from causing another trim: a
  // limit of 3200 leaves 3100 rows, so 100 more fit. Limits under 32 keep exactly the limit, as
  // the division gives 0.
  data.retain_last_rows(id, m - m / 32);
  bump_counter(ordering_generation_);
  return true;
}

// Returns the ids of everything taken out: first the outputs of the removed indicators in walk
// order, then the series itself unless it was among them. An unknown or already removed id gives
// an empty list.
std::vector<SeriesId> ChartEngine::remove_series(SeriesId id) {
  SeriesRecord* record = scan_live_record(id);
  if (record == nullptr)
    return {};
  // The pane is copied now because the record is marked removed before the pane is checked at the
  // end.
  const std::uint64_t pane = record->pane;
  std::vector<SeriesId> removed;
  const auto in_list = [&](SeriesId s) {
    return std::find(removed.begin(), removed.end(), s) != removed.end();
  };
  // Creation order puts every indicator after the ones it reads, so one walk
  // also takes indicators computed from outputs removed earlier in it.
  std::erase_if(indicators, [&](const Indicator& indicator) {
    const bool fed =
        indicator.source == id || in_list(indicator.source) ||
        (indicator.volume_source && (*indicator.volume_source == id || in_list(*indicator.volume_source)));
    // Removing one output takes its indicator along, and with it the indicator's other outputs.
    const bool output =
        std::find(indicator.outputs.begin(), indicator.outputs.end(), id) != indicator.outputs.end();
    if (!fed && !output)
      return false;
    for (const SeriesId o : indicator.outputs) {
      if (!in_list(o))
        removed.push_back(o);
    }
    return true;
  });
  if (!in_list(id))
    removed.push_back(id);
  for (const SeriesId r : removed) {
    bump_counter(ordering_generation_);
    if (SeriesRecord* target = scan_live_record(r)) {
      // The record stays in the list, marked and emptied, so the positions of the other records
      // still match their slots.
      target->removed = true;
      target->options.visible = false;
      target->highlight_ranges.reset();
      target->price_lines.clear();
      target->primitives.clear();
    }
    data.remove_series_slot(r);
  }
  const auto listed = [&](SeriesId s) {
    return std::find(removed.begin(), removed.end(), s) != removed.end();
  };
  std::erase_if(series_order_, listed);
  if (hovered_series_ && listed(*hovered_series_))
    hovered_series_.reset();
  if (series_highlight_ && listed(series_highlight_->series))
    series_highlight_.reset();
  commit();
  // The pane is checked last, when the removed series no longer count as live.
  remove_pane_if_empty(pane);
  return removed;
}

bool ChartEngine::set_series_markers(SeriesId id, AreaBrushStyle style, std::vector<AreaBrushRange> ranges) {
  bump_counter(ordering_generation_);
  SeriesRecord* record = live_record(id);
  if (record == nullptr || record->series_type != SeriesType::Area)
    return false;
  const auto width_ok = [](double w) { return std::isfinite(w) && w > 0.0; };
  // One bad range rejects the whole set and leaves the earlier ranges untouched. Positions need
  // only be finite, while widths must also be above zero.
  const bool valid = ranges.size() <= MAX_HIGHLIGHT_RANGES && width_ok(style.line_width) &&
                     std::all_of(ranges.begin(), ranges.end(), [&](const AreaBrushRange& r) {
                       return std::isfinite(r.from) && std::isfinite(r.to) && width_ok(r.line_width);
                     });
  if (!valid)
    return false;
  record->highlight_ranges = HighlightRanges{std::move(ranges), style};
  invalidate_content();
  return true;
}

bool ChartEngine::clear_series_markers(SeriesId id) {
  SeriesRecord* record = live_record(id);
  if (record == nullptr || !record->highlight_ranges)
    return false;
  record->highlight_ranges.reset();
  bump_counter(ordering_generation_);
  invalidate_all();
  return true;
}

// The result carries the row that was found, which need not be the index asked for. A missing
// series or row gives a default SeriesRow, and callers check has_finite_value before using the
// value.
SeriesRow ChartEngine::series_row_at(SeriesId id, std::int64_t logical) const {
  if (live_record(id) == nullptr)
    return {};
  const core::PlotList view = data.series_view_or_empty(id);
  const auto row = view.next_valid_row(logical);
  if (!row)
    return {};
  const double value = view.columns().close()[*row];
  return {std::isfinite(value), *row, value};
}

std::uint32_t ChartEngine::add_series_price_line(SeriesId id, double price, std::uint32_t color,
                                                 std::int32_t line_width, std::uint8_t style,
                                                 std::string title) {
  // The counter moves on every call, so an id is never handed out twice.
  const std::uint32_t line_id = next_price_line_id;
  bump_counter(next_price_line_id);
  // An id is returned even when the series is not live, in which case no line is stored.
  if (SeriesRecord* record = live_record(id)) {
    SeriesPriceLine line;
    line.title = std::move(title);
    line.price = price;
    line.color = color;
    // Zero and negative widths are raised to 1.
    line.line_width = std::max(line_width, 1);
    line.id = line_id;
    line.line_style = style;
    record->price_lines.push_back(std::move(line));
  }
  bump_counter(ordering_generation_);
  return line_id;
}

std::optional<std::uint32_t> ChartEngine::insert_native_primitive(SeriesId id, NativePrimitive primitive) {
  // A counter at zero or at the largest value hands out nothing, so the increment below cannot
  // wrap and repeat an id. The id is used up even if the series then turns out not to be live.
  if (next_primitive_id == 0 || next_primitive_id == std::numeric_limits<std::uint32_t>::max())
    return std::nullopt;
  const std::uint32_t given = next_primitive_id++;
  bump_counter(ordering_generation_);
  SeriesRecord* record = live_record(id);
  if (record == nullptr)
    return std::nullopt;
  primitive.id = given;
  record->primitives.push_back(std::move(primitive));
  mark_series_changed(id);
  return given;
}

bool ChartEngine::remove_native_primitive(std::uint32_t primitive) {
  for (SeriesRecord& record : series_) {
    const auto it = std::find_if(record.primitives.begin(), record.primitives.end(),
                                 [&](const NativePrimitive& p) { return p.id == primitive; });
    if (it == record.primitives.end())
      continue;
    // The record holding the primitive must also be the one its id currently resolves to,
    // otherwise nothing is removed.
    if (live_record(record.id) != &record)
      return false;
    bump_counter(ordering_generation_);
    // Read before the erase, which invalidates the iterator.
    const bool brush = it->is_range_brush();
    record.primitives.erase(it);
    mark_series_changed(record.id);
    if (brush)
      invalidate_overlay();
    return true;
  }
  return false;
}

}  // namespace lumetracharts::engine
