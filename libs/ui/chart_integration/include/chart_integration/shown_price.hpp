// A price held as a decimal mantissa, written as the chart writes its prices:
// with the decimals the chart shows, "," between thousands and U+2212 for a
// minus. For the texts outside the chart that name a price the user picked
// on it (the price alert dialog, its list, the fired alert's notification).
// Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace torvelane::chart_integration {

// `mantissa` at `scale` decimals, rounded half away from zero to `decimals`
// (cut to its whole part when `decimals` is 0, as the chart cuts it)
// when those are fewer, padded with zeros when they are more (at most 15).
std::string shown_price_text(std::int64_t mantissa, std::uint32_t scale, std::uint32_t decimals);

}  // namespace torvelane::chart_integration
