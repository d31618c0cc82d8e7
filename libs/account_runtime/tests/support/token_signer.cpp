/*
 * Makes signed tokens for tests from a fixed 32-byte seed. Hex text becomes the seed, the seed
 * becomes an Ed25519 private key that the signer owns, and token() encodes two JSON texts, signs
 * them and appends the signature. The public half is read from the same key, so it matches
 * whatever sign() produces.
 */
#include "token_signer.hpp"

#include <openssl/evp.h>

#include <stdexcept>

#include "platform_runtime/base64url.hpp"

namespace torvelane::account_runtime::testing {

namespace {

EVP_PKEY* as_key(void* key) {
  return static_cast<EVP_PKEY*>(key);
}

}  // namespace

std::vector<std::uint8_t> bytes_from_hex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  // Digits are taken in pairs and a last odd one is dropped: "0aff1" gives 0x0a and 0xff.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

std::array<std::uint8_t, 32> seed_from_hex(std::string_view hex) {
  std::array<std::uint8_t, 32> seed{};
  const auto bytes = bytes_from_hex(hex);
  // Fewer than 32 bytes leave zeros at the end of the seed; bytes past the 32nd are ignored.
  for (std::size_t i = 0; i < seed.size() && i < bytes.size(); ++i)
    seed[i] = bytes[i];
  return seed;
}

TokenSigner::TokenSigner(const std::array<std::uint8_t, 32>& seed)
    : key_(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size())) {
  if (key_ == nullptr)
    throw std::runtime_error("Ed25519 test key could not be made");
}

TokenSigner::~TokenSigner() {
  // The header deletes copying, so no second signer can free this key again.
  EVP_PKEY_free(as_key(key_));
}

std::vector<std::uint8_t> TokenSigner::public_bytes() const {
  std::vector<std::uint8_t> bytes(32);
  std::size_t length = bytes.size();
  EVP_PKEY_get_raw_public_key(as_key(key_), bytes.data(), &length);
  return bytes;
}

std::string TokenSigner::public_x() const {
  return platform_runtime::base64url_encode(public_bytes());
}

std::vector<std::uint8_t> TokenSigner::sign(std::string_view message) const {
  std::vector<std::uint8_t> signature(64);
  std::size_t length = signature.size();
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // No digest is named, because Ed25519 does its own hashing and takes the message in one call.
  EVP_DigestSignInit(context, nullptr, nullptr, nullptr, as_key(key_));
  EVP_DigestSign(context, signature.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
                 message.size());
  EVP_MD_CTX_free(context);
  return signature;
}

std::string TokenSigner::token(std::string_view header_json, std::string_view claims_json) const {
  std::string input =
      platform_runtime::base64url_encode(header_json) + "." + platform_runtime::base64url_encode(claims_json);
  // The signature covers the encoded text including its dot, not the raw JSON.
  return input + "." + platform_runtime::base64url_encode(sign(input));
}

}  // namespace torvelane::account_runtime::testing
