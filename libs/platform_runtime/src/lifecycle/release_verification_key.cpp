#include "platform_runtime/lifecycle/release_verification_key.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <mutex>

namespace torvelane::platform_runtime {

namespace {

using KeyBytes = std::array<std::uint8_t, ED25519_PUBLIC_KEY_BYTES>;

// The curve-point check costs about as much as a signature check, and the
// same few keys come back again and again (an account's key set is fetched
// for every token). Keys that passed are remembered, a handful at most; a
// failed check is never remembered, so it is simply made again.
class CheckedPoints {
 public:
  bool contains(const KeyBytes& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(used_), key) !=
           entries_.begin() + static_cast<std::ptrdiff_t>(used_);
  }
  void add(const KeyBytes& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_[next_] = key;
    next_ = (next_ + 1) % entries_.size();
    used_ = std::min(used_ + 1, entries_.size());
  }

 private:
  std::mutex mutex_;
  std::array<KeyBytes, 8> entries_{};
  std::size_t next_ = 0;
  std::size_t used_ = 0;
};

CheckedPoints& checked_points() {
  static CheckedPoints points;
  return points;
}

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::optional<ReleaseVerificationKey> ReleaseVerificationKey::from_bytes(
    std::span<const std::uint8_t> bytes) {
  if (bytes.size() != ED25519_PUBLIC_KEY_BYTES || !sodium_ready()) {
    return std::nullopt;
  }
  ReleaseVerificationKey key;
  std::copy(bytes.begin(), bytes.end(), key.bytes_.begin());
  // Refused at load time rather than at the first verification: a bad
  // embedded or published key is reported as such.
  if (!checked_points().contains(key.bytes_)) {
    if (crypto_core_ed25519_is_valid_point(key.bytes_.data()) != 1) {
      return std::nullopt;
    }
    checked_points().add(key.bytes_);
  }
  return key;
}

bool ReleaseVerificationKey::verify(std::span<const std::uint8_t> message,
                                    std::span<const std::uint8_t, ED25519_SIGNATURE_BYTES> signature) const {
  // libsodium refuses a scalar not below the group order, a small-order R
  // and a non-canonical key encoding before it checks the equation.
  return sodium_ready() &&
         crypto_sign_verify_detached(signature.data(), message.data(), message.size(), bytes_.data()) == 0;
}

}  // namespace torvelane::platform_runtime
