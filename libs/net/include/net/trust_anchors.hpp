// TrustAnchors: the root certificates a TLS client verifies server chains
// against, held as DER. The providers' connections use the Mozilla root
// program's TLS server roots compiled into the program (plus the certificates
// of the build's optional extra anchor file) and never the system store;
// tests inject their own authority. Immutable once built; cheap to copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.hpp"

namespace torvelane::net {

enum class TrustAnchorError : std::uint8_t { CertificateInvalid, NoCertificate, FileUnreadable };
std::string_view message(TrustAnchorError error);

class TrustAnchors {
 public:
  TrustAnchors() = default;

  // The compiled-in Mozilla roots, sorted by name.
  static const TrustAnchors& mozilla_roots();
  // The anchors of the provider connections: the Mozilla roots plus the
  // certificates of the build's extra anchor file, if it names one.
  static const TrustAnchors& provider_default();
  // The certificates of the build's extra anchor file alone: empty in a
  // default build, which names none.
  static const TrustAnchors& build_extra_anchors();
  // Every certificate of a PEM text; at least one is required.
  static foundation::Result<TrustAnchors, TrustAnchorError> from_pem(std::string_view pem);

  // Adds one DER certificate after checking that it parses.
  foundation::Result<void, TrustAnchorError> add_der(std::span<const std::byte> der);
  // Adds every certificate of `other`.
  void add_all(const TrustAnchors& other);

  std::size_t size() const { return certificates_.size(); }
  bool empty() const { return certificates_.empty(); }
  std::span<const std::byte> der(std::size_t index) const { return *certificates_[index]; }

 private:
  std::vector<std::shared_ptr<const std::vector<std::byte>>> certificates_;
};

}  // namespace torvelane::net
