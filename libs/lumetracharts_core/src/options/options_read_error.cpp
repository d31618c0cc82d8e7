/*
 * Maps each options read error to a fixed text; the views refer to literals and stay valid.
 */
#include "lumetracharts_core/options_read_error.hpp"

namespace lumetracharts::core {

std::string_view message(OptionsReadError error) {
  switch (error) {
    case OptionsReadError::NotAnObject:
      return "options group is not an object";
    case OptionsReadError::WrongKind:
      return "options value has the wrong kind";
    case OptionsReadError::CodeOutOfRange:
      return "options code is not an integer from 0 to 255";
  }
  // Reached only by a value outside the enumerators, which gets the wrong-kind text.
  return "options value has the wrong kind";
}

}  // namespace lumetracharts::core
