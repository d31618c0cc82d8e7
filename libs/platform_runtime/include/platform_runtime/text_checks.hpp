// Checks on identity texts handed to the platform services: UTF-8 validity
// and the control-character rule of credential services and keys. Pure.
#pragma once

#include <string_view>

namespace torvelane::platform_runtime {

// True for an empty text, or one holding a code point below U+0020 or from
// U+007F to U+009F. The text is read as UTF-8; see is_valid_utf8.
bool has_control_characters(std::string_view text);

// Well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace torvelane::platform_runtime
