// The certificates compiled into the program by the build (generated source).
#pragma once

#include <cstddef>
#include <span>

namespace torvelane::net::detail {

struct EmbeddedCertificate {
  const char* name;
  const unsigned char* der;
  std::size_t size;
};

// The Mozilla root program's TLS server roots as packaged, sorted by name.
extern const std::span<const EmbeddedCertificate> kMozillaRoots;
// The certificates of the build's extra anchor file (empty by default).
extern const std::span<const EmbeddedCertificate> kExtraAnchors;

}  // namespace torvelane::net::detail
