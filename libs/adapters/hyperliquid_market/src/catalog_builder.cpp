/*
 * Builds the market catalog from metadata of three kinds: the main perpetuals, the spot pairs and
 * the perpetuals of each builder dex. Each kind has its own step, which derives an instrument id,
 * a wire coin and a display name from the listed names and hands the market to one shared insert
 * that validates it and refuses a repeated id. Ids start with a prefix for their kind, so the same
 * coin may be listed in several kinds without a clash. Entries with unusable names are skipped,
 * whereas malformed metadata fails the whole build.
 */
#include "hyperliquid_market/catalog_builder.hpp"

#include <optional>
#include <utility>

#include "hyperliquid_market/wire_records.hpp"
#include "market_engine/text_rules.hpp"

namespace torvelane::hyperliquid_market {

namespace {

using market_engine::is_blank;
using market_engine::trim_unicode_white_space;

// Items whose names fail this are skipped without a word.
bool passes_name_filter(std::string_view name) {
  // The size is taken before trimming, so surrounding white space counts towards the limit.
  return name.size() <= MAX_MARKET_NAME_BYTES && !is_blank(name);
}

// All markets share the catalog's price and quantity scales; only the size decimals come from the
// metadata.
HyperliquidInstrument market_of(std::string instrument_id, std::string wire_coin, std::string display,
                                std::string venue, HyperliquidMarketKind kind, std::uint32_t size_decimals) {
  return HyperliquidInstrument{std::move(instrument_id), std::move(wire_coin),  std::move(display),
                               std::move(venue),         std::move(kind),       size_decimals,
                               CATALOG_PRICE_SCALE,      CATALOG_QUANTITY_SCALE};
}

using Markets = std::map<std::string, HyperliquidInstrument, std::less<>>;

HyperliquidResult<void> add_perpetuals(Markets& markets, const foundation::json::Value& value) {
  auto meta = read_perp_meta(value);
  // An empty universe is an error here, unlike in the spot and builder steps, which accept one.
  if (!meta || meta->universe.empty() || meta->universe.size() > MAX_PERP_ASSETS)
    return hyperliquid_failure(text::PERP_META_MALFORMED);
  for (const PerpAsset& asset : meta->universe) {
    if (!passes_name_filter(asset.name))
      continue;
    // The trimmed name feeds all three texts: " ABC " gives id "hyperliquid:perp:ABC", wire coin
    // "ABC" and display "ABC-PERP". Two names that differ only in outer white space therefore
    // collide and fail the build.
    const std::string coin(trim_unicode_white_space(asset.name));
    if (auto inserted =
            insert_catalog_market(markets, market_of("hyperliquid:perp:" + coin, coin, coin + "-PERP",
                                                     "Hyperliquid", PerpetualMarket{}, asset.sz_decimals));
        !inserted)
      return inserted;
  }
  return {};
}

struct TokenEntry {
  std::string name;
  std::uint32_t sz_decimals = 0;
};

HyperliquidResult<void> add_spot_pairs(Markets& markets, const foundation::json::Value& value) {
  auto meta = read_spot_meta(value);
  if (!meta || meta->universe.size() > MAX_SPOT_PAIRS || meta->tokens.size() > MAX_SPOT_TOKENS)
    return hyperliquid_failure(text::SPOT_META_MALFORMED);
  // Keyed by "index"; of tokens sharing one, the last in the list is kept.
  std::map<std::uint32_t, TokenEntry> tokens;
  // Pairs refer to tokens by this index and not by their place in the list.
  for (const SpotToken& token : meta->tokens)
    tokens[token.index] = TokenEntry{token.name, token.sz_decimals};

  for (std::size_t position = 0; position < meta->universe.size(); ++position) {
    const SpotPair& pair = meta->universe[position];
    // Without an index of its own a pair takes its place in the list. Skipped pairs still count,
    // so the third pair gets 2 whatever happened to the first two.
    const std::uint32_t pair_index = pair.index.value_or(static_cast<std::uint32_t>(position));
    if (pair.tokens.size() != 2)
      continue;
    // The base token must be known because the market takes its size decimals; an unknown quote
    // only costs the composed name below.
    const auto base = tokens.find(pair.tokens[0]);
    if (base == tokens.end())
      continue;
    const auto quote = tokens.find(pair.tokens[1]);
    std::string source;
    // With both names known the symbol is "BASE/QUOTE"; otherwise the pair's own name is used if
    // it passes the filter.
    if (quote != tokens.end() && !is_blank(base->second.name) && !is_blank(quote->second.name)) {
      source = base->second.name + "/" + quote->second.name;
    } else {
      if (!passes_name_filter(pair.name))
        continue;
      source = pair.name;
    }
    const std::string symbol(trim_unicode_white_space(source));
    // Two names joined can be too long even if each is short enough, and that fails the build
    // rather than skipping the pair.
    if (symbol.empty() || symbol.size() > MAX_MARKET_NAME_BYTES)
      return hyperliquid_failure(text::SPOT_PAIR_INVALID);
    // The index is part of the id, which keeps pairs with equal symbols apart: index 7 with symbol
    // "A/B" gives "hyperliquid:spot:7:A/B" and wire coin "@7".
    const std::string index_text = std::to_string(pair_index);
    // The one pair the service names by its symbol rather than by its index.
    std::string wire_coin = symbol == "PURR/USDC" ? symbol : "@" + index_text;
    if (auto inserted = insert_catalog_market(
            markets, market_of("hyperliquid:spot:" + index_text + ":" + symbol, std::move(wire_coin), symbol,
                               "Hyperliquid Spot", SpotMarket{pair.tokens[0], pair.tokens[1], pair_index},
                               base->second.sz_decimals));
        !inserted)
      return inserted;
  }
  return {};
}

HyperliquidResult<void> add_builder_perpetuals(Markets& markets, const BuilderDexMeta& entry) {
  auto meta = read_perp_meta(entry.meta);
  if (!meta)
    return hyperliquid_failure(text::BUILDER_META_MALFORMED);
  const std::string dex(trim_unicode_white_space(entry.dex_name));
  for (const PerpAsset& asset : meta->universe) {
    if (!passes_name_filter(asset.name))
      continue;
    std::string_view coin = trim_unicode_white_space(asset.name);
    // Tested inside the loop, so a bad dex name is an error only once there is a market to put
    // under it.
    if (dex.empty() || dex.size() > MAX_MARKET_NAME_BYTES)
      return hyperliquid_failure(text::BUILDER_MARKET_INVALID);
    // "dex:COIN" names the same market as a bare "COIN".
    if (const std::size_t colon = coin.find(':'); colon != std::string_view::npos) {
      // The prefix must be this very dex and a coin must follow. Under dex "abc", "abc:X" becomes
      // "X", while "xyz:X" and "abc:" fail.
      if (coin.substr(0, colon) != dex || colon + 1 == coin.size())
        return hyperliquid_failure(text::BUILDER_MARKET_NAMESPACE_INVALID);
      coin.remove_prefix(colon + 1);
    }
    // At most one prefix has been removed by now, so a colon left over, as in "abc:X:Y", is
    // refused here along with any slash.
    if (coin.find_first_of(":/") != std::string_view::npos)
      return hyperliquid_failure(text::BUILDER_MARKET_INVALID);
    // The prefix is put back in every case, so bare and prefixed names give the same id, and
    // listing both is a duplicate.
    const std::string wire_coin = dex + ":" + std::string(coin);
    if (auto inserted = insert_catalog_market(
            markets, market_of("hyperliquid:builder:" + wire_coin, wire_coin, wire_coin + "-PERP", dex,
                               BuilderMarket{dex}, asset.sz_decimals));
        !inserted)
      return inserted;
  }
  return {};
}

}  // namespace

// The only way into the map for all three kinds. A market that is invalid or already present
// leaves the map unchanged.
HyperliquidResult<void> insert_catalog_market(Markets& markets, HyperliquidInstrument market) {
  if (auto valid = market.validate(); !valid)
    return valid;
  if (markets.contains(market.instrument_id))
    return hyperliquid_failure(text::CATALOG_DUPLICATE_MARKET);
  // The key is copied first, because the market that holds it is moved in the same call.
  std::string key = market.instrument_id;
  markets.emplace(std::move(key), std::move(market));
  return {};
}

// Stops at the first step that fails; the catalog is local, so a half-filled one is never
// returned.
HyperliquidResult<HyperliquidCatalog> build_hyperliquid_catalog(const HyperliquidCatalogSources& sources) {
  HyperliquidCatalog catalog;
  if (auto added = add_perpetuals(catalog.instruments, sources.perp_meta); !added)
    return foundation::fail(std::move(added.error()));
  if (auto added = add_spot_pairs(catalog.instruments, sources.spot_meta); !added)
    return foundation::fail(std::move(added.error()));
  for (const BuilderDexMeta& entry : sources.builder_metas) {
    if (auto added = add_builder_perpetuals(catalog.instruments, entry); !added)
      return foundation::fail(std::move(added.error()));
  }
  // Possible even though the perpetual list had entries, since every one of them may have been
  // skipped for its name.
  if (catalog.instruments.empty())
    return hyperliquid_failure(text::CATALOG_EMPTY);
  return catalog;
}

}  // namespace torvelane::hyperliquid_market
