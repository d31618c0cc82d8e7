/*
 * Holds the registered consumers by id, refusing duplicates and registrations beyond the limit,
 * and looks them up or lists their selected series.
 */
#include "market_engine/consumer_registry.hpp"

namespace torvelane::market_engine {

foundation::Result<void, MarketEngineError> ConsumerRegistry::register_consumer(
    ClientId client, std::uint64_t registration_word, ConsumerId consumer, std::uint8_t suspension) {
  // Tested before the limit, so repeating an id in a full registry reports the duplicate.
  if (entries_.contains(consumer))
    return foundation::fail(MarketEngineError::consumer_already_registered(consumer));
  if (entries_.size() >= consumer_limit_)
    return foundation::fail(MarketEngineError::consumer_limit_exceeded(entries_.size()));
  ConsumerEntry entry;
  entry.client = client;
  entry.registration_word = registration_word;
  entry.consumer = consumer;
  entry.suspension = suspension;
  entries_.emplace(consumer, std::move(entry));
  return {};
}

const ConsumerEntry* ConsumerRegistry::find_consumer(ConsumerId consumer) const {
  const auto found = entries_.find(consumer);
  return found == entries_.end() ? nullptr : &found->second;
}

// The pointer refers to the registry's own entry, so writes take effect in place.
ConsumerEntry* ConsumerRegistry::find_mutable(ConsumerId consumer) {
  const auto found = entries_.find(consumer);
  return found == entries_.end() ? nullptr : &found->second;
}

// Series are listed per consumer without merging: two consumers on one series yield it twice.
std::vector<SeriesDefinition> ConsumerRegistry::clone_series_definition_list() const {
  std::vector<SeriesDefinition> list;
  for (const auto& [consumer, entry] : entries_)
    if (entry.series)
      list.push_back(*entry.series);
  return list;
}

}  // namespace torvelane::market_engine
