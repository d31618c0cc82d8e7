/*
 * Stores chart series by id and places their rows on one shared, ascending time axis. Rows live in
 * slots that ids_ points to, and each slot also keeps a time index that turns its rows into
 * positions on axis_. A change to rows usually finds the slot, turns a derived series into own
 * data, edits the rows, refreshes the block summaries, raises the revision and then rebuilds first
 * the axis and then the indexes. Writes at the newest end skip that rebuild, because no existing
 * position moves. A derived series holds values without times and borrows them through a chain of
 * sources, so it must be resolved against live slots.
 */
#include "lumetracharts_core/data_layer.hpp"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <utility>

#include "fatal_error.hpp"

namespace lumetracharts::core {

namespace {

// Whole replacements come from validated rows; a set that is not one (unequal
// lengths, times not strictly ascending) would break the store's invariants,
// so it is refused instead of stored.
bool well_formed(const std::vector<std::int64_t>& times, std::initializer_list<std::size_t> lengths) {
  // With the four OHLC columns passed in, one column that is a row short is enough to refuse the
  // whole set.
  for (const std::size_t length : lengths) {
    if (length != times.size()) {
      return false;
    }
  }
  // The search looks for a neighbour pair whose left time is greater than or equal to the right
  // one, so finding none proves strict ascent. Times 10, 20, 20 are refused at the pair 20, 20; an
  // empty or single-row list passes.
  return std::adjacent_find(times.begin(), times.end(), std::greater_equal<>()) == times.end();
}

// A missing colour is stored as 0, which row_style reads back as no colour. The caller must have
// checked that the channel is started, since the row is indexed directly.
void store_color(std::vector<std::uint32_t>& channel, std::uint64_t row,
                 const std::optional<std::uint32_t>& color) {
  channel[row] = color.value_or(0);
}

}  // namespace

// Extends times, columns and started style channels together so that they stay one entry per row.
// The caller still has to update the summaries, the time index and the revision.
void SeriesSlot::append_row(std::int64_t t, const RowValues& v, const RowStyle& s) {
  times.push_back(t);
  columns.append_row(v);
  // A colour given for an empty channel is dropped: channels start only
  // through the explicit style setters.
  for (std::size_t c = 0; c < STYLE_CHANNELS; ++c) {
    if (!style_channels[c].empty()) {
      style_channels[c].push_back(s.colors[c].value_or(0));
    }
  }
}

// Ids come from a counter while slot positions are recycled, so an id held after its series was
// removed does not find the series that later takes over the slot. The counter stops the program
// at the reserved value instead of handing it out.
SeriesId DataLayer::allocate_series_id() {
  if (next_id_ == NO_SERIES_ID) {
    detail::fatal_error("series identity space exhausted");
  }
  const SeriesId id = next_id_++;
  std::uint64_t position = 0;
  if (!free_slots_.empty()) {
    position = free_slots_.back();
    free_slots_.pop_back();
    slots_[position] = SeriesSlot{};
  } else {
    position = slots_.size();
    slots_.emplace_back();
  }
  ids_.emplace(id, position);
  return id;
}

// An unknown id is an ordinary outcome and gives null. A known id whose position lies outside
// slots_ means the two containers disagree, and that is fatal.
SeriesSlot* DataLayer::live_slot(SeriesId id) {
  const auto found = ids_.find(id);
  if (found == ids_.end()) {
    return nullptr;
  }
  if (found->second >= slots_.size()) {
    detail::fatal_error("series slot outside the slots");
  }
  return &slots_[found->second];
}

const SeriesSlot* DataLayer::live_slot(SeriesId id) const {
  // The cast just shares the lookup above, which changes nothing in the store.
  return const_cast<DataLayer*>(this)->live_slot(id);
}

const SeriesSlot* DataLayer::find_slot(SeriesId id) const {
  return live_slot(id);
}

// The position belongs to this id until the series is removed; afterwards allocate_series_id may
// give it to another series.
std::optional<std::uint64_t> DataLayer::slot_of(SeriesId id) const {
  const auto found = ids_.find(id);
  if (found == ids_.end()) {
    return std::nullopt;
  }
  return found->second;
}

std::optional<std::uint64_t> DataLayer::series_revision(SeriesId id) const {
  const SeriesSlot* slot = live_slot(id);
  if (slot == nullptr) {
    return std::nullopt;
  }
  return slot->revision;
}

// Dependants are detached before the id is erased, because detach_series reads their times through
// that id. The loop may walk ids_ meanwhile, since detaching edits slots and leaves the map alone.
// Series further down a chain need no detaching: their direct source stays alive and now has times
// of its own.
bool DataLayer::remove_series_slot(SeriesId id) {
  // Dependants keep their values and the times they had, as own data.
  for (const auto& [other, position] : ids_) {
    const SeriesSlot& slot = slots_[position];
    if (other != id && slot.derivation && slot.derivation->source == id) {
      detach_series(other);
    }
  }
  const auto found = ids_.find(id);
  if (found == ids_.end()) {
    return false;
  }
  const std::uint64_t position = found->second;
  ids_.erase(found);
  // Clearing the slot releases its rows, and with the id gone from ids_ the rebuild below no
  // longer counts its times. Times that a detached dependant took over stay on the axis.
  slots_[position] = SeriesSlot{};
  free_slots_.push_back(position);
  rebuild_after_row_change();
  return true;
}

void DataLayer::rebuild_lod(SeriesSlot& slot) {
  // The summaries are computed from the columns as they stand, so callers must store the new
  // values before calling this.
  slot.lod_blocks_recomputed = slot.lod.rebuild(slot.columns.refs());
}

bool DataLayer::replace_value_rows(SeriesId id, std::vector<std::int64_t> times,
                                   ColumnVector<double> values) {
  SeriesSlot* slot = live_slot(id);
  // Everything is checked before the first assignment, so a refused call leaves the series as it
  // was.
  if (slot == nullptr || !well_formed(times, {values.size()})) {
    return false;
  }
  slot->times = std::move(times);
  // Once the link is gone the slot counts as own data, and rebuild_axis includes its times.
  slot->derivation.reset();
  slot->columns = ValueColumns::single(std::move(values));
  rebuild_lod(*slot);
  // Colours are stored by row number and would land on unrelated rows of the new data, so the
  // channels go back to empty.
  slot->style_channels = {};
  ++slot->revision;
  rebuild_after_row_change();
  return true;
}

// Works like replace_value_rows, with four columns that must each have one value per time.
bool DataLayer::replace_ohlc_rows(SeriesId id, std::vector<std::int64_t> times, ColumnVector<double> open,
                                  ColumnVector<double> high, ColumnVector<double> low,
                                  ColumnVector<double> close) {
  SeriesSlot* slot = live_slot(id);
  if (slot == nullptr || !well_formed(times, {open.size(), high.size(), low.size(), close.size()})) {
    return false;
  }
  slot->times = std::move(times);
  slot->derivation.reset();
  slot->columns = ValueColumns::ohlc(std::move(open), std::move(high), std::move(low), std::move(close));
  rebuild_lod(*slot);
  slot->style_channels = {};
  ++slot->revision;
  rebuild_after_row_change();
  return true;
}

// Takes one of three paths: a time beyond the axis end is appended to axis and series, a time
// already on the axis at or after the series' last row touches the series alone, and anything else
// is a middle write followed by a full rebuild. A derived series becomes own data first, because
// it has no times to write to.
bool DataLayer::upsert_row(SeriesId id, std::int64_t t, const RowValues& values, const RowStyle& style,
                           MaintainSummaries maintain) {
  SeriesSlot* slot = detach_series(id);
  if (slot == nullptr) {
    return false;
  }
  const bool summaries = maintain == MaintainSummaries::yes;
  // The row range is half-open. Without upkeep the summaries are marked instead, so that they are
  // not taken for current.
  const auto maintain_rows = [&](std::uint64_t from, std::uint64_t to) {
    if (summaries) {
      slot->lod_blocks_recomputed = slot->lod.update_range(slot->columns.refs(), from, to);
    } else {
      slot->lod.mark_unmaintained();
    }
  };
  // Read before any append, so k is also the row number that an appended row will get.
  const std::uint64_t k = slot->row_count();

  if (axis_.empty() || t > axis_.back()) {
    // A new newest time: positions do not move, so nothing is saved or rebuilt.
    const auto position = static_cast<std::int64_t>(axis_.size());
    // The position was taken before this push: on an axis of 5 times the new one stands at
    // position 5.
    axis_.push_back(t);
    ++axis_revision_;
    slot->append_row(t, values, style);
    maintain_rows(k, k + 1);
    slot->time_index.push_logical(position);
    ++slot->revision;
    return true;
  }

  // The search gives the first time after t, so t itself can only be the entry just before it. On
  // the axis 10, 20, 30 with t = 20 it stops at index 2, and the position of t is 1.
  const auto after = std::upper_bound(axis_.begin(), axis_.end(), t);
  const bool on_axis = after != axis_.begin() && *(after - 1) == t;
  // The axis already holds t and no row of the series is newer, so neither the axis nor another
  // series' index changes. Testing k first keeps back() off an empty list.
  if (on_axis && (k == 0 || t >= slot->times.back())) {
    const auto position = static_cast<std::int64_t>(after - axis_.begin()) - 1;
    if (k > 0 && t == slot->times.back()) {
      slot->columns.set_row(k - 1, values);
      for (std::size_t c = 0; c < STYLE_CHANNELS; ++c) {
        if (!slot->style_channels[c].empty()) {
          store_color(slot->style_channels[c], k - 1, style.colors[c]);
        }
      }
      maintain_rows(k - 1, k);
    } else {
      slot->append_row(t, values, style);
      maintain_rows(k, k + 1);
    }
    // Runs for both cases; after an overwrite the position passed is the one the last row already
    // stands at.
    slot->time_index.push_logical(position);
    ++slot->revision;
    return true;
  }

  // Older than the series' last row, or a time the axis does not hold yet.
  const auto at = std::lower_bound(slot->times.begin(), slot->times.end(), t);
  // Kept as a number because the insertion below invalidates the iterator. With rows at 10 and 30
  // and t = 20, r is 1 and the new row goes between them.
  const auto r = static_cast<std::uint64_t>(at - slot->times.begin());
  // The bound is tested first, since the search may end past the last row, where nothing can be
  // read.
  if (r < k && *at == t) {
    slot->columns.set_row(r, values);
    for (std::size_t c = 0; c < STYLE_CHANNELS; ++c) {
      if (!slot->style_channels[c].empty()) {
        store_color(slot->style_channels[c], r, style.colors[c]);
      }
    }
    maintain_rows(r, r + 1);
  } else {
    slot->times.insert(at, t);
    slot->columns.insert_row(r, values);
    for (std::size_t c = 0; c < STYLE_CHANNELS; ++c) {
      auto& channel = slot->style_channels[c];
      if (!channel.empty()) {
        // Started channels take an entry at the same row, otherwise the colours of later rows
        // would shift by one.
        channel.insert(channel.begin() + static_cast<std::ptrdiff_t>(r), style.colors[c].value_or(0));
      }
    }
    if (summaries) {
      // An insertion renumbers every row behind it, so updating one row's range would leave later
      // blocks summarising the wrong rows.
      rebuild_lod(*slot);
    } else {
      slot->lod.mark_unmaintained();
    }
  }
  ++slot->revision;
  rebuild_after_row_change();
  return true;
}

// Drops the oldest rows and returns how many remain: with 100 rows and n = 30 the first 70 go.
// Keeping 0 empties the series. A derived series is turned into own data even when nothing needs
// cutting.
std::optional<std::uint64_t> DataLayer::retain_last_rows(SeriesId id, std::uint64_t n) {
  SeriesSlot* slot = detach_series(id);
  if (slot == nullptr) {
    return std::nullopt;
  }
  const std::uint64_t c = slot->row_count();
  if (n >= c) {
    return c;
  }
  const std::uint64_t cut = c - n;
  slot->times.erase(slot->times.begin(), slot->times.begin() + static_cast<std::ptrdiff_t>(cut));
  slot->columns.erase_front(cut);
  for (auto& channel : slot->style_channels) {
    if (channel.empty()) {
      continue;
    }
    // A started channel has one entry per row, so a shorter one means the store is already
    // inconsistent, and erasing would run past its end.
    if (channel.size() < cut) {
      detail::fatal_error("style channel shorter than the rows being removed");
    }
    channel.erase(channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(cut));
  }
  rebuild_lod(*slot);
  ++slot->revision;
  rebuild_after_row_change();
  return n;
}

// Starts the channel on first use by giving all rows 0, which means no colour; storing 0 therefore
// removes a colour. A derived series is not detached, and the revision stays as it is.
bool DataLayer::set_row_style(SeriesId id, StyleChannel channel, std::uint64_t row, std::uint32_t color) {
  SeriesSlot* slot = live_slot(id);
  if (slot == nullptr || row >= slot->row_count()) {
    return false;
  }
  auto& entries = slot->style_channels[static_cast<std::size_t>(channel)];
  if (entries.empty()) {
    entries.assign(slot->row_count(), 0);
  }
  entries[row] = color;
  return true;
}

bool DataLayer::set_style_channels(
    SeriesId id, std::array<std::optional<std::vector<std::uint32_t>>, STYLE_CHANNELS> channels) {
  SeriesSlot* slot = live_slot(id);
  if (slot == nullptr) {
    return false;
  }
  const std::uint64_t rows = slot->row_count();
  // All channels are checked before one is stored, so a wrong length cannot leave a mix of old and
  // new colours. A channel that is absent or empty passes and clears what was there.
  for (const auto& channel : channels) {
    if (channel && !channel->empty() && channel->size() != rows) {
      return false;
    }
  }
  for (std::size_t c = 0; c < STYLE_CHANNELS; ++c) {
    slot->style_channels[c] = channels[c] ? std::move(*channels[c]) : std::vector<std::uint32_t>{};
  }
  return true;
}

std::optional<std::uint32_t> DataLayer::row_style(SeriesId id, StyleChannel channel,
                                                  std::uint64_t row) const {
  const SeriesSlot* slot = live_slot(id);
  if (slot == nullptr) {
    return std::nullopt;
  }
  const auto& entries = slot->style_channels[static_cast<std::size_t>(channel)];
  // A channel that was never started has size 0, so the bound alone covers it.
  if (row >= entries.size() || entries[row] == 0) {
    return std::nullopt;
  }
  return entries[row];
}

// Reports how positions moved since tracking was armed, and disarms it. Several rebuilds in
// between collapse into one map, because rebuild_axis saves just the first old axis. The saved
// copy is consumed, so a second call gives nothing until tracking is armed and the axis changes
// again.
std::optional<AxisMoveMap> DataLayer::take_axis_moves() {
  tracking_armed_ = false;
  if (!saved_axis_) {
    return std::nullopt;
  }
  AxisMoveMap moves = AxisMoveMap::between(*saved_axis_, axis_);
  saved_axis_.reset();
  return moves;
}

// Walks each series back from its end to its last row that is not whitespace and takes the newest
// of those times. If one series ends with a value at 30 and another has a value at 40 and
// whitespace at 50, an axis of 10 to 50 in steps of 10 gives index 3.
std::optional<std::uint64_t> DataLayer::latest_valid_index() const {
  if (axis_.empty()) {
    return std::nullopt;
  }
  std::optional<std::int64_t> latest;
  for (const auto& [id, position] : ids_) {
    const SeriesSlot& slot = slots_[position];
    const std::optional<std::span<const std::int64_t>> times = resolve_times(slot);
    if (!times) {
      continue;
    }
    const ColumnRefs columns = slot.columns.refs();
    for (std::uint64_t row = std::min<std::uint64_t>(times->size(), columns.rows); row > 0; --row) {
      if (!columns.is_whitespace(row - 1)) {
        latest = std::max(latest.value_or((*times)[row - 1]), (*times)[row - 1]);
        break;
      }
    }
  }
  if (!latest) {
    return std::nullopt;
  }
  const auto at = std::lower_bound(axis_.begin(), axis_.end(), *latest);
  // The limit keeps the result a usable position even if the time lies past the axis end.
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(at - axis_.begin()), axis_.size() - 1);
}

// The sequences refer to stored rows, and for a derived series the times are those of its root, so
// a result must not be kept across a change to either series.
std::optional<SeriesColumns> DataLayer::series_columns(SeriesId id) const {
  const SeriesSlot* slot = live_slot(id);
  if (slot == nullptr) {
    return std::nullopt;
  }
  const std::optional<std::span<const std::int64_t>> times = resolve_times(*slot);
  if (!times) {
    return std::nullopt;
  }
  // A derived series may hold more values than its source has rows for it;
  // only rows with a time are handed out, so the five sequences line up.
  const std::size_t rows = std::min<std::size_t>(times->size(), slot->row_count());
  const ValueColumns& c = slot->columns;
  return SeriesColumns{times->first(rows), c.open().first(rows), c.high().first(rows), c.low().first(rows),
                       c.close().first(rows)};
}

std::optional<PlotList> DataLayer::series_view(SeriesId id) const {
  const SeriesSlot* slot = live_slot(id);
  if (slot == nullptr) {
    return std::nullopt;
  }
  // The view is given the address of the slot's summaries, so it must not be used once the series
  // is removed.
  return PlotList(slot->time_index, slot->columns, &slot->lod);
}

PlotList DataLayer::series_view_or_empty(SeriesId id) const {
  return series_view(id).value_or(PlotList());
}

void DataLayer::rebuild_after_row_change() {
  // The order matters: time indexes are positions on axis_, so they can be computed only after the
  // axis is final.
  rebuild_axis();
  rebuild_time_indexes();
}

// Builds the sorted union of the times of all own-data series. Derived series are skipped because
// they stand at times their source already contributes.
void DataLayer::rebuild_axis() {
  scratch_axis_.clear();
  std::uint64_t total = 0;
  std::uint64_t runs = 0;
  for (const auto& [id, position] : ids_) {
    const SeriesSlot& slot = slots_[position];
    if (!slot.derivation && !slot.times.empty()) {
      total += slot.times.size();
      ++runs;
    }
  }
  scratch_axis_.reserve(total);
  // Each series' times are already ascending and distinct, so the runs are
  // merged rather than sorted: a sort of runs that repeat each other's times
  // (a price series and its volume) is far slower, and runs on every trim.
  for (const auto& [id, position] : ids_) {
    const SeriesSlot& slot = slots_[position];
    if (!slot.derivation && !slot.times.empty()) {
      const auto merged = static_cast<std::ptrdiff_t>(scratch_axis_.size());
      scratch_axis_.insert(scratch_axis_.end(), slot.times.begin(), slot.times.end());
      // The first run has nothing before it to merge with. Runs 10, 20, 30 and 10, 20 merge to 10,
      // 10, 20, 20, 30, and the repeats are removed once at the end.
      if (merged > 0)
        std::inplace_merge(scratch_axis_.begin(), scratch_axis_.begin() + merged, scratch_axis_.end());
    }
  }
  // A single run is distinct already.
  if (runs > 1) {
    scratch_axis_.erase(std::unique(scratch_axis_.begin(), scratch_axis_.end()), scratch_axis_.end());
  }
  // An unchanged axis keeps its revision and saves nothing, so a plain overwrite of an old row
  // does not look like an axis move.
  if (scratch_axis_ == axis_) {
    return;
  }
  // Must happen before the swap, while axis_ still holds the old times.
  if (tracking_armed_ && !saved_axis_) {
    saved_axis_ = axis_;
  }
  // Swapping leaves the old buffer in scratch_axis_, where the next rebuild can reuse its memory.
  std::swap(axis_, scratch_axis_);
  ++axis_revision_;
}

// Works in two passes, since a derived series slices the index of its root, which must be current
// by then.
void DataLayer::rebuild_time_indexes() {
  for (const auto& [id, position] : ids_) {
    SeriesSlot& slot = slots_[position];
    if (slot.derivation) {
      continue;
    }
    const std::vector<std::int64_t>& times = slot.times;
    if (times.empty()) {
      slot.time_index = TimeIndex();
      continue;
    }
    const auto first = std::lower_bound(axis_.begin(), axis_.end(), times.front());
    const auto p = static_cast<std::uint64_t>(first - axis_.begin());
    // Detects rows that cover an unbroken stretch of the axis. On 10, 20, 30, 40 the times 20, 30
    // become a range of 2 from position 1, while 20, 40 are listed as 1 and 3. The size test comes
    // first because the comparison would otherwise read past the axis end.
    if (axis_.size() - p >= times.size() && std::equal(times.begin(), times.end(), first)) {
      slot.time_index = TimeIndex::range(static_cast<std::int64_t>(p), times.size());
      continue;
    }
    // Both lists ascend, so one forward walk places every time; a time the
    // axis lacks takes the next larger position, at most the last.
    std::vector<std::int64_t> entries;
    entries.reserve(times.size());
    auto cursor = first;
    for (const std::int64_t t : times) {
      cursor = std::lower_bound(cursor, axis_.end(), t);
      const auto at =
          std::min<std::uint64_t>(static_cast<std::uint64_t>(cursor - axis_.begin()), axis_.size() - 1);
      entries.push_back(static_cast<std::int64_t>(at));
    }
    slot.time_index = TimeIndex::listed(std::move(entries));
  }
  for (const auto& [id, position] : ids_) {
    SeriesSlot& slot = slots_[position];
    if (!slot.derivation) {
      continue;
    }
    const SeriesSlot* root = &slot;
    std::uint64_t offset = 0;
    std::uint64_t hops = 0;
    bool resolvable = true;
    // Adds up the starts along the chain to express the series in rows of its root: starting 2
    // rows into a source that itself starts 5 rows in means root row 7.
    while (root->derivation) {
      const DerivedRows& link = *root->derivation;
      if (offset > UINT64_MAX - link.start) {
        resolvable = false;
        break;
      }
      offset += link.start;
      root = live_slot(link.source);
      // A chain without a loop has fewer links than there are slots, so reaching that number means
      // the links form a circle.
      if (root == nullptr || ++hops >= slots_.size()) {
        resolvable = false;
        break;
      }
    }
    // A series whose chain cannot be followed keeps the index it had.
    if (!resolvable) {
      continue;
    }
    const std::uint64_t n = root->time_index.row_count();
    // Limiting the start to n keeps n - start from wrapping. With n = 10, an offset of 4 and 8
    // values, the slice is 6 rows from row 4.
    const std::uint64_t start = std::min(n, offset);
    derive_time_index(slot, *root, start, std::min(n - start, slot.row_count()));
  }
}

}  // namespace lumetracharts::core
