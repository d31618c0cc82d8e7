#include "platform_runtime/lifecycle/release_verification_key.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <memory>

namespace torvelane::platform_runtime {

namespace {

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::optional<ReleaseVerificationKey> ReleaseVerificationKey::from_bytes(
    std::span<const std::uint8_t> bytes) {
  if (bytes.size() != ED25519_PUBLIC_KEY_BYTES) {
    return std::nullopt;
  }
  // OpenSSL imports any 32 bytes as a raw key and only fails at the first
  // verification; the point check refuses a bad embedded key at load time.
  if (sodium_init() < 0 || crypto_core_ed25519_is_valid_point(bytes.data()) != 1) {
    return std::nullopt;
  }
  ReleaseVerificationKey key;
  std::copy(bytes.begin(), bytes.end(), key.bytes_.begin());
  return key;
}

bool ReleaseVerificationKey::verify(std::span<const std::uint8_t> message,
                                    std::span<const std::uint8_t, ED25519_SIGNATURE_BYTES> signature) const {
  std::unique_ptr<EVP_PKEY, PkeyDeleter> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_.data(), bytes_.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace torvelane::platform_runtime
