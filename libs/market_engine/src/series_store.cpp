/*
 * Holds the bar history of each series and extends it with live bars. A series reads as one run of
 * bars: a shared immutable snapshot, then pending_ with earlier live bars, then an optional tail_
 * with the newest. install must come first and puts a new snapshot in place, while add_live_bar
 * changes only the live part. Both finish their refusals before altering the store, and both keep
 * total_bars_ in step with the bars held, measured against bar_limit_. shared_bars joins the parts
 * for readers.
 */
#include "market_engine/series_store.hpp"

#include <limits>
#include <memory>
#include <utility>

#include "market_engine/saturating.hpp"
#include "market_engine/validation_error.hpp"

namespace torvelane::market_engine {
namespace {

using foundation::fail;
using Kind = MarketEngineError::Kind;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Validates each bar alone, then each pair of neighbours: numbers must rise by exactly 1 and
// timestamps must strictly increase. Bars 7, 8, 10 fail with 9 expected and 10 received. install
// relies on this gapless order when it turns a sequence number into an index.
foundation::Result<void, MarketEngineError> check_bars(const std::vector<CanonicalBar>& bars) {
  for (const CanonicalBar& bar : bars)
    if (auto checked = validate_canonical_bar(bar); !checked)
      return fail(MarketEngineError::invalid_market_data(checked.error()));
  for (std::size_t i = 1; i < bars.size(); ++i) {
    const CanonicalBar& earlier = bars[i - 1];
    const CanonicalBar& later = bars[i];
    // Without this check the sum below would wrap to 0, and a following bar numbered 0 would pass
    // as the successor.
    if (earlier.source_sequence == kMax)
      return fail(MarketEngineError(Kind::CapacityOverflow));
    if (later.source_sequence != earlier.source_sequence + 1)
      return fail(MarketEngineError::sequence_gap(earlier.source_sequence + 1, later.source_sequence));
    if (later.exchange_timestamp <= earlier.exchange_timestamp)
      return fail(MarketEngineError(Kind::NonIncreasingTimestamps));
  }
  return {};
}

}  // namespace

std::uint64_t CanonicalSeries::bar_count() const noexcept {
  return saturating_add_count(saturating_add_count(snapshot_->bar_count(), pending_.size()), tail_ ? 1 : 0);
}

std::uint64_t CanonicalSeries::last_sequence() const noexcept {
  const std::uint64_t count = bar_count();
  return count == 0 ? 0 : bar_at(count - 1).source_sequence;
}

// The index must be below bar_count(). With 100 snapshot bars, 2 pending and a tail, index 99 is
// in the snapshot, 100 and 101 are pending, and 102 is the tail. The last return reads tail_
// without a test, so an index past the end would read an empty optional.
const CanonicalBar& CanonicalSeries::bar_at(std::uint64_t index) const noexcept {
  const std::uint64_t base = snapshot_->bar_count();
  if (index < base)
    return (*snapshot_->bars)[index];
  if (index - base < pending_.size())
    return pending_[index - base];
  return *tail_;
}

std::uint8_t CanonicalSeries::current_price_precision() const noexcept {
  return tail_ ? price_precision_ : snapshot_->price_precision;
}

std::uint8_t CanonicalSeries::current_quantity_precision() const noexcept {
  return tail_ ? quantity_precision_ : snapshot_->quantity_precision;
}

// Without live bars the stored snapshot itself is shared and nothing is copied. Otherwise each
// call copies all the bars into a new vector, so its cost grows with the history, and a result
// already handed out does not change when later live bars arrive.
SharedSeriesSnapshot CanonicalSeries::shared_bars() const {
  if (pending_.empty() && !tail_)
    return snapshot_;
  auto bars = std::make_shared<std::vector<CanonicalBar>>();
  bars->reserve(snapshot_->bar_count() + pending_.size() + 1);
  bars->insert(bars->end(), snapshot_->bars->begin(), snapshot_->bars->end());
  bars->insert(bars->end(), pending_.begin(), pending_.end());
  if (tail_)
    bars->push_back(*tail_);
  return std::make_shared<const SeriesSnapshot>(
      SeriesSnapshot{snapshot_->definition, generation_, std::move(bars), publication_sequence_,
                     tail_forming_, price_precision_, quantity_precision_});
}

const CanonicalSeries* SeriesStore::find(const SeriesDefinition& definition) const {
  const auto found = series_.find(definition);
  return found == series_.end() ? nullptr : &found->second;
}

SharedSeriesSnapshot SeriesStore::series_bars(const SeriesDefinition& definition) const {
  const CanonicalSeries* series = find(definition);
  return series == nullptr ? nullptr : series->shared_bars();
}

// The count has to be read before the erase destroys the series. The iterator returned is the one
// after it, so a loop over the map can go on from there.
SeriesStore::SeriesMap::iterator SeriesStore::evict(SeriesMap::iterator at) {
  const std::uint64_t count = at->second.bar_count();
  total_bars_ = total_bars_ > count ? total_bars_ - count : 0;
  return series_.erase(at);
}

// The given bars become the whole snapshot, and of the live bars only the tail can be kept. A
// lower generation than the stored one is refused, and a higher one skips the comparison with the
// stored bars. At an equal generation, Replace must agree with the stored bars, while the other
// modes skip that test.
foundation::Result<SharedSeriesSnapshot, MarketEngineError> SeriesStore::install(
    InstallMode mode, std::uint64_t generation, const SeriesDefinition& definition,
    std::uint8_t price_precision, std::uint8_t quantity_precision, std::vector<CanonicalBar> bars) {
  if (auto checked = validate_series_definition(definition); !checked)
    return fail(MarketEngineError::invalid_market_data(checked.error()));
  if (price_precision > MAX_DECIMAL_SCALE || quantity_precision > MAX_DECIMAL_SCALE)
    return fail(MarketEngineError(Kind::DecimalPrecisionExceeded));
  if (bars.empty())
    return fail(MarketEngineError(Kind::EmptySeriesSnapshot));
  if (auto checked = check_bars(bars); !checked)
    return fail(std::move(checked).error());

  const auto found = series_.find(definition);
  CanonicalSeries* present = found == series_.end() ? nullptr : &found->second;
  // The limit applies to new series only, so one already present can be installed again when the
  // store is full.
  if (present == nullptr && series_.size() >= series_limit_)
    return fail(MarketEngineError::series_limit_exceeded(series_.size()));

  if (present != nullptr) {
    const std::uint64_t current = present->snapshot_->generation;
    if (generation < current)
      return fail(MarketEngineError::stale_series_generation(current, generation));
    if (generation == current) {
      const std::uint64_t count = present->bar_count();
      const bool forming = present->tail_ && present->tail_forming_;
      // A forming tail rules out this shortcut even if all the bars match. Comparing the counts
      // first keeps bars[i] in range in the loop below.
      bool identical = count == bars.size() && !forming &&
                       present->current_price_precision() == price_precision &&
                       present->current_quantity_precision() == quantity_precision;
      for (std::uint64_t i = 0; identical && i < count; ++i)
        identical = present->bar_at(i) == bars[i];
      // The same history delivered again: the consumers get the current
      // state, the store stays as it is.
      if (identical)
        return present->shared_bars();

      if (mode == InstallMode::Replace) {
        const auto conflict = [&] {
          return fail(MarketEngineError::conflicting_series_snapshot(generation));
        };
        if (count == 0)
          return fail(MarketEngineError(Kind::EmptySeriesSnapshot));
        const std::uint64_t first = present->bar_at(0).source_sequence;
        const std::uint64_t last = present->bar_at(count - 1).source_sequence;
        const std::uint64_t new_first = bars.front().source_sequence;
        const std::uint64_t new_last = bars.back().source_sequence;
        // A forming last bar may still be corrected, so the history may end
        // just before it or at it.
        if (!forming) {
          if (last == kMax)
            return fail(MarketEngineError(Kind::CapacityOverflow));
          // With closed bars up to 10 stored, a history that is not identical must reach at least
          // 11.
          if (new_last < last + 1)
            return conflict();
        } else if (new_last < (last == 0 ? 0 : last - 1)) {
          // With a forming bar 10, a history ending at 9 is accepted and one ending at 8 is
          // refused. The case for 0 keeps the subtraction from wrapping.
          return conflict();
        }
        if (last == kMax)
          return fail(MarketEngineError(Kind::CapacityOverflow));
        // With 10 as the last stored bar, a history may start at 11 but not at 12, which would
        // leave a gap.
        if (new_first > last + 1)
          return conflict();
        for (const CanonicalBar& bar : bars) {
          const std::uint64_t sequence = bar.source_sequence;
          // Bars outside the stored range have no counterpart to compare, and the forming bar is
          // allowed to differ.
          if (sequence < first || sequence > last || (forming && sequence == last))
            continue;
          // Stored numbers have no gaps, so the difference is the index: with first at 5, sequence
          // 8 is at index 3.
          if (!(present->bar_at(sequence - first) == bar))
            return conflict();
        }
      }
    }
  }

  // A live tail of this session outlives a history that ends before it.
  bool carry = false;
  bool drop_last = false;
  CanonicalBar carried;
  // The tail is kept only if its generation and both precisions equal those of the new history.
  // Repair drops it in any case.
  if (present != nullptr && mode != InstallMode::Repair && present->tail_ &&
      present->generation_ == generation && present->price_precision_ == price_precision &&
      present->quantity_precision_ == quantity_precision) {
    const std::int64_t history_end = bars.back().exchange_timestamp;
    const std::int64_t tail_time = present->tail_->exchange_timestamp;
    // If both end at the same timestamp, Replace takes the history's bar and drops the tail, while
    // Extend keeps the tail and drops the history's last bar.
    carry = mode == InstallMode::Replace ? history_end < tail_time : history_end <= tail_time;
    drop_last = mode == InstallMode::Extend && history_end == tail_time;
    if (carry) {
      // The carried tail follows the kept bars in either mode. A replace may
      // end past the tail's number (an earlier extend renumbered the tail
      // down, or the forming bar it may correct has moved): keeping the old
      // number would put the tail behind newer history.
      carried = *present->tail_;
      // For history bars 1 to 3 whose last one gives way to the tail, two are kept and the tail
      // gets number 3.
      const std::size_t kept = bars.size() - (drop_last ? 1 : 0);
      if (kept == 0) {
        // Reached when the only history bar is the one that gives way to the tail.
        carried.source_sequence = 1;
      } else if (bars[kept - 1].source_sequence == kMax) {
        return fail(MarketEngineError(Kind::CapacityOverflow));
      } else {
        carried.source_sequence = bars[kept - 1].source_sequence + 1;
      }
    }
  }

  const std::uint64_t existing = present == nullptr ? 0 : present->bar_count();
  if (total_bars_ < existing)
    return fail(MarketEngineError(Kind::CapacityOverflow));
  // The series' old bars are taken out before the new ones are added. With 1000 in total, 200 of
  // them in this series, 250 new bars and a carried tail, the result is 1051. If the tail takes
  // the place of the last history bar, the two cancel out and it is 1050.
  std::optional<std::uint64_t> requested = checked_add(total_bars_ - existing, bars.size());
  if (requested)
    requested = checked_add(*requested, (carry && !drop_last) ? 1 : 0);
  if (!requested)
    return fail(MarketEngineError(Kind::CapacityOverflow));
  if (*requested > bar_limit_)
    return fail(MarketEngineError::bar_limit_exceeded(*requested, bar_limit_));

  std::uint64_t next_publication = 1;
  if (present != nullptr) {
    // With a tail, the live number has moved past the snapshot's. A snapshot at 4 followed by two
    // live bars stands at 6, so this install publishes 7.
    const std::uint64_t base =
        present->tail_ ? present->publication_sequence_ : present->snapshot_->publication_sequence;
    if (base == kMax)
      return fail(MarketEngineError(Kind::CapacityOverflow));
    next_publication = base + 1;
  }

  // Has to follow the count above, which still includes this bar, and precede the move of the
  // vector into the snapshot.
  if (drop_last)
    bars.pop_back();
  CanonicalSeries entry;
  entry.definition_ =
      present != nullptr ? present->definition_ : std::make_shared<const SeriesDefinition>(definition);
  entry.snapshot_ = std::make_shared<const SeriesSnapshot>(SeriesSnapshot{
      definition, generation, std::make_shared<const std::vector<CanonicalBar>>(std::move(bars)),
      next_publication, false, price_precision, quantity_precision});
  // Reads the old series, so it must run before the new entry is moved over it below.
  if (carry) {
    entry.tail_ = carried;
    entry.tail_forming_ = present->tail_forming_;
    entry.tail_state_ = TailState::Replaced;
  }
  entry.publication_sequence_ = next_publication;
  entry.generation_ = generation;
  entry.price_precision_ = price_precision;
  entry.quantity_precision_ = quantity_precision;

  total_bars_ = *requested;
  CanonicalSeries& stored = present != nullptr ? (*present = std::move(entry))
                                               : series_.emplace(definition, std::move(entry)).first->second;
  return stored.shared_bars();
}

// The next number appends and the tail's own number corrects it. After history 1 to 10, bar 11
// appends, a second 11 with the same timestamp replaces it, and 10 or 13 is a conflict.
foundation::Result<LiveBarEffect, MarketEngineError> SeriesStore::add_live_bar(
    std::uint64_t generation, const SeriesDefinition& definition, std::uint8_t price_precision,
    std::uint8_t quantity_precision, const CanonicalBar& bar, bool forming) {
  if (auto checked = validate_canonical_bar(bar); !checked)
    return fail(MarketEngineError::invalid_market_data(checked.error()));
  const auto found = series_.find(definition);
  // Live bars continue installed history only.
  if (found == series_.end())
    return fail(MarketEngineError(Kind::EmptySeriesSnapshot));
  CanonicalSeries& series = found->second;
  const SeriesSnapshot& snapshot = *series.snapshot_;
  if (generation != snapshot.generation)
    return fail(MarketEngineError::stale_series_generation(snapshot.generation, generation));
  if (price_precision != snapshot.price_precision || quantity_precision != snapshot.quantity_precision)
    return fail(MarketEngineError::conflicting_series_snapshot(generation));

  // Looks for the newest bar from the back: tail, then pending, then snapshot.
  const CanonicalBar* last = nullptr;
  if (series.tail_)
    last = &*series.tail_;
  else if (!series.pending_.empty())
    last = &series.pending_.back();
  else if (snapshot.bar_count() != 0)
    last = &snapshot.bars->back();
  if (last == nullptr)
    return fail(MarketEngineError(Kind::EmptySeriesSnapshot));

  const bool had_tail = series.tail_.has_value();
  LiveBarEffect effect = LiveBarEffect::ReplacedTail;
  std::uint64_t total = total_bars_;
  if (bar.source_sequence == last->source_sequence) {
    // Only a live tail can be corrected. Bars in the snapshot are shared with readers, so a repeat
    // of its last number is a conflict.
    if (!had_tail || bar.exchange_timestamp != last->exchange_timestamp)
      return fail(MarketEngineError::conflicting_series_snapshot(generation));
  } else {
    if (last->source_sequence == kMax)
      return fail(MarketEngineError(Kind::CapacityOverflow));
    if (bar.source_sequence != last->source_sequence + 1 ||
        bar.exchange_timestamp <= last->exchange_timestamp)
      return fail(MarketEngineError::conflicting_series_snapshot(generation));
    if (total == kMax)
      return fail(MarketEngineError(Kind::CapacityOverflow));
    ++total;
    if (total > bar_limit_)
      return fail(MarketEngineError::bar_limit_exceeded(total, bar_limit_));
    effect = LiveBarEffect::Appended;
  }
  const std::uint64_t base = had_tail ? series.publication_sequence_ : snapshot.publication_sequence;
  if (base == kMax)
    return fail(MarketEngineError(Kind::CapacityOverflow));

  // No refusal follows from here on. The old tail must move to pending_ before tail_ is
  // overwritten, or that bar would be lost.
  if (effect == LiveBarEffect::Appended) {
    if (had_tail)
      series.pending_.push_back(*series.tail_);
    total_bars_ = total;
    series.tail_state_ = TailState::Appended;
  } else {
    series.tail_state_ = TailState::Replaced;
  }
  series.tail_ = bar;
  series.publication_sequence_ = base + 1;
  series.generation_ = generation;
  series.price_precision_ = price_precision;
  series.quantity_precision_ = quantity_precision;
  series.tail_forming_ = forming;
  return effect;
}

}  // namespace torvelane::market_engine
