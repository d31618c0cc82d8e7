// The release verification key: an Ed25519 public key that is checked to be a
// valid curve point when it is loaded, and the signature check over canonical
// manifest bytes. The key is a small value (its 32 bytes); loading and
// verification keep no per-key state beyond a small memo of keys that passed
// the point check, and may run on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace torvelane::platform_runtime {

inline constexpr std::size_t ED25519_PUBLIC_KEY_BYTES = 32;
inline constexpr std::size_t ED25519_SIGNATURE_BYTES = 64;

class ReleaseVerificationKey {
 public:
  // Nothing unless the bytes are the compressed form of a valid curve point.
  static std::optional<ReleaseVerificationKey> from_bytes(std::span<const std::uint8_t> bytes);

  // Ed25519 (RFC 8032) over the message; a signature whose scalar is not
  // below the group order is refused.
  bool verify(std::span<const std::uint8_t> message,
              std::span<const std::uint8_t, ED25519_SIGNATURE_BYTES> signature) const;

  const std::array<std::uint8_t, ED25519_PUBLIC_KEY_BYTES>& bytes() const { return bytes_; }

  friend bool operator==(const ReleaseVerificationKey&, const ReleaseVerificationKey&) = default;

 private:
  std::array<std::uint8_t, ED25519_PUBLIC_KEY_BYTES> bytes_{};
};

}  // namespace torvelane::platform_runtime
