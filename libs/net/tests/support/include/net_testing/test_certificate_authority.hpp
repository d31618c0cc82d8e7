// A certificate authority made at test time with OpenSSL: an EC P-256 root and
// the server certificates it issues, as PEM. Tests inject the root as the
// client's only trust anchor; a second authority stands for an untrusted chain.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/trust_anchors.hpp"

namespace torvelane::net::testing {

struct CertifiedKey {
  std::string certificate_pem;
  std::string private_key_pem;
};

class TestCertificateAuthority {
 public:
  explicit TestCertificateAuthority(const std::string& common_name);
  // The authority of a root certificate and its private key kept as PEM (a
  // development authority whose root a build trusts), or nullopt when either
  // does not parse, the key is not the root's, or the root is no CA.
  static std::optional<TestCertificateAuthority> from_pem(const std::string& certificate_pem,
                                                          const std::string& private_key_pem);
  TestCertificateAuthority(TestCertificateAuthority&&) noexcept;
  TestCertificateAuthority& operator=(TestCertificateAuthority&&) noexcept;
  ~TestCertificateAuthority();

  // A server certificate for the given DNS names and IP addresses, valid now.
  CertifiedKey issue_server(const std::vector<std::string>& dns_names,
                            const std::vector<std::string>& ip_addresses) const;
  // The usual loopback identity: "localhost" and 127.0.0.1.
  CertifiedKey issue_localhost() const { return issue_server({"localhost"}, {"127.0.0.1"}); }

  const std::string& certificate_pem() const { return certificate_pem_; }
  TrustAnchors anchors() const;

 private:
  TestCertificateAuthority() = default;

  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::string certificate_pem_;
};

}  // namespace torvelane::net::testing
