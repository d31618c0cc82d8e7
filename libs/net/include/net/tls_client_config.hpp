// TlsClientConfig: the client side of every provider TLS connection on
// OpenSSL 3: TLS 1.2 and 1.3 with the library's default suites and groups,
// server chains verified against the given anchors only (no system store),
// host name checked, no ALPN, no client certificate. Built once per connect
// attempt; connections share it by reference count.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "foundation/result.hpp"
#include "net/trust_anchors.hpp"

struct ssl_ctx_st;

namespace torvelane::net {

enum class TlsConfigError : std::uint8_t { ContextFailed, AnchorRejected, NoAnchors };
std::string_view message(TlsConfigError error);

class TlsClientConfig {
 public:
  static foundation::Result<TlsClientConfig, TlsConfigError> build(const TrustAnchors& anchors);

  // The OpenSSL context (one reference held per copy of this config).
  ssl_ctx_st* native() const { return context_.get(); }

 private:
  explicit TlsClientConfig(std::shared_ptr<ssl_ctx_st> context) : context_(std::move(context)) {}
  std::shared_ptr<ssl_ctx_st> context_;
};

// Whether `host` may be sent as a TLS server name: a DNS name of letters,
// digits, hyphens and dots (labels of 1 to 63 bytes, 253 bytes in all). An IP
// literal is checked against the certificate's addresses instead and sends no
// server name.
bool is_valid_server_name(std::string_view host);
bool is_ip_literal(std::string_view host);

}  // namespace torvelane::net
