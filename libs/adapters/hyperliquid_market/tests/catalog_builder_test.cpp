/*
 * Hand-written metadata JSON goes into build_hyperliquid_catalog, and the tests check the exact
 * instruments or the exact error text that comes back. The helpers form a chain: parsed turns text
 * into JSON values, sources packs perpetual, spot and builder metadata into one input, and
 * build_error flattens the result to a string so that successes and failures fit one table. The
 * last test skips the builder and calls insert_catalog_market on a map of its own.
 */
#include "hyperliquid_market/catalog_builder.hpp"

#include <gtest/gtest.h>

#include <string>

#include "foundation/json/parse.hpp"

namespace torvelane::hyperliquid_market {
namespace {

namespace json = foundation::json;

// Text that does not parse is recorded as a failure but the test goes on with a default value. An
// ASSERT is not possible here, since it returns nothing from a function that must return a value.
json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(value).value() : json::Value();
}

// One valid perpetual. An empty main universe is an error in itself, so the spot and builder cases
// need this to get past it.
constexpr std::string_view kPerp = R"({"universe":[{"name":"BTC","szDecimals":5}]})";
// Spot metadata with neither "universe" nor "tokens" builds without error.
constexpr std::string_view kNoSpot = R"({})";

// Each builder pair is a dex name and its metadata text. The name is stored as given, blanks
// included, so trimming is left to the code under test.
HyperliquidCatalogSources sources(std::string_view perp, std::string_view spot = kNoSpot,
                                  std::vector<std::pair<std::string, std::string>> builders = {}) {
  HyperliquidCatalogSources out;
  out.perp_meta = parsed(perp);
  out.spot_meta = parsed(spot);
  for (auto& [dex, meta] : builders)
    out.builder_metas.push_back({dex, parsed(meta)});
  return out;
}

std::string build_error(const HyperliquidCatalogSources& input) {
  auto built = build_hyperliquid_catalog(input);
  return built ? std::string("<ok>") : built.error().text();
}

// Entries take the array form, and numbered names keep them distinct: a count of 2 gives
// {"universe":[["C0",1],["C1",1]]}.
std::string universe_of(std::size_t count) {
  std::string out = R"({"universe":[)";
  for (std::size_t i = 0; i < count; ++i)
    out += (i ? ",[\"C" : "[\"C") + std::to_string(i) + "\",1]";
  return out + "]}";
}

TEST(HyperliquidCatalogBuilder, MarketsOfEveryKind) {
  const auto built = build_hyperliquid_catalog(sources(
      R"({"universe":[{"name":" ETH ","szDecimals":4},["BTC",5]]})",
      R"({"universe":[{"name":"@107","tokens":[150,0],"index":107},{"name":"PURR/USDC","tokens":[1,0]},)"
      R"({"name":"ODD","tokens":[150,9]},{"tokens":[150]},{"tokens":[77,0]}],)"
      R"("tokens":[{"name":"USDC","index":0,"szDecimals":8},{"name":"PURR","index":1,"szDecimals":0},)"
      R"({"name":"OLD","index":150,"szDecimals":9},{"name":"HYPE","index":150,"szDecimals":2}]})",
      {{" xyz ", R"({"universe":[{"name":"xyz:ABC","szDecimals":3},{"name":"DEF"}]})"}}));
  ASSERT_TRUE(built.has_value()) << built.error().text();
  const auto& markets = built->instruments;
  // Metadata alone carries no volumes.
  EXPECT_TRUE(built->day_volumes.empty());

  // The blanks around " ETH " are gone from the id, the coin and the symbol, and its szDecimals of
  // 4 is kept.
  const auto& eth = markets.at("hyperliquid:perp:ETH");
  EXPECT_EQ(eth, (HyperliquidInstrument{"hyperliquid:perp:ETH", "ETH", "ETH-PERP", "Hyperliquid",
                                        PerpetualMarket{}, 4, 8, 8}));
  // Token index 150 is listed twice, and the expected market follows the second entry: HYPE with 2
  // size decimals, not OLD with 9.
  const auto& hype = markets.at("hyperliquid:spot:107:HYPE/USDC");
  EXPECT_EQ(hype, (HyperliquidInstrument{"hyperliquid:spot:107:HYPE/USDC", "@107", "HYPE/USDC",
                                         "Hyperliquid Spot", SpotMarket{150, 0, 107}, 2, 8, 8}));
  // No "index": the position; the one pair named by its symbol.
  EXPECT_EQ(markets.at("hyperliquid:spot:1:PURR/USDC").wire_coin, "PURR/USDC");
  // The second token has no entry: the pair's own name.
  EXPECT_TRUE(markets.contains("hyperliquid:spot:2:ODD"));
  // The dex " xyz " is trimmed for the id and venue. A name may carry the dex prefix or not:
  // "xyz:ABC" and "DEF" both land under xyz.
  const auto& abc = markets.at("hyperliquid:builder:xyz:ABC");
  EXPECT_EQ(abc, (HyperliquidInstrument{"hyperliquid:builder:xyz:ABC", "xyz:ABC", "xyz:ABC-PERP", "xyz",
                                        BuilderMarket{"xyz"}, 3, 8, 8}));
  EXPECT_TRUE(markets.contains("hyperliquid:builder:xyz:DEF"));
  // Two perpetuals, three spot pairs and two builder markets. The pair with a single token and the
  // pair with the unlisted token 77 are skipped without an error.
  EXPECT_EQ(markets.size(), 7u);
}

TEST(HyperliquidCatalogBuilder, SkippedItemsAndFailures) {
  // Both names are 65 characters as sent, the second through its blanks (63 without them). Both
  // are expected to be skipped, which leaves the catalog empty.
  const std::string long_name(65, 'A');
  const std::string padded_long = " " + std::string(63, 'A') + " ";
  // Two such tokens joined as in HYPE/USDC make 40 + 1 + 40 = 81 characters, which fails the build
  // instead of skipping the pair.
  const std::string long_token(40, 'T');
  // A main universe may hold 1 to 10,000 entries. A prefixed builder name must match its dex
  // exactly, so "XYZ:ABC" is refused under "xyz". A blank dex fails only once a usable name
  // appears under it. BTC on xyz does not clash with the main BTC because their ids differ.
  const struct {
    HyperliquidCatalogSources input;
    std::string expected;
  } cases[] = {
      {sources(R"({"universe":[]})"), std::string(text::PERP_META_MALFORMED)},
      {sources(universe_of(10'001)), std::string(text::PERP_META_MALFORMED)},
      {sources(universe_of(10'000)), "<ok>"},
      {sources(R"("text")"), std::string(text::PERP_META_MALFORMED)},
      {sources(R"({"universe":[{"name":"BTC","szDecimals":-1}]})"), std::string(text::PERP_META_MALFORMED)},
      {sources(R"({"universe":[{"name":"BTC"},{"name":" BTC"}]})"),
       std::string(text::CATALOG_DUPLICATE_MARKET)},
      {sources(R"({"universe":[{"name":")" + long_name + R"("},{"name":"  "}]})"),
       std::string(text::CATALOG_EMPTY)},
      {sources(R"({"universe":[{"name":")" + padded_long + R"("}]})"), std::string(text::CATALOG_EMPTY)},
      {sources(kPerp, R"([[],[],[]])"), std::string(text::SPOT_META_MALFORMED)},
      {sources(kPerp, R"({"universe":[{"tokens":[0,1]}],"tokens":[{"name":")" + long_token +
                          R"(","index":0},{"name":")" + long_token + R"(","index":1}]})"),
       std::string(text::SPOT_PAIR_INVALID)},
      {sources(kPerp, kNoSpot, {{"xyz", R"({"universe":[{"name":"other:ABC"}]})"}}),
       std::string(text::BUILDER_MARKET_NAMESPACE_INVALID)},
      {sources(kPerp, kNoSpot, {{"xyz", R"({"universe":[{"name":"xyz:"}]})"}}),
       std::string(text::BUILDER_MARKET_NAMESPACE_INVALID)},
      {sources(kPerp, kNoSpot, {{"xyz", R"({"universe":[{"name":"XYZ:ABC"}]})"}}),
       std::string(text::BUILDER_MARKET_NAMESPACE_INVALID)},
      {sources(kPerp, kNoSpot, {{"xyz", R"({"universe":[{"name":"xyz:A:B"}]})"}}),
       std::string(text::BUILDER_MARKET_INVALID)},
      {sources(kPerp, kNoSpot, {{"xyz", R"({"universe":[{"name":"A/B"}]})"}}),
       std::string(text::BUILDER_MARKET_INVALID)},
      {sources(kPerp, kNoSpot, {{"  ", R"({"universe":[{"name":"ABC"}]})"}}),
       std::string(text::BUILDER_MARKET_INVALID)},
      {sources(kPerp, kNoSpot, {{"  ", R"({"universe":[{"name":" "}]})"}}), "<ok>"},
      {sources(kPerp, kNoSpot, {{"xyz", R"({"universe":[{"name":"xyz:ABC"},{"name":"ABC"}]})"}}),
       std::string(text::CATALOG_DUPLICATE_MARKET)},
      {sources(kPerp, kNoSpot,
               {{"xyz", R"({"universe":[{"name":"ABC"}]})"}, {"xyz", R"({"universe":[{"name":"ABC"}]})"}}),
       std::string(text::CATALOG_DUPLICATE_MARKET)},
      {sources(kPerp, kNoSpot, {{"xyz", R"({"universe":[{"name":"BTC"}]})"}}), "<ok>"},
      {sources(kPerp, kNoSpot, {{"xyz", R"(7)"}}), std::string(text::BUILDER_META_MALFORMED)},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(build_error(cases[i].input), cases[i].expected) << "case " << i;
}

TEST(HyperliquidCatalogBuilder, InsertRefusesInvalidAndDuplicateMarkets) {
  std::map<std::string, HyperliquidInstrument, std::less<>> markets;
  HyperliquidInstrument market{"hyperliquid:perp:X", "X", "X-PERP", "Hyperliquid",
                               PerpetualMarket{},    0,   8,        8};
  ASSERT_TRUE(insert_catalog_market(markets, market));
  EXPECT_EQ(insert_catalog_market(markets, market).error().text(), text::CATALOG_DUPLICATE_MARKET);
  // A fresh id rules out the duplicate error, so the refusal below can come only from the
  // precision.
  market.instrument_id = "hyperliquid:perp:Y";
  market.price_precision = 19;
  EXPECT_EQ(insert_catalog_market(markets, market).error().text(), text::INSTRUMENT_PRECISION_INVALID);
  EXPECT_EQ(markets.size(), 1u);
}

}  // namespace
}  // namespace torvelane::hyperliquid_market
