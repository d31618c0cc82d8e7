// The series demand: per series, the consumers that demand it and with which
// streams, derived from the consumer registry (a consumer is listed under its
// selected series exactly while it is not suspended). The realtime services
// subscribe upstream according to the union per series. Owned by the
// coordinator thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "market_engine/publication.hpp"
#include "market_engine/series_definition.hpp"
#include "market_engine/stream_set.hpp"

namespace torvelane::market_engine {

struct DemandCombination {
  std::uint64_t consumers = 0;
  // The bitwise OR of the consumers' stream sets.
  StreamSet streams = 0;

  friend bool operator==(const DemandCombination&, const DemandCombination&) = default;
};

struct SeriesDemandSummary {
  SeriesDefinition definition;
  DemandCombination combination;
};

class SeriesDemand {
 public:
  using ConsumerStreams = std::map<ConsumerId, StreamSet>;

  // Enters or updates the consumer's streams under the series.
  void set(const SeriesDefinition& definition, ConsumerId consumer, StreamSet streams);
  // A series' entry disappears with its last consumer.
  void remove(const SeriesDefinition& definition, ConsumerId consumer);

  std::optional<DemandCombination> combined_streams(const SeriesDefinition& definition) const;
  // Every demanded series in definition order.
  std::vector<SeriesDemandSummary> clone_consumer_demand_list() const;

  // The consumers under the series in ascending id, or null without demand.
  const ConsumerStreams* consumers(const SeriesDefinition& definition) const;
  bool contains(const SeriesDefinition& definition) const { return entries_.contains(definition); }

 private:
  std::map<SeriesDefinition, ConsumerStreams, std::less<>> entries_;
};

}  // namespace torvelane::market_engine
