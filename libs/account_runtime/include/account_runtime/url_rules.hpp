// The fixed text rules of the browser sign-in: which issuers are usable and
// the account control-plane base they name, the form encoding of every value
// sent to the account service, and the OAuth authorization URL the browser
// opens. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "account_runtime/account_error.hpp"
#include "account_runtime/service_documents.hpp"
#include "foundation/result.hpp"

namespace torvelane::account_runtime {

// Letters, digits and "-._~" stay; every other byte becomes "%XX" (upper case).
std::string percent_encode_form_value(std::string_view value);

// Form decoding: "+" is a space and "%XX" a byte (either case); a "%" without
// two hex digits after it is no form encoding at all.
std::optional<std::string> form_decode(std::string_view text);

// An issuer usable for discovery: "https://" and no space, "#" or "?".
foundation::Result<void, AccountError> check_configured_issuer(std::string_view issuer);

// The issuer without its final "/api/auth"; the rest must be "https://" and
// hold no space, "#" or "?".
foundation::Result<std::string, AccountError> control_plane_base_from_issuer(std::string_view issuer);

// True when `endpoint` equals `base` or continues it with "/".
bool lies_under_base(std::string_view endpoint, std::string_view base);

// The PKCE "S256" challenge: SHA-256 of the verifier's ASCII, base64url.
std::string s256_code_challenge(std::string_view code_verifier);

foundation::Result<std::string, AccountError> build_authorization_url(
    const AccountEndpoints& endpoints, std::string_view client_id, std::string_view redirect_uri,
    std::string_view state, std::string_view nonce, std::string_view code_challenge);

}  // namespace torvelane::account_runtime
