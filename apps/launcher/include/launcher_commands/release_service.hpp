// Where the launcher finds its releases and whom it trusts for them: the
// release service's base address, the release verification key and the trust
// roots of its TLS connections, handed to the commands as one value so that a
// test can point them at a loopback service with its own key and authority.
#pragma once

#include <string>

#include "net/trust_anchors.hpp"
#include "platform_runtime/lifecycle/release_verification_key.hpp"

namespace torvelane::launcher {

struct ReleaseServiceConfig {
  // "https://" + host + "/releases".
  std::string base_url;
  platform_runtime::ReleaseVerificationKey verification_key;
  // Absent: the system's trust store.
  const net::TrustAnchors* trust_anchors = nullptr;
};

}  // namespace torvelane::launcher
