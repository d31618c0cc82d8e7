// HyperliquidCatalogService: the engine's Hyperliquid catalogue runtime, the
// body of "torvelane-hyperliquid-catalog". It loads the instrument catalogue
// from the info endpoint on the first search or selection, answers searches
// and selections against it in command order, and refreshes it every 300 s
// once loaded; a failed refresh keeps the old catalogue and is reported. The
// catalogue belongs to this thread alone; answers leave as catalogue events.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "hyperliquid_market/hyperliquid_site.hpp"
#include "hyperliquid_market/info_client.hpp"
#include "hyperliquid_market/instrument_catalog.hpp"
#include "market_runtime/provider_runtimes.hpp"
#include "rithmic_protocol/reference_data.hpp"

namespace torvelane::market_runtime {

inline constexpr std::string_view HYPERLIQUID_PUBLIC_ENTITLEMENT = "hyperliquid-public";
// Rejection codes of a catalogue request.
inline constexpr std::uint32_t NO_MATCHING_MARKET_CODE = 3;
inline constexpr std::uint32_t CATALOG_LOAD_FAILED_CODE = 5;

struct HyperliquidCatalogSettings {
  hyperliquid_market::HyperliquidInfoEndpoint endpoint;
  hyperliquid_market::HyperliquidInfoLimits limits = hyperliquid_market::DEFAULT_INFO_LIMITS;
  std::chrono::nanoseconds refresh_interval = std::chrono::seconds(300);
  // The longest command wait, so that the stop flag is seen.
  std::chrono::nanoseconds poll_interval = std::chrono::seconds(1);

  static HyperliquidCatalogSettings from_site(const hyperliquid_market::HyperliquidSite& site);
};

// What the thread keeps between commands.
struct HyperliquidCatalogSlot {
  bool loaded = false;
  hyperliquid_market::HyperliquidCatalog catalog;
  std::optional<std::chrono::steady_clock::time_point> refreshed_at;
  std::uint64_t catalog_generation = 0;
  std::uint64_t selection_generation = 0;
  std::chrono::steady_clock::time_point next_refresh;
};

// One market as a selection installs it, in the catalogue's session and
// the selection's generation.
market_engine::ProviderInstrument hyperliquid_candidate(
    const hyperliquid_market::HyperliquidInstrument& market, std::uint64_t session_generation,
    std::uint64_t selection_generation);

// One market as a search lists it: coin, venue, display and the market kind
// ("perpetual", "spot" or "builder-perpetual:" and the dex); a Hyperliquid
// market has no product code and no expiration.
rithmic_protocol::RithmicSearchResult hyperliquid_search_hit(
    const hyperliquid_market::HyperliquidInstrument& market);

class HyperliquidCatalogService final : public HyperliquidCatalogRuntime {
 public:
  explicit HyperliquidCatalogService(HyperliquidCatalogSettings settings) : settings_(std::move(settings)) {}
  void run(HyperliquidCatalogContext& context) override;

 private:
  HyperliquidCatalogSettings settings_;
};

// The runtime the program hosts, on the build's site or on `site`.
std::unique_ptr<HyperliquidCatalogRuntime> make_hyperliquid_catalog_runtime();
std::unique_ptr<HyperliquidCatalogRuntime> make_hyperliquid_catalog_runtime(
    const hyperliquid_market::HyperliquidSite& site);

}  // namespace torvelane::market_runtime
