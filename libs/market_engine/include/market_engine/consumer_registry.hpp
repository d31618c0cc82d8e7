// The consumer registry: one entry per chart pane's interest in market data,
// with its owning client, selected series, demanded streams, selection
// generation and suspension. Owned by the coordinator thread. The operations
// that also move demand, look at the store or number deliveries are those of
// MarketEngine, which keeps the registry and the series demand in step.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "foundation/result.hpp"
#include "market_engine/market_engine_error.hpp"
#include "market_engine/publication.hpp"
#include "market_engine/series_definition.hpp"
#include "market_engine/stream_set.hpp"

namespace torvelane::market_engine {

inline constexpr std::uint64_t CONSUMER_LIMIT = 256;

// The range whose history a consumer last requested; start is below end.
struct VisibleRange {
  std::int64_t start = 0;
  std::int64_t end = 0;

  friend bool operator==(const VisibleRange&, const VisibleRange&) = default;
};

struct ConsumerEntry {
  // Cleared by every accepted new selection.
  std::optional<VisibleRange> visible_range;
  std::optional<SeriesDefinition> series;
  ClientId client = 0;
  // Supplied by the client at registration and never interpreted here.
  std::uint64_t registration_word = 0;
  ConsumerId consumer = 0;
  // 0 until the first accepted selection.
  std::uint64_t selection_generation = 0;
  // Present from the first accepted selection on.
  std::optional<StreamSet> streams;
  // 0: the demand is in force; any other value suspends it (the value is kept as given).
  std::uint8_t suspension = 0;
};

class ConsumerRegistry {
 public:
  using Entries = std::map<ConsumerId, ConsumerEntry>;

  explicit ConsumerRegistry(std::uint64_t consumer_limit = CONSUMER_LIMIT) noexcept
      : consumer_limit_(consumer_limit) {}

  foundation::Result<void, MarketEngineError> register_consumer(ClientId client,
                                                                std::uint64_t registration_word,
                                                                ConsumerId consumer, std::uint8_t suspension);

  const ConsumerEntry* find_consumer(ConsumerId consumer) const;

  // The selected series of every consumer that has one, in ascending
  // consumer order, suspended consumers included, duplicates kept.
  std::vector<SeriesDefinition> clone_series_definition_list() const;

  std::uint64_t consumer_limit() const noexcept { return consumer_limit_; }
  const Entries& entries() const noexcept { return entries_; }

 private:
  friend class MarketEngine;

  ConsumerEntry* find_mutable(ConsumerId consumer);

  std::uint64_t consumer_limit_;
  Entries entries_;
};

}  // namespace torvelane::market_engine
