// Hyperliquid's decimal texts turned into fixed-point mantissas. The service
// writes prices, sizes and volumes as JSON strings or numbers, at times in
// exponent form; every value becomes a signed 64-bit mantissa at a scale of 0
// to 18 chosen by the caller, straight from its digits (never through a
// binary floating-point value). Pure functions; they allocate only to rewrite
// an exponent form, and may run on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hyperliquid_market/adapter_error.hpp"

namespace torvelane::hyperliquid_market {

// The one rule: trims Unicode white space, rewrites an exponent form, takes
// one sign, and reads digits with an optional point. Never rounds: more
// fraction digits than `scale` fail. The smallest result is -(2^63 - 1).
HyperliquidResult<std::int64_t> parse_hyperliquid_decimal(std::string_view text, std::uint32_t scale);

// The same number without exponent: `text` is trimmed and holds an 'e' or
// 'E'; the exponent lies in -36..36. Trailing zeros of the digits stay
// ("1.50e1" gives "15.0"); an all-zero number gives "0".
HyperliquidResult<std::string> expand_hyperliquid_exponent(std::string_view text);

// Entry points for the raw JSON text of a value (a string with its quotes, or
// a number): white space and one pair of surrounding quotes are removed first.
// The exact one refuses surplus fraction digits; the rounding one cuts them to
// the scale and moves one unit away from zero when the first dropped digit is
// 5 or more (more than 18 fraction digits are malformed).
HyperliquidResult<std::int64_t> parse_hyperliquid_decimal_text(std::string_view raw, std::uint32_t scale);
HyperliquidResult<std::int64_t> parse_hyperliquid_decimal_rounded(std::string_view raw, std::uint32_t scale);

}  // namespace torvelane::hyperliquid_market
