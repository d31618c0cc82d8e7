// The quoted form every debug rendering gives the texts it shows: double
// quotes around the text, with quotes, backslashes and ASCII control
// characters escaped, so that a text holding `", x: "` cannot pass for more
// fields than the record has.
#pragma once

#include <string>
#include <string_view>

namespace torvelane::foundation {

// `\"`, `\\`, `\n`, `\r`, `\t`; other bytes below 0x20 and 0x7F as `\u{hex}`.
void append_debug_quoted(std::string& out, std::string_view text);

}  // namespace torvelane::foundation
