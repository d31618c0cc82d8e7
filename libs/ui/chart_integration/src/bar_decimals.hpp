// How many decimals a bar's prices need at the instrument's price scale: the
// view's display precision grows to the most any installed or streamed bar
// needs.
#pragma once

#include <algorithm>
#include <cstdint>

#include "market_engine/canonical_bar.hpp"

namespace torvelane::chart_integration::detail {

// Decimals a mantissa at `scale` decimals needs once its trailing zeros go.
inline std::uint8_t mantissa_decimals(std::int64_t mantissa, std::uint8_t scale) {
  if (mantissa == 0)
    return 0;
  std::uint8_t zeros = 0;
  while (zeros < scale && mantissa % 10 == 0) {
    mantissa /= 10;
    ++zeros;
  }
  return static_cast<std::uint8_t>(scale - zeros);
}

inline std::uint8_t bar_decimals(const market_engine::CanonicalBar& bar, std::uint8_t scale) {
  return std::max({mantissa_decimals(bar.open, scale), mantissa_decimals(bar.high, scale),
                   mantissa_decimals(bar.low, scale), mantissa_decimals(bar.close, scale)});
}

}  // namespace torvelane::chart_integration::detail
