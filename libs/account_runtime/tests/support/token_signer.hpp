// Test-side signing of ID tokens with an Ed25519 key from a fixed seed, and
// the key-set text that publishes its public half.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace torvelane::account_runtime::testing {

class TokenSigner {
 public:
  explicit TokenSigner(const std::array<std::uint8_t, 32>& seed);
  TokenSigner(const TokenSigner&) = delete;
  TokenSigner& operator=(const TokenSigner&) = delete;
  ~TokenSigner();

  std::vector<std::uint8_t> public_bytes() const;
  std::string public_x() const;  // base64url
  std::vector<std::uint8_t> sign(std::string_view message) const;
  // header and claims JSON texts, base64url-encoded and signed.
  std::string token(std::string_view header_json, std::string_view claims_json) const;

 private:
  void* key_;  // EVP_PKEY
};

std::array<std::uint8_t, 32> seed_from_hex(std::string_view hex);
std::vector<std::uint8_t> bytes_from_hex(std::string_view hex);

}  // namespace torvelane::account_runtime::testing
