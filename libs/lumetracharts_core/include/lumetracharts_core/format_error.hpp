// The two refusals of the number formatters. Both are caller errors that the
// chart never makes (precisions are capped at 15); they are values so that a
// bad argument from elsewhere cannot stop the program.
#pragma once

#include <cstdint>
#include <string_view>

namespace lumetracharts::core {

enum class FormatError : std::uint8_t {
  // A fraction width above 16 digits.
  InvalidLength,
  // A decimal count outside 0..65535.
  ArgumentOutOfRange,
};

std::string_view message(FormatError error);

}  // namespace lumetracharts::core
