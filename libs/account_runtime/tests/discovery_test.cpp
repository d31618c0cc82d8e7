/*
 * Runs AccountService::discovery against a local HTTPS server whose status and document each test
 * changes between calls. The service fetches the document below its issuer, checks it and derives
 * the endpoints from it. The tests tell the outcomes apart by the returned error and by the
 * server's request count, which shows whether an answer came from the cache, the network or an
 * early refusal.
 */
#include <gtest/gtest.h>

#include <string>

#include "account_runtime/account_service.hpp"
#include "net_testing/test_certificate_authority.hpp"
#include "net_testing/test_peers.hpp"

namespace torvelane::account_runtime {
namespace {

using net::testing::HttpReply;
using net::testing::HttpRequestSeen;

// The peer's certificate and the service's trust anchors must come from the same authority, so one
// instance is shared by all callers.
const net::testing::TestCertificateAuthority& authority() {
  static const net::testing::TestCertificateAuthority ca("account discovery CA");
  return ca;
}

// A discovery peer whose document is rebuilt from the fields below.
struct DiscoveryPeer {
  int status = 200;
  std::string body;  // empty: the document for this peer's issuer
  // An empty string leaves the member out of the document altogether.
  std::string revocation = "/api/auth/revoke";
  std::string path_seen;
  std::string accept_seen;
  // Declared last because its handler reads the fields above through `this`: they are constructed
  // before the server and destroyed after it. The captured pointer also means a peer has to stay
  // where it was constructed.
  net::testing::HttpsTestServer server{authority().issue_localhost(), [this](const HttpRequestSeen& seen) {
                                         path_seen = seen.target;
                                         accept_seen = seen.header("accept").value_or("");
                                         return HttpReply{status, {}, body.empty() ? document() : body};
                                       }};

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(server.port()); }
  std::string issuer() const { return origin() + "/api/auth"; }
  // Only the issuer can be replaced; the endpoints keep this server's origin, so a test can make
  // the issuer alone disagree.
  std::string document(std::string_view issuer_text = {}) const {
    const std::string o = origin();
    std::string text = "{\"issuer\":\"" + (issuer_text.empty() ? issuer() : std::string(issuer_text)) +
                       "\",\"authorization_endpoint\":\"" + o +
                       "/api/auth/authorize\",\"token_endpoint\":\"" + o +
                       "/api/auth/token\",\"jwks_uri\":\"" + o + "/api/auth/jwks\"";
    if (!revocation.empty())
      text += ",\"revocation_endpoint\":\"" + o + revocation + "\"";
    return text + "}";
  }
  // Each call builds a separate service, which starts without a cached document.
  AccountService service() const {
    return AccountService(AccountServiceConfig{issuer(), "torvelane-desktop", authority().anchors()});
  }
};

void expect_error(const foundation::Result<AccountEndpoints, AccountError>& result, AccountError error) {
  // ASSERT leaves only this helper, so the calling test goes on after a failure here.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), error);
}

TEST(Discovery, FetchesOnceAndCachesForEveryCopy) {
  DiscoveryPeer peer;
  const AccountService service = peer.service();
  auto endpoints = service.discovery();
  ASSERT_TRUE(endpoints);
  EXPECT_EQ(peer.path_seen, "/api/auth/.well-known/openid-configuration");
  EXPECT_EQ(peer.accept_seen, "application/json");
  // The link address is not in the document; it is built from the part of the issuer before
  // "/api/auth".
  EXPECT_EQ(endpoints.value().link_url, peer.origin() + "/api/torvelane/link");
  EXPECT_EQ(endpoints.value().revocation_endpoint, peer.origin() + "/api/auth/revoke");

  // From here a new request would fail, so the copy can succeed only from a cache it shares with
  // the original.
  peer.status = 500;
  const AccountService copy = service;
  auto cached = copy.discovery();
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached.value(), endpoints.value());
  EXPECT_EQ(peer.server.requests(), 1U);
}

TEST(Discovery, FailuresCacheNothing) {
  DiscoveryPeer peer;
  const AccountService service = peer.service();
  // A document without a revocation endpoint is refused as a failed verification, not accepted
  // with an empty field.
  peer.revocation = "";
  expect_error(service.discovery(), AccountError::VerificationFailed);
  peer.revocation = "/api/auth/revoke";
  // The issuer must match exactly; one added slash is enough to refuse the document.
  peer.body = peer.document(peer.issuer() + "/");
  expect_error(service.discovery(), AccountError::VerificationFailed);
  // Text after the closing brace makes the body unreadable, which is reported as an unreachable
  // service, like a bad status.
  peer.body = peer.document() + "x";
  expect_error(service.discovery(), AccountError::ServiceUnreachable);
  peer.body = "";
  peer.status = 503;
  expect_error(service.discovery(), AccountError::ServiceUnreachable);
  peer.status = 200;
  EXPECT_TRUE(service.discovery());
  // Four failures and one success make five requests, so each failure led to a new fetch.
  EXPECT_EQ(peer.server.requests(), 5U);
}

TEST(Discovery, BodyCapIs32768Bytes) {
  DiscoveryPeer peer;
  const std::string document = peer.document();
  // Trailing spaces keep the JSON valid, so only the length differs between the two cases. The
  // size must not be below the document's own length, or the unsigned subtraction wraps.
  const auto padded = [&](std::size_t size) { return document + std::string(size - document.size(), ' '); };
  peer.body = padded(32768);
  EXPECT_TRUE(peer.service().discovery());
  peer.body = padded(32769);
  expect_error(peer.service().discovery(), AccountError::ServiceUnreachable);
}

TEST(Discovery, RefusesUnusableIssuersWithoutARequest) {
  DiscoveryPeer peer;
  // In turn: a scheme other than https, a space in the host, an empty text and a fragment.
  for (const std::string& issuer :
       {std::string("http://127.0.0.1/api/auth"), std::string("https://a b/api/auth"), std::string(""),
        peer.issuer() + "#x"}) {
    auto result =
        AccountService(AccountServiceConfig{issuer, "torvelane-desktop", authority().anchors()}).discovery();
    ASSERT_FALSE(result) << issuer;
    EXPECT_EQ(message(result.error()), "account control plane issuer is invalid");
  }
  EXPECT_EQ(peer.server.requests(), 0U);

  // Reachable, but without the "/api/auth" path the base cannot be derived.
  peer.body = peer.document(peer.origin() + "/api/auth/");
  // The served document repeats the configured issuer, trailing slash included, so the expected
  // error is IssuerInvalid and not a mismatch.
  auto trailing = AccountService(AccountServiceConfig{peer.origin() + "/api/auth/", "torvelane-desktop",
                                                      authority().anchors()})
                      .discovery();
  expect_error(trailing, AccountError::IssuerInvalid);
}

}  // namespace
}  // namespace torvelane::account_runtime
