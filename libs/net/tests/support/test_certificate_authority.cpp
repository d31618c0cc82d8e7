/*
 * Makes certificates in memory for TLS tests: a root, self-signed or loaded from PEM, and server
 * identities signed by it. The root's key and certificate live in keys_, its PEM text in
 * certificate_pem_; issue_server() signs with the former and anchors() turns the latter into what
 * a client trusts. Each new certificate is filled in first and signed last, since the signature
 * covers its names and extensions. A failed check() prints a message and aborts the process, while
 * PEM that from_pem() cannot use gives nullopt.
 */
#include "net_testing/test_certificate_authority.hpp"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace torvelane::net::testing {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// A test environment that cannot make certificates cannot run any TLS test.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "test certificate authority: %s\n", what);
    std::abort();
  }
}

PkeyPtr new_key() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation failed");
  return key;
}

// The value uses OpenSSL's configuration syntax. Issuer and subject go into the context because
// values such as "hash" and "keyid:always" are worked out from those certificates, so the public
// key must be set before this runs.
void add_extension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  check(extension != nullptr, "extension rejected");
  X509_add_ext(certificate, extension, -1);
  // X509_add_ext stores a copy, so this one is still ours to free.
  X509_EXTENSION_free(extension);
}

X509Ptr new_certificate(const std::string& common_name, EVP_PKEY* key) {
  // Shared by all authorities in the process, so certificates made here do not repeat a serial
  // number.
  static std::atomic<long> serial{1};
  X509Ptr certificate(X509_new());
  check(certificate != nullptr, "certificate allocation failed");
  // Versions count from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial++);
  // Starting an hour back leaves room for a clock that runs slightly behind; the end is seven days
  // ahead.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 7 * 24 * 3600);
  X509_set_pubkey(certificate.get(), key);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  return certificate;
}

std::string to_pem(X509* certificate) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  check(PEM_write_bio_X509(bio.get(), certificate) == 1, "certificate encoding failed");
  char* data = nullptr;
  // The data pointer belongs to the BIO, so the bytes are copied out before it is freed.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

std::string to_pem(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  // With no cipher given the key is written unencrypted, so it loads without a passphrase.
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "key encoding failed");
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace

struct TestCertificateAuthority::Keys {
  PkeyPtr key;
  X509Ptr certificate;
};

TestCertificateAuthority::TestCertificateAuthority(const std::string& common_name) : keys_(new Keys) {
  keys_->key = new_key();
  keys_->certificate = new_certificate(common_name, keys_->key.get());
  X509* certificate = keys_->certificate.get();
  X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
  add_extension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
  // The authority key identifier of issued certificates is taken from this one.
  add_extension(certificate, certificate, NID_subject_key_identifier, "hash");
  check(X509_sign(certificate, keys_->key.get(), EVP_sha256()) > 0, "signing failed");
  certificate_pem_ = to_pem(certificate);
}

std::optional<TestCertificateAuthority> TestCertificateAuthority::from_pem(
    const std::string& certificate_pem, const std::string& private_key_pem) {
  // The BIO reads the caller's string in place, so the text must outlive it.
  const auto bio_of = [](const std::string& text) {
    return std::unique_ptr<BIO, decltype(&BIO_free)>(
        BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
  };
  auto certificate_bio = bio_of(certificate_pem);
  auto key_bio = bio_of(private_key_pem);
  if (certificate_bio == nullptr || key_bio == nullptr)
    return std::nullopt;
  X509Ptr certificate(PEM_read_bio_X509(certificate_bio.get(), nullptr, nullptr, nullptr));
  PkeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  // A root that cannot sign certificates would make every issued identity
  // fail verification far from here.
  if (certificate == nullptr || key == nullptr || X509_check_private_key(certificate.get(), key.get()) != 1 ||
      X509_check_ca(certificate.get()) == 0)
    return std::nullopt;
  TestCertificateAuthority authority;
  authority.keys_ = std::make_unique<Keys>();
  authority.keys_->key = std::move(key);
  authority.keys_->certificate = std::move(certificate);
  // Encoded again from the parsed certificate, so anything else in the input text, such as further
  // certificates, is left out.
  authority.certificate_pem_ = to_pem(authority.keys_->certificate.get());
  return authority;
}

// Defaulted here, where Keys is complete, as the unique_ptr to it requires.
TestCertificateAuthority::TestCertificateAuthority(TestCertificateAuthority&&) noexcept = default;
TestCertificateAuthority& TestCertificateAuthority::operator=(TestCertificateAuthority&&) noexcept = default;
TestCertificateAuthority::~TestCertificateAuthority() = default;

CertifiedKey TestCertificateAuthority::issue_server(const std::vector<std::string>& dns_names,
                                                    const std::vector<std::string>& ip_addresses) const {
  PkeyPtr key = new_key();
  // At least one list must have an entry; the first DNS name is preferred over the first address.
  const std::string common_name = dns_names.empty() ? ip_addresses.front() : dns_names.front();
  X509Ptr certificate = new_certificate(common_name, key.get());
  X509_set_issuer_name(certificate.get(), X509_get_subject_name(keys_->certificate.get()));
  std::string names;
  for (const auto& dns : dns_names)
    names += (names.empty() ? "DNS:" : ",DNS:") + dns;
  for (const auto& ip : ip_addresses)
    names += (names.empty() ? "IP:" : ",IP:") + ip;
  add_extension(certificate.get(), keys_->certificate.get(), NID_subject_alt_name, names);
  add_extension(certificate.get(), keys_->certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(certificate.get(), keys_->certificate.get(), NID_ext_key_usage, "serverAuth");
  // keyid:always is rejected when the root carries no subject key identifier, so issuing from a
  // loaded root that lacks one aborts.
  add_extension(certificate.get(), keys_->certificate.get(), NID_authority_key_identifier, "keyid:always");
  check(X509_sign(certificate.get(), keys_->key.get(), EVP_sha256()) > 0, "signing failed");
  return {to_pem(certificate.get()), to_pem(key.get())};
}

TrustAnchors TestCertificateAuthority::anchors() const {
  auto anchors = TrustAnchors::from_pem(certificate_pem_);
  check(anchors.has_value(), "root is not readable");
  return std::move(*anchors);
}

}  // namespace torvelane::net::testing
