// The JSON records an ID-token verification reads: the token's header and
// claims (from its decoded segments) and the signing keys of the account
// service's key set. Each reader takes one JSON value followed only by white
// space, nested at most 127 deep; unknown members are skipped, a known one
// repeated or of the wrong type fails the read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account_runtime/document_error.hpp"
#include "foundation/json/value.hpp"
#include "foundation/result.hpp"

namespace torvelane::account_runtime {

inline constexpr std::size_t ID_TOKEN_RECORD_DEPTH_LIMIT = 127;

struct JwtHeader {
  std::string alg;
  std::optional<std::string> kid;
};

struct IdClaims {
  std::string iss;
  // Kept as read; the audience check decides which forms name the client.
  std::optional<foundation::json::Value> aud;
  std::uint64_t exp = 0;
  std::string nonce;
  std::string sub;
};

struct Jwk {
  std::string kty;
  std::optional<std::string> kid;
  std::optional<std::string> crv;
  std::string x;

  friend bool operator==(const Jwk&, const Jwk&) = default;
};

foundation::Result<JwtHeader, DocumentError> read_jwt_header(std::string_view bytes);

// An object, or an array giving iss, aud, exp, nonce, sub by position (fewer
// leave the rest at their absent values).
foundation::Result<IdClaims, DocumentError> read_id_claims(std::string_view bytes);

// The "keys" array of a key set (absent reads as empty); each key is an
// object or an array giving kty, kid, crv, x by position.
foundation::Result<std::vector<Jwk>, DocumentError> read_jwks(std::string_view body);

// True for a string equal to the client id, or an array holding one.
bool audience_contains(const foundation::json::Value* aud, std::string_view client_id);

}  // namespace torvelane::account_runtime
