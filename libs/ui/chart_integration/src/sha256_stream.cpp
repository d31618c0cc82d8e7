#include "sha256_stream.hpp"

#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>

namespace torvelane::chart_integration::detail {
namespace {

// One digest context per thread, with the algorithm fetched once, so that a
// checksum neither fetches SHA-256 nor creates a context. OpenSSL 3.0 still
// replaces the provider's small digest state inside the context on every
// initialisation (one malloc of its own); later versions reuse it.
class ThreadDigest {
 public:
  ThreadDigest() noexcept : md_(EVP_MD_fetch(nullptr, "SHA256", nullptr)), context_(EVP_MD_CTX_new()) {}
  ~ThreadDigest() {
    EVP_MD_CTX_free(context_);
    EVP_MD_free(md_);
  }
  ThreadDigest(const ThreadDigest&) = delete;
  ThreadDigest& operator=(const ThreadDigest&) = delete;

  EVP_MD_CTX* begin() noexcept {
    // SHA-256 is one of OpenSSL's default algorithms; a library without it
    // cannot seal or check any publication, so there is nothing to fall back to.
    if (md_ == nullptr || context_ == nullptr || EVP_DigestInit_ex2(context_, md_, nullptr) != 1)
      std::abort();
    return context_;
  }

 private:
  EVP_MD* md_;
  EVP_MD_CTX* context_;
};

}  // namespace

Sha256Stream::Sha256Stream() noexcept {
  thread_local ThreadDigest digest;
  context_ = digest.begin();
}

void Sha256Stream::flush() noexcept {
  if (used_ != 0 && EVP_DigestUpdate(context_, buffer_.data(), used_) != 1)
    std::abort();
  used_ = 0;
}

void Sha256Stream::bytes(std::string_view value) noexcept {
  if (value.size() <= buffer_.size() - used_) {
    std::memcpy(buffer_.data() + used_, value.data(), value.size());
    used_ += value.size();
    return;
  }
  flush();
  if (EVP_DigestUpdate(context_, value.data(), value.size()) != 1)
    std::abort();
}

void Sha256Stream::optional_i64(const std::optional<std::int64_t>& value) noexcept {
  if (!value) {
    byte(0);
    return;
  }
  byte(1);
  i64(*value);
}

Sha256Digest Sha256Stream::finish() noexcept {
  flush();
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_, digest.data(), &length) != 1 || length != digest.size())
    std::abort();
  return digest;
}

}  // namespace torvelane::chart_integration::detail
