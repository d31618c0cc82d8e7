// The account requests against the loopback OpenID provider: codes and
// refresh tokens come from a walked authorization redirect, so rotation,
// rejection and revocation are the provider's own, not canned replies.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "account_runtime/account_requests.hpp"
#include "account_runtime/account_service.hpp"
#include "account_runtime/id_token_verification.hpp"
#include "net_testing/test_certificate_authority.hpp"
#include "support/openid_test_provider.hpp"

namespace torvelane::account_runtime {
namespace {

using testing::FrontRule;
using testing::OpenIdTestProvider;

const net::testing::TestCertificateAuthority& authority() {
  static const net::testing::TestCertificateAuthority ca("account provider CA");
  return ca;
}

testing::ProviderOptions options() {
  testing::ProviderOptions o;
  o.signing_seed = testing::seed_from_hex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
  return o;
}

struct Session {
  OpenIdTestProvider provider{authority(), options()};
  AccountService service{AccountServiceConfig{provider.issuer(), "torvelane-desktop", authority().anchors()}};

  AccountEndpoints endpoints() {
    auto found = service.discovery();
    EXPECT_TRUE(found) << (found ? "" : message(found.error()));
    return found ? found.value() : AccountEndpoints{};
  }
  foundation::Result<GrantedTokens, RefreshGrantError> refresh(std::string_view token) {
    auto client = AccountHttpClient::create(authority().anchors());
    EXPECT_TRUE(client);
    return request_refresh_grant(endpoints(), client.value(), "torvelane-desktop", token);
  }
  foundation::Result<void, RevocationError> revoke(std::string_view token) {
    return revoke_refresh_token(endpoints().revocation_endpoint, token, "torvelane-desktop",
                                authority().anchors());
  }
};

TEST(ProviderFlow, SignInRefreshRotationAndRevocation) {
  Session session;
  const auto signed_in = testing::sign_in_through_redirect(session.provider, authority().anchors(), "n-0001");
  ASSERT_TRUE(signed_in);
  ASSERT_FALSE(signed_in->refresh_token.empty());

  // The sign-in token carries the transaction's nonce; only that one passes.
  const AccountEndpoints endpoints = session.endpoints();
  auto client = AccountHttpClient::create(authority().anchors());
  ASSERT_TRUE(client);
  for (const auto& [nonce, accepted] : {std::pair{"n-0001", true}, std::pair{"n-0002", false}}) {
    auto subject = verify_id_token({endpoints.issuer, "torvelane-desktop", std::string_view(nonce)},
                                   client.value(), endpoints.jwks_uri, signed_in->id_token);
    EXPECT_EQ(static_cast<bool>(subject), accepted) << nonce;
    if (subject) {
      EXPECT_EQ(subject.value(), "acct_test_0001");
    }
  }

  // The refreshed ID token repeats the original nonce and is accepted.
  auto refreshed = session.refresh(signed_in->refresh_token);
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed.value().subject, "acct_test_0001");
  ASSERT_TRUE(refreshed.value().refresh_token);
  const std::string rotated = *refreshed.value().refresh_token;
  EXPECT_NE(rotated, signed_in->refresh_token);
  EXPECT_FALSE(refreshed.value().access_token.empty());

  // The spent token is refused by the provider: the saved sign-in is gone.
  auto spent = session.refresh(signed_in->refresh_token);
  ASSERT_FALSE(spent);
  EXPECT_EQ(spent.error(), RefreshGrantError::Rejected);

  // Revocation names the public client, which the provider insists on.
  ASSERT_TRUE(session.revoke(rotated));
  EXPECT_FALSE(session.provider.refresh_token_active(rotated));
  auto revoked = session.refresh(rotated);
  ASSERT_FALSE(revoked);
  EXPECT_EQ(revoked.error(), RefreshGrantError::Rejected);

  // One discovery for the service; the key set once per verification (the
  // two above and the refresh; refused grants verify nothing).
  EXPECT_EQ(session.provider.request_count("/api/auth/.well-known/openid-configuration"), 1U);
  EXPECT_EQ(session.provider.request_count("/api/auth/jwks"), 3U);
}

TEST(ProviderFlow, FaultsOfTheFrontReachTheCallers) {
  Session session;
  const auto signed_in = testing::sign_in_through_redirect(session.provider, authority().anchors(), "n-0001");
  ASSERT_TRUE(signed_in);

  // Discovery fails while the front fails it, caching nothing, then succeeds.
  session.provider.set_rule("/api/auth/.well-known/openid-configuration", FrontRule{503, {}, {}, 2});
  for (int i = 0; i < 2; ++i) {
    auto failed = session.service.discovery();
    ASSERT_FALSE(failed);
    EXPECT_EQ(message(failed.error()), "account service is unreachable; retry sign-in");
  }
  EXPECT_FALSE(session.service.cached_endpoints());
  session.endpoints();
  ASSERT_TRUE(session.service.cached_endpoints());

  const struct {
    const char* what;
    std::string path;
    FrontRule rule;
    RefreshGrantError error;
  } cases[] = {
      {"invalid_grant from the front",
       "/api/auth/token",
       {400, R"({"error":"invalid_grant"})", {}, 1},
       RefreshGrantError::Rejected},
      {"token endpoint down", "/api/auth/token", {502, {}, {}, 1}, RefreshGrantError::Unavailable},
      {"key set down", "/api/auth/jwks", {503, {}, {}, 1}, RefreshGrantError::Unavailable},
      {"key set of another signer",
       "/api/auth/jwks",
       {{},
        R"({"keys":[{"kty":"OKP","crv":"Ed25519","x":"11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo"}]})",
        {},
        1},
       RefreshGrantError::Unavailable},
  };
  std::string token = signed_in->refresh_token;
  for (const auto& c : cases) {
    session.provider.set_rule(c.path, c.rule);
    auto result = session.refresh(token);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
    // A fault after the provider answered has spent the token: start over.
    if (!session.provider.refresh_token_active(token)) {
      const auto again = testing::sign_in_through_redirect(session.provider, authority().anchors(), "n");
      ASSERT_TRUE(again);
      token = again->refresh_token;
    }
  }
  EXPECT_TRUE(session.refresh(token));
}

// The only slow test: both requests of one 15-second limit run side by side
// against a server that answers after 16 seconds.
TEST(ProviderFlow, AServerSlowerThanFifteenSecondsFailsBothRequests) {
  Session session;
  const AccountEndpoints endpoints = session.endpoints();
  session.provider.set_rule("/api/auth/token", FrontRule{{}, {}, std::chrono::seconds(16), 0});
  session.provider.set_rule("/api/auth/revoke", FrontRule{{}, {}, std::chrono::seconds(16), 0});
  const auto started = std::chrono::steady_clock::now();
  auto grant = std::async(std::launch::async, [&] { return session.refresh("any"); });
  auto revocation = std::async(std::launch::async, [&] { return session.revoke("any"); });
  auto granted = grant.get();
  auto revoked = revocation.get();
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(granted);
  EXPECT_EQ(granted.error(), RefreshGrantError::Unavailable);
  ASSERT_FALSE(revoked);
  EXPECT_EQ(message(revoked.error()), "sign-out revocation failed");
  EXPECT_GE(waited, std::chrono::seconds(15));
  EXPECT_LT(waited, std::chrono::seconds(16));
}

}  // namespace
}  // namespace torvelane::account_runtime
