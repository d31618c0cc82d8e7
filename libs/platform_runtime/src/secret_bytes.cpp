/*
 * Holds secret bytes in one heap buffer with a single owner and overwrites them before that memory
 * is freed, whether by wipe, by move assignment or by destruction.
 */
#include "platform_runtime/secret_bytes.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <utility>

namespace torvelane::platform_runtime {

void wipe_bytes(void* data, std::size_t size) {
  // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about to
  // be freed.
  if (data != nullptr && size != 0)
    OPENSSL_cleanse(data, size);
}

SecretBytes::SecretBytes(std::span<const std::uint8_t> bytes) : SecretBytes(zeroed(bytes.size())) {
  std::copy(bytes.begin(), bytes.end(), bytes_.get());
}

SecretBytes SecretBytes::copy_of(std::string_view text) {
  return SecretBytes(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

SecretBytes SecretBytes::zeroed(std::size_t size) {
  SecretBytes secret;
  if (size != 0) {
    secret.bytes_ = std::make_unique<std::uint8_t[]>(size);
    secret.size_ = size;
  }
  return secret;
}

// The source's size is set to zero along with its emptied pointer, so its later wipe does nothing.
SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

SecretBytes::~SecretBytes() {
  wipe();
}

void SecretBytes::wipe() {
  wipe_bytes(bytes_.get(), size_);
  bytes_.reset();
  size_ = 0;
}

}  // namespace torvelane::platform_runtime
