/*
 * Compares two ways of reading bbo and l2Book frames: a compact reader that takes one exact
 * spelling of the JSON, and the general road for the rest. Each case states whether the compact
 * reader takes the frame, then checks that the same data gives the same outcome on the general
 * road. The outcome helpers call parse_hyperliquid_frame and at once hand frame->data to the
 * payload reader, because a compact payload is kept from the latest frame and belongs to that
 * frame's data text. Separate tests check that this kept payload is not used for other text.
 */
#include "detail/compact_frames.hpp"

#include <gtest/gtest.h>

#include <string>

#include "hyperliquid_market/book_payloads.hpp"
#include "hyperliquid_market/stream_frame.hpp"

namespace torvelane::hyperliquid_market {
namespace {

// Shared by the quote and book reads, so two outcomes can differ only through the payload. Its
// coin is BTC, which makes an ETH book fail with a coin mismatch.
constexpr BookPayloadContext kContext{"BTC", "hyperliquid:perp:BTC",   "hyperliquid-public", 3,
                                      7,     1'791'480'444'500'000'000};

// Prices and quantities are printed as the stored integers, so a difference in the last digit
// shows. A missing order count prints as "-", which keeps it apart from a count of 0.
std::string level_text(const market_engine::DepthLevel& level) {
  return std::to_string(level.price) + "x" + std::to_string(level.quantity) + "/" +
         (level.order_count ? std::to_string(*level.order_count) : std::string("-"));
}

// What a frame comes to: the frame's error, or its routing and the quote read
// from its data right after it, or the quote reader's error.
std::string outcome(const std::string& text) {
  const auto frame = parse_hyperliquid_frame(text);
  if (!frame)
    return "frame: " + frame.error().text();
  // The data text is part of the outcome, so both roads must hand on the same bytes as well as the
  // same routing.
  std::string out = "kind " + std::to_string(static_cast<int>(frame->kind)) + " coin " + frame->coin +
                    " data " + frame->data;
  if (frame->kind != HyperliquidStreamFrame::Kind::Bbo)
    return out;
  // No other frame may be parsed between the call above and this one, or the kept compact payload
  // would no longer be the one read here.
  const auto quote = parse_hyperliquid_bbo(frame->data, kContext);
  if (!quote)
    return out + " quote: " + quote.error().text();
  // An absent side prints as "none", so it cannot pass for a level with zero values.
  const auto side = [](const std::optional<market_engine::DepthLevel>& level) {
    return level ? level_text(*level) : std::string("none");
  };
  // A missing exchange time prints as -1.
  return out + " bid " + side(quote->bid) + " ask " + side(quote->ask) + " at " +
         std::to_string(quote->metadata.exchange_unix_nanos.value_or(-1));
}

TEST(CompactBboFrame, TakesOnlyTheServicesShapeAndReadsAsTheGeneralRoad) {
  // The flag says whether the compact reader must take the data. It says nothing about whether the
  // quote is valid.
  struct Case {
    const char* name;
    std::string data;
    bool compact;
  };
  // Bid and ask are in their normal order here, 80459.0 below 80460.0. The "crossed" case swaps
  // them.
  const std::string bid = R"({"px":"80459.0","sz":"18.36712","n":48})";
  const std::string ask = R"({"px":"80460.0","sz":"1.59648","n":9})";
  // The arguments are pasted in as raw JSON, so a coin brings its own quotes. That lets a case
  // supply an escape, a broken byte or a value of the wrong type.
  const auto bbo = [](const std::string& coin, const std::string& time, const std::string& pair) {
    return R"({"coin":)" + coin + R"(,"time":)" + time + R"(,"bbo":[)" + pair + "]}";
  };
  // Shape and meaning are judged apart. A bad decimal like "1e" has the right shape, so the
  // compact reader takes it and the quote reader judges it. The time 922337203685477580 fits in
  // int64 but overflows when multiplied by 1,000,000 into nanoseconds, so it is still compact.
  // 9223372036854775808 is one past the int64 maximum and 4294967296 is one past the 32-bit
  // maximum, so those are declined.
  const Case cases[] = {
      {"recorded", bbo(R"("BTC")", "1791480444656", bid + "," + ask), true},
      {"sides absent", bbo(R"("BTC")", "0", "null,null"), true},
      {"no orders", bbo(R"("BTC")", "1", R"({"px":"1","sz":"1","n":0},null)"), true},
      {"other coin", bbo(R"("ETH")", "1", bid + ",null"), true},
      {"empty coin", bbo(R"("")", "1", "null," + ask), true},
      {"crossed", bbo(R"("BTC")", "1", ask + "," + bid), true},
      {"bad decimal", bbo(R"("BTC")", "1", R"({"px":"1e","sz":"1","n":1},null)"), true},
      {"time overflows nanoseconds", bbo(R"("BTC")", "922337203685477580", "null,null"), true},
      {"escaped coin", bbo(R"("B\u0054C")", "1", bid + ",null"), false},
      {"coin not ASCII", bbo("\"BT\xc3\xa9\"", "1", "null,null"), false},
      {"coin broken UTF-8", bbo("\"BT\xc3\"", "1", "null,null"), false},
      {"control byte", bbo("\"BT\tC\"", "1", "null,null"), false},
      {"negative time", bbo(R"("BTC")", "-5", "null,null"), false},
      {"time fraction", bbo(R"("BTC")", "1.5", "null,null"), false},
      {"time exponent", bbo(R"("BTC")", "1e3", "null,null"), false},
      {"time leading zero", bbo(R"("BTC")", "01", "null,null"), false},
      {"time past int64", bbo(R"("BTC")", "9223372036854775808", "null,null"), false},
      {"count past 32 bits", bbo(R"("BTC")", "1", R"({"px":"1","sz":"1","n":4294967296},null)"), false},
      {"count as text", bbo(R"("BTC")", "1", R"({"px":"1","sz":"1","n":"1"},null)"), false},
      {"price as number", bbo(R"("BTC")", "1", R"({"px":1,"sz":"1","n":1},null)"), false},
      {"level keys reordered", bbo(R"("BTC")", "1", R"({"sz":"1","px":"1","n":1},null)"), false},
      {"level as array", bbo(R"("BTC")", "1", R"(["1","1",1],null)"), false},
      {"one side", bbo(R"("BTC")", "1", "null"), false},
      {"three sides", bbo(R"("BTC")", "1", "null,null,null"), false},
      {"repeated coin", R"({"coin":"BTC","coin":"BTC","time":1,"bbo":[null,null]})", false},
      {"extra member", R"({"coin":"BTC","time":1,"bbo":[null,null],"x":1})", false},
      {"space inside", R"({"coin":"BTC", "time":1,"bbo":[null,null]})", false},
      {"unterminated", R"({"coin":"BTC","time":1,"bbo":[null,null])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string frame = R"({"channel":"bbo","data":)" + c.data + "}";
    EXPECT_EQ(detail::read_compact_bbo_frame(frame).has_value(), c.compact);
    // A space after the brace keeps the data text and sends the frame the
    // general road.
    const std::string spaced = R"({ "channel":"bbo","data":)" + c.data + "}";
    // Were this spelling taken too, the comparison below would set the compact reader against
    // itself and prove nothing.
    ASSERT_FALSE(detail::read_compact_bbo_frame(spaced));
    // For a declined case both spellings take the general road, and the outcomes must still agree,
    // errors included.
    EXPECT_EQ(outcome(frame), outcome(spaced));
  }
  // The data is good in these four, but the frame around it is not: a trailing space, an extra
  // brace, another channel, and the data placed before the channel.
  for (const std::string frame : {R"({"channel":"bbo","data":{"coin":"BTC","time":1,"bbo":[null,null]}} )",
                                  R"({"channel":"bbo","data":{"coin":"BTC","time":1,"bbo":[null,null]}}})",
                                  R"({"channel":"l2Book","data":{"coin":"BTC","time":1,"bbo":[null,null]}})",
                                  R"({"data":{"coin":"BTC","time":1,"bbo":[null,null]},"channel":"bbo"})"}) {
    SCOPED_TRACE(frame);
    EXPECT_FALSE(detail::read_compact_bbo_frame(frame));
  }
}

TEST(CompactBboFrame, ItsPayloadIsReadOnlyForItsOwnDataText) {
  const std::string data = R"({"coin":"BTC","time":5,"bbo":[{"px":"2","sz":"1","n":1},null]})";
  // Leaves the payload of this frame behind for the reads that follow.
  ASSERT_TRUE(parse_hyperliquid_frame(R"({"channel":"bbo","data":)" + data + "}"));
  // Another payload after that frame is read on its own.
  const auto other =
      parse_hyperliquid_bbo(R"({"coin":"BTC","time":6,"bbo":[null,{"px":"3","sz":"1","n":1}]})", kContext);
  ASSERT_TRUE(other.has_value()) << other.error().text();
  EXPECT_FALSE(other->bid);
  // The 6 is milliseconds, which makes 6,000,000 nanoseconds. A value of 5,000,000 would mean that
  // the earlier frame's payload had been returned.
  EXPECT_EQ(other->metadata.exchange_unix_nanos, 6'000'000);
  // A general frame after it lets go of the compact payload; the text still
  // reads the same.
  const auto kept = parse_hyperliquid_bbo(data, kContext);
  // The quote is read once before and once after this frame, so the two results come from the kept
  // payload and from a fresh parse of the same text.
  ASSERT_TRUE(parse_hyperliquid_frame(R"({"channel":"pong"})"));
  const auto fresh = parse_hyperliquid_bbo(data, kContext);
  ASSERT_TRUE(kept.has_value() && fresh.has_value());
  EXPECT_EQ(*kept, *fresh);
  // Prices are stored as integers scaled by 100,000,000, so "2" becomes 200,000,000.
  EXPECT_EQ(kept->bid->price, 200'000'000);
}

// The same for a book: its routing and the book read from its data right
// after it, or the book reader's error.
std::string book_outcome(const std::string& text) {
  const auto frame = parse_hyperliquid_frame(text);
  if (!frame)
    return "frame: " + frame.error().text();
  std::string out = "kind " + std::to_string(static_cast<int>(frame->kind)) + " coin " + frame->coin +
                    " data " + frame->data;
  if (frame->kind != HyperliquidStreamFrame::Kind::L2Book)
    return out;
  // As with the quote, this must follow the frame directly to meet the kept book.
  const auto book = parse_hyperliquid_l2_book(frame->data, kContext);
  if (!book)
    return out + " book: " + book.error().text();
  // Bids come first, and each side opens with its own bar even when empty, so a level that ended
  // up on the wrong side changes the text.
  for (const auto* side : {&book->bids, &book->asks}) {
    out += " |";
    for (const market_engine::DepthLevel& level : *side)
      out += " " + level_text(level);
  }
  return out + " at " + std::to_string(book->metadata.exchange_unix_nanos.value_or(-1));
}

// `count` levels a side a dollar apart, bids from 100 down, asks from 101 up.
std::string book_side(std::size_t count, bool bids) {
  // Two bids give [{"px":"100.5","sz":"0.01","n":0},{"px":"99.5","sz":"0.02","n":1}]. Order counts
  // cycle through 0, 1 and 2, so a zero count is covered too.
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) {
    // The subtraction is unsigned and would wrap past 101 bids. The deepest side built here has
    // 21.
    const std::size_t price = bids ? 100 - i : 101 + i;
    out += (i == 0 ? "" : ",") + std::string(R"({"px":")") + std::to_string(price) + R"(.5","sz":"0.0)" +
           std::to_string(i + 1) + R"(","n":)" + std::to_string(i % 3) + "}";
  }
  return out + "]";
}

TEST(CompactBookFrame, TakesOnlyTheServicesShapeAndReadsAsTheGeneralRoad) {
  struct Case {
    const char* name;
    std::string data;
    bool compact;
  };
  // The last argument goes in after the levels and inside the data object, which is where "fast"
  // or an unknown member belongs.
  const auto book = [](const std::string& coin, const std::string& time, const std::string& levels,
                       const std::string& rest = "") {
    return R"({"coin":)" + coin + R"(,"time":)" + time + R"(,"levels":)" + levels + rest + "}";
  };
  const std::string two = "[" + book_side(2, true) + "," + book_side(2, false) + "]";
  // Twenty levels a side is the most the compact reader takes. The case with 21 bids must be
  // declined.
  const std::string full = "[" + book_side(20, true) + "," + book_side(20, false) + "]";
  const std::string one_level = R"({"px":"1","sz":"1","n":1})";
  // Misordered bids, crossed sides, a zero size and too many fraction digits keep the compact
  // shape, so the book reader decides on them. A "fast" member is allowed after the levels if it
  // is true or false. Other members, other spellings of numbers and other numbers of sides are
  // declined.
  const Case cases[] = {
      {"two levels a side", book(R"("BTC")", "1791480444439", two), true},
      {"full depth", book(R"("BTC")", "1", full), true},
      {"empty sides", book(R"("BTC")", "0", "[[],[]]"), true},
      {"fast", book(R"("BTC")", "1", two, R"(,"fast":true)"), true},
      {"not fast", book(R"("BTC")", "1", two, R"(,"fast":false)"), true},
      {"other coin", book(R"("ETH")", "1", two), true},
      {"empty coin", book(R"("")", "1", two), true},
      {"bids misordered", book(R"("BTC")", "1", "[" + book_side(2, false) + ",[]]"), true},
      {"crossed", book(R"("BTC")", "1", "[" + book_side(1, false) + "," + book_side(1, true) + "]"), true},
      {"zero size", book(R"("BTC")", "1", R"([[{"px":"1","sz":"0","n":1}],[]])"), true},
      {"bad decimal", book(R"("BTC")", "1", R"([[],[{"px":"1e","sz":"1","n":1}]])"), true},
      {"too many fraction digits", book(R"("BTC")", "1", R"([[{"px":"1.000000001","sz":"1","n":1}],[]])"),
       true},
      {"time overflows nanoseconds", book(R"("BTC")", "922337203685477580", two), true},
      {"one past full depth", book(R"("BTC")", "1", "[" + book_side(21, true) + ",[]]"), false},
      {"fast not a boolean", book(R"("BTC")", "1", two, R"(,"fast":1)"), false},
      {"other member", book(R"("BTC")", "1", two, R"(,"x":1)"), false},
      {"escaped coin", book(R"("B\u0054C")", "1", two), false},
      {"control byte in a price", book(R"("BTC")", "1", "[[{\"px\":\"1\t\",\"sz\":\"1\",\"n\":1}],[]]"),
       false},
      {"negative time", book(R"("BTC")", "-5", two), false},
      {"time fraction", book(R"("BTC")", "1.5", two), false},
      {"time past int64", book(R"("BTC")", "9223372036854775808", two), false},
      {"count past 32 bits", book(R"("BTC")", "1", R"([[{"px":"1","sz":"1","n":4294967296}],[]])"), false},
      {"count leading zero", book(R"("BTC")", "1", R"([[{"px":"1","sz":"1","n":01}],[]])"), false},
      {"price as number", book(R"("BTC")", "1", R"([[{"px":1,"sz":"1","n":1}],[]])"), false},
      {"level keys reordered", book(R"("BTC")", "1", R"([[{"sz":"1","px":"1","n":1}],[]])"), false},
      {"level with another key", book(R"("BTC")", "1", R"([[{"px":"1","sz":"1","n":1,"m":2}],[]])"), false},
      {"level as array", book(R"("BTC")", "1", R"([[["1","1",1]],[]])"), false},
      {"one side", book(R"("BTC")", "1", "[" + book_side(2, true) + "]"), false},
      {"three sides", book(R"("BTC")", "1", "[[],[],[]]"), false},
      {"levels null", book(R"("BTC")", "1", "null"), false},
      {"trailing comma", book(R"("BTC")", "1", "[[" + one_level + ",],[]]"), false},
      {"repeated coin", R"({"coin":"BTC","coin":"BTC","time":1,"levels":[[],[]]})", false},
      {"space inside", R"({"coin":"BTC","time":1,"levels":[[], []]})", false},
      {"unterminated", R"({"coin":"BTC","time":1,"levels":[[],[]])", false},
  };
  // This reader returns a flag and fills an object owned by the caller. The same object serves for
  // each case without being reset.
  detail::CompactBookFrame read;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string frame = R"({"channel":"l2Book","data":)" + c.data + "}";
    EXPECT_EQ(detail::read_compact_book_frame(frame, read), c.compact);
    // A space after the brace keeps the data text and sends the frame the
    // general road.
    const std::string spaced = R"({ "channel":"l2Book","data":)" + c.data + "}";
    // Guards the comparison below, which needs this spelling to go the general road.
    ASSERT_FALSE(detail::read_compact_book_frame(spaced, read));
    EXPECT_EQ(book_outcome(frame), book_outcome(spaced));
  }
  // Good book data in frames that must be declined: a trailing space, an extra brace, the wrong
  // channel, and the members in the other order.
  for (const std::string frame :
       {R"({"channel":"l2Book","data":{"coin":"BTC","time":1,"levels":[[],[]]}} )",
        R"({"channel":"l2Book","data":{"coin":"BTC","time":1,"levels":[[],[]]}}})",
        R"({"channel":"bbo","data":{"coin":"BTC","time":1,"levels":[[],[]]}})",
        R"({"data":{"coin":"BTC","time":1,"levels":[[],[]]},"channel":"l2Book"})"}) {
    SCOPED_TRACE(frame);
    EXPECT_FALSE(detail::read_compact_book_frame(frame, read));
  }
}

TEST(CompactBookFrame, ItsBookIsReadOnlyForItsOwnDataTextAndUntilTheNextFrame) {
  // Three bids and two asks, so a swap of the sides would show in the count checked below.
  const std::string data =
      R"({"coin":"BTC","time":5,"levels":[)" + book_side(3, true) + "," + book_side(2, false) + "]}";
  const std::string frame = R"({"channel":"l2Book","data":)" + data + "}";
  ASSERT_TRUE(parse_hyperliquid_frame(frame));
  // Read straight after its frame, this result is the reference for the read at the end of the
  // test.
  const auto kept = parse_hyperliquid_l2_book(data, kContext);
  ASSERT_TRUE(kept.has_value()) << kept.error().text();
  EXPECT_EQ(kept->bids.size(), 3u);
  // The first ask is 101.5, which is 10,150,000,000 at the scale of 100,000,000.
  EXPECT_EQ(kept->asks.front().price, 10'150'000'000);
  // Another payload after that frame is read on its own.
  EXPECT_EQ(parse_hyperliquid_l2_book(R"({"coin":"ETH","time":1,"levels":[[],[]]})", kContext).error().text(),
            text::BOOK_COIN_MISMATCH);
  // A frame of the compact shape that turns out too deep for it has written
  // over the storage of the kept book before taking the general road: its
  // own text reads from its tree, and the first frame's text as it did.
  const std::string deep = R"({"coin":"BTC","time":6,"levels":[)" + book_side(21, true) + ",[]]}";
  // The frame itself still parses, because the 21 bids send it down the general road. The depth is
  // refused later, when the book is read.
  ASSERT_TRUE(parse_hyperliquid_frame(R"({"channel":"l2Book","data":)" + deep + "}"));
  EXPECT_EQ(parse_hyperliquid_l2_book(deep, kContext).error().text(), text::BOOK_EXCEEDS_DOCUMENTED_DEPTH);
  // The latest frame now has other text, so this read cannot rely on the kept book and must still
  // give the same result.
  const auto again = parse_hyperliquid_l2_book(data, kContext);
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_EQ(*again, *kept);
}

}  // namespace
}  // namespace torvelane::hyperliquid_market
