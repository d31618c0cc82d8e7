/*
 * Checks the layer that turns Hyperliquid JSON into plain records, before any price is converted
 * or any market judged. A WireReader reads quotes, books, candles and trades directly from text,
 * and the records it returns can point into that text, so the tests keep the document alive until
 * they have compared the result. Metadata goes another way: the text is first parsed into a JSON
 * tree, which free functions then read with defaults for absent members. Two further functions
 * look over such a tree for elements that do not belong to a given market.
 */
#include "hyperliquid_market/wire_records.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "foundation/json/parse.hpp"

namespace torvelane::hyperliquid_market {
namespace {

namespace json = foundation::json;

// A parse failure is recorded but does not end the test, since the fatal assertions of GoogleTest
// need a function returning void. The caller then goes on with a default value.
json::Value tree(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(value).value() : json::Value();
}

// A "bbo" payload whose bid is `level` and whose ask is absent.
std::string bbo_with_bid(std::string_view level) {
  return R"({"coin":"BTC","time":1,"bbo":[)" + std::string(level) + ",null]}";
}

// An "l2Book" payload with `bids` as its bid side and no asks.
std::string book_with_bids(std::string_view bids) {
  return R"({"coin":"BTC","time":1,"levels":[)" + std::string(bids) + ",[]]}";
}

// A level may come as an object or as an array in the order px, sz, n. Both must give the same
// record, and each way of breaking one must give its own error.
TEST(HyperliquidWireRecords, ReadsLevelsInBothFormsAndRefusesBadOnes) {
  WireReader reader;
  std::string document;  // what is read points into it
  const WireLevel expected{"1.5", "2", 3};
  for (const std::string_view text :
       {R"({"px":"1.5","sz":"2","n":3})", R"(["1.5","2",3])", R"({"n":3,"sz":"2","px":"1.5"})",
        R"({"px":"1.5","extra":[{"a":[1,{"b":null}]}],"sz":"2","n":3})",
        R"({"px":"1.5","sz":"2","n":3,"extra":1,"extra":2})", R"({"px":"1\u002e5","sz":"2","n":3})"}) {
    SCOPED_TRACE(text);
    // Replaces the text that the previous round's record pointed into, so each envelope is used up
    // within its own round.
    document = bbo_with_bid(text);
    const auto envelope = reader.bbo_envelope(std::string_view(document));
    ASSERT_TRUE(envelope.has_value()) << message(envelope.error());
    EXPECT_EQ(envelope->bbo.first, expected);
  }
  struct Case {
    std::string_view text;
    WireReadError error;
  };
  // The count must be a plain integer that fits 32 bits: 4294967296 is 2^32, one too many, and 3.0
  // and 3e0 are refused although their value is whole. A repeated member is an error only if the
  // reader knows it.
  constexpr Case kCases[] = {
      {R"({"px":"1.5","sz":"2"})", WireReadError::MissingField},
      {R"(["1.5","2"])", WireReadError::MissingField},
      {R"(["1.5","2",3,4])", WireReadError::TooManyElements},
      {R"({"px":"1.5","px":"1.6","sz":"2","n":3})", WireReadError::RepeatedField},
      {R"({"px":"1.5","sz":"2","n":4294967296})", WireReadError::InvalidField},
      {R"({"px":"1.5","sz":"2","n":-1})", WireReadError::InvalidField},
      {R"({"px":"1.5","sz":"2","n":3.0})", WireReadError::InvalidField},
      {R"({"px":"1.5","sz":"2","n":3e0})", WireReadError::InvalidField},
      {R"({"px":1.5,"sz":"2","n":3})", WireReadError::InvalidField},
      {R"({"px":null,"sz":"2","n":3})", WireReadError::InvalidField},
      {R"("1.5")", WireReadError::NotARecord},
      {R"({"px":"1.5","sz":"2","n":3} x)", WireReadError::MalformedJson},
      {R"({"px":"1.5",})", WireReadError::MalformedJson},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    document = bbo_with_bid(c.text);
    const auto envelope = reader.bbo_envelope(std::string_view(document));
    // Fatal on purpose: without an error there is nothing for the next line to read.
    ASSERT_FALSE(envelope.has_value());
    EXPECT_EQ(envelope.error(), c.error);
  }
  // A book side is read whole: one bad level, or a side that is not a list,
  // leaves the book's levels unreadable.
  document = book_with_bids(R"([{"px":"1","sz":"2","n":1},["3","4",5]])");
  const auto book = reader.book(std::string_view(document));
  ASSERT_TRUE(book.has_value() && book->levels_readable);
  EXPECT_EQ(book->bids.size(), 2u);
  for (const std::string_view bids :
       {R"([{"px":"1","sz":"2","n":1},["3","4"]])", R"({"px":"1","sz":"2","n":1})"}) {
    SCOPED_TRACE(bids);
    document = book_with_bids(bids);
    const auto unreadable = reader.book(std::string_view(document));
    // The read as a whole still succeeds here. A caller learns of the bad side from the flag
    // alone, so it has to check the flag before using the levels.
    ASSERT_TRUE(unreadable.has_value());
    EXPECT_FALSE(unreadable->levels_readable);
  }
}

TEST(HyperliquidWireRecords, ReadsTheBboPairAsTwoOptionalLevels) {
  WireReader reader;
  std::string document;  // what is read points into it
  // Each call overwrites the shared document, so a result must not be used once the next call has
  // been made.
  const auto bbo = [&](std::string_view pair) {
    document = R"({"coin":"BTC","time":1,"bbo":)" + std::string(pair) + "}";
    return reader.bbo_envelope(std::string_view(document));
  };
  const auto envelope = bbo(R"([null,{"px":"2","sz":"1","n":7}])");
  ASSERT_TRUE(envelope.has_value());
  EXPECT_FALSE(envelope->bbo.first);
  EXPECT_EQ(envelope->bbo.second, (WireLevel{"2", "1", 7}));
  // The pair needs exactly two elements, each null or a complete level. An incomplete level fails
  // the whole envelope, unlike in a book, where it merely clears a flag.
  for (const std::string_view text : {"[]", "[null]", "[null,null,null]", R"({"bbo":[null,null]})",
                                      R"([null,{"px":"2","sz":"1"}])", R"([1,null])"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(bbo(text).has_value());
  }
  EXPECT_EQ(bbo("[null,null]")->bbo, WireBboPair{});
}

// Decimals are kept as raw JSON text, quotes included, so a later step can still tell the text
// "12.5" from the number 12.5. Blanks around a number are not part of it, and null reads as
// absent.
TEST(HyperliquidWireRecords, CandlesKeepTheExactTextOfEachDecimal) {
  WireReader reader;
  const auto candle = reader.candle(
      R"({"t":1,"T":2,"o":"12.5","h": 12.5 ,"l":null,"c":"1\u0032","s":"BTC","v":-1.5e3,"n":9})");
  ASSERT_TRUE(candle.has_value()) << message(candle.error());
  EXPECT_EQ(candle->open_time_ms, 1);
  EXPECT_EQ(candle->close_time_ms, 2);
  EXPECT_EQ(candle->open, "\"12.5\"");
  EXPECT_EQ(candle->high, "12.5");
  EXPECT_EQ(candle->low, std::nullopt);
  // Escapes stay as written, so the decimal entry points refuse them.
  EXPECT_EQ(candle->close, R"("1\u0032")");
  EXPECT_EQ(candle->volume, "-1.5e3");

  // No member of a candle is required: an empty object reads as a default candle, and a short
  // array leaves the remaining members absent. A level with a missing member is refused instead.
  EXPECT_EQ(*reader.candle("{}"), WireCandle{});
  WireCandle times_only;
  times_only.open_time_ms = 1;
  times_only.close_time_ms = 2;
  EXPECT_EQ(*reader.candle("[1,2]"), times_only);
  const auto array_form = reader.candle(R"([1, 2, "3", 4 ])");
  ASSERT_TRUE(array_form.has_value());
  EXPECT_EQ(array_form->open, "\"3\"");
  EXPECT_EQ(array_form->high, "4");

  struct Case {
    std::string_view text;
    WireReadError error;
  };
  // Times must be integers within signed 64 bits; 9223372036854775808 is 2^63, one beyond. A
  // decimal may be text, a number or null, but not a boolean, object or array. A repeated member
  // is refused even when both values are equal.
  constexpr Case kCases[] = {
      {R"(["x"])", WireReadError::InvalidField},
      {R"({"t":1.0})", WireReadError::InvalidField},
      {R"({"t":9223372036854775808})", WireReadError::InvalidField},
      {R"({"o":true})", WireReadError::DecimalNotText},
      {R"({"o":{"v":1}})", WireReadError::DecimalNotText},
      {R"({"o":[1]})", WireReadError::DecimalNotText},
      {R"({"t":1,"t":1})", WireReadError::RepeatedField},
      {R"({"o":"1","o":"1"})", WireReadError::RepeatedField},
      {R"([1,2,"3","4","5","6","7","8"])", WireReadError::TooManyElements},
      {R"(12.5)", WireReadError::NotARecord},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto read = reader.candle(c.text);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), c.error);
  }
  EXPECT_EQ(message(WireReadError::DecimalNotText), "hyperliquid decimal value is malformed");
}

// One unreadable candle costs the whole page, so a caller never gets a page with a silent gap. An
// object in place of the array becomes a page of one, and an empty array is a valid empty page.
TEST(HyperliquidWireRecords, CandleArraysFailWholeAndFallBackToOneCandle) {
  WireReader reader;
  const auto page = reader.candles_or_candle(R"([{"t":1,"T":2,"v":"3"}, {"t":2,"T":3,"v":"3.5"}])");
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->size(), 2u);
  EXPECT_EQ((*page)[1].volume, "\"3.5\"");
  EXPECT_FALSE(reader.candles_or_candle(R"([{"t":1}, {"o":false}])").has_value());
  EXPECT_EQ(reader.candles_or_candle(R"({"t":5,"T":6})")->front().open_time_ms, 5);
  EXPECT_TRUE(reader.candles_or_candle("[]")->empty());
  EXPECT_FALSE(reader.candles_or_candle("7").has_value());
}

TEST(HyperliquidWireRecords, ReadsTradesWithOptionalIdentity) {
  WireReader reader;
  const auto trades = reader.trades(
      R"([{"coin":"BTC","side":"B","px":"1","sz":"2","time":3,"tid":18446744073709551615,"hash":"0xab",)"
      R"("users":["a","b"]},{"coin":"BTC","side":"A","px":"1","sz":"2","time":3,"tid":null,"hash":null},)"
      R"(["ETH","X","1","2",-4]])");
  ASSERT_TRUE(trades.has_value()) << message(trades.error());
  ASSERT_EQ(trades->size(), 3u);
  // The largest unsigned 64-bit value, 2^64 - 1, must come through exactly.
  EXPECT_EQ((*trades)[0].tid, 18446744073709551615u);
  EXPECT_EQ((*trades)[0].hash, "0xab");
  EXPECT_EQ((*trades)[1].tid, std::nullopt);
  EXPECT_EQ((*trades)[1].hash, std::nullopt);
  // The array form runs coin, side, px, sz, time, and the two identities may be left off. The
  // reader checks types, not meaning, so side "X" and time -4 pass through unchanged.
  EXPECT_EQ((*trades)[2], (WireTrade{"ETH", "X", "1", "2", -4, std::nullopt, std::nullopt}));
  // In turn: no time, a numeric price, a negative tid, a repeated time, a numeric hash, and an
  // object where the list should be.
  for (const std::string_view text :
       {R"([{"coin":"BTC","side":"B","px":"1","sz":"2"}])",
        R"([{"coin":"BTC","side":"B","px":1,"sz":"2","time":3}])",
        R"([{"coin":"BTC","side":"B","px":"1","sz":"2","time":3,"tid":-1}])",
        R"([{"coin":"BTC","side":"B","px":"1","sz":"2","time":3,"time":3}])",
        R"([{"coin":"BTC","side":"B","px":"1","sz":"2","time":3,"hash":7}])", R"({"coin":"BTC"})"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(reader.trades(text).has_value());
  }
}

TEST(HyperliquidWireRecords, ReadsMetadataRecordsWithDefaults) {
  const auto meta = read_perp_meta(tree(R"({"universe":[{"name":"BTC","szDecimals":5,"maxLeverage":40},{},)"
                                        R"(["ETH",4]],"marginTables":[]})"));
  ASSERT_TRUE(meta.has_value());
  // An empty asset object is accepted and gets an empty name and 0 decimals. Members the record
  // does not have, such as maxLeverage, are skipped.
  EXPECT_EQ(meta->universe, (std::vector<PerpAsset>{{"BTC", 5}, {"", 0}, {"ETH", 4}}));
  EXPECT_TRUE(read_perp_meta(tree("{}"))->universe.empty());
  // The outer array is the array form of the metadata itself, with the universe as its first
  // element. Names keep their blanks.
  EXPECT_EQ(read_perp_meta(tree(R"([[{"name":" SOL "}]])"))->universe.front().name, " SOL ");
  EXPECT_FALSE(read_perp_meta(tree(R"("universe")")).has_value());
  EXPECT_FALSE(read_perp_meta(tree(R"({"universe":{}})")).has_value());
  EXPECT_FALSE(read_perp_meta(tree(R"({"universe":[{"szDecimals":-1}]})")).has_value());
  // An array cannot carry unknown extras the way an object can: a third element is refused.
  EXPECT_FALSE(read_perp_meta(tree(R"({"universe":[["A",1,2]]})")).has_value());

  const auto spot = read_spot_meta(tree(
      R"({"universe":[{"tokens":[150,0],"name":"@107","index":107},{"name":"X","index":null},["Y",[1]]],)"
      R"("tokens":[{"name":"HYPE","szDecimals":2,"index":150,"fullName":null},{}]})"));
  ASSERT_TRUE(spot.has_value());
  EXPECT_EQ(spot->universe[0], (SpotPair{"@107", {150, 0}, 107}));
  // A pair's index stays absent whether it is null or left out, and missing tokens give an empty
  // list. A token's index, by contrast, defaults to 0.
  EXPECT_EQ(spot->universe[1], (SpotPair{"X", {}, std::nullopt}));
  EXPECT_EQ(spot->universe[2], (SpotPair{"Y", {1}, std::nullopt}));
  EXPECT_EQ(spot->tokens, (std::vector<SpotToken>{{"HYPE", 2, 150}, {"", 0, 0}}));
  EXPECT_EQ(*read_spot_meta(tree("{}")), SpotMeta{});
  EXPECT_FALSE(read_spot_pairs(tree(R"([{"tokens":[-1]}])")).has_value());
  EXPECT_FALSE(read_spot_pairs(tree(R"([{"index":1.5}])")).has_value());
  EXPECT_FALSE(read_spot_tokens(tree(R"([{"index":"1"}])")).has_value());
  EXPECT_FALSE(read_perp_assets(tree(R"([{"name":1}])")).has_value());
}

// The trade check looks at "coin". The candle check looks at "s" and turns to "coin" only when "s"
// is missing, so an "s" that is not text counts as foreign even beside a matching coin. Names
// compare with case, and an empty list mixes nothing.
TEST(HyperliquidWireRecords, PayloadChecksFindAnyForeignOrUnnamedElement) {
  struct Case {
    std::string_view payload;
    bool trades_mix;
    bool candles_mix;
  };
  constexpr Case kCases[] = {
      {"[]", false, false},
      {R"([{"coin":"BTC"},{"coin":"BTC"}])", false, false},
      {R"([{"coin":"BTC"},{"coin":"ETH"}])", true, true},
      {R"([{"coin":1}])", true, true},
      {R"(["BTC"])", true, true},
      {R"([{"coin":"btc"}])", true, true},
      {R"([{"s":"BTC","coin":"ETH"}])", true, false},
      {R"([{"s":"ETH","coin":"BTC"}])", false, true},
      {R"([{"s":1,"coin":"BTC"}])", false, true},
      {R"([{}])", true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.payload);
    const json::Value payload = tree(c.payload);
    // The dereference relies on every payload in the table being a JSON array.
    EXPECT_EQ(trades_payload_mixes_markets(*payload.if_array(), "BTC"), c.trades_mix);
    EXPECT_EQ(candle_payload_mixes_markets(*payload.if_array(), "BTC"), c.candles_mix);
  }
}

// Reads a large page and then a small one with the same reader, so leftovers of the first would
// show in the second.
TEST(HyperliquidWireRecords, AReaderReusesItsMemoryAcrossDocuments) {
  WireReader reader;
  std::string big = "[";
  for (int i = 0; i < 3000; ++i)
    big += std::string(i ? "," : "") + R"({"t":1,"T":2,"o":"1.25","h":"1.5","l":"1","c":"1.25","v":"10"})";
  big += "]";
  ASSERT_EQ(reader.candles_or_candle(big)->size(), 3000u);
  // A later small read still sees its own text, not what the last one left.
  const auto small = reader.candles_or_candle(R"([{"t":7,"T":8,"o":"2"}])");
  ASSERT_EQ(small->size(), 1u);
  EXPECT_EQ(small->front().open, "\"2\"");
  // The large page gave every candle a high; its absence here shows that nothing was carried over.
  EXPECT_EQ(small->front().high, std::nullopt);
}

}  // namespace
}  // namespace torvelane::hyperliquid_market
