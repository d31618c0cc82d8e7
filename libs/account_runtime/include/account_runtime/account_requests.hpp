// The two token requests the account runtime owns: the refresh-token grant
// at the token endpoint (its outcome verified like a sign-in's ID token) and
// the revocation of a refresh token at sign-out. Both block the calling
// thread and change no stored state; the callers act on the outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account_runtime/account_http_client.hpp"
#include "account_runtime/service_documents.hpp"
#include "foundation/result.hpp"

namespace torvelane::account_runtime {

inline constexpr std::size_t TOKEN_RESPONSE_LIMIT = 65536;
inline constexpr std::size_t ERROR_REPLY_LIMIT = 4096;
inline constexpr std::size_t ID_TOKEN_MAX_BYTES = 16384;

struct GrantedTokens {
  std::string subject;
  std::string access_token;
  std::string id_token;
  // Absent when the reply brought none (or an empty one): keep the old one.
  std::optional<std::string> refresh_token;
};

// Rejected: the saved refresh token is no longer accepted (400
// "invalid_grant"); Unavailable: every other failure. No text travels with
// either: the callers word their own.
enum class RefreshGrantError : std::uint8_t { Rejected, Unavailable };

// The "error" member of an OAuth error reply; absent or repeated fails.
foundation::Result<std::string, DocumentError> read_oauth_error(std::string_view body);

foundation::Result<GrantedTokens, RefreshGrantError> request_refresh_grant(const AccountEndpoints& endpoints,
                                                                           AccountHttpClient& client,
                                                                           std::string_view client_id,
                                                                           std::string_view refresh_token);

enum class RevocationError : std::uint8_t { Failed };

std::string_view message(RevocationError error);

// The client identifies itself with its id, as public clients must when
// revoking; the reply body (at most 4096 bytes of UTF-8) is discarded.
foundation::Result<void, RevocationError> revoke_refresh_token(
    std::string_view revocation_endpoint, std::string_view refresh_token, std::string_view client_id,
    std::optional<net::TrustAnchors> trust_anchors);

}  // namespace torvelane::account_runtime
