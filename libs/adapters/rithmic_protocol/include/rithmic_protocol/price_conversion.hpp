// The one way a Rithmic floating-point price becomes a fixed-point mantissa:
// through its decimal text at the instrument's scale, refused when that text
// does not read back within four units in the last place. Shared by the
// order-book level conversion, the market-state handlers and the replayed-bar
// conversion. Pure and allocation-free.
#pragma once

#include <cstdint>

#include "foundation/result.hpp"

namespace torvelane::rithmic_protocol {

inline constexpr std::uint8_t MAX_PRICE_SCALE = 18;

// The invalid-number failure of the price and quantity conversions; the
// session reports it as a malformed message.
struct InvalidNumberFailure {
  friend bool operator==(const InvalidNumberFailure&, const InvalidNumberFailure&) = default;
};

// `value` x 10^`scale`, read from `value` rendered with exactly `scale`
// fraction digits (correctly rounded, ties to even). Fails for a value that is
// not finite and above zero, a scale above 18, a value the text moves by more
// than max(|value|, 1) x 2^-50, and a mantissa outside 64 bits.
foundation::Result<std::int64_t, InvalidNumberFailure> price_from_f64(double value, std::uint8_t scale);

// `size` x 10^`scale`; fails for a size of zero, a scale above 18 and a
// product past 64 bits.
foundation::Result<std::int64_t, InvalidNumberFailure> quantity_from_size(std::uint32_t size,
                                                                          std::uint8_t scale);

}  // namespace torvelane::rithmic_protocol
