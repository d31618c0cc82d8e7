// HyperliquidLiveRuntime: the engine's Hyperliquid provider runtime, the body
// of "torvelane-hyperliquid-provider". While the engine wants Hyperliquid
// live data it keeps one stream session open, keeps its subscriptions equal
// to the latest subscription state, turns frames into live provider events
// on the Hyperliquid live queue, pings every 20 s with at most one ping
// outstanding, drops a session silent for 45 s and reconnects after the
// provider's reconnect delay, doubled after each further failed attempt.
// A failed connection attempt says why (host unresolved, refused, no
// handshake) in its SessionRecovering event. LiveStop always ends the
// session; the next subscription state, also one queued right behind the
// stop, opens a new one. Everything the thread holds is its own; it shares
// only what its context carries.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/deadline.hpp"
#include "hyperliquid_market/hyperliquid_site.hpp"
#include "market_runtime/provider_runtimes.hpp"
#include "net/trust_anchors.hpp"

namespace torvelane::market_runtime {

struct HyperliquidLiveSettings {
  // "wss://" host "/ws"; the host is the build's setting, else the
  // provider's public API host.
  std::string url;
  // Trust anchors of the stream server; null means the compiled-in provider
  // anchors. Must outlive the runtime.
  const net::TrustAnchors* anchors = nullptr;
  std::chrono::nanoseconds connect_timeout = std::chrono::seconds(15);
  std::chrono::nanoseconds ping_interval = std::chrono::seconds(20);
  std::chrono::nanoseconds idle_limit = std::chrono::seconds(45);

  // The settings on a site: the program's, or a development configuration.
  static HyperliquidLiveSettings from_site(const hyperliquid_market::HyperliquidSite& site);
};

// Failed attempts in a row double the reconnect delay up to 32 times the
// provider's (8 s from its 250 ms), as the Rithmic session backs off.
inline constexpr std::uint32_t RECONNECT_DOUBLINGS_MAX = 5;

// The wait before the next connection attempt after `failures` attempts in
// a row that failed or ended early: `base` after the first, doubled after
// each further one up to RECONNECT_DOUBLINGS_MAX times, saturating.
foundation::Duration hyperliquid_reconnect_delay(foundation::Duration base, std::uint32_t failures);

class HyperliquidLiveRuntime final : public HyperliquidProviderRuntime {
 public:
  explicit HyperliquidLiveRuntime(HyperliquidLiveSettings settings) : settings_(std::move(settings)) {}
  void run(HyperliquidProviderContext& context) override;

 private:
  HyperliquidLiveSettings settings_;
};

// The runtime the program hosts, on the build's site or on `site`.
std::unique_ptr<HyperliquidProviderRuntime> make_hyperliquid_provider_runtime();
std::unique_ptr<HyperliquidProviderRuntime> make_hyperliquid_provider_runtime(
    const hyperliquid_market::HyperliquidSite& site);

}  // namespace torvelane::market_runtime
