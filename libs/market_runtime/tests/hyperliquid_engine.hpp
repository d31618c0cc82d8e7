// The engine with the real Hyperliquid history, catalogue and live runtimes
// on the loopback test servers' endpoints, for the end-to-end test and its
// benchmark. Test tree only.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "market_runtime/engine_start.hpp"
#include "market_runtime/hyperliquid_catalog_runtime.hpp"
#include "market_runtime/hyperliquid_history.hpp"
#include "market_runtime/hyperliquid_live_runtime.hpp"
#include "test_runtimes.hpp"

namespace torvelane::market_runtime::testing {

// Idle stand-ins of the Rithmic provider.
inline EngineProvider idle_rithmic() {
  auto probe = std::make_shared<RuntimeProbe>();
  EngineProvider rithmic;
  rithmic.history = history_provider(probe);
  rithmic.runtimes.rithmic = std::make_unique<TestRithmicRuntime>(probe, Ending::WhenStopped);
  return rithmic;
}

// The engine as the program starts it, its Hyperliquid provider made by the
// program's own factories on `site`; Rithmic gets idle stand-ins.
inline foundation::Result<MarketEngineClient, std::string> start_hyperliquid_engine(
    const hyperliquid_market::HyperliquidSite& site) {
  EngineProvider hyperliquid;
  hyperliquid.history = make_hyperliquid_history_provider(site);
  hyperliquid.runtimes.hyperliquid_catalog = make_hyperliquid_catalog_runtime(site);
  hyperliquid.runtimes.hyperliquid_provider = make_hyperliquid_provider_runtime(site);
  return start_market_engine(idle_rithmic(), std::move(hyperliquid));
}

// The engine with the real Hyperliquid runtimes on the test servers'
// endpoints; Rithmic gets idle stand-ins. The history's wall clock is the
// test's, so that its candles meet the stream's.
inline foundation::Result<MarketEngineClient, std::string> start_hyperliquid_engine(
    std::string info_url, const net::TrustAnchors& info_anchors, std::string stream_url,
    const net::TrustAnchors& stream_anchors, HyperliquidHistory::WallClock clock) {
  const hyperliquid_market::HyperliquidInfoEndpoint info{std::move(info_url), &info_anchors};
  HyperliquidCatalogSettings catalog;
  catalog.endpoint = info;
  catalog.poll_interval = std::chrono::milliseconds(50);
  HyperliquidLiveSettings live;
  live.url = std::move(stream_url);
  live.anchors = &stream_anchors;
  live.connect_timeout = std::chrono::seconds(5);
  EngineProvider hyperliquid;
  hyperliquid.history = std::make_unique<HyperliquidHistory>(info, std::move(clock));
  hyperliquid.runtimes.hyperliquid_catalog = std::make_unique<HyperliquidCatalogService>(std::move(catalog));
  hyperliquid.runtimes.hyperliquid_provider = std::make_unique<HyperliquidLiveRuntime>(std::move(live));
  return start_market_engine(idle_rithmic(), std::move(hyperliquid));
}

}  // namespace torvelane::market_runtime::testing
