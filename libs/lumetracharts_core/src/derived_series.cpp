// The store's indicator outputs: series with values but no times of their own,
// aligned to the rows of a source series, and their conversion back into own
// data when they are streamed into, trimmed, or lose their source.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "fatal_error.hpp"
#include "lumetracharts_core/data_layer.hpp"

namespace lumetracharts::core {

// Follows the links to the series that owns times and returns the part of them that belongs to
// this series, as a view into the owner's storage. For own data that is simply its own times.
// Nothing is returned when a source is gone, the starts overflow or the links run in a circle.
std::optional<std::span<const std::int64_t>> DataLayer::resolve_times(const SeriesSlot& slot) const {
  std::uint64_t available = slot.row_count();
  std::uint64_t offset = 0;
  std::uint64_t hops = 0;
  const SeriesSlot* current = &slot;
  while (current->derivation) {
    const DerivedRows& link = *current->derivation;
    if (offset > UINT64_MAX - link.start) {
      return std::nullopt;
    }
    offset += link.start;
    // The shortest link on the way limits the result, as does the number of stored values.
    available = std::min(available, link.length);
    current = live_slot(link.source);
    if (current == nullptr || ++hops >= slots_.size()) {
      return std::nullopt;
    }
  }
  const std::span<const std::int64_t> times = current->times;
  // The sum is capped instead of wrapped, then cut to the times that exist. An offset past the end
  // gives an empty view, not a failure.
  const std::uint64_t reach = offset > UINT64_MAX - available ? UINT64_MAX : offset + available;
  const std::uint64_t end = std::min<std::uint64_t>(times.size(), reach);
  const std::uint64_t begin = std::min(end, offset);
  return times.subspan(begin, end - begin);
}

// Turns a derived series into own data by copying its resolved times; own data is returned
// untouched. Null means either an unknown id or a chain that cannot be followed. The axis is not
// rebuilt here, which is left to the callers.
SeriesSlot* DataLayer::detach_series(SeriesId id) {
  SeriesSlot* slot = live_slot(id);
  if (slot == nullptr || !slot->derivation) {
    return slot;
  }
  const std::optional<std::span<const std::int64_t>> times = resolve_times(*slot);
  if (!times) {
    return nullptr;
  }
  // The copy has to precede the reset, since the times are reachable only through the link.
  slot->times.assign(times->begin(), times->end());
  slot->derivation.reset();
  // Rows beyond the source's rows have no time to stand at; an own-data
  // series must hold one time per row, so they are cut off.
  if (slot->row_count() > slot->times.size()) {
    const std::uint64_t rows = slot->times.size();
    slot->columns.truncate(rows);
    for (auto& channel : slot->style_channels) {
      // Shrinks channels but does not extend them, so an unstarted channel stays empty.
      if (channel.size() > rows) {
        channel.resize(rows);
      }
    }
    rebuild_lod(*slot);
  }
  return slot;
}

// Gives the series a slice of its source's index without searching the axis. Start counts in rows
// of the source passed in.
void DataLayer::derive_time_index(SeriesSlot& series, const SeriesSlot& source, std::uint64_t start,
                                  std::uint64_t length) {
  const TimeIndex& from = source.time_index;
  switch (from.form()) {
    case TimeIndexForm::Empty:
      series.time_index = TimeIndex();
      break;
    case TimeIndexForm::Range:
      // A source range beginning at position 50 with start 20 gives a range beginning at 70.
      series.time_index =
          length > 0 ? TimeIndex::range(from.range_start() + static_cast<std::int64_t>(start), length)
                     : TimeIndex();
      break;
    case TimeIndexForm::Explicit: {
      const std::vector<std::int64_t>& list = from.entries();
      // Written as a subtraction after the first test, so that start plus length cannot overflow.
      if (start > list.size() || length > list.size() - start) {
        detail::fatal_error("derived time index slice beyond its source");
      }
      if (length == 0) {
        series.time_index = TimeIndex();
        break;
      }
      const auto begin = list.begin() + static_cast<std::ptrdiff_t>(start);
      const auto end = begin + static_cast<std::ptrdiff_t>(length);
      // Strictly increasing entries are consecutive exactly when the last one
      // is length - 1 above the first.
      if (*(end - 1) - *begin == static_cast<std::int64_t>(length) - 1) {
        series.time_index = TimeIndex::range(*begin, length);
      } else {
        series.time_index = TimeIndex::listed(std::vector<std::int64_t>(begin, end));
      }
      break;
    }
  }
}

// Replaces the whole output and links it to the source. With 100 source rows and start 20 exactly
// 80 values are required; start 100 with no values is accepted too. A series cannot be its own
// source.
bool DataLayer::replace_indicator_output(SeriesId output, SeriesId source, std::uint64_t start,
                                         ColumnVector<double> values) {
  SeriesSlot* out = live_slot(output);
  const SeriesSlot* src = live_slot(source);
  if (out == nullptr || src == nullptr || out == src) {
    return false;
  }
  const std::optional<std::span<const std::int64_t>> times = resolve_times(*src);
  if (!times) {
    return false;
  }
  const std::uint64_t n = times->size();
  // The values must end exactly at the source's last row.
  if (start > n || n - start != values.size()) {
    return false;
  }
  out->times = {};
  // The size must be read before the next line moves the values away.
  out->derivation = DerivedRows{source, start, values.size()};
  out->columns = ValueColumns::single(std::move(values));
  rebuild_lod(*out);
  out->style_channels = {};
  ++out->revision;
  derive_time_index(*out, *src, start, n - start);
  return true;
}

// Rewrites the output from source row start onward and keeps what lies before it. If the output
// begins at row 20 with 80 values and the source has grown to 101 rows, start 99 with 2 values
// keeps 79 and ends with 81. The output must already be derived from this source.
IndicatorWrite DataLayer::write_indicator_output(SeriesId output, SeriesId source, std::uint64_t start,
                                                 std::span<const double> values) {
  SeriesSlot* out = live_slot(output);
  const SeriesSlot* src = live_slot(source);
  if (out == nullptr || src == nullptr || !out->derivation || out->derivation->source != source) {
    return {};
  }
  const std::uint64_t stored = out->row_count();
  // While the output holds nothing and receives nothing, its first row may still move; once there
  // are values it is fixed.
  const std::uint64_t first_row = (stored == 0 && values.empty()) ? start : out->derivation->start;
  if (start < first_row) {
    return {};
  }
  const std::optional<std::span<const std::int64_t>> times = resolve_times(*src);
  if (!times) {
    return {};
  }
  const std::uint64_t n = times->size();
  if (start > n || n - start != values.size()) {
    return {};
  }
  const std::uint64_t indexed = src->time_index.row_count();
  const std::uint64_t kept = start - first_row;
  const std::uint64_t slice_start = std::min(indexed, first_row);
  // Rows are limited by both the source's times and its index, so the slice taken below stays
  // inside that index.
  const std::uint64_t rows = std::min(n > first_row ? n - first_row : 0, indexed - slice_start);
  const std::uint64_t first_changed = std::min(rows, kept);
  // The stored rows must reach up to start: a gap cannot be filled.
  if (stored < kept) {
    return {};
  }

  // Every refusal lies above this point, because the stored values are now taken out of the slot.
  ColumnVector<double> merged = out->columns.take_close();
  merged.resize(kept);
  merged.insert(merged.end(), values.begin(), values.end());
  merged.resize(std::min<std::uint64_t>(merged.size(), rows));
  out->columns = ValueColumns::single(std::move(merged));
  out->derivation = DerivedRows{source, first_row, rows};
  for (auto& channel : out->style_channels) {
    if (!channel.empty()) {
      // Shrinking first discards the colours of rewritten rows, so those rows start again at 0 and
      // do not inherit old ones.
      channel.resize(kept);
      channel.resize(rows, 0);
    }
  }
  ++out->revision;
  // Rows before first_changed kept their values, so their summaries need no update.
  out->lod_blocks_recomputed = out->lod.update_range(out->columns.refs(), first_changed, rows);
  derive_time_index(*out, *src, slice_start, rows);
  // The row reported is counted in the output, not in the source: 79 in the example above.
  return {true, first_changed};
}

}  // namespace lumetracharts::core
