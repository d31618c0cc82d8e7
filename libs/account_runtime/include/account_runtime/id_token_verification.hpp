// Verification of the ID tokens the account service issues: compact JWS
// tokens signed with Ed25519 ("EdDSA"), checked against the service's key
// set fetched anew for every verification, then for issuer, audience,
// expiry, nonce and subject. A success yields the subject exactly as
// received; every failure is VerificationFailed, except an expired token
// (SessionExpired). Stateless: verifications may run on several threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "account_runtime/account_error.hpp"
#include "account_runtime/account_http_client.hpp"
#include "account_runtime/id_token_records.hpp"
#include "foundation/result.hpp"

namespace torvelane::account_runtime {

inline constexpr std::size_t JWKS_BODY_LIMIT = 32768;

struct IdTokenExpectations {
  std::string_view issuer;
  std::string_view client_id;
  // Given at sign-in: the token must carry exactly this nonce. Absent (a
  // refreshed token): any nonce or none, since providers repeat the nonce of
  // the original sign-in in refreshed tokens.
  std::optional<std::string_view> nonce;
};

// Strict base64url of a token segment or key; VerificationFailed otherwise.
foundation::Result<std::vector<std::uint8_t>, AccountError> decode_token_segment(std::string_view text);

// Whole seconds since 1970-01-01 UTC, rounded down; 0 before 1970.
std::uint64_t unix_time_seconds();

// Everything but the key-set fetch, with the keys and the time given.
foundation::Result<std::string, AccountError> verify_id_token_with_keys(std::string_view id_token,
                                                                        std::span<const Jwk> keys,
                                                                        const IdTokenExpectations& expected,
                                                                        std::uint64_t now_seconds);

// Refuses a malformed token or another algorithm before any request, then
// fetches the key set at `jwks_uri` through `client` (at most 32,768 bytes).
foundation::Result<std::string, AccountError> verify_id_token(const IdTokenExpectations& expected,
                                                              AccountHttpClient& client,
                                                              std::string_view jwks_uri,
                                                              std::string_view id_token);

}  // namespace torvelane::account_runtime
