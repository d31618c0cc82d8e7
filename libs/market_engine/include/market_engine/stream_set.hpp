// The stream set: one byte of flags naming kinds of market data, shared by a
// provider's capabilities, a consumer's demand and the upstream
// subscriptions. Bits above STREAM_DEPTH have no meaning and are never
// checked. Header-only constants.
#pragma once

#include <cstdint>

namespace torvelane::market_engine {

using StreamSet = std::uint8_t;

// History and its live continuation.
inline constexpr StreamSet STREAM_BARS = 1;
inline constexpr StreamSet STREAM_TRADES = 2;
// Best bid and offer.
inline constexpr StreamSet STREAM_QUOTES = 4;
inline constexpr StreamSet STREAM_DEPTH = 8;

}  // namespace torvelane::market_engine
