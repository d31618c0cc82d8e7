/*
 * Maps a formatting error to fixed text; a value outside the enumerators reads as an invalid
 * length.
 */
#include "lumetracharts_core/format_error.hpp"

namespace lumetracharts::core {

std::string_view message(FormatError error) {
  switch (error) {
    case FormatError::InvalidLength:
      return "invalid length";
    case FormatError::ArgumentOutOfRange:
      return "Formatting argument out of range";
  }
  return "invalid length";
}

}  // namespace lumetracharts::core
