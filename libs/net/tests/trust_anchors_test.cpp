#include "net/trust_anchors.hpp"

#include <gtest/gtest.h>

#include "net/tls_client_config.hpp"
#include "net_testing/test_certificate_authority.hpp"

namespace torvelane::net {
namespace {

TEST(TrustAnchors, CompiledInMozillaSetIsThePackagedOne) {
  const auto& roots = TrustAnchors::mozilla_roots();
  // Debian's ca-certificates carries about 140 TLS server roots.
  EXPECT_GE(roots.size(), 100u);
  EXPECT_LE(roots.size(), 400u);
  EXPECT_GE(TrustAnchors::provider_default().size(), roots.size());
  EXPECT_TRUE(TlsClientConfig::build(roots).has_value());
}

TEST(TrustAnchors, PemTextGivesEveryCertificateAndRejectsDamage) {
  const testing::TestCertificateAuthority first("first test root");
  const testing::TestCertificateAuthority second("second test root");
  auto both = TrustAnchors::from_pem(first.certificate_pem() + second.certificate_pem());
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->size(), 2u);

  EXPECT_EQ(TrustAnchors::from_pem("no certificate here").error(), TrustAnchorError::NoCertificate);
  std::string damaged = first.certificate_pem();
  damaged[damaged.size() / 2] = '!';
  EXPECT_FALSE(TrustAnchors::from_pem(damaged).has_value());

  TrustAnchors anchors;
  const std::byte garbage[] = {std::byte{0x30}, std::byte{0x03}, std::byte{0x01}};
  EXPECT_EQ(anchors.add_der(garbage).error(), TrustAnchorError::CertificateInvalid);
  EXPECT_TRUE(anchors.empty());
}

TEST(TlsClientConfig, RefusesAnEmptyAnchorSet) {
  EXPECT_EQ(TlsClientConfig::build(TrustAnchors()).error(), TlsConfigError::NoAnchors);
}

TEST(ServerName, DnsNamesAndIpLiterals) {
  EXPECT_TRUE(is_valid_server_name("api.example.test"));
  EXPECT_TRUE(is_valid_server_name("localhost"));
  EXPECT_FALSE(is_valid_server_name(""));
  EXPECT_FALSE(is_valid_server_name("bad host"));
  EXPECT_FALSE(is_valid_server_name("a..b"));
  EXPECT_FALSE(is_valid_server_name(std::string(64, 'a') + ".test"));
  EXPECT_TRUE(is_ip_literal("127.0.0.1"));
  EXPECT_TRUE(is_ip_literal("::1"));
  EXPECT_FALSE(is_ip_literal("localhost"));
}

}  // namespace
}  // namespace torvelane::net
