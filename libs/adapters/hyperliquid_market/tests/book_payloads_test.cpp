/*
 * Checks that order book and best bid/offer payloads become normalised updates, and which error
 * wins when a payload has more than one fault. Small string builders assemble JSON from the inside
 * out: a level, a side, a pair of sides, a whole book. The result goes to the parser together with
 * a shared context that supplies the identity, sequence and receive time. The two parsers differ
 * in when they check identity, so each has its own refusal table. The last test reads a payload
 * out of a stream frame and expects the same result after another frame has been parsed.
 */
#include "hyperliquid_market/book_payloads.hpp"

#include <gtest/gtest.h>

#include <string>

#include "hyperliquid_market/stream_frame.hpp"

namespace torvelane::hyperliquid_market {
namespace {

// Revision 3, sequence 7 and the receive time reappear in the metadata that the tests read back.
// The receive time is 61 ms after the default book time, so a parser that mixed up the two clocks
// would fail the comparison.
constexpr BookPayloadContext kContext{"BTC", "hyperliquid:perp:BTC",   "hyperliquid-public", 3,
                                      7,     1'791'480'444'500'000'000};

// Price and size go in as quoted JSON strings and the count as a bare number. Nothing is validated
// here, so tests can pass text such as "1e" or "-1".
std::string level(std::string_view px, std::string_view sz = "1.5", int n = 2) {
  return R"({"px":")" + std::string(px) + R"(","sz":")" + std::string(sz) + R"(","n":)" + std::to_string(n) +
         "}";
}

// `count` levels a side around 100, one unit apart.
std::string side(int count, bool bids) {
  // Best price comes first on both sides: bids run 99, 98, 97 and asks 101, 102, 103. The sides
  // never meet, so a book built from them is refused only for the fault a test adds.
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    if (i)
      out += ',';
    out += level(std::to_string(bids ? 99 - i : 101 + i));
  }
  return out + "]";
}

// Time and levels are pasted in without quotes, so a caller can supply a negative number, null or
// an array with the wrong number of sides.
std::string book(std::string_view levels, std::string_view time = "1791480444439",
                 std::string_view coin = "BTC") {
  return R"({"coin":")" + std::string(coin) + R"(","time":)" + std::string(time) + R"(,"levels":)" +
         std::string(levels) + "}";
}

std::string sides(const std::string& bids, const std::string& asks) {
  return "[" + bids + "," + asks + "]";
}

TEST(BookPayloads, BuildsAValidatedDepthUpdateStampedWithTheCallersIdentity) {
  const auto update = parse_hyperliquid_l2_book(book(sides(side(20, true), side(20, false))), kContext);
  ASSERT_TRUE(update.has_value()) << update.error().text();
  ASSERT_EQ(update->bids.size(), 20u);
  ASSERT_EQ(update->asks.size(), 20u);
  // The expected values are the decimals times 10^8: price 99 becomes 9,900,000,000 and size 1.5
  // becomes 150,000,000. The level count comes first in the struct.
  EXPECT_EQ(update->bids.front(), (market_engine::DepthLevel{2, 9'900'000'000, 150'000'000}));
  EXPECT_EQ(update->asks.back().price, 12'000'000'000);
  const auto& m = update->metadata;
  EXPECT_EQ(m.provider_id, "hyperliquid");
  EXPECT_EQ(m.instrument_id, kContext.instrument_id);
  EXPECT_EQ(m.entitlement_id, kContext.entitlement_id);
  EXPECT_EQ(m.revision, 3u);
  EXPECT_EQ(m.source_sequence, 7u);
  EXPECT_EQ(m.exchange_unix_nanos, 1'791'480'444'439'000'000);
  // The payload has a single time, 1791480444439 ms, and a book uses it for both the exchange and
  // the provider stamp. The best bid/offer parser leaves the provider stamp unset.
  EXPECT_EQ(m.provider_unix_nanos, m.exchange_unix_nanos);
  EXPECT_EQ(m.received_unix_nanos, kContext.received_unix_nanos);

  const auto empty = parse_hyperliquid_l2_book(book("[[],[]]"), kContext);
  ASSERT_TRUE(empty.has_value()) << empty.error().text();
  EXPECT_TRUE(empty->bids.empty() && empty->asks.empty());
  // This is the last millisecond that still fits in signed 64-bit nanoseconds, whose maximum is
  // 9,223,372,036,854,775,807. One millisecond more appears in the refusal table as an overflow.
  const auto latest = parse_hyperliquid_l2_book(book("[[],[]]", "9223372036854"), kContext);
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ(latest->metadata.exchange_unix_nanos, 9'223'372'036'854'000'000);
}

TEST(BookPayloads, RefusesBooksInTheDocumentedOrder) {
  struct Case {
    std::string name;
    std::string payload;
    BookPayloadContext context;
    std::string_view expected;
  };
  BookPayloadContext zero_sequence = kContext;
  zero_sequence.source_sequence = 0;
  BookPayloadContext zero_revision = kContext;
  zero_revision.revision = 0;
  BookPayloadContext no_time = kContext;
  no_time.received_unix_nanos = 0;
  const std::string ok_sides = sides(side(1, true), side(1, false));
  // Several rows carry two faults to pin the order of checks. Unreadable text with sequence 0
  // reports the identity, so that check precedes parsing. A negative time with null levels reports
  // the time. Bids of 0 then 5 are also misordered, yet the invalid level is reported. A bad bid
  // is reported before the 21 asks are counted. The crossed book passes the payload checks and
  // gets the depth validator's own message.
  const Case cases[] = {
      {"sequence 0 before reading", "not json", zero_sequence, text::BOOK_IDENTITY_INVALID},
      {"revision 0", book(ok_sides), zero_revision, text::BOOK_IDENTITY_INVALID},
      {"no receive time", book(ok_sides), no_time, text::BOOK_IDENTITY_INVALID},
      {"not json", "{", kContext, text::BOOK_MALFORMED},
      {"time missing", R"({"coin":"BTC","levels":[[],[]]})", kContext, text::BOOK_MALFORMED},
      {"coin repeated", R"({"coin":"BTC","coin":"BTC","time":1,"levels":[[],[]]})", kContext,
       text::BOOK_MALFORMED},
      {"other coin", book(ok_sides, "1", "ETH"), kContext, text::BOOK_COIN_MISMATCH},
      {"negative time", book("null", "-1"), kContext, text::BOOK_TIMESTAMP_INVALID},
      {"levels null", book("null"), kContext, text::BOOK_LEVELS_MALFORMED},
      {"levels absent", R"({"coin":"BTC","time":1})", kContext, text::BOOK_LEVELS_MALFORMED},
      {"one side", book("[[]]"), kContext, text::BOOK_LEVELS_MALFORMED},
      {"three sides", book("[[],[],[]]"), kContext, text::BOOK_LEVELS_MALFORMED},
      {"level without n", book(R"([[{"px":"1","sz":"1"}],[]])"), kContext, text::BOOK_LEVELS_MALFORMED},
      {"nine decimals", book(sides("[" + level("1.123456789") + "]", "[]")), kContext,
       text::DECIMAL_PRECISION_EXCEEDS_SCALE},
      {"zero price before misorder", book(sides("[" + level("0") + "," + level("5") + "]", "[]")), kContext,
       text::BOOK_LEVEL_INVALID},
      {"zero size", book(sides("[" + level("5", "0") + "]", "[]")), kContext, text::BOOK_LEVEL_INVALID},
      {"rising bids", book(sides("[" + level("5") + "," + level("6") + "]", "[]")), kContext,
       text::BOOK_LEVELS_MISORDERED},
      {"equal bids", book(sides("[" + level("5") + "," + level("5") + "]", "[]")), kContext,
       text::BOOK_LEVELS_MISORDERED},
      {"falling asks", book(sides("[]", "[" + level("6") + "," + level("5") + "]")), kContext,
       text::BOOK_LEVELS_MISORDERED},
      {"21 bids", book(sides(side(21, true), side(1, false))), kContext, text::BOOK_EXCEEDS_DOCUMENTED_DEPTH},
      {"21 asks, bad bid first", book(sides("[" + level("-1") + "]", side(21, false))), kContext,
       text::BOOK_LEVEL_INVALID},
      {"time overflow", book("[[],[]]", "9223372036855"), kContext, text::BOOK_TIMESTAMP_OVERFLOWED},
      {"crossed", book(sides("[" + level("101") + "]", "[" + level("100") + "]")), kContext,
       "depth update is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto update = parse_hyperliquid_l2_book(c.payload, c.context);
    // An ASSERT leaves the whole test, so the rows after an accepted payload do not run. It also
    // keeps error() from being called on a result that holds a value.
    ASSERT_FALSE(update.has_value());
    EXPECT_EQ(update.error().text(), c.expected);
  }
}

TEST(BookPayloads, BestBidOfferLeavesIdentityAndOrderingToTheValidator) {
  const auto quote = parse_hyperliquid_bbo(
      R"({"coin":"BTC","time":1791480444656,"bbo":[{"px":"80459.0","sz":"18.36712","n":48},null]})",
      kContext);
  ASSERT_TRUE(quote.has_value()) << quote.error().text();
  // The scale is again 10^8: 80459.0 becomes 8,045,900,000,000 and 18.36712 becomes 1,836,712,000.
  EXPECT_EQ(quote->bid, (market_engine::DepthLevel{48, 8'045'900'000'000, 1'836'712'000}));
  EXPECT_FALSE(quote->ask);
  EXPECT_EQ(quote->metadata.exchange_unix_nanos, 1'791'480'444'656'000'000);
  EXPECT_FALSE(quote->metadata.provider_unix_nanos);
  EXPECT_EQ(quote->metadata.source_sequence, 7u);

  // A null element means that side has no quote, and both may be null at once. A missing array or
  // one with three elements is malformed instead.
  const auto neither = parse_hyperliquid_bbo(R"({"coin":"BTC","time":1,"bbo":[null,null]})", kContext);
  ASSERT_TRUE(neither.has_value());
  EXPECT_FALSE(neither->bid || neither->ask);

  BookPayloadContext zero_sequence = kContext;
  zero_sequence.source_sequence = 0;
  struct Case {
    std::string name;
    std::string payload;
    BookPayloadContext context;
    std::string_view expected;
  };
  const std::string bid = level("5"), ask = level("6");
  // Sequence 0 is refused here as well, but only after the payload has been read: the unreadable
  // row with sequence 0 reports malformed text, the reverse of the book parser. The plain-text
  // messages come from the validator, which also refuses a bid equal to the ask.
  const Case cases[] = {
      {"three elements", R"({"coin":"BTC","time":1,"bbo":[null,null,null]})", kContext, text::BBO_MALFORMED},
      {"bbo missing", R"({"coin":"BTC","time":1})", kContext, text::BBO_MALFORMED},
      {"other coin", R"({"coin":"ETH","time":1,"bbo":[null,null]})", kContext,
       text::BBO_IDENTITY_OR_TIMESTAMP_INVALID},
      {"negative time", R"({"coin":"BTC","time":-5,"bbo":[null,null]})", kContext,
       text::BBO_IDENTITY_OR_TIMESTAMP_INVALID},
      {"time overflow", R"({"coin":"BTC","time":9223372036855,"bbo":[null,null]})", kContext,
       text::BBO_TIMESTAMP_OVERFLOWED},
      {"bad decimal", R"({"coin":"BTC","time":1,"bbo":[)" + level("1e") + ",null]}", kContext,
       text::DECIMAL_VALUE_MALFORMED},
      {"zero bid price", R"({"coin":"BTC","time":1,"bbo":[)" + level("0") + ",null]}", kContext,
       "market-data price is invalid"},
      {"bid equals ask", R"({"coin":"BTC","time":1,"bbo":[)" + bid + "," + bid + "]}", kContext,
       "top-of-book quote is invalid"},
      {"sequence 0 after reading", R"({"coin":"BTC","time":1,"bbo":[)" + bid + "," + ask + "]}",
       zero_sequence, "source sequence must be non-zero"},
      {"sequence 0 unreadable", "x", zero_sequence, text::BBO_MALFORMED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refused = parse_hyperliquid_bbo(c.payload, c.context);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), c.expected);
  }
}

TEST(BookPayloads, PayloadOfTheLastFrameReadsAsAFreshText) {
  const std::string payload = book(sides(side(3, true), side(2, false)));
  const auto frame = parse_hyperliquid_frame(R"({"channel":"l2Book","data":)" + payload + "}");
  ASSERT_TRUE(frame.has_value());
  const auto from_frame = parse_hyperliquid_l2_book(frame->data, kContext);
  // Parsing an unrelated frame between the two reads means the second can't depend on its payload
  // belonging to the most recent frame. Both reads must give equal updates.
  ASSERT_TRUE(parse_hyperliquid_frame(R"({"channel":"pong"})").has_value());
  const auto fresh = parse_hyperliquid_l2_book(frame->data, kContext);
  ASSERT_TRUE(from_frame.has_value() && fresh.has_value());
  EXPECT_EQ(*from_frame, *fresh);
  // Another payload after that frame is read on its own.
  ASSERT_TRUE(parse_hyperliquid_frame(R"({"channel":"l2Book","data":)" + payload + "}").has_value());
  // The frame just parsed carries BTC, which the context accepts. A reader that answered from that
  // frame instead of the text it was given would miss the ETH mismatch.
  EXPECT_EQ(parse_hyperliquid_l2_book(book("[[],[]]", "1", "ETH"), kContext).error().text(),
            text::BOOK_COIN_MISMATCH);
}

}  // namespace
}  // namespace torvelane::hyperliquid_market
