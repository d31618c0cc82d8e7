// Consumer publications: the deliveries the engine makes to a consumer (a
// whole SeriesSnapshot, or one live bar), each numbered by the consumer's
// publication cursor, and the cursors themselves. Owned by the coordinator
// thread; the snapshot references inside publications are counted atomically
// and may be released on any thread.
#pragma once

#include <cstdint>
#include <map>

#include "foundation/result.hpp"
#include "market_engine/canonical_bar.hpp"
#include "market_engine/market_engine_error.hpp"
#include "market_engine/series_definition.hpp"
#include "market_engine/series_snapshot.hpp"

namespace torvelane::market_engine {

using ConsumerId = std::uint64_t;
using ClientId = std::uint64_t;

struct PublicationCursor {
  // The series of the last delivery.
  SeriesDefinition definition;
  // The number of the last delivery; the first is 1.
  std::uint64_t delivery_sequence = 0;
  // Cleared when the consumer is suspended or its series is evicted.
  bool delivered = false;
};

struct SnapshotPublication {
  ConsumerId consumer = 0;
  // The consumer's selection generation.
  std::uint64_t generation = 0;
  SharedSeriesSnapshot snapshot;
  std::uint64_t delivery_sequence = 0;
};

struct BarUpdate {
  // The store's copy of the series' definition, shared by every update of the
  // series; never null.
  SharedSeriesDefinition definition;
  ConsumerId consumer = 0;
  // The consumer's selection generation.
  std::uint64_t generation = 0;
  std::uint64_t provider_generation = 0;
  std::uint64_t delivery_sequence = 0;
  CanonicalBar bar;
  // The bar may still change.
  bool forming = false;
  // False when the bar replaced the newest bar of the same sequence.
  bool appended = false;
};

class PublicationCursors {
 public:
  // Numbers a snapshot delivery to `consumer`; fails with CapacityOverflow at
  // the largest delivery sequence (the reference is then released).
  foundation::Result<SnapshotPublication, MarketEngineError> publish_snapshot(ConsumerId consumer,
                                                                              std::uint64_t generation,
                                                                              SharedSeriesSnapshot snapshot);

  // Numbers one delivery of `definition` to `consumer` and returns its sequence.
  foundation::Result<std::uint64_t, MarketEngineError> advance(ConsumerId consumer,
                                                               const SeriesDefinition& definition);

  // False when the consumer has no cursor.
  bool series_delivered(ConsumerId consumer) const;
  void clear_delivered(ConsumerId consumer);
  void clear_delivered(const SeriesDefinition& definition);
  void drop(ConsumerId consumer);

  const PublicationCursor* find(ConsumerId consumer) const;

 private:
  std::map<ConsumerId, PublicationCursor> cursors_;
};

}  // namespace torvelane::market_engine
