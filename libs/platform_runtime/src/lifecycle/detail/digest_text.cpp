/*
 * Encodes a 32-byte digest as 43 characters of URL-safe base64.
 */
#include "lifecycle/detail/digest_text.hpp"

#include <openssl/evp.h>

namespace torvelane::platform_runtime::detail {

// Standard base64 from OpenSSL turned into the unpadded URL alphabet.
std::string digest_text(const std::array<std::uint8_t, 32>& digest) {
  // 32 bytes encode to 44 characters, the last one "=" padding, and EVP_EncodeBlock adds a
  // terminating zero, so 45 bytes are needed.
  unsigned char encoded[48] = {};
  int length = EVP_EncodeBlock(encoded, digest.data(), static_cast<int>(digest.size()));
  std::string text(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
  while (!text.empty() && text.back() == '=') {
    text.pop_back();
  }
  for (char& c : text) {
    if (c == '+') {
      c = '-';
    } else if (c == '/') {
      c = '_';
    }
  }
  return text;
}

}  // namespace torvelane::platform_runtime::detail
