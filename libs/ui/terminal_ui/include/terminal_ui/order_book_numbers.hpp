// The number texts of the order-book panel: fixed-point mantissas at a
// decimal scale of 0 to 18 written out exactly, trimmed, as sizes of at most
// four decimals and as prices with thousands separators. Pure functions that
// allocate only the returned text (none when it fits the small-string
// buffer); any mantissa of the signed 64-bit range is written without
// overflow. Scales above 18 are the caller's fault and are not checked.
#pragma once

#include <cstdint>
#include <string>

namespace torvelane::terminal_ui {

// Every digit of the scale is written, trailing zeros included: (12345, 2)
// reads "123.45", (-5, 3) "-0.005".
std::string format_fixed_point(std::int64_t mantissa, std::uint8_t scale);

// The fixed-point text without trailing fraction zeros, and without a
// trailing ".": (1500, 3) reads "1.5", (2000, 3) "2".
std::string format_trimmed_decimal(std::int64_t mantissa, std::uint8_t scale);

// At most four decimals, rounded half away from zero; a value that is not
// zero but rounds to zero reads "<0.0001", whatever its sign.
std::string format_order_book_size(std::int64_t size, std::uint8_t scale);

// At least two decimals where the scale has them, more only when they carry
// digits, and "," between thousands: (12345000, 4) reads "1,234.50".
std::string format_order_book_price(std::int64_t price, std::uint8_t scale);

}  // namespace torvelane::terminal_ui
