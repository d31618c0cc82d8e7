// The payloads of the "l2Book" and "bbo" streams turned into the engine's
// canonical DepthUpdate and TopOfBookQuote: checked against the subscription
// they were routed to, prices and sizes read exactly at 8 decimals, stamped
// with the caller's identity, and run through the engine's validators, so
// only records the engine accepts leave here. Pure apart from the per-thread
// wire reader; reading a book into a reused DepthUpdate does not touch the
// heap once warm.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "hyperliquid_market/adapter_error.hpp"
#include "hyperliquid_market/wire_records.hpp"
#include "market_engine/market_event.hpp"

namespace torvelane::hyperliquid_market {

inline constexpr std::uint32_t BOOK_DECIMAL_SCALE = 8;
inline constexpr std::size_t MAX_BOOK_LEVELS_PER_SIDE = 20;

// What the runtime knows of the frame: the coin of the subscription the
// frame's coin selected, that subscription's identity, a revision and source
// sequence (neither 0 for a book) and the wall-clock time of receipt.
struct BookPayloadContext {
  std::string_view expected_coin;
  std::string_view instrument_id;
  std::string_view entitlement_id;
  std::uint64_t revision = 0;
  std::uint64_t source_sequence = 0;
  std::int64_t received_unix_nanos = 0;
};

// Converts one side into `out` (cleared first): positive prices and sizes,
// bids strictly descending, asks strictly ascending.
HyperliquidResult<void> parse_hyperliquid_book_side(std::span<const WireLevel> levels,
                                                    market_engine::BookSide side,
                                                    std::vector<market_engine::DepthLevel>& out);

HyperliquidResult<market_engine::DepthUpdate> parse_hyperliquid_l2_book(std::string_view payload,
                                                                        const BookPayloadContext& context);
// The same into `update`, whose texts and level lists keep their storage. On
// failure `update` holds no usable record.
HyperliquidResult<void> parse_hyperliquid_l2_book(std::string_view payload, const BookPayloadContext& context,
                                                  market_engine::DepthUpdate& update);

HyperliquidResult<market_engine::TopOfBookQuote> parse_hyperliquid_bbo(std::string_view payload,
                                                                       const BookPayloadContext& context);
// The same into `quote`, whose texts keep their storage. On failure `quote`
// holds no usable record.
HyperliquidResult<void> parse_hyperliquid_bbo(std::string_view payload, const BookPayloadContext& context,
                                              market_engine::TopOfBookQuote& quote);

}  // namespace torvelane::hyperliquid_market
