/*
 * Pins the base64url encoder and decoder to a strict one-to-one mapping. Fixed vectors are run in
 * both directions, malformed texts must fail with a particular error, and pseudo-random buffers
 * must survive a round trip. The predicted length is compared with the real one along the way.
 */
#include "platform_runtime/base64url.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace torvelane::platform_runtime {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(Base64Url, EncodesTheStandardVectorsWithoutPadding) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string_view text;
  };
  // "f" is 0x66, bits 011001 10: the first six give 25, Z, and the last two padded with four zeros
  // give 32, g.
  const Case cases[] = {
      {bytes_of(""), ""},
      {bytes_of("f"), "Zg"},
      {bytes_of("fo"), "Zm8"},
      {bytes_of("foo"), "Zm9v"},
      {bytes_of("foob"), "Zm9vYg"},
      {bytes_of("fooba"), "Zm9vYmE"},
      {bytes_of("foobar"), "Zm9vYmFy"},
      {bytes_of("abc"), "YWJj"},
      // The two characters that differ from standard base64.
      {{0xfb, 0xef, 0xff}, "--__"},
      {{0xfb, 0xff}, "-_8"},
      {{0x00}, "AA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(base64url_encode(c.bytes), c.text);
    EXPECT_EQ(base64url_encoded_length(c.bytes.size()), c.text.size());
    auto decoded = decode_base64url(c.text);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, c.bytes);
  }
}

TEST(Base64Url, RefusesEveryTextThatIsNotTheOneEncodingOfItsBytes) {
  struct Case {
    std::string_view text;
    Base64UrlError expected;
  };
  // A text of 4n+1 characters is a length error, as one left-over character has six bits, too few
  // for a byte. In "Zh" the h is 33, 100001, whose low four bits should be zero; in "Zm9" the 9 is
  // 61, 111101, whose low two should be.
  const Case cases[] = {
      {"Zg==", Base64UrlError::InvalidCharacter},
      {"Zm8=", Base64UrlError::InvalidCharacter},
      {"Zm9v+w", Base64UrlError::InvalidCharacter},
      {"Zm9v/w", Base64UrlError::InvalidCharacter},
      {" Zg", Base64UrlError::InvalidCharacter},
      {"Zg\n", Base64UrlError::InvalidCharacter},
      {std::string_view("Z\0g", 3), Base64UrlError::InvalidCharacter},
      {"Z", Base64UrlError::InvalidLength},
      {"Zm9vY", Base64UrlError::InvalidLength},
      // "Zh" and "Zm9" carry bits past the last byte.
      {"Zh", Base64UrlError::NonZeroTrailingBits},
      {"Zm9", Base64UrlError::NonZeroTrailingBits},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    auto decoded = decode_base64url(c.text);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), c.expected);
  }
}

TEST(Base64Url, RoundTripsLongInputsAcrossInternalChunks) {
  // The fixed seed makes a failure repeatable. The sizes lie on both sides of 3072 and leave
  // remainders 0, 1 and 2 modulo 3, so full and partial last groups both occur.
  std::mt19937 random(7);
  for (const std::size_t size : {3071u, 3072u, 3073u, 3074u, 9216u, 10001u}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes)
      b = static_cast<std::uint8_t>(random());
    const std::string text = base64url_encode(bytes);
    EXPECT_EQ(text.size(), base64url_encoded_length(size));
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    auto decoded = decode_base64url(text);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, bytes);
  }
}

}  // namespace
}  // namespace torvelane::platform_runtime
