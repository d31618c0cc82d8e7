/*
 * Reads discovery metadata and token replies from JSON into typed records, and checks discovery
 * metadata before its endpoints are put to use. Both readers parse under a depth limit, take the
 * named members by position and return at the first error, so no half-filled record gets out. What
 * read_discovery_metadata returns has only been read: check_discovery_metadata must then hold it
 * against the configured issuer to turn it into AccountEndpoints.
 */
#include "account_runtime/service_documents.hpp"

#include <array>
#include <utility>

#include "account_runtime/url_rules.hpp"
#include "detail/record_fields.hpp"

namespace torvelane::account_runtime {

namespace {

using foundation::fail;

constexpr std::size_t DISCOVERY_DEPTH_LIMIT = 128;

}  // namespace

foundation::Result<DiscoveryMetadata, DocumentError> read_discovery_metadata(std::string_view body) {
  auto parsed = foundation::json::parse(body, detail::document_options(DISCOVERY_DEPTH_LIMIT));
  if (!parsed)
    return fail(DocumentError::UnreadableJson);
  static constexpr std::array<std::string_view, 5> names{"issuer", "authorization_endpoint", "token_endpoint",
                                                         "jwks_uri", "revocation_endpoint"};
  auto fields = detail::record_fields(parsed.value(), names, false);
  if (!fields)
    return fail(fields.error());
  DiscoveryMetadata metadata;
  // Runs in step with names: the text found for names[i] is stored through targets[i], so
  // names[3], jwks_uri, lands in metadata.jwks_uri. A change of order in one array must be made in
  // the other.
  std::array<std::string*, 5> targets{&metadata.issuer, &metadata.authorization_endpoint,
                                      &metadata.token_endpoint, &metadata.jwks_uri,
                                      &metadata.revocation_endpoint};
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto text = detail::text_field(fields.value()[i]);
    if (!text)
      return fail(text.error());
    *targets[i] = std::move(text).value();
  }
  return metadata;
}

foundation::Result<TokenResponse, DocumentError> read_token_response(std::string_view body) {
  auto parsed = foundation::json::parse(body, detail::document_options(TOKEN_RESPONSE_DEPTH_LIMIT));
  if (!parsed)
    return fail(DocumentError::UnreadableJson);
  static constexpr std::array<std::string_view, 3> names{"id_token", "access_token", "refresh_token"};
  // The fields are looked up by their place in names, so the indexes 0, 1 and 2 below depend on
  // that order.
  auto fields = detail::record_fields(parsed.value(), names, false);
  if (!fields)
    return fail(fields.error());
  auto id_token = detail::text_field(fields.value()[0]);
  if (!id_token)
    return fail(id_token.error());
  auto access_token = detail::text_field(fields.value()[1]);
  if (!access_token)
    return fail(access_token.error());
  auto refresh_token = detail::optional_text_field(fields.value()[2]);
  if (!refresh_token)
    return fail(refresh_token.error());
  return TokenResponse{std::move(id_token).value(), std::move(access_token).value(),
                       std::move(refresh_token).value()};
}

foundation::Result<AccountEndpoints, AccountError> check_discovery_metadata(
    std::string_view configured_issuer, DiscoveryMetadata metadata) {
  // The match is byte for byte: a trailing slash or another letter case is enough to fail.
  if (metadata.issuer != configured_issuer)
    return fail(AccountError::VerificationFailed);
  auto base = control_plane_base_from_issuer(metadata.issuer);
  if (!base)
    return fail(base.error());
  for (const std::string* endpoint : {&metadata.authorization_endpoint, &metadata.token_endpoint,
                                      &metadata.jwks_uri, &metadata.revocation_endpoint}) {
    if (!lies_under_base(*endpoint, base.value()))
      return fail(AccountError::VerificationFailed);
  }
  // Built from the checked base, as the discovery metadata has no field for it.
  std::string link_url = base.value() + "/api/torvelane/link";
  return AccountEndpoints{std::move(metadata.issuer),
                          std::move(metadata.authorization_endpoint),
                          std::move(metadata.token_endpoint),
                          std::move(metadata.jwks_uri),
                          std::move(metadata.revocation_endpoint),
                          std::move(link_url)};
}

}  // namespace torvelane::account_runtime
