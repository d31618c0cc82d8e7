// The two documents of the account service read during sign-in: the OpenID
// discovery document, which names the service's endpoints, and the token
// endpoint's response. The checked endpoints the rest of the sign-in uses are
// `AccountEndpoints`, the discovery document plus the derived link URL.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "account_runtime/account_error.hpp"
#include "account_runtime/document_error.hpp"
#include "foundation/result.hpp"

namespace torvelane::account_runtime {

inline constexpr std::size_t DISCOVERY_BODY_LIMIT = 32768;
inline constexpr std::size_t TOKEN_RESPONSE_DEPTH_LIMIT = 128;

struct DiscoveryMetadata {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string jwks_uri;
  std::string revocation_endpoint;

  friend bool operator==(const DiscoveryMetadata&, const DiscoveryMetadata&) = default;
};

struct AccountEndpoints {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string jwks_uri;
  std::string revocation_endpoint;
  std::string link_url;

  friend bool operator==(const AccountEndpoints&, const AccountEndpoints&) = default;
};

struct TokenResponse {
  std::string id_token;
  std::string access_token;
  std::optional<std::string> refresh_token;

  friend bool operator==(const TokenResponse&, const TokenResponse&) = default;
};

// One JSON object, only white space after it; absent members read as empty.
foundation::Result<DiscoveryMetadata, DocumentError> read_discovery_metadata(std::string_view body);

// One JSON object nested at most 128 deep; "refresh_token": null reads as none.
foundation::Result<TokenResponse, DocumentError> read_token_response(std::string_view body);

// The endpoints of a discovery document fetched for `configured_issuer`: the
// issuer equal byte for byte, every endpoint equal to the control-plane base
// or below it after "/", and the link URL derived from the base. Fails with
// IssuerInvalid or VerificationFailed.
foundation::Result<AccountEndpoints, AccountError> check_discovery_metadata(
    std::string_view configured_issuer, DiscoveryMetadata metadata);

}  // namespace torvelane::account_runtime
