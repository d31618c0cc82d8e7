/*
 * Exchanges a refresh token for new tokens and revokes one at sign-out, both as form posts to the
 * account service. A refresh passes through the token endpoint, the response reader and ID-token
 * verification before any token reaches the caller. Its errors separate a refused refresh token
 * (Rejected) from every other failure (Unavailable).
 */
#include "account_runtime/account_requests.hpp"

#include <array>
#include <utility>

#include "account_runtime/id_token_verification.hpp"
#include "account_runtime/url_rules.hpp"
#include "detail/record_fields.hpp"
#include "detail/utf8.hpp"

namespace torvelane::account_runtime {

namespace {

using foundation::fail;

constexpr std::size_t OAUTH_ERROR_DEPTH_LIMIT = 128;

}  // namespace

std::string_view message(RevocationError) {
  return "sign-out revocation failed";
}

// Yields the text of the "error" member. A null entry for it is reported as WrongType, so success
// means a value was there and could be read as text.
foundation::Result<std::string, DocumentError> read_oauth_error(std::string_view body) {
  auto parsed = foundation::json::parse(body, detail::document_options(OAUTH_ERROR_DEPTH_LIMIT));
  if (!parsed)
    return fail(DocumentError::UnreadableJson);
  static constexpr std::array<std::string_view, 1> names{"error"};
  auto fields = detail::record_fields(parsed.value(), names, false);
  if (!fields)
    return fail(fields.error());
  if (fields.value()[0] == nullptr)
    return fail(DocumentError::WrongType);
  return detail::text_field(fields.value()[0]);
}

foundation::Result<GrantedTokens, RefreshGrantError> request_refresh_grant(const AccountEndpoints& endpoints,
                                                                           AccountHttpClient& client,
                                                                           std::string_view client_id,
                                                                           std::string_view refresh_token) {
  // Both values are percent-encoded because a raw "&", "+" or "=" would change how the form is
  // split or decoded: "a+b" is sent as "a%2Bb".
  std::string body = "grant_type=refresh_token&refresh_token=" + percent_encode_form_value(refresh_token) +
                     "&client_id=" + percent_encode_form_value(client_id);
  // Error statuses must come back as replies here, since the body of a 400 decides between
  // Rejected and Unavailable.
  auto response = client.post_form(endpoints.token_endpoint, std::move(body), TOKEN_RESPONSE_LIMIT,
                                   StatusRule::ReplyOnAnyStatus);
  if (!response)
    return fail(RefreshGrantError::Unavailable);
  const long status = response.value().status;
  if (status < 200 || status > 299) {
    // The post allowed for a token response, so the limit for error replies is applied separately,
    // before the body is parsed.
    if (response.value().body.size() > ERROR_REPLY_LIMIT)
      return fail(RefreshGrantError::Unavailable);
    auto error = read_oauth_error(response.value().body);
    // Both the status and the code must match: "invalid_grant" with a 401, or a 400 whose body
    // cannot be read, still counts as Unavailable.
    if (status == 400 && error && error.value() == "invalid_grant")
      return fail(RefreshGrantError::Rejected);
    return fail(RefreshGrantError::Unavailable);
  }
  auto tokens = read_token_response(response.value().body);
  if (!tokens || tokens.value().id_token.empty() || tokens.value().id_token.size() > ID_TOKEN_MAX_BYTES)
    return fail(RefreshGrantError::Unavailable);
  // No nonce is expected of a refreshed token. This call fetches the key set through the same
  // client, so a refresh also fails when that fetch does.
  auto subject = verify_id_token(IdTokenExpectations{endpoints.issuer, client_id, std::nullopt}, client,
                                 endpoints.jwks_uri, tokens.value().id_token);
  if (!subject)
    return fail(RefreshGrantError::Unavailable);
  TokenResponse& read = tokens.value();
  // An empty refresh token is treated as absent, so the caller never receives an empty string as a
  // new token.
  if (read.refresh_token && read.refresh_token->empty())
    read.refresh_token.reset();
  // The tokens are moved out only now, after verification has finished reading id_token through a
  // view.
  return GrantedTokens{std::move(subject).value(), std::move(read.access_token), std::move(read.id_token),
                       std::move(read.refresh_token)};
}

foundation::Result<void, RevocationError> revoke_refresh_token(
    std::string_view revocation_endpoint, std::string_view refresh_token, std::string_view client_id,
    std::optional<net::TrustAnchors> trust_anchors) {
  auto client = AccountHttpClient::create(std::move(trust_anchors));
  if (!client)
    return fail(RevocationError::Failed);
  std::string body = "token=" + percent_encode_form_value(refresh_token) +
                     "&token_type_hint=refresh_token&client_id=" + percent_encode_form_value(client_id);
  auto response = client.value().post_form(revocation_endpoint, std::move(body), ERROR_REPLY_LIMIT,
                                           StatusRule::FailOnErrorStatus);
  // The reply's content is not otherwise used, but a body that is not valid UTF-8 still makes the
  // revocation count as failed.
  if (!response || !detail::is_valid_utf8(response.value().body))
    return fail(RevocationError::Failed);
  return {};
}

}  // namespace torvelane::account_runtime
