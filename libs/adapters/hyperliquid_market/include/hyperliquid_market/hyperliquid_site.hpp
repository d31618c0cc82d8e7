// HyperliquidSite: where the program reaches Hyperliquid, the one host of
// both the info endpoint and the stream, and the anchors their servers are
// verified against. The program runs on the build's: its host setting (else
// the public API host) and the provider anchors. A development configuration
// names a local server and anchors with that server's authority added, as a
// development build's settings do.
#pragma once

#include <optional>
#include <string>

#include "hyperliquid_market/info_client.hpp"
#include "net/trust_anchors.hpp"

namespace torvelane::hyperliquid_market {

struct HyperliquidSite {
  // "host" or "host:port"; empty: the provider's public API host.
  std::string host_setting;
  // Null: the compiled-in provider anchors. Must outlive every user.
  const net::TrustAnchors* anchors = nullptr;

  // The build's host setting and the provider anchors.
  static HyperliquidSite from_build();

  // "wss://" host "/ws"; nullopt for a host the setting rules refuse.
  std::optional<std::string> stream_url() const;
  // "https://" host "/info" with the anchors; a host the setting rules refuse
  // leaves the URL empty, so every call fails as an invalid request instead
  // of reaching some other host.
  HyperliquidInfoEndpoint info_endpoint() const;
};

}  // namespace torvelane::hyperliquid_market
