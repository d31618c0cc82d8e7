/*
 * Checks which instruments pass validation, how a search text selects and ranks them, and how day
 * volumes are compared as decimal text. Small builders make perpetual, spot and builder
 * instruments with differing identity, coin and display texts, and catalog_of stores them under
 * their instrument_id, with volumes under the same ids. Search results are reduced to their
 * displays in the order found, so the ranking is tested along with the selection. The comparison
 * and the splitting of volume digits are also called directly, for pairs that a search would not
 * single out.
 */
#include "hyperliquid_market/instrument_catalog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace torvelane::hyperliquid_market {
namespace {

// For "BTC" this gives the identity "hyperliquid:perp:BTC", the coin "BTC" and the display
// "BTC-PERP", so a query can equal one text and merely occur in another.
HyperliquidInstrument perp(std::string coin) {
  return {"hyperliquid:perp:" + coin, coin, coin + "-PERP", "Hyperliquid", PerpetualMarket{}, 2, 8, 8};
}

// The coin is a text such as "@107" that does not contain the symbol, so a search by coin and one
// by display can be told apart.
HyperliquidInstrument spot(std::uint32_t index, std::string symbol, std::string coin) {
  return {"hyperliquid:spot:" + std::to_string(index) + ":" + symbol,
          std::move(coin),
          symbol,
          "Hyperliquid Spot",
          SpotMarket{1, 0, index},
          0,
          8,
          8};
}

// The dex stands in front of the coin in both texts: "xyz" and "ABC" give the coin "xyz:ABC" and
// the display "xyz:ABC-PERP".
HyperliquidInstrument builder(std::string dex, std::string coin) {
  return {"hyperliquid:builder:" + dex + ":" + coin,
          dex + ":" + coin,
          dex + ":" + coin + "-PERP",
          dex,
          BuilderMarket{dex},
          0,
          8,
          8};
}

// An instrument left out of `volumes` has no volume entry at all, a case the blank query has to
// order too.
HyperliquidCatalog catalog_of(const std::vector<HyperliquidInstrument>& instruments,
                              const std::vector<std::pair<std::string, std::string>>& volumes = {}) {
  HyperliquidCatalog catalog;
  for (const auto& instrument : instruments)
    catalog.instruments.emplace(instrument.instrument_id, instrument);
  for (const auto& [id, volume] : volumes)
    catalog.day_volumes.emplace(id, volume);
  return catalog;
}

std::vector<std::string> displays(const std::vector<HyperliquidInstrument>& found) {
  std::vector<std::string> out;
  for (const auto& instrument : found)
    out.push_back(instrument.display);
  return out;
}

TEST(HyperliquidCatalog, ValidationNamesTheFirstFailingField) {
  struct Case {
    std::string_view name;
    HyperliquidInstrument instrument;
    std::string_view error;  // empty: valid
  };
  // Starts from a valid perpetual and applies one change, so an error can only come from what the
  // change touched.
  const auto with = [](auto change) {
    HyperliquidInstrument instrument = perp("BTC");
    change(instrument);
    return instrument;
  };
  // Limits are tested at the last accepted value and one above it: 256 bytes of text, 64 bytes of
  // dex, precision 18. The bytes E3 80 80 are U+3000, so a blank text is recognised beyond ASCII
  // spaces.
  const Case kCases[] = {
      {"a plain perpetual", perp("BTC"), ""},
      {"display of 256 bytes", with([](auto& i) { i.display = std::string(256, 'x'); }), ""},
      {"display of 257 bytes", with([](auto& i) { i.display = std::string(257, 'x'); }),
       "hyperliquid display is invalid"},
      {"display of spaces", with([](auto& i) { i.display = "   "; }), "hyperliquid display is invalid"},
      {"venue of spaces", with([](auto& i) { i.venue = "   "; }), "hyperliquid venue is invalid"},
      {"venue of an ideographic space", with([](auto& i) { i.venue = "\xe3\x80\x80"; }),
       "hyperliquid venue is invalid"},
      {"empty identity before an empty coin", with([](auto& i) {
         // Two fields are broken at once to fix the order of the checks: the identity is reported,
         // not the coin.
         i.instrument_id.clear();
         i.wire_coin.clear();
       }),
       "hyperliquid instrument_id is invalid"},
      {"empty coin", with([](auto& i) { i.wire_coin.clear(); }), "hyperliquid wire_coin is invalid"},
      {"coin with spaces around it", with([](auto& i) { i.wire_coin = " BTC "; }), ""},
      {"precision 18", with([](auto& i) {
         i.price_precision = 18;
         i.quantity_precision = 18;
       }),
       ""},
      {"price precision 19", with([](auto& i) { i.price_precision = 19; }),
       "hyperliquid instrument precision is invalid"},
      {"quantity precision 19", with([](auto& i) { i.quantity_precision = 19; }),
       "hyperliquid instrument precision is invalid"},
      {"text before precision", with([](auto& i) {
         // The precision is broken too, but the text checks come first and name the venue.
         i.venue = "";
         i.price_precision = 19;
       }),
       "hyperliquid venue is invalid"},
      {"dex of 64 bytes", builder(std::string(64, 'd'), "ABC"), ""},
      {"dex of 65 bytes", builder(std::string(65, 'd'), "ABC"), "hyperliquid builder dex is invalid"},
      {"dex of white space", with([](auto& i) { i.market = BuilderMarket{" \t"}; }),
       "hyperliquid builder dex is invalid"},
      {"spot has no dex", spot(107, "HYPE/USDC", "@107"), ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto checked = c.instrument.validate();
    // The message after << is evaluated only when the expectation fails, so error() is not called
    // on a valid result.
    if (c.error.empty())
      EXPECT_TRUE(checked.has_value()) << checked.error().text();
    else
      EXPECT_EQ(checked ? std::string("valid") : checked.error().text(), c.error);
  }
  // Validation leaves the texts as stored.
  HyperliquidInstrument padded = perp("BTC");
  padded.wire_coin = " BTC ";
  ASSERT_TRUE(padded.validate().has_value());
  EXPECT_EQ(padded.wire_coin, " BTC ");
}

TEST(HyperliquidCatalog, SearchRanksExactThenDisplayThenCoinOrIdentity) {
  const auto catalog = catalog_of({perp("BTC"), perp("ETH"), spot(142, "UBTC/USDC", "@142"),
                                   spot(107, "HYPE/USDC", "@107"), builder("xyz", "ABC")});
  // The query is trimmed first. It equals the coin of BTC-PERP, which therefore goes ahead of
  // UBTC/USDC, where it is only part of the display.
  EXPECT_EQ(displays(catalog.search("  BTC ", 10)), (std::vector<std::string>{"BTC-PERP", "UBTC/USDC"}));
  EXPECT_EQ(displays(catalog.search("btc-perp", 10)), (std::vector<std::string>{"BTC-PERP"}));
  EXPECT_EQ(displays(catalog.search("@107", 10)), (std::vector<std::string>{"HYPE/USDC"}));
  // A complete identity is found in any ASCII letter case.
  EXPECT_EQ(displays(catalog.search("HYPERLIQUID:PERP:ETH", 10)), (std::vector<std::string>{"ETH-PERP"}));
  // "spot:" appears only in the identities: rank 2 for both spot markets.
  EXPECT_EQ(displays(catalog.search("spot:1", 10)), (std::vector<std::string>{"HYPE/USDC", "UBTC/USDC"}));
  // "builder" occurs only in the identity, so this match comes from there.
  EXPECT_EQ(displays(catalog.search("builder", 10)), (std::vector<std::string>{"xyz:ABC-PERP"}));
  EXPECT_TRUE(catalog.search("nothing", 10).empty());
  EXPECT_TRUE(catalog.search("nothing", 0).empty());
}

TEST(HyperliquidCatalog, SearchIgnoresTheProviderPrefixEveryIdentityCarries) {
  const auto catalog = catalog_of({perp("BTC"), perp("ETH"), perp("HYPE"), spot(107, "HYPE/USDC", "@107")});
  // "hype" is also how "hyperliquid" begins, so matching the provider name would bring in BTC and
  // ETH for each of these queries.
  for (const std::string_view query : {"hype", "hy", "liquid", "hyperliquid", "hyperliquid:"}) {
    SCOPED_TRACE(query);
    // This loop also passes when nothing is found; the expectations after it fix the exact
    // results.
    for (const auto& found : catalog.search(query, 10)) {
      EXPECT_NE(found.display, "BTC-PERP");
      EXPECT_NE(found.display, "ETH-PERP");
    }
  }
  EXPECT_EQ(displays(catalog.search("hype", 10)), (std::vector<std::string>{"HYPE-PERP", "HYPE/USDC"}));
  EXPECT_TRUE(catalog.search("liquid", 10).empty());
  // Only the provider name is left out of the match: "perp:b" still hits the rest of the identity,
  // "perp:BTC".
  EXPECT_EQ(displays(catalog.search("perp:b", 10)), (std::vector<std::string>{"BTC-PERP"}));
}

TEST(HyperliquidCatalog, BlankQueryReturnsEverythingByVolumeThenDisplay) {
  const auto catalog =
      catalog_of({perp("A"), perp("B"), perp("C"), perp("D"), perp("E"), spot(1, "F/USDC", "@1")},
                 {{"hyperliquid:perp:A", "9.99"},
                  {"hyperliquid:perp:B", "10"},
                  {"hyperliquid:perp:C", "1.50"},
                  {"hyperliquid:perp:D", "01.5"},
                  {"hyperliquid:spot:1:F/USDC", "0.000"}});
  // 10 beats 9.99 although its text sorts lower. "1.50" and "01.5" are equal, so the display puts
  // C before D. E has no volume and F has "0.000"; both count as zero, and again the display
  // decides.
  const std::vector<std::string> expected = {"B-PERP", "A-PERP", "C-PERP", "D-PERP", "E-PERP", "F/USDC"};
  EXPECT_EQ(displays(catalog.search("", 100)), expected);
  EXPECT_EQ(displays(catalog.search(" \t", 100)), expected);
  EXPECT_EQ(displays(catalog.search("", 2)), (std::vector<std::string>{"B-PERP", "A-PERP"}));
  // A limit of 0 still yields the first row, as a limit of 1 would.
  EXPECT_EQ(displays(catalog.search("", 0)), (std::vector<std::string>{"B-PERP"}));
}

TEST(HyperliquidCatalog, MatchOrderComparesVolumeTextsWithoutParsing) {
  const HyperliquidInstrument a = perp("A");
  const HyperliquidInstrument b = perp("B");
  struct Case {
    std::string_view larger;
    std::string_view smaller;
  };
  // More whole digits win once leading zeros are dropped, so "100" beats "099.9". The last pair
  // has more digits than a 64-bit integer can hold.
  constexpr Case kCases[] = {
      {"10", "9.99"},  {"0.5", "0.49"},  {"1.5", "0"},
      {"0.0001", "0"}, {"100", "099.9"}, {"12345678901234567890123", "9999999999999999999999.9"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.larger) + " over " + std::string(c.smaller));
    // The larger volume goes first even against a smaller display.
    EXPECT_TRUE(compare_catalog_matches({1, &b, c.larger}, {1, &a, c.smaller}));
    EXPECT_FALSE(compare_catalog_matches({1, &a, c.smaller}, {1, &b, c.larger}));
  }
  // Equal volumes leave it to the display; rank comes before everything.
  EXPECT_TRUE(compare_catalog_matches({1, &a, "1.50"}, {1, &b, "01.5"}));
  EXPECT_FALSE(compare_catalog_matches({1, &b, "1.5"}, {1, &a, "1.50"}));
  EXPECT_TRUE(compare_catalog_matches({0, &b, "0"}, {1, &a, "99"}));
  // An entry does not go before its equal, which is the strict order that std::sort requires.
  EXPECT_FALSE(compare_catalog_matches({1, &a, "0"}, {1, &a, "0.0"}));

  // Leading zeros of the whole part and trailing zeros of the fraction are cut, so equal amounts
  // give equal pairs: "1.50" and "01.5" both become "1" and "5".
  EXPECT_EQ(split_volume_digits("00120.500"), (std::pair<std::string_view, std::string_view>{"120", "5"}));
  EXPECT_EQ(split_volume_digits("0"), (std::pair<std::string_view, std::string_view>{"", ""}));
  EXPECT_EQ(split_volume_digits("0.000"), (std::pair<std::string_view, std::string_view>{"", ""}));
  EXPECT_EQ(split_volume_digits("12"), (std::pair<std::string_view, std::string_view>{"12", ""}));
  // Only the first point divides; the second one stays in the fraction, which loses its final
  // zero.
  EXPECT_EQ(split_volume_digits("1.2.30"), (std::pair<std::string_view, std::string_view>{"1", "2.3"}));
}

TEST(HyperliquidCatalog, ComparesLettersOutsideAsciiAsBytes) {
  HyperliquidInstrument accented = perp("X");
  // The identity still ends in "X", so a hit on this instrument must come from its display or
  // coin.
  accented.display = "\xc3\x89TH";  // É
  accented.wire_coin = "\xc3\x89TH";
  const auto catalog = catalog_of({accented, perp("ETH")});
  // No case folding outside ASCII: the small é finds nothing.
  EXPECT_TRUE(catalog.search("\xc3\xa9th", 10).empty());
  EXPECT_EQ(displays(catalog.search("\xc3\x89TH", 10)), (std::vector<std::string>{"\xc3\x89TH"}));
  // Displays order by byte: "E" (0x45) before "É" (0xC3).
  EXPECT_EQ(displays(catalog.search("th", 10)), (std::vector<std::string>{"ETH-PERP", "\xc3\x89TH"}));
}

}  // namespace
}  // namespace torvelane::hyperliquid_market
