// URL-safe base64 of RFC 4648 section 5 (A-Z, a-z, 0-9, "-", "_") without
// padding, in the strict form: every byte string has exactly one text, and the
// decoder refuses padding, other characters, impossible lengths and non-zero
// unused bits. Pure functions; the result is the only allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.hpp"

namespace torvelane::platform_runtime {

enum class Base64UrlError : std::uint8_t { InvalidCharacter, InvalidLength, NonZeroTrailingBits };
std::string_view message(Base64UrlError error);

// 4 characters per 3 bytes, 2 for a trailing byte, 3 for two trailing bytes.
constexpr std::size_t base64url_encoded_length(std::size_t byte_count) {
  return byte_count / 3 * 4 + (byte_count % 3 == 0 ? 0 : byte_count % 3 + 1);
}

std::string base64url_encode(std::span<const std::uint8_t> bytes);
// The UTF-8 bytes of a text, as the credential entry names encode them.
std::string base64url_encode(std::string_view text);

foundation::Result<std::vector<std::uint8_t>, Base64UrlError> decode_base64url(std::string_view text);

}  // namespace torvelane::platform_runtime
