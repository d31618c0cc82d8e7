// The Hyperliquid catalogue: one HyperliquidInstrument per tradable market
// (main-dex perpetuals, spot pairs, builder-dex perpetuals) keyed by its
// instrument identity, the markets' day notional volumes as unparsed texts,
// the validation each instrument passes before it is inserted, and the symbol
// search. Plain values; the search reads the catalogue, copies only what it
// returns, and may run on any thread that holds the catalogue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "hyperliquid_market/adapter_error.hpp"

namespace torvelane::hyperliquid_market {

struct PerpetualMarket {
  friend bool operator==(const PerpetualMarket&, const PerpetualMarket&) = default;
};

// A spot pair: its first and second token index and its own index.
struct SpotMarket {
  std::uint32_t base_token = 0;
  std::uint32_t quote_token = 0;
  std::uint32_t pair_index = 0;

  friend bool operator==(const SpotMarket&, const SpotMarket&) = default;
};

// A perpetual of a builder-deployed dex.
struct BuilderMarket {
  std::string dex;

  friend bool operator==(const BuilderMarket&, const BuilderMarket&) = default;
};

using HyperliquidMarketKind = std::variant<PerpetualMarket, SpotMarket, BuilderMarket>;

// Texts longer than these, or blank after trimming Unicode white space, are refused.
inline constexpr std::size_t MAX_INSTRUMENT_TEXT_BYTES = 256;
inline constexpr std::size_t MAX_BUILDER_DEX_BYTES = 64;

struct HyperliquidInstrument {
  // The catalogue key and the market's identity in the engine.
  std::string instrument_id;
  // The coin that subscriptions and frames name the market by.
  std::string wire_coin;
  std::string display;
  std::string venue;
  HyperliquidMarketKind market;
  // The metadata's "szDecimals".
  std::uint32_t size_decimals = 0;
  // Decimal places of prices and quantities, at most 18 each.
  std::uint8_t price_precision = 0;
  std::uint8_t quantity_precision = 0;

  // Checks, in order: the four texts (each at most 256 bytes as stored and
  // not blank), the precisions, a builder market's dex (at most 64 bytes,
  // not blank). Never alters the stored texts.
  HyperliquidResult<void> validate() const;

  friend bool operator==(const HyperliquidInstrument&, const HyperliquidInstrument&) = default;
};

struct HyperliquidCatalog {
  // Byte order of the identity texts.
  std::map<std::string, HyperliquidInstrument, std::less<>> instruments;
  // "dayNtlVlm" texts by instrument_id, as the asset contexts carry them; a
  // market may have none.
  std::map<std::string, std::string, std::less<>> day_volumes;

  // Markets matching `query`, best first, at most max(limit, 1) of them:
  // rank 0 for a query equal to the lower-cased coin, display or identity,
  // 1 for one inside the display, 2 for one inside the coin or the identity
  // after its "hyperliquid:" prefix, 3 for every market when the query is
  // blank. Queries and texts are compared with ASCII letters lower-cased.
  std::vector<HyperliquidInstrument> search(std::string_view query, std::size_t limit) const;
};

// One search match: its rank, the instrument, and its day volume text ("0"
// when the catalogue has none for it).
struct CatalogMatch {
  std::uint8_t rank = 0;
  const HyperliquidInstrument* instrument = nullptr;
  std::string_view day_volume;
};

// The search order: lower rank, then larger day volume, then smaller display
// (bytes as stored); true when `a` goes before `b`. Equal matches keep their
// catalogue order under a stable sort.
bool compare_catalog_matches(const CatalogMatch& a, const CatalogMatch& b);

// A volume text split at its first '.': the integer digits without leading
// '0's and the fraction digits without trailing '0's, as views into `text`.
// Nothing is validated. Two volumes compare through these parts, so 1.50,
// 01.5 and 1.5 are equal.
std::pair<std::string_view, std::string_view> split_volume_digits(std::string_view text);

}  // namespace torvelane::hyperliquid_market
