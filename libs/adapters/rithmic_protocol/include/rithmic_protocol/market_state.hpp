// The session worker's market state and the one function that applies a
// decoded market-data message to it: the subscribed instruments, the top of
// book per instrument, and the two order-book machines. Each message yields
// nothing, one validated canonical market event, or the failure that ends the
// session. Owned and called by the session worker alone; no lock, no thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "market_engine/market_event.hpp"
#include "rithmic_protocol/aggregated_book.hpp"
#include "rithmic_protocol/book_by_order.hpp"
#include "rithmic_protocol/market_data.hpp"
#include "rithmic_protocol/market_failure.hpp"
#include "rithmic_protocol/rithmic_instrument.hpp"

namespace torvelane::rithmic_protocol {

inline constexpr std::size_t MAX_SUBSCRIPTIONS = 128;
// The most levels a side of a published event may hold.
inline constexpr std::uint64_t MARKET_EVENT_DEPTH_LIMIT = 4'096;
inline constexpr char RITHMIC_PROVIDER_ID[] = "rithmic";

// One side of the top of book as the gateway gave it, before conversion.
struct QuoteLevel {
  std::optional<std::uint32_t> orders;
  double price = 0.0;
  std::uint32_t size = 0;
  friend bool operator==(const QuoteLevel&, const QuoteLevel&) = default;
};

struct QuoteState {
  std::optional<QuoteLevel> bid;
  std::optional<QuoteLevel> ask;
  friend bool operator==(const QuoteState&, const QuoteState&) = default;
};

struct RithmicMarketState {
  // Subscription order; at most 128.
  std::vector<RithmicInstrumentEntry> instruments;
  std::uint64_t generation = 0;
  std::map<std::string, QuoteState, std::less<>> quotes;
  std::map<std::string, AggregatedBookState, std::less<>> aggregated_books;
  std::map<std::string, DepthByOrderBook, std::less<>> order_books;
};

struct MarketNoEvent {
  friend bool operator==(const MarketNoEvent&, const MarketNoEvent&) = default;
};
// A trade, quote or depth event that passed the market event check.
using MarketApplyOutcome = std::variant<MarketNoEvent, market_engine::MarketEvent, MarketFailure>;

// Copies the entries; books for every entry subscribed with `order_book`.
RithmicMarketState new_market_state(std::span<const RithmicInstrumentEntry> configured,
                                    std::uint64_t generation);

// The first entry whose provider symbol and venue id equal the two texts byte
// for byte, or null.
const RithmicInstrumentEntry* find_subscription(const RithmicMarketState& state, std::string_view symbol,
                                                std::string_view exchange);

// Exchange time (seconds, microseconds), both read as signed 32-bit values.
struct ExchangeTime {
  std::int32_t seconds = 0;
  std::int32_t microseconds = 0;
};

// Every field of `metadata`, written into the event that holds it so that its
// texts are copied once.
void write_event_metadata(market_engine::EventMetadata& metadata, const RithmicInstrumentEntry& entry,
                          std::uint64_t generation, std::uint64_t ordinal, std::optional<ExchangeTime> time,
                          std::int64_t received_unix_nanos);

// `ordinal` is the inbound message's number on the connection (1 for the
// first); `received_unix_nanos` the wall-clock time the worker took it.
MarketApplyOutcome apply_market_message(RithmicMarketState& state, RithmicMarketMessage&& message,
                                        std::uint64_t ordinal, std::int64_t received_unix_nanos);

}  // namespace torvelane::rithmic_protocol
