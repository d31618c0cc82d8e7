/*
 * Tests the Ed25519 public key that checks release signatures: which 32-byte strings from_bytes
 * accepts, and which signatures verify() accepts under a loaded key. Keys and signatures come
 * partly from the test signer and partly from the published RFC 8032 vectors, so an error shared
 * by signer and verifier would still show. Most checks take a valid input, change one thing and
 * expect a refusal.
 */
#include "platform_runtime/lifecycle/release_verification_key.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace torvelane::platform_runtime {
namespace {

// A view and not a copy: the text must outlive the span.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(ReleaseVerificationKey, LoadsOnlyCurvePoints) {
  testing::SigningKey signer;
  EXPECT_TRUE(ReleaseVerificationKey::from_bytes(signer.public_bytes()).has_value());

  // A key is the y coordinate with the lowest byte first, so setting byte 0 sets y to a small
  // number.
  std::vector<std::uint8_t> off_curve(32, 0);
  off_curve[0] = 2;  // y = 2 has no x on the curve
  EXPECT_FALSE(ReleaseVerificationKey::from_bytes(off_curve).has_value());
  std::vector<std::uint8_t> identity(32, 0);
  // y = 1 encodes the neutral point. It does lie on the curve, so it has to be refused by a check
  // beyond decoding: its order is 1, and a signature under it would not depend on any secret.
  identity[0] = 1;
  EXPECT_FALSE(ReleaseVerificationKey::from_bytes(identity).has_value());
  auto short_key = signer.public_bytes();
  short_key.pop_back();
  EXPECT_FALSE(ReleaseVerificationKey::from_bytes(short_key).has_value());
}

// Keys that passed are remembered; more keys than are kept, seen in turn,
// must still load (as checked again) and the refused ones stay refused.
TEST(ReleaseVerificationKey, LoadsAgainWhateverWasSeenBefore) {
  std::vector<std::unique_ptr<testing::SigningKey>> signers;
  for (int i = 0; i < 12; ++i)
    signers.push_back(std::make_unique<testing::SigningKey>());
  std::vector<std::uint8_t> off_curve(32, 0);
  off_curve[0] = 2;
  // Round 0 loads every key for the first time and round 1 loads them all again. The refused key
  // comes after each good one, 24 times in all, so it is tried with many different keys
  // remembered.
  for (int round = 0; round < 2; ++round) {
    for (const auto& signer : signers) {
      const auto key = ReleaseVerificationKey::from_bytes(signer->public_bytes());
      ASSERT_TRUE(key.has_value());
      const auto signature = signer->sign("m");
      // Loading alone would not show that a remembered key was returned for the wrong bytes; a
      // signature by the matching signer does.
      EXPECT_TRUE(key->verify(as_bytes("m"), std::span<const std::uint8_t, 64>(signature.data(), 64)));
      EXPECT_FALSE(ReleaseVerificationKey::from_bytes(off_curve).has_value());
    }
  }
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
  // A signature is 32 bytes of R followed by 32 bytes of S, lowest byte first, hence the offset of
  // 32 below.
  auto malleated = signature;
  unsigned carry = 0;
  // Adds byte by byte and passes the carry on: 0x20 + 0xed = 0x10d stores 0x0d and carries 1. S is
  // below L and L is below 2^253, so the sum fits into the 32 bytes and no carry is lost at the
  // end.
  for (std::size_t i = 0; i < 32; ++i) {
    unsigned sum = malleated[32 + i] + kOrder[i] + carry;
    malleated[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  EXPECT_FALSE(key.verify(as_bytes(message), std::span<const std::uint8_t, 64>(malleated.data(), 64)));
}

// Each two digits give one byte, so "af82" becomes 0xaf, 0x82, and empty text gives the empty
// message of TEST 1. A single digit left at the end is dropped.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Gives false if the key doesn't load, the length is wrong or the signature doesn't match, so an
// altered key counts as refused at whichever step it fails. The length is checked before the span
// is made, because a fixed-size span over fewer bytes would be undefined behaviour.
bool verifies(const std::vector<std::uint8_t>& public_key, const std::vector<std::uint8_t>& message,
              const std::vector<std::uint8_t>& signature) {
  auto key = ReleaseVerificationKey::from_bytes(public_key);
  return key && signature.size() == ED25519_SIGNATURE_BYTES &&
         key->verify(message, std::span<const std::uint8_t, ED25519_SIGNATURE_BYTES>(
                                  signature.data(), ED25519_SIGNATURE_BYTES));
}

// RFC 8032, section 7.1, TEST 1 to TEST 3: published keys and signatures
// over an empty, a one-byte and a two-byte message, made by another signer
// than the one these tests use. Any one bit changed must fail.
TEST(ReleaseVerificationKey, AcceptsThePublishedVectorsAndNoAlteredForm) {
  struct Vector {
    std::string_view name;
    std::string_view public_key;
    std::string_view message;
    std::string_view signature;
  };
  constexpr Vector kVectors[] = {
      {"TEST 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
       "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"TEST 2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
       "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"TEST 3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
       "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.name);
    const auto key = from_hex(v.public_key);
    const auto message = from_hex(v.message);
    const auto signature = from_hex(v.signature);
    EXPECT_TRUE(verifies(key, message, signature));

    struct Flip {
      std::string_view name;
      std::function<void(std::vector<std::uint8_t>&, std::vector<std::uint8_t>&, std::vector<std::uint8_t>&)>
          apply;
    };
    // The empty message of TEST 1 has no bit to change, so it gets a zero byte instead. The high
    // bit of the last byte adds 2^255 to S, which puts it far above the group order; the other S
    // flip changes only its lowest bit.
    const std::vector<Flip> kFlips = {
        {"message bit", [](auto&, auto& m, auto&) { m.empty() ? m.push_back(0) : void(m.back() ^= 0x01); }},
        {"R bit", [](auto&, auto&, auto& s) { s[0] ^= 0x01; }},
        {"S bit", [](auto&, auto&, auto& s) { s[32] ^= 0x01; }},
        {"S high bit", [](auto&, auto&, auto& s) { s[63] ^= 0x80; }},
        {"key bit", [](auto& k, auto&, auto&) { k[5] ^= 0x10; }},
    };
    for (const Flip& flip : kFlips) {
      SCOPED_TRACE(flip.name);
      // The flips work in place, so each one needs its own copies of the valid vector.
      auto k = key;
      auto m = message;
      auto s = signature;
      flip.apply(k, m, s);
      EXPECT_FALSE(verifies(k, m, s));
    }
  }
}

}  // namespace
}  // namespace torvelane::platform_runtime
