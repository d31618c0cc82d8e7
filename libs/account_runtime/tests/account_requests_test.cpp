/*
 * Tests the refresh grant and the token revocation over HTTPS against a local server. TokenPeer
 * answers token and revocation requests with whatever reply the test has set and records the forms
 * it receives, while its key set carries the public key of the signer behind its ID tokens. A test
 * therefore sets the reply, makes the call and then looks at both the result and what the peer
 * saw. The grant fetches the key set as well, to verify the ID token.
 */
#include "account_runtime/account_requests.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "net_testing/test_certificate_authority.hpp"
#include "net_testing/test_peers.hpp"
#include "support/token_signer.hpp"

namespace torvelane::account_runtime {
namespace {

using net::testing::HttpReply;
using net::testing::HttpRequestSeen;

const net::testing::TestCertificateAuthority& authority() {
  static const net::testing::TestCertificateAuthority ca("account requests CA");
  return ca;
}

const testing::TokenSigner& signer() {
  static const testing::TokenSigner key(
      testing::seed_from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
  return key;
}

// The account service's token, key-set and revocation endpoints, answering
// with whatever the test sets.
struct TokenPeer {
  std::mutex mutex;
  HttpReply token_reply;
  HttpReply revoke_reply;
  std::string token_body_seen;
  std::string revoke_body_seen;
  std::string content_type_seen;
  std::size_t jwks_requests = 0;
  net::testing::HttpsTestServer server{
      authority().issue_localhost(), [this](const HttpRequestSeen& seen) {
        std::lock_guard<std::mutex> lock(mutex);
        // Answered before content_type_seen is set, so the key-set request that follows a token
        // reply does not overwrite the content type of the form.
        if (seen.target == "/api/auth/jwks") {
          ++jwks_requests;
          return HttpReply{
              200, {}, R"({"keys":[{"kty":"OKP","crv":"Ed25519","x":")" + signer().public_x() + "\"}]}"};
        }
        content_type_seen = seen.header("content-type").value_or("");
        if (seen.target == "/api/auth/revoke") {
          revoke_body_seen = seen.body;
          return revoke_reply;
        }
        // Any target other than the key set and the revocation path ends up here, not just the
        // token path.
        token_body_seen = seen.body;
        return token_reply;
      }};

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(server.port()); }
  // Built on each call from the server's port. The issuer here and the "iss" claim in id_token are
  // the same string, which a token must carry to be accepted.
  AccountEndpoints endpoints() const {
    const std::string o = origin();
    return AccountEndpoints{o + "/api/auth",      o + "/api/auth/authorize", o + "/api/auth/token",
                            o + "/api/auth/jwks", o + "/api/auth/revoke",    o + "/api/torvelane/link"};
  }
  // The default exp is the largest 64-bit value, so the token does not expire during a test. The
  // text in extra goes in just before the closing brace and must start with its own comma.
  std::string id_token(std::uint64_t exp = 18446744073709551615ULL, std::string_view extra = "") const {
    return signer().token(R"({"alg":"EdDSA"})",
                          "{\"iss\":\"" + origin() + "/api/auth\",\"aud\":\"torvelane-desktop\",\"exp\":" +
                              std::to_string(exp) + ",\"sub\":\"user-7\"" + std::string(extra) + "}");
  }
};

foundation::Result<GrantedTokens, RefreshGrantError> grant(TokenPeer& peer,
                                                           std::string_view refresh_token = "rt") {
  auto client = AccountHttpClient::create(authority().anchors());
  EXPECT_TRUE(client);
  return request_refresh_grant(peer.endpoints(), client.value(), "torvelane-desktop", refresh_token);
}

// The nonce in the refreshed token must not make the grant fail, as a refresh has no nonce of its
// own to compare. The token "a+b/c=" holds three characters that need escaping, and they arrive as
// %2B, %2F and %3D.
TEST(RefreshGrant, ReturnsVerifiedTokensAndSendsTheForm) {
  TokenPeer peer;
  // A refreshed token repeating the nonce of the original sign-in.
  const std::string id_token = peer.id_token(18446744073709551615ULL, R"(,"nonce":"first-sign-in")");
  peer.token_reply = {
      200, {}, R"({"id_token":")" + id_token + R"(","access_token":"at","refresh_token":"rt2"})"};
  auto granted = grant(peer, "a+b/c=");
  ASSERT_TRUE(granted);
  EXPECT_EQ(granted.value().subject, "user-7");
  EXPECT_EQ(granted.value().access_token, "at");
  EXPECT_EQ(granted.value().id_token, id_token);
  EXPECT_EQ(granted.value().refresh_token, std::optional<std::string>("rt2"));
  EXPECT_EQ(peer.token_body_seen,
            "grant_type=refresh_token&refresh_token=a%2Bb%2Fc%3D&client_id=torvelane-desktop");
  EXPECT_EQ(peer.content_type_seen, "application/x-www-form-urlencoded");

  // An empty refresh_token is reported as no token at all, and a missing access_token as an empty
  // string. Neither makes the grant fail.
  peer.token_reply = {200, {}, R"({"id_token":")" + id_token + R"(","refresh_token":""})"};
  auto without = grant(peer);
  ASSERT_TRUE(without);
  EXPECT_FALSE(without.value().refresh_token.has_value());
  EXPECT_EQ(without.value().access_token, "");
}

// Rejected takes status 400 and an error of exactly "invalid_grant" in a readable body of
// acceptable size. The same error under 401, with a trailing space, in another letter case or
// given twice is only Unavailable, as are unusable 200 replies.
TEST(RefreshGrant, OutcomesOfFailedReplies) {
  TokenPeer peer;
  // An exp of 1 is one second after the Unix epoch, long past, while the signature itself is good.
  const std::string expired = peer.id_token(1);
  const struct {
    HttpReply reply;
    RefreshGrantError error;
    const char* what;
  } cases[] = {
      {{400, {}, R"({"error":"invalid_grant","error_description":"gone"})"},
       RefreshGrantError::Rejected,
       "400 grant"},
      {{401, {}, R"({"error":"invalid_grant"})"}, RefreshGrantError::Unavailable, "401"},
      {{400, {}, R"({"error":"invalid_grant "})"}, RefreshGrantError::Unavailable, "trailing space"},
      {{400, {}, R"({"error":"Invalid_Grant"})"}, RefreshGrantError::Unavailable, "letter case"},
      {{400, {}, R"({"error":"invalid_grant","pad":")" + std::string(5000, 'p') + "\"}"},
       RefreshGrantError::Unavailable,
       "5000-byte error body"},
      {{400, {}, R"({"error":"invalid_grant","error":"invalid_grant"})"},
       RefreshGrantError::Unavailable,
       "repeated error"},
      {{400, {}, "{}"}, RefreshGrantError::Unavailable, "no error member"},
      {{503, {}, "down"}, RefreshGrantError::Unavailable, "503"},
      {{200, {}, R"({"id_token":")" + expired + R"("})"}, RefreshGrantError::Unavailable, "expired ID token"},
      {{200, {}, R"({"access_token":"at"})"}, RefreshGrantError::Unavailable, "no ID token"},
      {{200, {}, R"({"id_token":")" + std::string(16385, 'a') + R"("})"},
       RefreshGrantError::Unavailable,
       "ID token over 16384 bytes"},
      {{200, {}, "not json"}, RefreshGrantError::Unavailable, "unreadable"},
      {{200, {}, std::string(70000, ' ')}, RefreshGrantError::Unavailable, "over 65536 bytes"},
  };
  for (const auto& c : cases) {
    peer.token_reply = c.reply;
    auto result = grant(peer);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
  // Only the expired token reached the key set.
  EXPECT_EQ(peer.jwks_requests, 1U);
}

// The form names the client and hints at the token type, and "r/t" is sent as r%2Ft. A 200 status
// is not enough for success, as the loop below shows.
TEST(Revocation, SendsTheTokenWithTheClientAndJudgesTheStatus) {
  TokenPeer peer;
  const auto revoke = [&] {
    return revoke_refresh_token(peer.endpoints().revocation_endpoint, "r/t", "torvelane-desktop",
                                authority().anchors());
  };
  peer.revoke_reply = {200, {}, ""};
  EXPECT_TRUE(revoke());
  EXPECT_EQ(peer.revoke_body_seen, "token=r%2Ft&token_type_hint=refresh_token&client_id=torvelane-desktop");
  EXPECT_EQ(peer.content_type_seen, "application/x-www-form-urlencoded");

  // Two of these replies have status 200 and fail because of their body: one is 4097 bytes long,
  // and in the other 0xC3 opens a two-byte UTF-8 character that "(" cannot complete.
  for (const HttpReply& reply : {HttpReply{400, {}, "{}"}, HttpReply{200, {}, std::string(4097, 'x')},
                                 HttpReply{200, {}, "\xC3("}, HttpReply{503, {}, ""}}) {
    peer.revoke_reply = reply;
    auto result = revoke();
    ASSERT_FALSE(result) << reply.status;
    EXPECT_EQ(message(result.error()), "sign-out revocation failed");
  }
}

}  // namespace
}  // namespace torvelane::account_runtime
