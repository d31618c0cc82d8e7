// node's oidc-provider as the account service of a test (oidc_peer/server.mjs,
// installed by scripts/setup): a child process on 127.0.0.1 with a TLS
// certificate from the test's authority, and the stand-in browser that signs
// in at it. A missing node or a missing install is a failure that says so,
// never a skip, so a machine without them cannot pass unnoticed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/result.hpp"
#include "net/trust_anchors.hpp"
#include "net_testing/test_certificate_authority.hpp"
#include "platform_runtime/process.hpp"

namespace torvelane::account_runtime::testing {

class OidcProviderPeer {
 public:
  // Started and listening, or why not (with the server's own output).
  static foundation::Result<std::unique_ptr<OidcProviderPeer>, std::string> start(
      const net::testing::TestCertificateAuthority& authority);
  ~OidcProviderPeer();
  OidcProviderPeer(const OidcProviderPeer&) = delete;
  OidcProviderPeer& operator=(const OidcProviderPeer&) = delete;

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string issuer() const { return origin() + "/api/auth"; }
  // The file holding the authority's certificate, for the stand-in browser.
  std::filesystem::path ca_file() const { return directory_ / "ca.pem"; }
  // What the server wrote to its standard error.
  std::string log() const;

  // Whether the provider still accepts the refresh token (issued, neither
  // spent by a rotation nor revoked, its grant alive); a failed request fails.
  foundation::Result<bool, std::string> refresh_token_active(std::string_view token) const;
  // The profile the link names for a subject from now on.
  foundation::Result<void, std::string> set_profile(std::string_view subject, std::string_view display_name,
                                                    std::string_view email, std::string_view photo_url) const;

 private:
  OidcProviderPeer(std::filesystem::path directory, net::TrustAnchors anchors)
      : directory_(std::move(directory)), anchors_(std::move(anchors)) {}

  std::filesystem::path directory_;
  net::TrustAnchors anchors_;
  platform_runtime::ChildProcess server_;
  std::uint16_t port_ = 0;
};

// The folder of the stand-in "xdg-open" that signs in at the provider: put
// it first on PATH. What the user does there is read from the file named by
// TORVELANE_TEST_BROWSER_USER (see the script).
std::filesystem::path oidc_browser_directory();

}  // namespace torvelane::account_runtime::testing
