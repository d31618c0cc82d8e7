/*
 * Turns bytes into base64url text without padding and back. OpenSSL's block coder works in the
 * standard alphabet, so encoding swaps the two differing characters afterwards and decoding swaps
 * them beforehand. Both directions walk the input in chunks of whole groups, which leaves an
 * incomplete group only at the very end. Decoding checks length, alphabet and unused bits of the
 * whole text before it converts anything.
 */
#include "platform_runtime/base64url.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

namespace torvelane::platform_runtime {

namespace {

// OpenSSL takes int lengths and writes whole groups; inputs go through small
// stack buffers in chunks of whole groups.
constexpr std::size_t ENCODE_CHUNK_BYTES = 3 * 1024;
constexpr std::size_t DECODE_CHUNK_CHARS = 4 * 1024;

// The six-bit value of a character, or -1 outside the alphabet. The standard '+' and '/' and the
// padding '=' give -1 too, so padded text is refused.
int url_safe_value(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '-')
    return 62;
  if (c == '_')
    return 63;
  return -1;
}

char to_url_safe(char c) {
  return c == '+' ? '-' : c == '/' ? '_' : c;
}

char to_standard(char c) {
  return c == '-' ? '+' : c == '_' ? '/' : c;
}

}  // namespace

std::string_view message(Base64UrlError error) {
  switch (error) {
    case Base64UrlError::InvalidCharacter:
      return "base64url text holds a character outside its alphabet";
    case Base64UrlError::InvalidLength:
      return "base64url text has an impossible length";
    case Base64UrlError::NonZeroTrailingBits:
      return "base64url text has non-zero unused bits";
  }
  return "unknown base64url error";
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  std::string out(base64url_encoded_length(bytes.size()), '\0');
  // The bytes that fill groups of three. For 3077 bytes this is 3075, taken as chunks of 3072 and
  // 3, and the tail of 2 is encoded separately.
  const std::size_t whole = bytes.size() / 3 * 3;
  // EVP_EncodeBlock ends every call with a NUL, so each chunk goes through a
  // scratch buffer one byte larger than its text.
  std::array<unsigned char, ENCODE_CHUNK_BYTES / 3 * 4 + 1> scratch{};
  std::size_t written = 0;
  for (std::size_t offset = 0; offset < whole; offset += ENCODE_CHUNK_BYTES) {
    const std::size_t chunk = std::min(ENCODE_CHUNK_BYTES, whole - offset);
    const int produced = EVP_EncodeBlock(scratch.data(), bytes.data() + offset, static_cast<int>(chunk));
    std::copy_n(scratch.data(), produced, out.begin() + static_cast<std::ptrdiff_t>(written));
    written += static_cast<std::size_t>(produced);
  }
  if (const std::size_t tail = bytes.size() - whole; tail != 0) {
    // Four characters and the closing NUL. Only tail + 1 characters carry data: one byte gives two
    // and two bytes give three, and the '=' after them is left out.
    std::array<unsigned char, 5> last{};
    EVP_EncodeBlock(last.data(), bytes.data() + whole, static_cast<int>(tail));
    std::copy_n(last.data(), tail + 1, out.begin() + static_cast<std::ptrdiff_t>(written));
  }
  std::transform(out.begin(), out.end(), out.begin(), to_url_safe);
  return out;
}

std::string base64url_encode(std::string_view text) {
  return base64url_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

foundation::Result<std::vector<std::uint8_t>, Base64UrlError> decode_base64url(std::string_view text) {
  // A lone last character holds six bits, too few for a byte, so no input encodes to such a
  // length.
  const std::size_t tail = text.size() % 4;
  if (tail == 1)
    return foundation::fail(Base64UrlError::InvalidLength);
  for (const char c : text) {
    if (url_safe_value(c) < 0)
      return foundation::fail(Base64UrlError::InvalidCharacter);
  }
  // The unused low bits of the last character must be zero, or two texts
  // would decode to the same bytes.
  if (tail != 0) {
    const int last = url_safe_value(text.back());
    // Two characters hold 12 bits for one byte, leaving four unused; three hold 18 for two bytes,
    // leaving two. "QQ" passes as 'Q' is 16, while "QR" fails as 17 & 0x0f is 1.
    if ((tail == 2 && (last & 0x0f) != 0) || (tail == 3 && (last & 0x03) != 0))
      return foundation::fail(Base64UrlError::NonZeroTrailingBits);
  }

  std::vector<std::uint8_t> out(text.size() / 4 * 3 + (tail == 0 ? 0 : tail - 1));
  // The four extra characters leave room for the padding added to an incomplete last group.
  std::string standard(std::min(text.size(), DECODE_CHUNK_CHARS) + 4, '\0');
  std::array<unsigned char, DECODE_CHUNK_CHARS / 4 * 3 + 3> decoded{};
  std::size_t written = 0;
  for (std::size_t offset = 0; offset < text.size(); offset += DECODE_CHUNK_CHARS) {
    const std::size_t chunk = std::min(DECODE_CHUNK_CHARS, text.size() - offset);
    std::transform(text.begin() + static_cast<std::ptrdiff_t>(offset),
                   text.begin() + static_cast<std::ptrdiff_t>(offset + chunk), standard.begin(), to_standard);
    std::size_t padded = chunk;
    // EVP_DecodeBlock takes only multiples of four characters. Just the last chunk can need
    // filling up, since the chunk size is itself such a multiple.
    while (padded % 4 != 0)
      standard[padded++] = '=';
    const int produced = EVP_DecodeBlock(
        decoded.data(), reinterpret_cast<const unsigned char*>(standard.data()), static_cast<int>(padded));
    if (produced < 0)
      return foundation::fail(Base64UrlError::InvalidCharacter);
    // EVP_DecodeBlock counts padding as zero bytes; only the real ones are kept.
    const std::size_t real = chunk / 4 * 3 + (chunk % 4 == 0 ? 0 : chunk % 4 - 1);
    std::copy_n(decoded.data(), real, out.begin() + static_cast<std::ptrdiff_t>(written));
    written += real;
  }
  return out;
}

}  // namespace torvelane::platform_runtime
