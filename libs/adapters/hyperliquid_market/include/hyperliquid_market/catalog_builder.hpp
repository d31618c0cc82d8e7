// The catalogue builder: turns the metadata of Hyperliquid's main perpetual
// dex, of its spot market and of every builder-deployed perpetual dex into one
// catalogue of markets keyed by instrument identity. A pure function of its
// input; any failure discards the whole build with one fixed text.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "foundation/json/value.hpp"
#include "hyperliquid_market/adapter_error.hpp"
#include "hyperliquid_market/instrument_catalog.hpp"

namespace torvelane::hyperliquid_market {

inline constexpr std::size_t MAX_PERP_ASSETS = 10'000;
inline constexpr std::size_t MAX_SPOT_PAIRS = 10'000;
inline constexpr std::size_t MAX_SPOT_TOKENS = 10'000;
// Asset, pair and dex names longer than this are passed over.
inline constexpr std::size_t MAX_MARKET_NAME_BYTES = 64;
// Every market the builder makes carries these scales.
inline constexpr std::uint8_t CATALOG_PRICE_SCALE = 8;
inline constexpr std::uint8_t CATALOG_QUANTITY_SCALE = 8;

struct BuilderDexMeta {
  // As the dex list gave it, untrimmed.
  std::string dex_name;
  foundation::json::Value meta;
};

struct HyperliquidCatalogSources {
  // In request order.
  std::vector<BuilderDexMeta> builder_metas;
  foundation::json::Value perp_meta;
  foundation::json::Value spot_meta;
};

// Validates `market` and inserts it under its identity; a failed check or an
// identity already present leaves `markets` unchanged.
HyperliquidResult<void> insert_catalog_market(
    std::map<std::string, HyperliquidInstrument, std::less<>>& markets, HyperliquidInstrument market);

// Perpetuals, then spot pairs, then builder perpetuals; the day volumes are
// left empty.
HyperliquidResult<HyperliquidCatalog> build_hyperliquid_catalog(const HyperliquidCatalogSources& sources);

}  // namespace torvelane::hyperliquid_market
