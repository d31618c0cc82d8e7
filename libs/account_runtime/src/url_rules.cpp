/*
 * Holds the string rules for account URLs: form decoding and encoding, the checks on an issuer and
 * the endpoints beneath it, and the building of the authorization URL with its code challenge. An
 * issuer is cut down to a base by control_plane_base_from_issuer, and lies_under_base compares
 * endpoints with that base. The functions keep no state and report bad input through their return
 * value.
 */
#include "account_runtime/url_rules.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdint>

#include "platform_runtime/base64url.hpp"

namespace torvelane::account_runtime {

namespace {

using foundation::fail;

constexpr std::string_view HTTPS_PREFIX = "https://";
constexpr std::string_view ISSUER_SUFFIX = "/api/auth";

bool is_unreserved(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
         byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

// A '#' or '?' would start a fragment or a query, and a path appended after it would no longer be
// part of the URL's path.
bool holds_refused_character(std::string_view text) {
  return text.find_first_of(" #?") != std::string_view::npos;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

}  // namespace

// Decodes "a%2Bb+c" to "a+b c". An escape that is cut short or has a non-hex digit fails the whole
// text: "%4" stops at the length check, before a digit past the end is read.
std::optional<std::string> form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%') {
      if (i + 2 >= text.size())
        return std::nullopt;
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high < 0 || low < 0)
        return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Works byte by byte and writes a space as %20, not '+'. For example "r/t" becomes "r%2Ft", as '/'
// is 0x2F.
std::string percent_encode_form_value(std::string_view value) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(value.size());
  for (const char c : value) {
    // Where char is signed, a byte such as 0xC3 would be negative, and the shift below would give
    // an index outside HEX.
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte)) {
      encoded.push_back(c);
    } else {
      encoded.push_back('%');
      encoded.push_back(HEX[byte >> 4]);
      encoded.push_back(HEX[byte & 0x0F]);
    }
  }
  return encoded;
}

foundation::Result<void, AccountError> check_configured_issuer(std::string_view issuer) {
  if (!issuer.starts_with(HTTPS_PREFIX) || holds_refused_character(issuer))
    return fail(AccountError::IssuerInvalid);
  return {};
}

foundation::Result<std::string, AccountError> control_plane_base_from_issuer(std::string_view issuer) {
  if (!issuer.ends_with(ISSUER_SUFFIX))
    return fail(AccountError::IssuerInvalid);
  const std::string_view base = issuer.substr(0, issuer.size() - ISSUER_SUFFIX.size());
  if (!base.starts_with(HTTPS_PREFIX) || holds_refused_character(base))
    return fail(AccountError::IssuerInvalid);
  return std::string(base);
}

bool lies_under_base(std::string_view endpoint, std::string_view base) {
  // The size test comes first because an endpoint equal to the base has no character at
  // base.size() to look at.
  return endpoint.starts_with(base) && (endpoint.size() == base.size() || endpoint[base.size()] == '/');
}

foundation::Result<std::string, AccountError> build_authorization_url(
    const AccountEndpoints& endpoints, std::string_view client_id, std::string_view redirect_uri,
    std::string_view state, std::string_view nonce, std::string_view code_challenge) {
  if (!std::string_view(endpoints.authorization_endpoint).starts_with(HTTPS_PREFIX))
    return fail(AccountError::IssuerInvalid);
  std::string url = endpoints.authorization_endpoint;
  url += "?response_type=code&client_id=";
  url += percent_encode_form_value(client_id);
  url += "&redirect_uri=";
  url += percent_encode_form_value(redirect_uri);
  url += "&scope=openid%20offline_access&prompt=consent&state=";
  url += percent_encode_form_value(state);
  url += "&nonce=";
  url += percent_encode_form_value(nonce);
  url += "&code_challenge=";
  url += percent_encode_form_value(code_challenge);
  // Names the SHA-256 method, so code_challenge has to come from s256_code_challenge.
  url += "&code_challenge_method=S256";
  return url;
}

// Hashes the verifier's bytes and encodes the 32-byte digest as base64url. An empty result means
// that the digest failed.
std::string s256_code_challenge(std::string_view code_verifier) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(code_verifier.data(), code_verifier.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
      1)
    return {};
  return platform_runtime::base64url_encode(std::span<const std::uint8_t>(digest));
}

}  // namespace torvelane::account_runtime
