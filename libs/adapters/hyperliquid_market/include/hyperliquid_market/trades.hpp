// Hyperliquid trade batches turned into the engine's canonical trades. One
// "trades" frame carries the trades of one coin; the batch is accepted whole
// or refused with one text. Pure apart from a per-thread reader that keeps
// its scratch memory between calls: a warm call allocates the result vector
// and the texts the trades own, nothing per value read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "hyperliquid_market/adapter_error.hpp"
#include "market_engine/market_event.hpp"

namespace torvelane::hyperliquid_market {

inline constexpr std::size_t MAX_TRADES_PER_BATCH = 1000;
inline constexpr std::uint32_t TRADE_DECIMAL_SCALE = 8;
inline constexpr std::string_view HYPERLIQUID_PROVIDER_ID = "hyperliquid";

// The identity every trade of a batch carries: the subscription the frame's
// coin selected, the session generation as publication revision, the time of
// receipt and the source sequence of the first trade.
struct TradeBatchContext {
  std::string_view coin;
  std::string_view instrument_id;
  std::string_view entitlement_id;
  std::uint64_t revision = 0;
  std::int64_t received_unix_nanos = 0;
  std::uint64_t first_sequence = 0;
};

// `data` is the raw JSON text of the frame's "data" member, an array of
// trades. Trades come back in array order with sequences first_sequence + i.
HyperliquidResult<std::vector<market_engine::CanonicalTrade>> parse_hyperliquid_trades(
    std::string_view data, const TradeBatchContext& context);

}  // namespace torvelane::hyperliquid_market
