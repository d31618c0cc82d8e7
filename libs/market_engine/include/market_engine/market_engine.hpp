// MarketEngine: the engine registry value that the coordinator thread owns,
// made of the provider registry, the consumer registry, the series demand,
// the series store and the publication cursors, and the operations that span
// them (installs and live bars with their fan-out, selections, stream demand,
// suspension, store upkeep). No locks and no thread of its own. Every
// operation reports the first failing check and changes nothing when it
// fails, except where a comment says that a publication failure leaves an
// accepted change in place. Deliveries are returned as values; snapshot
// references inside them may travel to other threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.hpp"
#include "market_engine/canonical_bar.hpp"
#include "market_engine/consumer_registry.hpp"
#include "market_engine/market_engine_error.hpp"
#include "market_engine/provider_registry.hpp"
#include "market_engine/publication.hpp"
#include "market_engine/series_definition.hpp"
#include "market_engine/series_demand.hpp"
#include "market_engine/series_snapshot.hpp"
#include "market_engine/series_store.hpp"
#include "market_engine/stream_set.hpp"

namespace torvelane::market_engine {

struct MarketEngineLimits {
  std::uint64_t consumer_limit = CONSUMER_LIMIT;
  std::uint64_t series_limit = SERIES_LIMIT;
  std::uint64_t bar_limit = BAR_LIMIT;
};

// An active consumer of a series with the visible range it asked history for.
struct SeriesHistoryState {
  ConsumerId consumer = 0;
  std::uint64_t selection_generation = 0;
  std::int64_t start = 0;
  std::int64_t end = 0;

  friend bool operator==(const SeriesHistoryState&, const SeriesHistoryState&) = default;
};

class MarketEngine {
 public:
  template <typename T>
  using Outcome = foundation::Result<T, MarketEngineError>;
  using Publications = std::vector<SnapshotPublication>;

  explicit MarketEngine(MarketEngineLimits limits = {}) noexcept
      : consumers_(limits.consumer_limit), store_(limits.series_limit, limits.bar_limit) {}

  // Providers.
  Outcome<void> register_provider(std::string provider, ProviderRegistration registration) {
    return providers_.register_provider(std::move(provider), std::move(registration));
  }
  ProviderRegistry& providers() noexcept { return providers_; }
  const ProviderRegistry& providers() const noexcept { return providers_; }

  // History installs in the three modes. The provider must be registered, in
  // a session of exactly `generation`, and supply historical bars. The result
  // is one snapshot publication per active consumer of the series; when that
  // fan-out fails its error is returned although the store has changed.
  Outcome<Publications> install_series_snapshot(std::uint64_t generation, const SeriesDefinition& definition,
                                                std::uint8_t price_precision, std::uint8_t quantity_precision,
                                                std::vector<CanonicalBar> bars);
  Outcome<Publications> extend_series_history(std::uint64_t generation, const SeriesDefinition& definition,
                                              std::uint8_t price_precision, std::uint8_t quantity_precision,
                                              std::vector<CanonicalBar> bars);
  Outcome<Publications> repair_series_history(std::uint64_t generation, const SeriesDefinition& definition,
                                              std::uint8_t price_precision, std::uint8_t quantity_precision,
                                              std::vector<CanonicalBar> bars);

  // One live bar, and its updates for the active consumers of the series,
  // written into `updates`, emptied first (and left empty on a failure): a
  // caller that keeps the vector publishes without allocating once its
  // capacity covers the series' consumers. A fan-out failure is returned
  // while the series keeps the bar.
  Outcome<void> publish_series_bars(std::uint64_t generation, const SeriesDefinition& definition,
                                    std::uint8_t price_precision, std::uint8_t quantity_precision,
                                    const CanonicalBar& bar, bool forming, std::vector<BarUpdate>& updates);

  // The materialised series, or null when the store does not hold it.
  SharedSeriesSnapshot series_bars(const SeriesDefinition& definition) const {
    return store_.series_bars(definition);
  }
  const SeriesStore& store() const noexcept { return store_; }

  // Consumers.
  Outcome<void> register_consumer(ClientId client, std::uint64_t registration_word, ConsumerId consumer,
                                  std::uint8_t suspension) {
    return consumers_.register_consumer(client, registration_word, consumer, suspension);
  }
  // Removes the consumer with its demand and cursor; false when it was not registered.
  bool release_consumer(ConsumerId consumer);
  // The removed consumers of `client`, ascending.
  std::vector<ConsumerId> detach_client(ClientId client);

  // Selects a series with a stream set under a selection generation. A
  // greater generation (or any first one) is a new selection; the same
  // generation is accepted only as an exact repetition. When the consumer is
  // not suspended and the store holds the series, the consumer's snapshot
  // publication is returned; a CapacityOverflow there leaves the selection.
  Outcome<std::optional<SnapshotPublication>> select_series(ConsumerId consumer, std::uint64_t generation,
                                                            const SeriesDefinition& definition,
                                                            StreamSet streams);
  // Whether the stream set changed.
  Outcome<bool> set_stream_demand(ConsumerId consumer, std::uint64_t generation, StreamSet streams);
  // Suspends (non-zero) or resumes (zero). A resume with a stored series
  // returns the consumer's snapshot publication; a CapacityOverflow there
  // leaves the resumed demand.
  Outcome<std::optional<SnapshotPublication>> set_consumer_flag(ConsumerId consumer, std::uint8_t suspension);

  const ConsumerEntry* find_consumer(ConsumerId consumer) const { return consumers_.find_consumer(consumer); }
  // The dispatcher records the range of an accepted visible-history request;
  // false when the consumer is not registered.
  bool set_visible_range(ConsumerId consumer, std::optional<VisibleRange> range);
  const ConsumerRegistry& consumers() const noexcept { return consumers_; }
  std::vector<SeriesDefinition> clone_series_definition_list() const {
    return consumers_.clone_series_definition_list();
  }
  const SeriesDemand& demand() const noexcept { return demand_; }

  // The active consumers of the series that have a visible range, ascending.
  std::vector<SeriesHistoryState> series_history_state(const SeriesDefinition& definition) const;
  // The first of those: the consumer that drives the series' coverage.
  std::optional<SeriesHistoryState> series_coverage(const SeriesDefinition& definition) const;

  // Publications.
  bool series_delivered(ConsumerId consumer) const { return cursors_.series_delivered(consumer); }
  const PublicationCursors& cursors() const noexcept { return cursors_; }

  // Delivers the series anew to one consumer whose queued deliveries were
  // lost: its snapshot publication when the consumer is an active consumer
  // of the stored series, else nothing. Other consumers of the series keep
  // their delivery sequences.
  Outcome<std::optional<SnapshotPublication>> take_series_bars(ConsumerId consumer,
                                                               const SeriesDefinition& definition);

  // Store upkeep: evicts series that nobody demands and that are not among
  // `protected_definitions`, in definition order, while more than
  // `max_series` series or `max_bars` bars are held; clears the delivered
  // mark of every cursor of an evicted series. Returns the evicted series.
  std::vector<SeriesDefinition> compact_and_publish(
      std::uint64_t max_series, std::uint64_t max_bars,
      const std::vector<SeriesDefinition>& protected_definitions);

 private:
  Outcome<Publications> install(InstallMode mode, std::uint64_t generation,
                                const SeriesDefinition& definition, std::uint8_t price_precision,
                                std::uint8_t quantity_precision, std::vector<CanonicalBar> bars);
  Outcome<void> check_provider_generation(const SeriesDefinition& definition, std::uint64_t generation,
                                          MarketDataStreamKind kind) const;
  // The stored series' snapshot to one consumer; nothing when it is not stored.
  Outcome<std::optional<SnapshotPublication>> deliver_snapshot(ConsumerId consumer, std::uint64_t generation,
                                                               const SeriesDefinition& definition);
  // Snapshot to every active consumer of its series, ascending.
  Outcome<Publications> publish_to_active(const SharedSeriesSnapshot& snapshot);
  // The active consumers of a series: demanded, hence not suspended, and
  // selected under a non-zero generation.
  template <typename Visit>
  void for_each_active(const SeriesDefinition& definition, Visit&& visit) const;
  void remove_consumer(ConsumerRegistry::Entries::iterator at);

  ProviderRegistry providers_;
  ConsumerRegistry consumers_;
  SeriesDemand demand_;
  SeriesStore store_;
  PublicationCursors cursors_;
};

}  // namespace torvelane::market_engine
