/*
 * Loads a catalog from a local test server that answers with recorded replies and keeps the
 * request bodies. A load asks for the main dex, then spot, then the list of builder dexes, then
 * the metadata of each named dex, so replacing one reply shows how the load reacts at that step.
 * The last test leaves the server out and calls the volume functions directly on a small catalog
 * built by hand.
 */
#include "hyperliquid_market/catalog_load.hpp"

#include <gtest/gtest.h>

#include <string>

#include "foundation/json/parse.hpp"
#include "hyperliquid_testing/info_test_server.hpp"

namespace torvelane::hyperliquid_market {
namespace {

using namespace std::chrono_literals;
namespace json = foundation::json;
using net::testing::HttpReply;
using testing::InfoTestServer;

// The parse result is not checked, so callers must pass valid JSON.
json::Value parsed(std::string_view text) {
  return std::move(json::parse(text)).value();
}

// The endpoint holds a pointer to the server's anchors, so the server must stay alive for the
// whole call.
HyperliquidResult<HyperliquidCatalog> load(const InfoTestServer& server) {
  return load_hyperliquid_catalog(HyperliquidInfoEndpoint{server.url(), &server.anchors()},
                                  HyperliquidInfoLimits{8'388'608, 5s});
}

// The status is 200 whatever the body, so a bad body reaches the JSON and shape checks and does
// not end as an HTTP error.
HttpReply reply(std::string body) {
  return HttpReply{200, {}, std::move(body)};
}

TEST(HyperliquidCatalogLoad, RecordedResponsesGiveEveryMarketAndItsVolume) {
  InfoTestServer server;
  auto catalog = load(server);
  ASSERT_TRUE(catalog.has_value()) << catalog.error().text();
  const auto& markets = catalog->instruments;
  // 34 main-dex perpetuals (delisted ones included), 3 spot pairs, 2 builder perpetuals.
  EXPECT_EQ(markets.size(), 39u);
  EXPECT_EQ(markets.at("hyperliquid:perp:BTC").size_decimals, 5u);
  // The pair at index 0 goes by its symbol on the wire, while the one at index 107 goes by "@107".
  EXPECT_EQ(markets.at("hyperliquid:spot:0:PURR/USDC").wire_coin, "PURR/USDC");
  EXPECT_EQ(markets.at("hyperliquid:spot:107:HYPE/USDC").wire_coin, "@107");
  EXPECT_TRUE(markets.contains("hyperliquid:builder:xyz:XYZ100"));
  // Contexts without "coin" pair by position, delisted ones with their "0.0".
  EXPECT_EQ(catalog->day_volumes.at("hyperliquid:perp:BTC"), "1002008096.5935206413");
  EXPECT_EQ(catalog->day_volumes.at("hyperliquid:perp:MATIC"), "0.0");
  EXPECT_EQ(catalog->day_volumes.at("hyperliquid:builder:xyz:XYZ100"), "987654.5");
  EXPECT_TRUE(catalog->day_volumes.contains("hyperliquid:spot:107:HYPE/USDC"));

  // The order is fixed by need: the dex list must arrive before the xyz request can be made. The
  // main dex is asked for without a "dex" member.
  const auto bodies = server.bodies();
  ASSERT_EQ(bodies.size(), 4u);
  EXPECT_EQ(bodies[0], R"({"type":"metaAndAssetCtxs"})");
  EXPECT_EQ(bodies[1], R"({"type":"spotMetaAndAssetCtxs"})");
  EXPECT_EQ(bodies[2], R"({"type":"perpDexs"})");
  EXPECT_EQ(bodies[3], R"({"type":"metaAndAssetCtxs","dex":"xyz"})");
  // Searches rank by the recorded volumes.
  EXPECT_EQ(catalog->search("btc", 1).at(0).instrument_id, "hyperliquid:perp:BTC");
}

TEST(HyperliquidCatalogLoad, DexListRules) {
  {
    // A null entry is passed over, which leaves the three fixed requests and no builder request.
    InfoTestServer server;
    server.set_perp_dexes("[null]");
    ASSERT_TRUE(load(server));
    EXPECT_EQ(server.requests(), 3u);
  }
  {
    // Only the first 32 entries count; a bad 33rd goes unnoticed. Unknown
    // dexes answer an error, so each is given an empty one here.
    InfoTestServer server;
    // Entries run from "d0" to "d39", except that the 33rd is the bare number 7, which would fail
    // the load if it were looked at.
    std::string list = "[";
    for (int i = 0; i < 40; ++i) {
      const std::string name = "d" + std::to_string(i);
      list += std::string(i ? "," : "") + (i == 32 ? std::string("7") : "\"" + name + "\"");
      server.set_reply("metaAndAssetCtxs", reply(R"([{"universe":[]},[]])"), name);
    }
    server.set_perp_dexes(list + "]");
    auto catalog = load(server);
    ASSERT_TRUE(catalog.has_value()) << catalog.error().text();
    const auto bodies = server.bodies();
    // Three fixed requests plus 32 dexes, "d0" to "d31". An empty universe is accepted for a
    // builder dex, though it is an error for the main one.
    ASSERT_EQ(bodies.size(), 35u);
    EXPECT_EQ(bodies.back(), R"({"type":"metaAndAssetCtxs","dex":"d31"})");
  }
  {
    InfoTestServer server;
    // The blank name gets no request. The other is sent with its blanks, because the server's
    // reply is keyed by the exact name, and is trimmed only for the instrument id.
    server.set_perp_dexes(R"(["   ", " xyz "])");
    server.set_reply("metaAndAssetCtxs", reply(R"([{"universe":[{"name":"ABC"}]},[]])"), " xyz ");
    auto catalog = load(server);
    ASSERT_TRUE(catalog.has_value()) << catalog.error().text();
    EXPECT_EQ(server.bodies().back(), R"({"type":"metaAndAssetCtxs","dex":" xyz "})");
    EXPECT_TRUE(catalog->instruments.contains("hyperliquid:builder:xyz:ABC"));
  }
  // One bad entry ends the load even after a good one, as with 5 following "xyz".
  const struct {
    std::string dexes;
    std::string_view expected;
  } failures[] = {
      {R"({"a":1})", text::PERP_DEXES_MALFORMED},
      {R"(["xyz",5])", text::PERP_DEX_ENTRY_MALFORMED},
      {R"([{"name":null}])", text::PERP_DEX_ENTRY_MALFORMED},
  };
  for (const auto& c : failures) {
    InfoTestServer server;
    server.set_perp_dexes(c.dexes);
    auto catalog = load(server);
    ASSERT_FALSE(catalog.has_value());
    EXPECT_EQ(catalog.error().text(), c.expected) << c.dexes;
  }
}

// Each case replaces the reply to one request type and leaves the others as recorded. A reply must
// be a pair of metadata and contexts, and a non-empty context list must match the universe in
// length: two names with one context are inconsistent. Spot metadata without "universe" fails
// here, although the builder alone accepts it.
TEST(HyperliquidCatalogLoad, ResponseShapeFailuresEndTheLoad) {
  const struct {
    std::string type;
    std::string body;
    std::string expected;
  } cases[] = {
      {"metaAndAssetCtxs", "[]", std::string(text::METADATA_AND_CONTEXTS_MALFORMED)},
      {"metaAndAssetCtxs", R"([{"universe":[{"name":"A"}]}])",
       std::string(text::METADATA_AND_CONTEXTS_MALFORMED)},
      {"metaAndAssetCtxs", R"([{"universe":{}},[]])", std::string(text::PERP_META_MALFORMED)},
      {"spotMetaAndAssetCtxs", R"([{"universe":[]},{}])", std::string(text::ASSET_CONTEXTS_MALFORMED)},
      {"spotMetaAndAssetCtxs", R"([{"tokens":[]},[]])", std::string(text::METADATA_UNIVERSE_MALFORMED)},
      {"metaAndAssetCtxs", R"([{"universe":[{"name":"A"},{"name":"B"}]},[{"dayNtlVlm":"1"}]])",
       std::string(text::METADATA_AND_CONTEXTS_INCONSISTENT)},
      {"perpDexs", "[1", std::string(text::INFO_RESPONSE_MALFORMED)},
  };
  for (const auto& c : cases) {
    InfoTestServer server;
    server.set_reply(c.type, reply(c.body));
    auto catalog = load(server);
    ASSERT_FALSE(catalog.has_value()) << c.body;
    EXPECT_EQ(catalog.error().text(), c.expected) << c.body;
  }
}

TEST(HyperliquidCatalogLoad, AssetContextPairingAndVolumeForm) {
  HyperliquidCatalog catalog;
  // The metadata below names A and B only, so C can be reached just through a context's own
  // "coin".
  for (const char* coin : {"A", "B", "C"})
    catalog.instruments.emplace(std::string("hyperliquid:perp:") + coin,
                                HyperliquidInstrument{std::string("hyperliquid:perp:") + coin, coin, "d", "v",
                                                      PerpetualMarket{}, 0, 8, 8});
  // Mixed contexts pair by position; one with its own coin keeps it.
  ASSERT_TRUE(
      apply_asset_contexts(catalog, parsed(R"([{"universe":[{"name":"A"},{"name":"B"}]},)"
                                           R"([{"dayNtlVlm":"1.5"},{"coin":"C","dayNtlVlm":"2"}]])")));
  // Position 0 gives A its 1.5. Position 1 stands for B, but its context says C, so the 2 goes to
  // C and B gets nothing.
  EXPECT_EQ(catalog.day_volumes.at("hyperliquid:perp:A"), "1.5");
  EXPECT_EQ(catalog.day_volumes.at("hyperliquid:perp:C"), "2");
  EXPECT_FALSE(catalog.day_volumes.contains("hyperliquid:perp:B"));
  // An empty context list fits any universe; a later volume replaces.
  ASSERT_TRUE(apply_asset_contexts(catalog, parsed(R"([{"universe":[{"name":"A"}]},[]])")));
  // With null as the last argument, the context's "coin" is what finds A, and "0.0" takes the
  // place of the earlier "1.5".
  apply_asset_context(catalog, parsed(R"({"coin":"A","dayNtlVlm":"0.0"})"), nullptr);
  EXPECT_EQ(catalog.day_volumes.at("hyperliquid:perp:A"), "0.0");

  // A volume is digits, with at most one dot that has digits on both sides. Signs, exponents and
  // blanks are refused.
  const struct {
    std::string_view text;
    bool recorded;
  } volumes[] = {{"123", true},    {"123.45", true}, {"0.0", true},  {"123.", false}, {".5", false},
                 {"1.2.3", false}, {"-1", false},    {"1e5", false}, {" 1", false},   {"", false}};
  for (const auto& v : volumes)
    EXPECT_EQ(is_volume_text(v.text), v.recorded) << v.text;

  // Leading zeros of the integer part and trailing zeros of the fraction are dropped, so
  // "00120.500" splits into "120" and "5". Zero becomes two empty parts however it is written,
  // which makes "0" and "0.000" equal.
  const struct {
    std::string_view text, integer, fraction;
  } splits[] = {{"00120.500", "120", "5"}, {"0", "", ""}, {"0.000", "", ""}, {"12", "12", ""}};
  for (const auto& s : splits)
    EXPECT_EQ(split_volume_digits(s.text), std::pair(s.integer, s.fraction)) << s.text;
}

}  // namespace
}  // namespace torvelane::hyperliquid_market
