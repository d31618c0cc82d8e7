// The series store: the engine's canonical bar series, one per
// SeriesDefinition, each made of its last installed snapshot, the completed
// live bars added since (pending) and the newest live bar (the tail), within a
// limit on the number of series and a global limit on the bars held. Owned by
// the coordinator thread; no locks. A live bar costs amortised constant work;
// bars are copied only when a series with pending bars or a tail is
// materialised. Every operation reports the first failing check and changes
// nothing when it fails.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "foundation/result.hpp"
#include "market_engine/canonical_bar.hpp"
#include "market_engine/market_engine_error.hpp"
#include "market_engine/series_definition.hpp"
#include "market_engine/series_snapshot.hpp"

namespace torvelane::market_engine {

inline constexpr std::uint64_t SERIES_LIMIT = 64;
inline constexpr std::uint64_t BAR_LIMIT = 1'048'576;

enum class InstallMode : std::uint8_t {
  // A plain history load: with the same generation it must agree with the bars already there.
  Replace = 0,
  // Older history, or a compaction that keeps the live tail.
  Extend = 1,
  // Covering history that supersedes what is there; never keeps the tail.
  Repair = 2,
};

enum class TailState : std::uint8_t { Replaced = 0, Appended = 1, None = 2 };

class CanonicalSeries {
 public:
  // Snapshot, pending and tail, saturating.
  std::uint64_t bar_count() const noexcept;

  // The stored snapshot itself when nothing is pending and there is no tail;
  // otherwise a new snapshot of all bars, which is not stored back.
  SharedSeriesSnapshot shared_bars() const;

  const SharedSeriesSnapshot& snapshot() const noexcept { return snapshot_; }
  const std::vector<CanonicalBar>& pending() const noexcept { return pending_; }
  const std::optional<CanonicalBar>& tail() const noexcept { return tail_; }
  TailState tail_state() const noexcept { return tail_state_; }
  bool tail_forming() const noexcept { return tail_forming_; }
  // Meaningful while a tail is present.
  std::uint64_t publication_sequence() const noexcept { return publication_sequence_; }
  std::uint64_t generation() const noexcept { return generation_; }
  // The newest bar's number, the tail's when there is one; 0 without bars.
  std::uint64_t last_sequence() const noexcept;
  // The series' definition, made once by its first install; never null.
  const SharedSeriesDefinition& shared_definition() const noexcept { return definition_; }

 private:
  friend class SeriesStore;

  // Bar `index` of snapshot, pending and tail taken as one list.
  const CanonicalBar& bar_at(std::uint64_t index) const noexcept;
  std::uint8_t current_price_precision() const noexcept;
  std::uint8_t current_quantity_precision() const noexcept;

  SharedSeriesDefinition definition_;
  SharedSeriesSnapshot snapshot_;
  std::vector<CanonicalBar> pending_;
  std::optional<CanonicalBar> tail_;
  std::uint64_t publication_sequence_ = 0;
  std::uint64_t generation_ = 0;
  std::uint8_t price_precision_ = 0;
  std::uint8_t quantity_precision_ = 0;
  bool tail_forming_ = false;
  TailState tail_state_ = TailState::None;
};

// How a live bar entered its series.
enum class LiveBarEffect : std::uint8_t { ReplacedTail, Appended };

class SeriesStore {
 public:
  using SeriesMap = std::map<SeriesDefinition, CanonicalSeries, std::less<>>;

  explicit SeriesStore(std::uint64_t series_limit = SERIES_LIMIT,
                       std::uint64_t bar_limit = BAR_LIMIT) noexcept
      : series_limit_(series_limit), bar_limit_(bar_limit) {}

  // Installs history bars (ascending sequence) in `mode` and returns the
  // series as materialised afterwards. The provider checks are the caller's.
  foundation::Result<SharedSeriesSnapshot, MarketEngineError> install(
      InstallMode mode, std::uint64_t generation, const SeriesDefinition& definition,
      std::uint8_t price_precision, std::uint8_t quantity_precision, std::vector<CanonicalBar> bars);

  // Adds one live bar to an installed series. The provider checks are the caller's.
  foundation::Result<LiveBarEffect, MarketEngineError> add_live_bar(std::uint64_t generation,
                                                                    const SeriesDefinition& definition,
                                                                    std::uint8_t price_precision,
                                                                    std::uint8_t quantity_precision,
                                                                    const CanonicalBar& bar, bool forming);

  const CanonicalSeries* find(const SeriesDefinition& definition) const;
  // The materialised series, or null when the store does not hold it.
  SharedSeriesSnapshot series_bars(const SeriesDefinition& definition) const;

  // Removes series, first to last in definition order among those for which
  // `evictable` holds, while more than `max_series` series or more than
  // `max_bars` bars are held; returns the removed definitions in that order.
  template <typename Evictable>
  std::vector<SeriesDefinition> compact_and_publish(std::uint64_t max_series, std::uint64_t max_bars,
                                                    Evictable&& evictable);

  std::uint64_t series_limit() const noexcept { return series_limit_; }
  std::uint64_t bar_limit() const noexcept { return bar_limit_; }
  std::uint64_t total_bars() const noexcept { return total_bars_; }
  const SeriesMap& series() const noexcept { return series_; }

 private:
  SeriesMap::iterator evict(SeriesMap::iterator at);

  std::uint64_t series_limit_;
  std::uint64_t bar_limit_;
  std::uint64_t total_bars_ = 0;
  SeriesMap series_;
};

template <typename Evictable>
std::vector<SeriesDefinition> SeriesStore::compact_and_publish(std::uint64_t max_series,
                                                               std::uint64_t max_bars,
                                                               Evictable&& evictable) {
  std::vector<SeriesDefinition> evicted;
  auto at = series_.begin();
  while ((series_.size() > max_series || total_bars_ > max_bars) && at != series_.end()) {
    if (!evictable(at->first)) {
      ++at;
      continue;
    }
    evicted.push_back(at->first);
    at = evict(at);
  }
  return evicted;
}

}  // namespace torvelane::market_engine
