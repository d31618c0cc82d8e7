// An OpenID provider for the account tests, on net_testing's loopback HTTPS
// server: discovery, key set, authorization (a test account signed in without
// a page: the answer is the redirect to the client's loopback address with a
// code), token (authorization code with PKCE, refresh tokens rotated on every
// use) and revocation, for the public native client "torvelane-desktop", and
// the account service's link beside it (its accounts derived from the
// subjects of the ID tokens it issued). ID
// tokens are signed with "EdDSA" by a key the test chooses. A front before
// the provider can, per path, delay requests, fail the next N of them with a
// status, or serve a given body instead.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/trust_anchors.hpp"
#include "net_testing/test_certificate_authority.hpp"
#include "net_testing/test_peers.hpp"
#include "support/token_signer.hpp"

namespace torvelane::account_runtime::testing {

struct ProviderOptions {
  std::array<std::uint8_t, 32> signing_seed{};
  std::string key_id = "provider-key-1";
  std::string client_id = "torvelane-desktop";
  std::string subject = "acct_test_0001";
  std::chrono::seconds id_token_lifetime{3600};
  bool issue_refresh_tokens = true;
  bool rotate_refresh_tokens = true;
};

// What the front does with requests of one path (the target without its
// query). With a status or a body the provider is not asked: the reply is
// that status (200 when only a body is given) with that body (empty when
// only a status is given). The delay is waited before any reply.
struct FrontRule {
  std::optional<int> status;
  std::optional<std::string> body;
  std::chrono::milliseconds delay{0};
  // The number of requests the rule applies to; 0: every one until cleared.
  std::size_t count = 0;
};

struct LinkProfile {
  std::string display_name;
  std::string email;
  std::string photo_url;
};

class OpenIdTestProvider {
 public:
  OpenIdTestProvider(const net::testing::TestCertificateAuthority& authority, ProviderOptions options);
  ~OpenIdTestProvider();
  OpenIdTestProvider(const OpenIdTestProvider&) = delete;
  OpenIdTestProvider& operator=(const OpenIdTestProvider&) = delete;

  std::string origin() const;  // "https://127.0.0.1:<port>"
  std::string issuer() const;  // origin + "/api/auth"
  std::string url(std::string_view path) const { return origin() + std::string(path); }

  const TokenSigner& signer() const { return signer_; }
  const std::string& key_id() const { return options_.key_id; }
  // The key set the provider publishes.
  std::string jwks() const;
  // An ID token of this provider for the given claims JSON text.
  std::string sign(std::string_view claims_json) const;

  // The account the next authorization signs in.
  void sign_in_as(std::string subject);
  // Whether code exchanges hand out refresh tokens (on by default).
  void issue_refresh_tokens(bool issue);
  // Whether a refresh spends its token and hands out a new one (on by
  // default); off, the token stays usable and the reply brings none.
  void rotate_refresh_tokens(bool rotate);

  // The profile the link names for a subject from now on (by default "Test
  // <subject>", "<subject>@example.test", no photo).
  void set_profile(std::string subject, LinkProfile profile);

  void set_rule(std::string_view path, FrontRule rule);
  void clear_rule(std::string_view path);

  // Requests seen at the path (the front's faults included), in order.
  std::vector<net::testing::HttpRequestSeen> requests(std::string_view path) const;
  std::size_t request_count(std::string_view path) const;

  bool refresh_token_active(std::string_view token) const;

  // The account the link names for a subject.
  static std::string account_id_of(std::string_view subject) { return "acct-" + std::string(subject); }

 private:
  struct CodeGrant {
    std::string client_id;
    std::string redirect_uri;
    std::string code_challenge;
    std::string nonce;
    std::string subject;
    bool offline = false;
    bool used = false;
  };
  struct RefreshGrant {
    std::string nonce;
    std::string subject;
    bool active = true;
  };

  net::testing::HttpReply handle(const net::testing::HttpRequestSeen& seen);
  net::testing::HttpReply provide(const net::testing::HttpRequestSeen& seen, std::string_view path);
  net::testing::HttpReply discovery() const;
  net::testing::HttpReply authorize(std::string_view query);
  net::testing::HttpReply token(std::string_view form);
  net::testing::HttpReply revoke(std::string_view form);
  net::testing::HttpReply link(std::string_view body) const;
  net::testing::HttpReply token_reply(const std::string& subject, const std::string& nonce, bool offline);

  ProviderOptions options_;
  TokenSigner signer_;
  mutable std::mutex mutex_;
  std::map<std::string, FrontRule, std::less<>> rules_;
  std::map<std::string, std::vector<net::testing::HttpRequestSeen>, std::less<>> seen_;
  std::map<std::string, CodeGrant, std::less<>> codes_;
  std::map<std::string, RefreshGrant, std::less<>> refresh_tokens_;
  std::map<std::string, std::string, std::less<>> issued_id_tokens_;  // token -> subject
  std::map<std::string, LinkProfile, std::less<>> profiles_;
  // Last: stopped (its connections joined) before the state above goes.
  std::unique_ptr<net::testing::HttpsTestServer> server_;
};

// The value of `key` in the query of a URL or in a form body, decoded
// (form encoding); absent when missing, repeated or badly escaped.
std::optional<std::string> form_value(std::string_view query_or_url, std::string_view key);

// The RFC 7636 S256 challenge of a verifier.
std::string s256_challenge(std::string_view verifier);

struct ProviderTokens {
  std::string id_token;
  std::string access_token;
  std::string refresh_token;
};

// A browser sign-in without the terminal's loopback server: the
// authorization request with PKCE and the given nonce, the redirect read (not
// followed), and the code redeemed as the terminal's exchange does.
std::optional<ProviderTokens> sign_in_through_redirect(const OpenIdTestProvider& provider,
                                                       const net::TrustAnchors& anchors,
                                                       std::string_view nonce);

}  // namespace torvelane::account_runtime::testing
