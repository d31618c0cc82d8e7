/*
 * Connects bars coming in from providers with the consumers that selected their series. Bars enter
 * through install() or publish_series_bars(), pass a provider generation check, go into store_ and
 * are then turned into one publication or update per active consumer through cursors_. The entries
 * in consumers_ remember what a consumer chose, while demand_ lists who is to receive a series
 * now, and the methods here must keep the two in step. A suspended consumer keeps its choice in
 * its entry but is taken out of demand_, so it can resume later without selecting again.
 */
#include "market_engine/market_engine.hpp"

#include <algorithm>
#include <utility>

namespace torvelane::market_engine {
namespace {

using foundation::fail;
using Kind = MarketEngineError::Kind;

}  // namespace

// Calls visit for the consumers listed in demand_ for the series, skipping those without an entry
// or with selection generation 0. The visitor returns true to go on and false to stop the walk. It
// must not add or remove demand for this series, because the loop is iterating over that very
// list. Suspension isn't tested here: select_series() and set_consumer_flag() keep suspended
// consumers out of demand_.
template <typename Visit>
void MarketEngine::for_each_active(const SeriesDefinition& definition, Visit&& visit) const {
  const SeriesDemand::ConsumerStreams* listed = demand_.consumers(definition);
  if (listed == nullptr)
    return;
  for (const auto& [consumer, streams] : *listed) {
    const ConsumerEntry* entry = consumers_.find_consumer(consumer);
    if (entry != nullptr && entry->selection_generation != 0)
      if (!visit(*entry))
        return;
  }
}

// Gate for incoming provider data. The provider must be registered, the generation must equal that
// of its current session, and the stream kind must be supported, tested in that order. A
// generation that is too high is refused like one that is too low: with session generation 4, both
// 3 and 5 fail.
MarketEngine::Outcome<void> MarketEngine::check_provider_generation(const SeriesDefinition& definition,
                                                                    std::uint64_t generation,
                                                                    MarketDataStreamKind kind) const {
  const ProviderEntry* provider = providers_.find(definition.provider_id);
  if (provider == nullptr)
    return fail(MarketEngineError::provider_not_registered(definition.provider_id));
  if (generation != provider->session.generation)
    return fail(MarketEngineError::stale_provider_generation(provider->session.generation, generation));
  return providers_.check_stream_support(definition.provider_id, kind);
}

// Makes one publication per active consumer, all from the same shared snapshot. The lambda can't
// return an error through for_each_active(), so it parks the error in `failure` and stops the
// walk; the call then returns that error instead of the publications gathered so far. With no
// active consumer the result is an empty list, which is a success.
MarketEngine::Outcome<MarketEngine::Publications> MarketEngine::publish_to_active(
    const SharedSeriesSnapshot& snapshot) {
  Publications publications;
  std::optional<MarketEngineError> failure;
  for_each_active(snapshot->definition, [&](const ConsumerEntry& entry) {
    auto publication = cursors_.publish_snapshot(entry.consumer, entry.selection_generation, snapshot);
    if (!publication) {
      failure = std::move(publication).error();
      return false;
    }
    publications.push_back(std::move(*publication));
    return true;
  });
  if (failure)
    return fail(std::move(*failure));
  return publications;
}

// Hands one consumer the stored bars of a series. A series with no snapshot in store_ gives a
// successful but empty optional, so callers must tell "nothing to send yet" from a failure.
MarketEngine::Outcome<std::optional<SnapshotPublication>> MarketEngine::deliver_snapshot(
    ConsumerId consumer, std::uint64_t generation, const SeriesDefinition& definition) {
  SharedSeriesSnapshot snapshot = store_.series_bars(definition);
  if (!snapshot)
    return std::optional<SnapshotPublication>{};
  auto publication = cursors_.publish_snapshot(consumer, generation, std::move(snapshot));
  if (!publication)
    return fail(std::move(publication).error());
  return std::optional<SnapshotPublication>(std::move(*publication));
}

// Common path of the three history calls below, which differ only in the mode. The generation
// check comes before the store is touched, so data from an old session can't replace bars. What is
// published is the snapshot the store returns, not the bars passed in, since they have been moved
// away by then.
MarketEngine::Outcome<MarketEngine::Publications> MarketEngine::install(
    InstallMode mode, std::uint64_t generation, const SeriesDefinition& definition,
    std::uint8_t price_precision, std::uint8_t quantity_precision, std::vector<CanonicalBar> bars) {
  if (auto checked = check_provider_generation(definition, generation, MarketDataStreamKind::HistoricalBars);
      !checked)
    return fail(std::move(checked).error());
  auto installed =
      store_.install(mode, generation, definition, price_precision, quantity_precision, std::move(bars));
  if (!installed)
    return fail(std::move(installed).error());
  return publish_to_active(*installed);
}

MarketEngine::Outcome<MarketEngine::Publications> MarketEngine::install_series_snapshot(
    std::uint64_t generation, const SeriesDefinition& definition, std::uint8_t price_precision,
    std::uint8_t quantity_precision, std::vector<CanonicalBar> bars) {
  return install(InstallMode::Replace, generation, definition, price_precision, quantity_precision,
                 std::move(bars));
}

MarketEngine::Outcome<MarketEngine::Publications> MarketEngine::extend_series_history(
    std::uint64_t generation, const SeriesDefinition& definition, std::uint8_t price_precision,
    std::uint8_t quantity_precision, std::vector<CanonicalBar> bars) {
  return install(InstallMode::Extend, generation, definition, price_precision, quantity_precision,
                 std::move(bars));
}

MarketEngine::Outcome<MarketEngine::Publications> MarketEngine::repair_series_history(
    std::uint64_t generation, const SeriesDefinition& definition, std::uint8_t price_precision,
    std::uint8_t quantity_precision, std::vector<CanonicalBar> bars) {
  return install(InstallMode::Repair, generation, definition, price_precision, quantity_precision,
                 std::move(bars));
}

// Adds one bar to the store and writes an update per active consumer into the caller's vector. The
// vector is reused between calls: clearing it keeps its capacity. It is cleared before the first
// check and again when a consumer fails, so after an error it holds neither old updates nor part
// of the new ones.
MarketEngine::Outcome<void> MarketEngine::publish_series_bars(
    std::uint64_t generation, const SeriesDefinition& definition, std::uint8_t price_precision,
    std::uint8_t quantity_precision, const CanonicalBar& bar, bool forming, std::vector<BarUpdate>& updates) {
  updates.clear();
  if (auto checked = check_provider_generation(definition, generation, MarketDataStreamKind::RealtimeBars);
      !checked)
    return fail(std::move(checked).error());
  auto added = store_.add_live_bar(generation, definition, price_precision, quantity_precision, bar, forming);
  if (!added)
    return fail(std::move(added).error());
  const bool appended = *added == LiveBarEffect::Appended;
  // The series exists now that it took the bar.
  const SharedSeriesDefinition& shared = store_.find(definition)->shared_definition();

  // Reserves for the full list of consumers, an upper bound because for_each_active() may skip
  // some of them.
  if (const SeriesDemand::ConsumerStreams* listed = demand_.consumers(definition))
    updates.reserve(listed->size());
  std::optional<MarketEngineError> failure;
  for_each_active(definition, [&](const ConsumerEntry& entry) {
    // Each consumer has its own numbering, so two consumers can get the same bar under different
    // sequence numbers.
    auto sequence = cursors_.advance(entry.consumer, definition);
    if (!sequence) {
      failure = std::move(sequence).error();
      return false;
    }
    updates.push_back(BarUpdate{shared, entry.consumer, entry.selection_generation, generation, *sequence,
                                bar, forming, appended});
    return true;
  });
  if (failure) {
    updates.clear();
    return fail(std::move(*failure));
  }
  return {};
}

// Takes a consumer out of cursors_, demand_ and the registry. The erase must come last: `entry`
// refers into the map element, and both earlier steps read the consumer id and series from it. The
// iterator must be a valid one, not end().
void MarketEngine::remove_consumer(ConsumerRegistry::Entries::iterator at) {
  const ConsumerEntry& entry = at->second;
  cursors_.drop(entry.consumer);
  if (entry.series)
    demand_.remove(*entry.series, entry.consumer);
  consumers_.entries_.erase(at);
}

bool MarketEngine::release_consumer(ConsumerId consumer) {
  const auto found = consumers_.entries_.find(consumer);
  if (found == consumers_.entries_.end())
    return false;
  remove_consumer(found);
  return true;
}

// Removes the consumers that belong to the client and returns their ids, or an empty vector if it
// has none.
std::vector<ConsumerId> MarketEngine::detach_client(ClientId client) {
  std::vector<ConsumerId> removed;
  for (auto at = consumers_.entries_.begin(); at != consumers_.entries_.end();) {
    // The next position is taken before the removal, because remove_consumer() erases the element
    // and so makes `at` unusable.
    const auto next = std::next(at);
    if (at->second.client == client) {
      removed.push_back(at->first);
      remove_consumer(at);
    }
    at = next;
  }
  return removed;
}

// Selects a series for a consumer and returns its stored bars, if there are any. The checks come
// before the first change, so a refused call leaves entry, demand and cursors as they were. The
// generation orders competing requests. With current generation 5, a request with 4 is stale; 5
// with the same series and streams is a repetition that changes nothing but delivers again; 5 with
// a different choice is refused; 6 is a new selection.
MarketEngine::Outcome<std::optional<SnapshotPublication>> MarketEngine::select_series(
    ConsumerId consumer, std::uint64_t generation, const SeriesDefinition& definition, StreamSet streams) {
  if (auto checked = providers_.require_provider(definition.provider_id, streams); !checked)
    return fail(std::move(checked).error());
  if (auto checked = validate_series_definition(definition); !checked)
    return fail(MarketEngineError::invalid_market_data(checked.error()));
  if (streams == 0)
    return fail(MarketEngineError(Kind::EmptyStreamDemand));
  ConsumerEntry* entry = consumers_.find_mutable(consumer);
  if (entry == nullptr)
    return fail(MarketEngineError::consumer_not_registered(consumer));

  // Generation 0 in the entry means there is no earlier selection, so nothing can be stale against
  // it.
  const std::uint64_t current = entry->selection_generation;
  const bool repetition = current != 0 && generation == current;
  if (current != 0 && generation < current)
    return fail(MarketEngineError::stale_consumer_generation(consumer, current, generation));
  if (repetition && !(entry->series == definition && entry->streams == streams))
    return fail(MarketEngineError::stale_consumer_generation(consumer, current, generation));

  if (!repetition) {
    const bool unchanged = entry->series == definition && entry->streams == streams;
    // The old demand must go while entry->series still names the old series. After the assignment
    // below, there would be no record of where to remove it.
    if (entry->series && !unchanged)
      demand_.remove(*entry->series, consumer);
    entry->selection_generation = generation;
    entry->series = definition;
    entry->streams = streams;
    // The range described the previous selection, so series_history_state() and series_coverage()
    // leave this consumer out until a new one is set.
    entry->visible_range.reset();
    // While suspended, the choice is recorded in the entry only. set_consumer_flag() puts it into
    // demand_ when the suspension ends.
    if (entry->suspension == 0)
      demand_.set(definition, consumer, streams);
    // A new selection numbers its deliveries from 1 again.
    cursors_.drop(consumer);
  }

  if (entry->suspension != 0)
    return std::optional<SnapshotPublication>{};
  return deliver_snapshot(consumer, generation, definition);
}

// Changes the streams of the current selection without starting a new one: generation, visible
// range and cursors stay, and no snapshot is delivered. The generation must match exactly, unlike
// in select_series(), where a higher one begins a new selection. True means the set changed, false
// that it was already the requested one.
MarketEngine::Outcome<bool> MarketEngine::set_stream_demand(ConsumerId consumer, std::uint64_t generation,
                                                            StreamSet streams) {
  ConsumerEntry* entry = consumers_.find_mutable(consumer);
  if (entry == nullptr)
    return fail(MarketEngineError::consumer_not_registered(consumer));
  if (!entry->series)
    return fail(MarketEngineError::no_series_demand(consumer));
  if (auto checked = providers_.require_provider(entry->series->provider_id, streams); !checked)
    return fail(std::move(checked).error());
  if (!entry->streams)
    return fail(MarketEngineError::no_series_demand(consumer));
  if (streams == 0)
    return fail(MarketEngineError(Kind::EmptyStreamDemand));
  if (entry->selection_generation == 0)
    return fail(MarketEngineError::no_series_demand(consumer));
  if (generation != entry->selection_generation)
    return fail(
        MarketEngineError::stale_consumer_generation(consumer, entry->selection_generation, generation));
  if (*entry->streams == streams)
    return false;
  entry->streams = streams;
  // A suspended consumer must stay out of demand_; the new set waits in its entry until it
  // resumes.
  if (entry->suspension == 0)
    demand_.set(*entry->series, consumer, streams);
  return true;
}

// Suspends or resumes a consumer. A value other than 0 means suspended, and the same value twice
// has no effect. Going 0 to 1 removes the demand, 1 to 2 leaves demand alone but still clears the
// delivered state, and 2 to 0 restores the demand and delivers the stored bars, since updates may
// have been missed meanwhile.
MarketEngine::Outcome<std::optional<SnapshotPublication>> MarketEngine::set_consumer_flag(
    ConsumerId consumer, std::uint8_t suspension) {
  ConsumerEntry* entry = consumers_.find_mutable(consumer);
  if (entry == nullptr)
    return fail(MarketEngineError::consumer_not_registered(consumer));
  const std::uint8_t previous = entry->suspension;
  if (previous == suspension)
    return std::optional<SnapshotPublication>{};
  // Stored even when no series is selected yet, so that a later select_series() sees the
  // suspension and holds back demand and snapshot.
  entry->suspension = suspension;
  if (!entry->series)
    return std::optional<SnapshotPublication>{};

  if (suspension != 0) {
    if (previous == 0)
      demand_.remove(*entry->series, consumer);
    cursors_.clear_delivered(consumer);
    return std::optional<SnapshotPublication>{};
  }

  if (entry->streams && *entry->streams != 0)
    demand_.set(*entry->series, consumer, *entry->streams);
  if (entry->selection_generation == 0)
    return std::optional<SnapshotPublication>{};
  return deliver_snapshot(consumer, entry->selection_generation, *entry->series);
}

// Stores the range as given, or clears it when passed an empty optional. False means the consumer
// is unknown.
bool MarketEngine::set_visible_range(ConsumerId consumer, std::optional<VisibleRange> range) {
  ConsumerEntry* entry = consumers_.find_mutable(consumer);
  if (entry == nullptr)
    return false;
  entry->visible_range = range;
  return true;
}

std::vector<SeriesHistoryState> MarketEngine::series_history_state(const SeriesDefinition& definition) const {
  std::vector<SeriesHistoryState> states;
  for_each_active(definition, [&](const ConsumerEntry& entry) {
    if (entry.visible_range)
      states.push_back(SeriesHistoryState{entry.consumer, entry.selection_generation,
                                          entry.visible_range->start, entry.visible_range->end});
    return true;
  });
  return states;
}

// Returns the range of the first active consumer that has one, in the order demand_ lists them. It
// doesn't merge several ranges; series_history_state() returns them one by one.
std::optional<SeriesHistoryState> MarketEngine::series_coverage(const SeriesDefinition& definition) const {
  std::optional<SeriesHistoryState> first;
  for_each_active(definition, [&](const ConsumerEntry& entry) {
    if (!entry.visible_range)
      return true;
    first = SeriesHistoryState{entry.consumer, entry.selection_generation, entry.visible_range->start,
                               entry.visible_range->end};
    return false;
  });
  return first;
}

// Delivers the stored bars again on request. An unknown or suspended consumer, or one that has
// selected another series, gets an empty success rather than an error.
MarketEngine::Outcome<std::optional<SnapshotPublication>> MarketEngine::take_series_bars(
    ConsumerId consumer, const SeriesDefinition& definition) {
  const ConsumerEntry* entry = consumers_.find_consumer(consumer);
  const bool active = entry != nullptr && entry->suspension == 0 && entry->selection_generation != 0 &&
                      entry->series == definition;
  if (!active)
    return std::optional<SnapshotPublication>{};
  return deliver_snapshot(consumer, entry->selection_generation, definition);
}

// Lets the store shrink to its limits and returns the series it evicted. The predicate is true for
// a series that no one demands and that isn't in the protected list. A series chosen only by
// suspended consumers has no entry in demand_, so it counts as undemanded here unless the caller
// protects it.
std::vector<SeriesDefinition> MarketEngine::compact_and_publish(
    std::uint64_t max_series, std::uint64_t max_bars,
    const std::vector<SeriesDefinition>& protected_definitions) {
  std::vector<SeriesDefinition> evicted =
      store_.compact_and_publish(max_series, max_bars, [&](const SeriesDefinition& definition) {
        return !demand_.contains(definition) &&
               std::find(protected_definitions.begin(), protected_definitions.end(), definition) ==
                   protected_definitions.end();
      });
  // The cursors are kept apart from the store, so their delivered state for an evicted series has
  // to be cleared separately.
  for (const SeriesDefinition& definition : evicted)
    cursors_.clear_delivered(definition);
  return evicted;
}

}  // namespace torvelane::market_engine
