// Why a strict read of chart options failed. The store drops these without a
// report (a document that does not read puts the built-in record in force);
// they exist so that a reader's caller can tell a failed read from a good one.
#pragma once

#include <cstdint>
#include <string_view>

namespace lumetracharts::core {

enum class OptionsReadError : std::uint8_t {
  // A record or group given as null, a bool, a number, a text or an array.
  NotAnObject,
  // A recognised key whose value has another JSON kind than its field.
  WrongKind,
  // A line style or crosshair mode that is no integer from 0 to 255.
  CodeOutOfRange,
};

std::string_view message(OptionsReadError error);

}  // namespace lumetracharts::core
