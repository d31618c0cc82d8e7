// Prices and percentages as label texts: a minus sign U+2212, "," between
// thousands, and a fraction snapped to the minimum move. Pure; only the
// returned text allocates.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/result.hpp"
#include "lumetracharts_core/format_error.hpp"

namespace lumetracharts::core {

struct PriceFormatter {
  // Fraction units per whole price unit, a power of ten >= 1.
  std::int64_t base;
  // The minimum move counted in fraction units (>= 1).
  double min_move;
  // Fraction digits printed, 0..16.
  std::uint64_t decimals;
};

// The formatter for prices without a format of their own, and for the labels of
// a scale in percentage mode.
inline constexpr PriceFormatter DEFAULT_PRICE_FORMATTER{100, 1.0, 2};

// Fails with InvalidLength when the formatter's decimals exceed 16.
torvelane::foundation::Result<std::string, FormatError> format_price(double value,
                                                                     const PriceFormatter& formatter);
// format_price followed by "%".
torvelane::foundation::Result<std::string, FormatError> format_percent(double value,
                                                                       const PriceFormatter& formatter);
// `value`'s decimal digits left-filled with "0" to `width`, or their last
// `width` digits when longer; width 0 gives the digits as they are. Widths
// above 16 fail with InvalidLength.
torvelane::foundation::Result<std::string, FormatError> pad_fraction_digits(std::uint64_t value,
                                                                            std::uint64_t width);

}  // namespace lumetracharts::core
