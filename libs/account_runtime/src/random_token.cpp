/*
 * Makes a random token by drawing 16 bytes (128 bits) from OpenSSL's generator and encoding them
 * as base64url text.
 */
#include "account_runtime/random_token.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdint>

#include "platform_runtime/base64url.hpp"

namespace torvelane::account_runtime {

foundation::Result<std::string, AccountError> random_url_token() {
  std::array<std::uint8_t, 16> bytes{};
  // RAND_bytes returns 1 only on success; on any other result the buffer must not be used as
  // random data.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    return foundation::fail(AccountError::RandomUnavailable);
  return platform_runtime::base64url_encode(std::span<const std::uint8_t>(bytes));
}

}  // namespace torvelane::account_runtime
