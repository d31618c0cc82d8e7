// The streaming market data of the ticker plant: last trades, best bid and
// offer, the aggregated order book and the three depth-by-order messages,
// decoded into checked records that own their texts. A record is built only
// after every check of its frame has passed. Also the step that converts
// decoded order-book levels to fixed point. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/result.hpp"
#include "rithmic_protocol/envelope.hpp"
#include "rithmic_protocol/price_conversion.hpp"
#include "rithmic_protocol/protocol_error.hpp"

namespace torvelane::rithmic_protocol {

inline constexpr std::size_t MAX_BOOK_LEVELS = 4'096;
inline constexpr std::size_t MAX_DEPTH_ENTRIES = 4'096;
inline constexpr std::uint32_t MICROSECONDS_PER_SECOND = 1'000'000;

// Exchange time: whole seconds (never negative) and microseconds within them.
struct RithmicTimestamp {
  std::int32_t ssboe = 0;
  std::uint32_t usecs = 0;
  friend bool operator==(const RithmicTimestamp&, const RithmicTimestamp&) = default;
};

// Wire values 1 and 2, or absent.
enum class TradeAggressor : std::uint8_t { Buy = 0, Sell = 1, None = 2 };

struct RithmicTrade {
  std::string symbol;
  std::string exchange;
  // Finite; zero and negative prices are the session's to refuse.
  double price = 0.0;
  RithmicTimestamp time;
  std::uint32_t size = 0;
  bool is_snapshot = false;
  TradeAggressor aggressor = TradeAggressor::None;
  friend bool operator==(const RithmicTrade&, const RithmicTrade&) = default;
};

struct QuoteSideUpdate {
  struct Updated {
    double price = 0.0;
    std::uint32_t size = 0;
    std::optional<std::uint32_t> orders;
    friend bool operator==(const Updated&, const Updated&) = default;
  };
  // The message says nothing about this side.
  struct Unchanged {
    friend bool operator==(const Unchanged&, const Unchanged&) = default;
  };
  // The side is empty now.
  struct Cleared {
    friend bool operator==(const Cleared&, const Cleared&) = default;
  };
  std::variant<Updated, Unchanged, Cleared> value;
  friend bool operator==(const QuoteSideUpdate&, const QuoteSideUpdate&) = default;
};

struct RithmicQuote {
  std::string symbol;
  std::string exchange;
  QuoteSideUpdate bid;
  QuoteSideUpdate ask;
  RithmicTimestamp time;
  bool is_snapshot = false;
  friend bool operator==(const RithmicQuote&, const RithmicQuote&) = default;
};

struct RithmicBookLevel {
  std::optional<std::uint32_t> orders;
  std::optional<std::uint32_t> implicit_size;
  double price = 0.0;
  std::uint32_t size = 0;
  friend bool operator==(const RithmicBookLevel&, const RithmicBookLevel&) = default;
};

struct RithmicOrderBook {
  std::string symbol;
  std::string exchange;
  // Wire order; nothing sorted or merged.
  std::vector<RithmicBookLevel> bids;
  std::vector<RithmicBookLevel> asks;
  std::optional<RithmicTimestamp> time;
  bool bid_present = false;
  bool ask_present = false;
  // The wire update type minus one, 0 to 6; its meaning is the session's.
  std::uint8_t update_type = 0;
  friend bool operator==(const RithmicOrderBook&, const RithmicOrderBook&) = default;
};

struct RithmicSymbolExchange {
  std::string symbol;
  std::string exchange;
  friend bool operator==(const RithmicSymbolExchange&, const RithmicSymbolExchange&) = default;
};

struct RithmicSnapshotOrder {
  std::string exchange_order_id;
  std::uint64_t priority = 0;
  std::uint32_t size = 0;
  friend bool operator==(const RithmicSnapshotOrder&, const RithmicSnapshotOrder&) = default;
};

struct RithmicDepthSnapshot {
  // One price level of one side.
  struct Orders {
    std::string symbol;
    std::string exchange;
    std::uint64_t sequence_number = 0;
    // 0 for wire depth side 1, 1 for wire 2.
    std::uint8_t side = 0;
    double price = 0.0;
    std::vector<RithmicSnapshotOrder> orders;
    friend bool operator==(const Orders&, const Orders&) = default;
  };
  // The last frame of the snapshot.
  struct End {
    bool complete = false;
    std::optional<RithmicSymbolExchange> identity;
    std::optional<std::uint64_t> sequence_number;
    friend bool operator==(const End&, const End&) = default;
  };
  std::variant<Orders, End> value;
  friend bool operator==(const RithmicDepthSnapshot&, const RithmicDepthSnapshot&) = default;
};

struct RithmicDepthEntry {
  // Wire update type minus one, 0 to 2.
  std::uint8_t update_type = 0;
  // 0 for wire transaction type 1, 1 for wire 2.
  std::uint8_t side = 0;
  double price = 0.0;
  std::optional<double> previous_price;
  std::uint32_t size = 0;
  std::uint64_t priority = 0;
  std::string exchange_order_id;
  friend bool operator==(const RithmicDepthEntry&, const RithmicDepthEntry&) = default;
};

struct RithmicDepthByOrder {
  std::string symbol;
  std::string exchange;
  std::vector<RithmicDepthEntry> entries;
  std::uint64_t sequence_number = 0;
  std::optional<RithmicTimestamp> time;
  friend bool operator==(const RithmicDepthByOrder&, const RithmicDepthByOrder&) = default;
};

struct RithmicDepthByOrderEnd {
  std::vector<RithmicSymbolExchange> instruments;
  std::uint64_t sequence_number = 0;
  std::optional<RithmicTimestamp> time;
  friend bool operator==(const RithmicDepthByOrderEnd&, const RithmicDepthByOrderEnd&) = default;
};

struct RithmicMarketMessage {
  using Variant = std::variant<RithmicTrade, RithmicQuote, RithmicOrderBook, RithmicDepthSnapshot,
                               RithmicDepthByOrder, RithmicDepthByOrderEnd>;
  Variant value;
  friend bool operator==(const RithmicMarketMessage&, const RithmicMarketMessage&) = default;
};

// Owns templates 116, 150, 151, 156, 160 and 161. The empty result is a last
// trade that carries neither price nor size, which the session skips.
foundation::Result<std::optional<RithmicMarketMessage>, RithmicProtocolError> decode_market_data(
    std::span<const std::uint8_t> frame);
foundation::Result<std::optional<RithmicMarketMessage>, RithmicProtocolError> decode_market_data(
    const InboundFrame& frame);

// `symbol` then `exchange`: present (MissingField) and under the text rule.
foundation::Result<void, RithmicProtocolError> check_symbol_and_exchange(
    std::optional<std::string_view> symbol, std::optional<std::string_view> exchange);
// The same checks, and the two texts copied.
foundation::Result<RithmicSymbolExchange, RithmicProtocolError> require_symbol_and_exchange(
    std::optional<std::string_view> symbol, std::optional<std::string_view> exchange);

// One side of an order book from its four parallel wire lists; `field` is
// "order_book.bid" or "order_book.ask".
foundation::Result<std::vector<RithmicBookLevel>, RithmicProtocolError> build_book_side(
    std::string_view field, bool present, std::span<const double> prices, std::span<const std::int32_t> sizes,
    std::span<const std::int32_t> orders, std::span<const std::int32_t> implicit_sizes);

// One book level at fixed point; the implicit size is dropped.
struct ConvertedPriceLevel {
  std::optional<std::uint32_t> orders;
  std::int64_t price = 0;
  std::int64_t quantity = 0;
  friend bool operator==(const ConvertedPriceLevel&, const ConvertedPriceLevel&) = default;
};

// Takes the first level of `remaining` and converts it. Ends (nullopt) when
// no level is left, or at the first failure, which it leaves in `failure`:
// a price price_from_f64 refuses, a size of zero, a quantity scale above 18 or
// a quantity past 64 bits.
std::optional<ConvertedPriceLevel> convert_next_price_level(std::span<const RithmicBookLevel>& remaining,
                                                            std::uint8_t price_scale,
                                                            std::uint8_t quantity_scale,
                                                            std::optional<InvalidNumberFailure>& failure);

// One optional previous price per entry of a depth-by-order message, from the
// price and flag lists as the gateway pairs them.
foundation::Result<std::vector<std::optional<double>>, RithmicProtocolError> pair_previous_prices(
    std::size_t entries, std::span<const double> previous_prices, std::span<const bool> flags);

}  // namespace torvelane::rithmic_protocol
