// Number text for JSON writers. A double is written in the shortest form that
// reads back as the same double, laid out as Ryu-based JSON writers do: an
// integral value keeps a fraction ("2.0"), plain decimals while the decimal
// exponent stays within [-5, 16), an exponent outside ("1e21", "1.5e-7", no
// plus sign). Integers are plain decimal digits. Appends only; no state.
#pragma once

#include <cstdint>
#include <string>

namespace torvelane::foundation::json {

// `value` must be finite: JSON has no text for infinity or NaN, so writers
// put null there themselves.
void append_double(std::string& out, double value);
void append_integer(std::string& out, std::int64_t value);
void append_integer(std::string& out, std::uint64_t value);

}  // namespace torvelane::foundation::json
