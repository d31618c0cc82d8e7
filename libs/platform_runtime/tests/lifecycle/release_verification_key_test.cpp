#include "platform_runtime/lifecycle/release_verification_key.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace torvelane::platform_runtime {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(ReleaseVerificationKey, LoadsOnlyCurvePoints) {
  testing::SigningKey signer;
  EXPECT_TRUE(ReleaseVerificationKey::from_bytes(signer.public_bytes()).has_value());

  std::vector<std::uint8_t> off_curve(32, 0);
  off_curve[0] = 2;  // y = 2 has no x on the curve
  EXPECT_FALSE(ReleaseVerificationKey::from_bytes(off_curve).has_value());
  std::vector<std::uint8_t> identity(32, 0);
  identity[0] = 1;
  EXPECT_FALSE(ReleaseVerificationKey::from_bytes(identity).has_value());
  auto short_key = signer.public_bytes();
  short_key.pop_back();
  EXPECT_FALSE(ReleaseVerificationKey::from_bytes(short_key).has_value());
}

TEST(ReleaseVerificationKey, VerifiesOnlyTheSignerAndTheSignedBytes) {
  testing::SigningKey signer;
  testing::SigningKey other;
  const std::string message = R"({"schema_version":1})";
  auto signature = signer.sign(message);
  auto key = signer.verification_key();
  EXPECT_TRUE(key.verify(as_bytes(message), std::span<const std::uint8_t, 64>(signature.data(), 64)));
  EXPECT_FALSE(other.verification_key().verify(as_bytes(message),
                                               std::span<const std::uint8_t, 64>(signature.data(), 64)));
  EXPECT_FALSE(key.verify(as_bytes(R"({"schema_version":2})"),
                          std::span<const std::uint8_t, 64>(signature.data(), 64)));

  // S + L is the same scalar modulo the group order; RFC 8032 demands S < L.
  constexpr std::uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                       0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  auto malleated = signature;
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    unsigned sum = malleated[32 + i] + kOrder[i] + carry;
    malleated[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  EXPECT_FALSE(key.verify(as_bytes(message), std::span<const std::uint8_t, 64>(malleated.data(), 64)));
}

}  // namespace
}  // namespace torvelane::platform_runtime
