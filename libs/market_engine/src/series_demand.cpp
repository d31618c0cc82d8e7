/*
 * Records which streams each consumer wants from each series and merges them on request. The
 * merged set is computed from the current consumers at each call, so removing one consumer drops
 * only the streams that no other consumer wants.
 */
#include "market_engine/series_demand.hpp"

namespace torvelane::market_engine {
namespace {

// Joins the sets bit by bit: masks 0b001 and 0b101 give 0b101 with a consumer count of 2.
DemandCombination combine(const SeriesDemand::ConsumerStreams& consumers) {
  DemandCombination combination{consumers.size(), 0};
  for (const auto& [consumer, streams] : consumers)
    combination.streams = static_cast<StreamSet>(combination.streams | streams);
  return combination;
}

}  // namespace

// Replaces the consumer's earlier set for this series instead of adding to it.
void SeriesDemand::set(const SeriesDefinition& definition, ConsumerId consumer, StreamSet streams) {
  auto found = entries_.find(definition);
  if (found == entries_.end())
    found = entries_.emplace(definition, ConsumerStreams{}).first;
  found->second[consumer] = streams;
}

void SeriesDemand::remove(const SeriesDefinition& definition, ConsumerId consumer) {
  const auto found = entries_.find(definition);
  if (found == entries_.end())
    return;
  found->second.erase(consumer);
  // Without this, combined_streams would report a series with zero consumers instead of no demand.
  if (found->second.empty())
    entries_.erase(found);
}

std::optional<DemandCombination> SeriesDemand::combined_streams(const SeriesDefinition& definition) const {
  const ConsumerStreams* listed = consumers(definition);
  if (listed == nullptr)
    return std::nullopt;
  return combine(*listed);
}

std::vector<SeriesDemandSummary> SeriesDemand::clone_consumer_demand_list() const {
  std::vector<SeriesDemandSummary> list;
  list.reserve(entries_.size());
  for (const auto& [definition, listed] : entries_)
    list.push_back({definition, combine(listed)});
  return list;
}

const SeriesDemand::ConsumerStreams* SeriesDemand::consumers(const SeriesDefinition& definition) const {
  const auto found = entries_.find(definition);
  return found == entries_.end() ? nullptr : &found->second;
}

}  // namespace torvelane::market_engine
