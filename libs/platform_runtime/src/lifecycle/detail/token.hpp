// Tokens: texts whose every byte is an ASCII letter, an ASCII digit, a hyphen,
// a full stop or an underscore, within a length range given by each use.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace torvelane::platform_runtime::detail {

constexpr bool is_token_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

constexpr bool is_token(std::string_view text, std::size_t min_length, std::size_t max_length) {
  return text.size() >= min_length && text.size() <= max_length &&
         std::all_of(text.begin(), text.end(), is_token_byte);
}

}  // namespace torvelane::platform_runtime::detail
