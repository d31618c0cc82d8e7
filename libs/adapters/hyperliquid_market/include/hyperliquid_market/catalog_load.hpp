// The catalogue load: the metadata and asset contexts of the main perpetual
// dex and of the spot market, the list of builder dexes and each builder
// dex's own metadata and contexts, fetched one after another through the
// info client, built into a catalogue and given the day notional volumes the
// contexts carry. A load yields a whole catalogue or one error text.
#pragma once

#include <cstddef>
#include <optional>

#include "foundation/json/value.hpp"
#include "hyperliquid_market/adapter_error.hpp"
#include "hyperliquid_market/info_client.hpp"
#include "hyperliquid_market/instrument_catalog.hpp"

namespace torvelane::hyperliquid_market {

// Entries of the dex list looked at; later ones are ignored.
inline constexpr std::size_t MAX_BUILDER_DEXES = 32;

// Request bodies: "metaAndAssetCtxs" (with "dex" for a builder dex, the name
// as the dex list gave it), "spotMetaAndAssetCtxs" and "perpDexs".
foundation::json::Value meta_and_asset_contexts_body(std::optional<std::string_view> dex = std::nullopt);
foundation::json::Value spot_meta_and_asset_contexts_body();
foundation::json::Value perp_dexes_body();

// A copy of the first element of a metadata-and-contexts response.
HyperliquidResult<foundation::json::Value> response_metadata(const foundation::json::Value& response);

// Records the volumes of one response's contexts, paired with the markets by
// their "coin" when every context has one, else by position in the universe.
HyperliquidResult<void> apply_asset_contexts(HyperliquidCatalog& catalog,
                                             const foundation::json::Value& response);

// Records one context's "dayNtlVlm" for the market of its coin (or of the
// fallback coin); a context without a usable coin or plain decimal volume,
// or one matching no market, records nothing.
void apply_asset_context(HyperliquidCatalog& catalog, const foundation::json::Value& context,
                         const foundation::json::Value* fallback_coin);

// Digits, optionally one '.' and more digits.
bool is_volume_text(std::string_view text);

// A raised `cancel` ends the load at the request in flight.
HyperliquidResult<HyperliquidCatalog> load_hyperliquid_catalog(const HyperliquidInfoEndpoint& endpoint,
                                                               HyperliquidInfoLimits limits,
                                                               const net::CancelFlag& cancel = {});

}  // namespace torvelane::hyperliquid_market
