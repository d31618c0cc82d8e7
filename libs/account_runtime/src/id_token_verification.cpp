/*
 * Checks an Ed25519-signed ID token and returns its subject. verify_id_token fetches and reads the
 * key set, then passes it with the current time to verify_id_token_with_keys, which splits the
 * token and runs verify_parts. That step picks a key, checks the signature over the token's own
 * text, and only then decodes the payload and compares its claims. An expired token is reported as
 * SessionExpired; every other failure is VerificationFailed, whatever its cause.
 */
#include "account_runtime/id_token_verification.hpp"

#include <array>
#include <chrono>
#include <cstddef>

#include "detail/utf8.hpp"
#include "platform_runtime/base64url.hpp"
#include "platform_runtime/lifecycle/release_verification_key.hpp"

namespace torvelane::account_runtime {

namespace {

using foundation::fail;

// The three views point into the caller's token, which must outlive this struct. verify_parts also
// relies on header and payload lying in one buffer with a single dot between them.
struct TokenParts {
  std::string_view header;
  std::string_view payload;
  std::string_view signature;
  JwtHeader read_header;
};

// Borrows the bytes, so the vector must stay alive and unchanged while the view is in use.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Steps that need no key: three segments, a readable header naming EdDSA.
foundation::Result<TokenParts, AccountError> split_token(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos)
    return fail(AccountError::VerificationFailed);
  const auto second = token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    return fail(AccountError::VerificationFailed);
  // For "aa.bbb.cc" the dots are at 2 and 6, so the payload is the 3 characters from position 3. A
  // segment may be empty at this point.
  TokenParts parts{
      token.substr(0, first), token.substr(first + 1, second - first - 1), token.substr(second + 1), {}};
  auto header_bytes = decode_token_segment(parts.header);
  if (!header_bytes)
    return fail(header_bytes.error());
  auto header = read_jwt_header(as_text(header_bytes.value()));
  if (!header || header.value().alg != "EdDSA")
    return fail(AccountError::VerificationFailed);
  parts.read_header = std::move(header).value();
  return parts;
}

// Returns the first Ed25519 key that fits, or null. When the token names a kid, a key with a
// different kid or none at all is passed over; when it names none, the first Ed25519 key is taken.
// The pointer refers into the span, so the key list must outlive it.
const Jwk* choose_key(std::span<const Jwk> keys, const std::optional<std::string>& kid) {
  for (const auto& key : keys) {
    if (key.kty != "OKP" || key.crv != std::optional<std::string>("Ed25519"))
      continue;
    if (kid && key.kid != kid)
      continue;
    return &key;
  }
  return nullptr;
}

foundation::Result<std::string, AccountError> verify_parts(const TokenParts& parts, std::span<const Jwk> keys,
                                                           const IdTokenExpectations& expected,
                                                           std::uint64_t now_seconds) {
  const Jwk* key = choose_key(keys, parts.read_header.kid);
  if (key == nullptr)
    return fail(AccountError::VerificationFailed);
  auto key_bytes = decode_token_segment(key->x);
  if (!key_bytes || key_bytes.value().size() != platform_runtime::ED25519_PUBLIC_KEY_BYTES)
    return fail(AccountError::VerificationFailed);
  auto public_key = platform_runtime::ReleaseVerificationKey::from_bytes(key_bytes.value());
  if (!public_key)
    return fail(AccountError::VerificationFailed);
  auto signature = decode_token_segment(parts.signature);
  // The size must be checked before the fixed-size span is built below, since that span takes it
  // for granted that exactly this many bytes are there.
  if (!signature || signature.value().size() != platform_runtime::ED25519_SIGNATURE_BYTES)
    return fail(AccountError::VerificationFailed);

  // The header and payload exactly as they stood in the token, with their dot.
  const std::string_view signing_input(parts.header.data(), parts.header.size() + 1 + parts.payload.size());
  // The signature covers the encoded text, not the decoded JSON. For "aa.bbb.cc" that is the 2 + 1
  // + 3 = 6 bytes "aa.bbb".
  const std::span<const std::uint8_t> message(reinterpret_cast<const std::uint8_t*>(signing_input.data()),
                                              signing_input.size());
  if (!public_key->verify(message, std::span<const std::uint8_t, platform_runtime::ED25519_SIGNATURE_BYTES>(
                                       signature.value().data(), platform_runtime::ED25519_SIGNATURE_BYTES)))
    return fail(AccountError::VerificationFailed);

  // Decoded only after the signature holds, so no claim has any effect before then.
  auto payload = decode_token_segment(parts.payload);
  if (!payload)
    return fail(payload.error());
  auto claims = read_id_claims(as_text(payload.value()));
  if (!claims)
    return fail(AccountError::VerificationFailed);
  const IdClaims& read = claims.value();
  if (read.iss != expected.issuer)
    return fail(AccountError::VerificationFailed);
  // A missing audience is passed on as null, which audience_contains answers with false, so the
  // token is refused.
  if (!audience_contains(read.aud ? &*read.aud : nullptr, expected.client_id))
    return fail(AccountError::VerificationFailed);
  // The expiry second itself counts as expired: with exp at 1000 the token passes at 999 and fails
  // at 1000. There is no allowance for clock differences.
  if (read.exp <= now_seconds)
    return fail(AccountError::SessionExpired);
  // Without an expected nonce the claim is not compared. With one, an empty claim is refused even
  // if the expected value is empty too.
  if (expected.nonce && (read.nonce.empty() || read.nonce != *expected.nonce))
    return fail(AccountError::VerificationFailed);
  // The subject is what the caller gets back, so an empty or blank one is refused.
  if (!detail::has_visible_character(read.sub))
    return fail(AccountError::VerificationFailed);
  return read.sub;
}

}  // namespace

foundation::Result<std::vector<std::uint8_t>, AccountError> decode_token_segment(std::string_view text) {
  auto decoded = platform_runtime::decode_base64url(text);
  if (!decoded)
    return fail(AccountError::VerificationFailed);
  return std::move(decoded).value();
}

// A clock set before 1970 gives 0; casting the negative count directly would wrap to a huge number
// and make tokens look expired.
std::uint64_t unix_time_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// Uses no network and no clock: keys and time come from the caller, so the same arguments lead to
// the same checks.
foundation::Result<std::string, AccountError> verify_id_token_with_keys(std::string_view id_token,
                                                                        std::span<const Jwk> keys,
                                                                        const IdTokenExpectations& expected,
                                                                        std::uint64_t now_seconds) {
  auto parts = split_token(id_token);
  if (!parts)
    return fail(parts.error());
  return verify_parts(parts.value(), keys, expected, now_seconds);
}

foundation::Result<std::string, AccountError> verify_id_token(const IdTokenExpectations& expected,
                                                              AccountHttpClient& client,
                                                              std::string_view jwks_uri,
                                                              std::string_view id_token) {
  // A token no key could verify is refused before the key set is fetched.
  if (auto parts = split_token(id_token); !parts)
    return fail(parts.error());
  auto response = client.get_json(jwks_uri, JWKS_BODY_LIMIT);
  // A failed fetch and an unreadable key set give the same error as a bad signature, so callers
  // cannot tell them apart.
  if (!response)
    return fail(AccountError::VerificationFailed);
  auto keys = read_jwks(response.value().body);
  if (!keys)
    return fail(AccountError::VerificationFailed);
  // The clock is read after the fetch, so a token that expires while the keys are loading is
  // refused. The token is split a second time inside this call.
  return verify_id_token_with_keys(id_token, keys.value(), expected, unix_time_seconds());
}

}  // namespace torvelane::account_runtime
