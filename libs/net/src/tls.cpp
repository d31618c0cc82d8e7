// Trust anchors and the TLS client configuration: the OpenSSL-facing half of
// the transport that needs no Asio.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <arpa/inet.h>

#include "detail/root_store_data.hpp"
#include "net/tls_client_config.hpp"
#include "net/trust_anchors.hpp"

namespace torvelane::net {

using foundation::fail;
using foundation::Result;

std::string_view message(TrustAnchorError error) {
  switch (error) {
    case TrustAnchorError::CertificateInvalid:
      return "trust anchor certificate is invalid";
    case TrustAnchorError::NoCertificate:
      return "trust anchor text holds no certificate";
    case TrustAnchorError::FileUnreadable:
      return "trust anchor file is unreadable";
  }
  return "trust anchor certificate is invalid";
}

std::string_view message(TlsConfigError error) {
  switch (error) {
    case TlsConfigError::ContextFailed:
      return "tls client context could not be built";
    case TlsConfigError::AnchorRejected:
      return "tls trust anchor was rejected";
    case TlsConfigError::NoAnchors:
      return "tls client has no trust anchors";
  }
  return "tls client context could not be built";
}

namespace {

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr parse_der(std::span<const std::byte> der) {
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  // d2i_X509 moves `cursor` past the bytes it used, which is what lets the next check find
  // leftovers.
  X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  // Trailing bytes would mean the array was not one certificate.
  if (certificate && cursor != reinterpret_cast<const unsigned char*>(der.data()) + der.size())
    return nullptr;
  return certificate;
}

TrustAnchors from_embedded(std::span<const detail::EmbeddedCertificate> certificates) {
  TrustAnchors anchors;
  for (const auto& certificate : certificates) {
    // The generator parsed every certificate when the program was built, so
    // none is refused here; should a different OpenSSL refuse one, it is
    // left out rather than failing every connection.
    (void)anchors.add_der(std::as_bytes(std::span(certificate.der, certificate.size)));
  }
  return anchors;
}

}  // namespace

// The parse serves only as a check, and its result is thrown away. What is stored is a copy of the
// bytes, so `der` may go after the call; TlsClientConfig::build parses them again. A refused
// certificate leaves the set unchanged.
Result<void, TrustAnchorError> TrustAnchors::add_der(std::span<const std::byte> der) {
  if (!parse_der(der))
    return fail(TrustAnchorError::CertificateInvalid);
  // Entries are shared and constant, so copying a set copies pointers and not the certificates.
  certificates_.push_back(std::make_shared<const std::vector<std::byte>>(der.begin(), der.end()));
  return {};
}

// Appends without looking for duplicates: a certificate in both sets is then listed twice.
void TrustAnchors::add_all(const TrustAnchors& other) {
  certificates_.insert(certificates_.end(), other.certificates_.begin(), other.certificates_.end());
}

const TrustAnchors& TrustAnchors::mozilla_roots() {
  // Built on the first call, and only once even if several threads arrive together. Later calls
  // return the same object.
  static const TrustAnchors roots = from_embedded(detail::kMozillaRoots);
  return roots;
}

const TrustAnchors& TrustAnchors::build_extra_anchors() {
  static const TrustAnchors extras = from_embedded(detail::kExtraAnchors);
  return extras;
}

const TrustAnchors& TrustAnchors::provider_default() {
  static const TrustAnchors anchors = [] {
    // Works on a copy, so the set behind mozilla_roots() does not gain the extra anchors.
    TrustAnchors all = mozilla_roots();
    all.add_all(build_extra_anchors());
    return all;
  }();
  return anchors;
}

// Reads certificates until the reader returns none, then asks OpenSSL's error queue why it
// stopped. The result is all or nothing: a damaged third block also discards the two good ones
// before it.
Result<TrustAnchors, TrustAnchorError> TrustAnchors::from_pem(std::string_view pem) {
  // The BIO reads the caller's text in place, so `pem` has to stay valid until the loop is done.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                &BIO_free);
  if (!bio)
    return fail(TrustAnchorError::CertificateInvalid);
  TrustAnchors anchors;
  for (;;) {
    X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!certificate)
      break;
    // Given a null pointer, i2d_X509 allocates the buffer itself, and the caller has to release it
    // with OPENSSL_free once the bytes are copied.
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate.get(), &der);
    if (length <= 0)
      return fail(TrustAnchorError::CertificateInvalid);
    std::vector<std::byte> bytes(reinterpret_cast<std::byte*>(der),
                                 reinterpret_cast<std::byte*>(der) + length);
    OPENSSL_free(der);
    // Goes round add_der, since these bytes were just written from a certificate that parsed.
    anchors.certificates_.push_back(std::make_shared<const std::vector<std::byte>>(std::move(bytes)));
  }
  // Read before the queue is cleared, as clearing loses the reason. The clearing itself keeps the
  // expected end-of-input error from turning up in a later OpenSSL call on this thread.
  const unsigned long last = ERR_peek_last_error();
  ERR_clear_error();
  // Running out of PEM blocks is the normal end; anything else is a damaged block.
  if (last != 0 && ERR_GET_REASON(last) != PEM_R_NO_START_LINE)
    return fail(TrustAnchorError::CertificateInvalid);
  if (anchors.empty())
    return fail(TrustAnchorError::NoCertificate);
  return anchors;
}

// Builds a context that trusts exactly the given anchors and speaks TLS 1.2 or 1.3. An empty set
// is refused at once, since no server certificate could be verified against it.
Result<TlsClientConfig, TlsConfigError> TlsClientConfig::build(const TrustAnchors& anchors) {
  if (anchors.empty())
    return fail(TlsConfigError::NoAnchors);
  // The deleter frees the context on each early return below.
  std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
  if (!context)
    return fail(TlsConfigError::ContextFailed);
  if (SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(context.get(), TLS1_3_VERSION) != 1)
    return fail(TlsConfigError::ContextFailed);
  // A fresh store: the system's default paths are never loaded.
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr)
    return fail(TlsConfigError::ContextFailed);
  // The context owns the store from here on, so it is not freed separately; the raw pointer stays
  // usable while the context lives.
  SSL_CTX_set_cert_store(context.get(), store);
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    X509Ptr certificate = parse_der(anchors.der(i));
    // The store takes its own reference, so `certificate` may release its one at the end of the
    // turn. Unlike from_embedded, which leaves a refused certificate out, one bad anchor fails the
    // whole build.
    if (!certificate || X509_STORE_add_cert(store, certificate.get()) != 1) {
      ERR_clear_error();
      return fail(TlsConfigError::AnchorRejected);
    }
  }
  // Makes the handshake fail when the server's chain does not verify. The expected host is not
  // part of this shared context: each session sets it on its own SSL object before the handshake.
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_options(context.get(), SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  return TlsClientConfig(std::move(context));
}

bool is_ip_literal(std::string_view host) {
  // inet_pton needs a terminated string, which a view does not promise. The buffer has the IPv6
  // size, so it holds either result.
  const std::string text(host);
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// Checks the shape of a DNS name: at most 253 characters, in labels of 1 to 63 letters, digits,
// hyphens or underscores. "a..b" and ".a" fail because a dot meets an empty label, while "a."
// passes, as an empty last label is not looked at. Dotted IPv4 text passes too, so callers test
// is_ip_literal first.
bool is_valid_server_name(std::string_view host) {
  if (host.empty() || host.size() > 253)
    return false;
  std::size_t label = 0;
  for (std::size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    if (c == '.') {
      if (label == 0)
        return false;
      label = 0;
      continue;
    }
    const bool letter_or_digit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter_or_digit && c != '-' && c != '_')
      return false;
    if (++label > 63)
      return false;
  }
  return true;
}

}  // namespace torvelane::net
