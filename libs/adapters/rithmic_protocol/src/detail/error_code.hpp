// The shape of a refusal code in a response's code list, shared by the
// control-response and data-response checks so both accept the same codes.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

namespace torvelane::rithmic_protocol::detail {

// An optional plus sign and decimal digits whose value is 1 to 2^32 - 1.
inline bool is_error_code(std::string_view text) {
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  if (text.empty())
    return false;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max())
      return false;
  }
  return value != 0;
}

}  // namespace torvelane::rithmic_protocol::detail
