/*
 * Checks how last trade, best bid and offer and order book frames decode into messages or errors,
 * and how book levels become scaled integers. The base helpers build a frame with a valid
 * identity, and each case adds or spoils fields from there. Most frames then pass through decoded
 * or refused, which share decode_both_ways and so hold the direct decoder and the inbound dispatch
 * to the same answer; a few tests call one of the two alone. Price level conversion is tested
 * without frames. The tests share no changing state and may run in any order.
 */
#include "rithmic_protocol/market_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "rithmic_protocol/inbound_dispatch.hpp"
#include "wire_test_support.hpp"

namespace torvelane::rithmic_protocol {
namespace {

using testing::Bytes;
using testing::FrameBuilder;
using Kind = RithmicProtocolErrorKind;
using Error = RithmicProtocolError;

// Used as input only. NaN is unequal even to itself, so a case with NaN expects an error and never
// compares the value.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// The receive path's dispatch reads last trades and best bids and offers
// from its own scan of the frame: its answer must be the decoder's, success
// or error, for every frame the decoder owns.
foundation::Result<std::optional<RithmicMarketMessage>, Error> decode_both_ways(const Bytes& frame) {
  // The direct decoder's answer is the reference, and it is what the caller gets back, whatever
  // the dispatch said.
  auto message = decode_market_data(frame);
  auto dispatched = decode_inbound_frame(frame);
  if (message) {
    EXPECT_TRUE(dispatched) << dispatched.error().debug();
    if (dispatched) {
      // std::get throws if the dispatch chose another kind of message, which fails the test as
      // well. The comparison includes the empty message of a skipped frame.
      EXPECT_EQ(std::get<std::optional<RithmicMarketMessage>>(*dispatched), *message);
    }
  } else if (message.error().kind != Kind::UnsupportedTemplate) {
    // An unsupported template is left out of the comparison, since the dispatch may hand such a
    // frame to another decoder. Any other error must be the same in full, not just in kind.
    EXPECT_FALSE(dispatched);
    if (!dispatched) {
      EXPECT_EQ(dispatched.error(), message.error()) << dispatched.error().debug();
    }
  }
  return message;
}

// Gives nullopt both for a refused frame and for one that decodes to nothing. The first has
// already failed the expectation here; callers assert on the result to catch the second.
std::optional<RithmicMarketMessage> decoded(const Bytes& frame) {
  auto message = decode_both_ways(frame);
  EXPECT_TRUE(message) << message.error().debug();
  return message ? *message : std::nullopt;
}

Error refused(const Bytes& frame) {
  auto message = decode_both_ways(frame);
  EXPECT_FALSE(message);
  // No case expects this error, so a frame that is accepted by mistake also fails the caller's
  // comparison and doesn't pass as some real refusal.
  return message ? Error::of(Kind::KitUnavailable) : message.error();
}

// Identity only: no price, size or time. A case must add all three to be accepted, and leaves some
// out to show which check comes first.
FrameBuilder trade_base() {
  FrameBuilder frame;
  frame.template_id(150).string(110100, "ESZ6").string(110101, "CME");
  return frame;
}

TEST(LastTrade, DecodesEveryCarriedFieldAndSkipsReadOnlyOnes) {
  FrameBuilder frame = trade_base();
  // Price, size, the flag in 110121, the aggressor and both time fields come back in the trade:
  // 112003 = 2 gives Sell, and 150100 with 150101 gives {1'700'000'000, 250}. The other fields,
  // 999 among them, leave no trace and cause no error.
  frame.double_value(100006, 6012.25)
      .int32(100178, 3)
      .varint(110121, 1)
      .int32(112003, 2)
      .int32(150100, 1'700'000'000)
      .int32(150101, 250)
      .double_value(100011, -1.5)
      .varint(100032, 123456)
      .string(100379, "10:00:00")
      .varint(149138, 7)
      .string(154641, "X1")
      .int32(150404, 9)
      .string(999, "unknown");
  const auto message = decoded(frame.bytes());
  ASSERT_TRUE(message);
  const auto& trade = std::get<RithmicTrade>(message->value);
  EXPECT_EQ(trade,
            (RithmicTrade{"ESZ6", "CME", 6012.25, {1'700'000'000, 250}, 3, true, TradeAggressor::Sell}));
}

TEST(LastTrade, ChecksInOrder) {
  struct Case {
    const char* name;
    FrameBuilder frame;
    std::optional<Error> error;  // nullopt: accepted
  };
  // Builds each frame from a fresh base, so no case inherits another one's fields.
  const auto with = [](auto&& build) {
    FrameBuilder frame = trade_base();
    build(frame);
    return frame;
  };
  // Sets the seconds and no microseconds, which is enough for a valid time: missing microseconds
  // count as 0.
  const auto time = [](FrameBuilder& f) { f.int32(150100, 1); };
  // Several cases leave the time out on purpose. A NaN price, a size of -1 or an aggressor of 3
  // without any time still reports its own error, which shows that these checks run before the one
  // for the time.
  const Case cases[] = {
      {"price without size", with([&](FrameBuilder& f) {
         // With one of the pair present the frame is no longer skipped as empty; the error names
         // the half that is missing.
         f.double_value(100006, 1.0);
         time(f);
       }),
       Error::named(Kind::MissingField, "trade_size")},
      {"size without price", with([&](FrameBuilder& f) {
         f.int32(100178, 1);
         time(f);
       }),
       Error::named(Kind::MissingField, "trade_price")},
      {"NaN price", with([&](FrameBuilder& f) { f.double_value(100006, NaN).int32(100178, 1); }),
       Error::named(Kind::InvalidNumber, "trade_price")},
      {"infinite price", with([&](FrameBuilder& f) { f.double_value(100006, -INF).int32(100178, 1); }),
       Error::named(Kind::InvalidNumber, "trade_price")},
      {"negative size", with([&](FrameBuilder& f) { f.double_value(100006, 1.0).int32(100178, -1); }),
       Error::named(Kind::InvalidNumber, "trade_size")},
      {"zero size, negative price", with([&](FrameBuilder& f) {
         // Zero is the lowest size accepted, as the case above refuses -1, and a price may be
         // negative as long as it is finite.
         f.double_value(100006, -1.5).int32(100178, 0);
         time(f);
       }),
       std::nullopt},
      {"aggressor 0",
       with([&](FrameBuilder& f) { f.double_value(100006, 1).int32(100178, 1).int32(112003, 0); }),
       Error::named(Kind::UnknownEnum, "last_trade.aggressor")},
      {"aggressor 3",
       with([&](FrameBuilder& f) { f.double_value(100006, 1).int32(100178, 1).int32(112003, 3); }),
       Error::named(Kind::UnknownEnum, "last_trade.aggressor")},
      {"no ssboe but usecs",
       with([&](FrameBuilder& f) { f.double_value(100006, 1).int32(100178, 1).int32(150101, 5); }),
       Error::named(Kind::MissingField, "ssboe")},
      {"usecs 999999", with([&](FrameBuilder& f) {
         // The highest accepted count of microseconds, 999,999; zero seconds are valid too.
         f.double_value(100006, 1).int32(100178, 1).int32(150100, 0).int32(150101, 999'999);
       }),
       std::nullopt},
      {"usecs one million", with([&](FrameBuilder& f) {
         // One more makes a whole second, which belongs in the seconds field. Out-of-range times
         // are reported with the heartbeat's error kind, in trades too.
         f.double_value(100006, 1).int32(100178, 1).int32(150100, 0).int32(150101, 1'000'000);
       }),
       Error::of(Kind::InvalidHeartbeat)},
      {"negative usecs", with([&](FrameBuilder& f) {
         f.double_value(100006, 1).int32(100178, 1).int32(150100, 0).int32(150101, -1);
       }),
       Error::of(Kind::InvalidHeartbeat)},
      {"negative ssboe",
       with([&](FrameBuilder& f) { f.double_value(100006, 1).int32(100178, 1).int32(150100, -1); }),
       Error::of(Kind::InvalidHeartbeat)},
      {"price as varint", with([&](FrameBuilder& f) {
         // A known field with the wrong wire type is a decoding error; it isn't treated as absent,
         // which would have given a missing price.
         f.varint(100006, 1).int32(100178, 1);
         time(f);
       }),
       Error::of(Kind::Decode)},
      {"read-only vwap as varint", with([&](FrameBuilder& f) {
         // Read-only fields are dropped from the trade, but their wire type is still checked.
         f.double_value(100006, 1).int32(100178, 1).varint(101379, 1);
         time(f);
       }),
       Error::of(Kind::Decode)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls the decoder directly, so these cases make no statement about the dispatch.
    auto message = decode_market_data(c.frame.bytes());
    if (c.error) {
      // A failed assertion leaves the whole test, so the cases after it don't run; the trace above
      // names the one that failed.
      ASSERT_FALSE(message);
      EXPECT_EQ(message.error(), *c.error) << message.error().debug();
    } else {
      ASSERT_TRUE(message) << message.error().debug();
      // Success alone is not enough: a skipped frame also succeeds, but without a message.
      EXPECT_TRUE(message->has_value());
    }
  }
}

// A trade frame has three outcomes: a message, an error, or success with nothing in it. The last
// needs a valid identity and neither price nor size.
TEST(LastTrade, WithoutPriceAndSizeIsEmptyButIdentityComesFirst) {
  FrameBuilder frame = trade_base();
  frame.int32(112003, 9);  // not looked at: the frame is skipped whole
  auto message = decode_market_data(frame.bytes());
  ASSERT_TRUE(message) << message.error().debug();
  EXPECT_FALSE(message->has_value());

  // Has no price or size either, yet is refused and not skipped, because the identity is checked
  // before the frame is found to be empty.
  FrameBuilder anonymous;
  anonymous.template_id(150).string(110101, "CME");
  EXPECT_EQ(refused(anonymous.bytes()), Error::named(Kind::MissingField, "symbol"));
  FrameBuilder no_exchange;
  no_exchange.template_id(150).string(110100, "ESZ6");
  EXPECT_EQ(refused(no_exchange.bytes()), Error::named(Kind::MissingField, "exchange"));
  FrameBuilder empty_symbol;
  // Present but empty is a different error from missing. Both names are empty here and the symbol
  // is the one reported, so it is checked before the exchange.
  empty_symbol.template_id(150).string(110100, "").string(110101, "");
  EXPECT_EQ(refused(empty_symbol.bytes()), Error::named(Kind::EmptyField, "symbol"));
}

// In both masks bit 1 stands for the bid and bit 2 for the ask. Without a clear argument the field
// is left off the wire, which is not the same frame as one with a written 0. The time is set to
// 100 seconds, so a case fails on its sides and not on the time.
FrameBuilder quote_base(std::uint32_t presence, std::optional<std::uint32_t> clear = std::nullopt) {
  FrameBuilder frame;
  frame.template_id(151)
      .string(110100, "ESZ6")
      .string(110101, "CME")
      .int32(150100, 100)
      .varint(149138, presence);
  if (clear)
    frame.varint(154571, *clear);
  return frame;
}

// A side is updated when its presence bit is set and its values are complete, cleared when only
// its clear bit is set, and otherwise unchanged.
TEST(BestBidOffer, SidesFollowPresenceAndClearBits) {
  using Updated = QuoteSideUpdate::Updated;
  const QuoteSideUpdate unchanged{QuoteSideUpdate::Unchanged{}};
  const QuoteSideUpdate cleared{QuoteSideUpdate::Cleared{}};
  struct Case {
    const char* name;
    FrameBuilder frame;
    QuoteSideUpdate bid;
    QuoteSideUpdate ask;
  };
  // With presence 3 both sides are updated: the bid takes 10.5, 4 and 2 orders, while the ask has
  // no order count and keeps nullopt, not 0. With presence 0 and clear 1 a lone bid price is
  // dropped and the side is cleared. With both bits set and a complete bid, the update wins over
  // the clear.
  const Case cases[] = {
      {"bit 2 only", quote_base(4), unchanged, unchanged},
      {"both sides",
       quote_base(3)
           .double_value(100022, 10.5)
           .int32(100030, 4)
           .int32(154403, 2)
           .double_value(100025, 10.75)
           .int32(100031, 0),
       {Updated{10.5, 4, 2}},
       {Updated{10.75, 0, std::nullopt}}},
      {"clear with price only", quote_base(0, 1).double_value(100022, 10.5), cleared, unchanged},
      {"clear without values", quote_base(0, 3), cleared, cleared},
      {"clear with a complete update",
       quote_base(1, 1).double_value(100022, 10.5).int32(100030, 4),
       {Updated{10.5, 4, std::nullopt}},
       unchanged},
      {"negative price passes",
       quote_base(2).double_value(100025, -2.0).int32(100031, 1),
       unchanged,
       {Updated{-2.0, 1, std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto message = decoded(c.frame.bytes());
    ASSERT_TRUE(message);
    const auto& quote = std::get<RithmicQuote>(message->value);
    EXPECT_EQ(quote.bid, c.bid);
    EXPECT_EQ(quote.ask, c.ask);
    // The base sends no microseconds, so they read as 0.
    EXPECT_EQ(quote.time, (RithmicTimestamp{100, 0}));
  }
}

// Each case expects one exact error, so where a frame breaks two rules it also fixes the order of
// the checks.
TEST(BestBidOffer, RefusesInconsistentSides) {
  struct Case {
    const char* name;
    FrameBuilder frame;
    Error error;
  };
  // Has a valid identity but no time, presence or clear field.
  FrameBuilder no_time;
  no_time.template_id(151).string(110100, "ESZ6").string(110101, "CME");
  // Presence 8 is refused although 4 passes in the test above. Values for a side without its
  // presence bit are inconsistent, and a clear bit doesn't excuse a complete price and size; it
  // does allow a price alone, which must still be a number. With presence 3 and both prices
  // missing the bid is reported, so it is checked first. A frame with a bad bid and no time
  // reports the bid, so sides come before time.
  const Case cases[] = {
      {"presence 8", quote_base(8), Error::of(Kind::InvalidPresenceBits)},
      {"clear 8", quote_base(0, 8), Error::of(Kind::InvalidPresenceBits)},
      {"bid price without size", quote_base(1).double_value(100022, 1.0),
       Error::named(Kind::MissingField, "bid")},
      {"bid size without price", quote_base(1).int32(100030, 1), Error::named(Kind::MissingField, "bid")},
      {"bid NaN", quote_base(1).double_value(100022, NaN).int32(100030, 1),
       Error::named(Kind::InvalidNumber, "bid")},
      {"bid negative size", quote_base(1).double_value(100022, 1).int32(100030, -1),
       Error::named(Kind::InvalidNumber, "bid")},
      {"ask negative orders", quote_base(2).double_value(100025, 1).int32(100031, 1).int32(154404, -1),
       Error::named(Kind::InvalidNumber, "ask")},
      {"ask orders without presence", quote_base(0).int32(154404, 3),
       Error::named(Kind::InconsistentFields, "ask")},
      {"complete bid, clear bit, no presence", quote_base(0, 1).double_value(100022, 1).int32(100030, 1),
       Error::named(Kind::InconsistentFields, "bid")},
      {"cleared bid with NaN price", quote_base(0, 1).double_value(100022, NaN),
       Error::named(Kind::InvalidNumber, "bid")},
      {"bid checked before ask", quote_base(3).int32(100030, 1).int32(100031, 1),
       Error::named(Kind::MissingField, "bid")},
      {"sides before identity and time", FrameBuilder(no_time).varint(149138, 1),
       Error::named(Kind::MissingField, "bid")},
      {"no time", FrameBuilder(no_time), Error::named(Kind::MissingField, "ssboe")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refused(c.frame.bytes()), c.error);
  }
}

// Presence uses the same two bits as a quote. There is no time in the frame, since a book, unlike
// a trade or a quote, is accepted without one.
FrameBuilder book_base(std::uint32_t presence, std::int32_t update_type = 1) {
  FrameBuilder frame;
  frame.template_id(156)
      .string(110100, "ESZ6")
      .string(110101, "CME")
      .varint(149138, presence)
      .int32(157608, update_type);
  return frame;
}

// Writes a repeated double field in its packed form: one key of wire type 2, the payload's length
// in bytes, then eight bytes per value. Two prices make a payload of 16 bytes.
Bytes packed_doubles(std::uint32_t field, const std::vector<double>& values) {
  Bytes payload;
  for (double value : values) {
    std::uint64_t bits = 0;
    // Copies the bit pattern, because a cast to an integer would convert the value instead.
    std::memcpy(&bits, &value, sizeof bits);
    // Shifting puts the low byte first on any host, as the wire format wants. 10.0 has the bits
    // 0x4024000000000000 and is written as six zero bytes, then 0x24 and 0x40.
    for (int i = 0; i < 8; ++i)
      payload.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  }
  FrameBuilder frame;
  frame.key(field, 2).raw(testing::varint_bytes(payload.size())).raw(payload);
  return frame.bytes();
}

// The packed form for integers. Varints differ in width, so the length can be known only once all
// values are encoded, and it counts bytes, not values.
Bytes packed_varints(std::uint32_t field, const std::vector<std::int64_t>& values) {
  Bytes payload;
  for (std::int64_t value : values) {
    const Bytes bytes = testing::varint_bytes(static_cast<std::uint64_t>(value));
    payload.insert(payload.end(), bytes.begin(), bytes.end());
  }
  FrameBuilder frame;
  frame.key(field, 2).raw(testing::varint_bytes(payload.size())).raw(payload);
  return frame.bytes();
}

TEST(OrderBook, DecodesPackedAndUnpackedListsInWireOrder) {
  // The parallel lists are joined by index. The bid's prices {10.0, 9.75}, sizes {5, 6} and order
  // counts {1, 2} give the levels (1 order, 10.0, 5) and (2 orders, 9.75, 6). The ask shows that
  // single fields and packed runs may be mixed within a side, and the time that its two fields may
  // come in either order.
  FrameBuilder frame = book_base(3, 7);
  frame.raw(packed_doubles(154282, {10.0, 9.75}))
      .raw(packed_varints(154283, {5, 6}))
      .raw(packed_varints(154401, {1, 2}))
      .double_value(154284, 10.5)  // ask prices unpacked, implicit sizes packed
      .double_value(154284, 10.25)
      .int32(154285, 7)
      .int32(154285, 8)
      .raw(packed_varints(154415, {0, 3}))
      .int32(150101, 10)
      .int32(150100, 5);
  const auto message = decoded(frame.bytes());
  ASSERT_TRUE(message);
  const auto& book = std::get<RithmicOrderBook>(message->value);
  EXPECT_EQ(book.bids,
            (std::vector<RithmicBookLevel>{{1, std::nullopt, 10.0, 5}, {2, std::nullopt, 9.75, 6}}));
  // An implicit size of 0 that was sent stays 0; the order counts, which the ask side lacks, are
  // nullopt.
  EXPECT_EQ(book.asks,
            (std::vector<RithmicBookLevel>{{std::nullopt, 0, 10.5, 7}, {std::nullopt, 3, 10.25, 8}}));
  EXPECT_EQ(book.time, (RithmicTimestamp{5, 10}));
  EXPECT_TRUE(book.bid_present);
  EXPECT_TRUE(book.ask_present);
  // The frame carries 7: the stored update type is one lower than the wire's.
  EXPECT_EQ(book.update_type, 6);

  // A presence bit with no levels is a valid, empty side, not an error, and the missing time stays
  // nullopt.
  const auto empty = decoded(book_base(1).bytes());
  ASSERT_TRUE(empty);
  const auto& present_but_empty = std::get<RithmicOrderBook>(empty->value);
  EXPECT_TRUE(present_but_empty.bids.empty());
  EXPECT_FALSE(present_but_empty.time.has_value());
}

TEST(OrderBook, RefusesMalformedSides) {
  // One more than the limit of 4,096. Prices and sizes are equally long, so the case can fail on
  // the limit and not on unequal lists.
  std::vector<double> many(4'097, 1.0);
  std::vector<std::int64_t> many_sizes(4'097, 1);
  FrameBuilder no_update_type;
  no_update_type.template_id(156).string(110100, "ESZ6").string(110101, "CME");
  struct Case {
    const char* name;
    FrameBuilder frame;
    Error error;
  };
  // Presence 4, which a quote accepts, is refused in a book. The required lists must match in
  // length, and so must an optional one once it is present: one order count for two levels is an
  // error, none at all is not. The time may be missing as a whole, but microseconds without
  // seconds are refused. The last case announces 12 bytes and carries 8.
  const Case cases[] = {
      {"no update type", FrameBuilder(no_update_type),
       Error::named(Kind::UnknownEnum, "order_book.update_type")},
      {"update type 8", book_base(1, 8), Error::named(Kind::UnknownEnum, "order_book.update_type")},
      {"update type 0", book_base(1, 0), Error::named(Kind::UnknownEnum, "order_book.update_type")},
      {"presence 4", book_base(4), Error::of(Kind::InvalidPresenceBits)},
      {"ask without presence", book_base(1).double_value(154284, 1.0),
       Error::named(Kind::InconsistentFields, "order_book.ask")},
      {"4097 bids", book_base(1).raw(packed_doubles(154282, many)).raw(packed_varints(154283, many_sizes)),
       Error::repeated_field_limit("order_book.bid", 4'096)},
      {"two prices one size", book_base(1).raw(packed_doubles(154282, {1, 2})).int32(154283, 1),
       Error::named(Kind::ParallelFieldLength, "order_book.bid")},
      {"orders shorter than sizes",
       book_base(1).raw(packed_doubles(154282, {1, 2})).raw(packed_varints(154283, {1, 1})).int32(154401, 1),
       Error::named(Kind::ParallelFieldLength, "order_book.bid")},
      {"NaN level", book_base(2).double_value(154284, NaN).int32(154285, 1),
       Error::named(Kind::InvalidNumber, "order_book.ask")},
      {"negative implicit size", book_base(2).double_value(154284, 1).int32(154285, 1).int32(154415, -4),
       Error::named(Kind::InvalidNumber, "order_book.ask")},
      {"usecs without ssboe", book_base(1).int32(150101, 1), Error::named(Kind::MissingField, "ssboe")},
      {"packed run cut short", book_base(1).key(154282, 2).raw(testing::varint_bytes(12)).raw(Bytes(8, 0)),
       Error::of(Kind::Decode)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refused(c.frame.bytes()), c.error);
  }
  // 4,096 levels are accepted.
  std::vector<double> largest(4'096, 1.0);
  std::vector<std::int64_t> largest_sizes(4'096, 1);
  const auto accepted = decoded(
      book_base(1).raw(packed_doubles(154282, largest)).raw(packed_varints(154283, largest_sizes)).bytes());
  ASSERT_TRUE(accepted);
  EXPECT_EQ(std::get<RithmicOrderBook>(accepted->value).bids.size(), 4'096u);
}

// Each call takes one level off the front of the span, so the caller loops until nothing comes
// back. That happens both at the end and at a failure; the failure slot tells the two apart.
TEST(PriceLevelConversion, ConvertsUntilTheFirstFailure) {
  const std::vector<RithmicBookLevel> levels = {{3, std::nullopt, 4.25, 2},
                                                {std::nullopt, 9, 4.5, 1},
                                                {1, std::nullopt, 4.75, 0},
                                                {1, std::nullopt, 5.0, 1}};
  std::span<const RithmicBookLevel> remaining(levels);
  std::optional<InvalidNumberFailure> failure;
  std::vector<ConvertedPriceLevel> converted;
  // The price scale is 2 and the quantity scale 1: 4.25 with size 2 becomes 425 and 20. The second
  // level's implicit size of 9 has no place in the result.
  while (auto level = convert_next_price_level(remaining, 2, 1, failure))
    converted.push_back(*level);
  EXPECT_EQ(converted, (std::vector<ConvertedPriceLevel>{{3, 425, 20}, {std::nullopt, 450, 10}}));
  EXPECT_TRUE(failure.has_value());  // the size-0 level stops the conversion
  // Four levels went in, two were converted and the failing third was taken off as well, so the
  // valid last level is left unread.
  EXPECT_EQ(remaining.size(), 1u);

  struct Case {
    const char* name;
    RithmicBookLevel level;
    std::uint8_t quantity_scale;
  };
  // The price scale is 2 throughout. A size of 2'000'000'000 at scale 10 would be 2 * 10^19, more
  // than 64 bits can hold. A price of 4.255 would be 425.5, which is no whole number, so it is
  // refused and not rounded. A price of zero is refused here too.
  const Case failing[] = {
      {"quantity scale 19", {std::nullopt, std::nullopt, 1.0, 1}, 19},
      {"quantity overflow", {std::nullopt, std::nullopt, 1.0, 2'000'000'000}, 10},
      {"price off the scale", {std::nullopt, std::nullopt, 4.255, 1}, 0},
      {"zero price", {std::nullopt, std::nullopt, 0.0, 1}, 0},
  };
  for (const Case& c : failing) {
    SCOPED_TRACE(c.name);
    std::span<const RithmicBookLevel> one(&c.level, 1);
    // A fresh slot for each case, so that a failure left by the one before can't satisfy the
    // check.
    std::optional<InvalidNumberFailure> slot;
    EXPECT_FALSE(convert_next_price_level(one, 2, c.quantity_scale, slot));
    EXPECT_TRUE(slot.has_value());
  }
  // An empty span is the ordinary end of the levels: no result, and the slot stays untouched.
  std::span<const RithmicBookLevel> none;
  std::optional<InvalidNumberFailure> untouched;
  EXPECT_FALSE(convert_next_price_level(none, 2, 0, untouched));
  EXPECT_FALSE(untouched.has_value());
}

// What the dispatch's scan must not take for granted: where the template id
// stands and how often, repeated fields whose earlier copy is malformed, and
// fields of the other streaming message, which a decoder skips whatever
// their wire type.
TEST(MarketDataDispatch, ScannedFramesAnswerAsTheDecoderDoes) {
  // Appends a complete trade to whatever the builder already holds. A field put in beforehand is
  // therefore the earlier copy, and the valid one added here comes later on the wire.
  const auto trade_fields = [](FrameBuilder frame) {
    frame.string(110100, "ESZ6").string(110101, "CME").double_value(100006, 6012.25).int32(100178, 2);
    return frame.int32(150100, 1'700'000'000);
  };
  // The byte 0xff appears in no valid UTF-8 text.
  const Bytes bad_utf8 = {0xff};
  struct Case {
    std::string_view name;
    Bytes frame;
    bool decodes;
  };
  // For a repeated single field the last copy wins, the template id included, so an id after all
  // other fields still decides how they are read. Earlier copies must be well formed all the same:
  // a bad one isn't healed by a good one later. Text in 100032 fails in a trade, which knows the
  // field, and passes in a quote, which skips it. A scan that took the symbol's varint 1,000,000
  // for a length would jump far past the end of the frame.
  const Case cases[] = {
      {"template id last", trade_fields(FrameBuilder()).template_id(150).bytes(), true},
      {"a quote's id overridden by a later trade's",
       trade_fields(FrameBuilder().template_id(151)).template_id(150).bytes(), true},
      {"a trade's id overridden by a later quote's, whose sides stay unchanged",
       trade_fields(FrameBuilder().template_id(150)).template_id(151).bytes(), true},
      {"repeated symbol, the first not UTF-8",
       trade_fields(
           FrameBuilder().template_id(150).key(110100, 2).raw(testing::varint_bytes(1)).raw(bad_utf8))
           .bytes(),
       false},
      {"repeated symbol, the first a varint whose value is no length",
       trade_fields(FrameBuilder().template_id(150).varint(110100, 1'000'000)).bytes(), false},
      {"repeated price, the first with another wire type",
       trade_fields(FrameBuilder().template_id(150).varint(100006, 1)).bytes(), false},
      {"repeated price, the last wins",
       trade_fields(FrameBuilder().template_id(150)).double_value(100006, 1.5).bytes(), true},
      {"a quote's bid price as a varint in a trade",
       trade_fields(FrameBuilder().template_id(150)).varint(100022, 3).string(100266, "\xff").bytes(), true},
      {"a trade's read-only volume as text in a quote",
       FrameBuilder()
           .template_id(151)
           .string(110100, "ESZ6")
           .string(110101, "CME")
           .int32(150100, 1)
           .string(100032, "x")
           .bytes(),
       true},
      {"a trade's read-only volume as text in a trade",
       trade_fields(FrameBuilder().template_id(150)).string(100032, "x").bytes(), false},
      {"a group around nothing",
       trade_fields(FrameBuilder().template_id(150)).key(999, 3).key(999, 4).bytes(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The agreement of the two paths is checked inside the call; this line only fixes which way
    // the answer must go, so both being wrong in the same way is noticed.
    EXPECT_EQ(decode_both_ways(c.frame).has_value(), c.decodes);
  }
}

TEST(MarketDataDispatch, FramesReachTheMarketDecoderAndOthersPassOn) {
  FrameBuilder trade = trade_base();
  trade.double_value(100006, 1.0).int32(100178, 1).int32(150100, 1);
  auto dispatched = decode_inbound_frame(trade.bytes());
  ASSERT_TRUE(dispatched) << dispatched.error().debug();
  // Three layers are opened in turn: the dispatch's choice of decoder, the optional that is empty
  // for a skipped frame, and the kind of market message. The pointer is asserted before it is
  // used, as get_if gives null for another choice.
  const auto* market = std::get_if<std::optional<RithmicMarketMessage>>(&*dispatched);
  ASSERT_NE(market, nullptr);
  ASSERT_TRUE(market->has_value());
  EXPECT_TRUE(std::holds_alternative<RithmicTrade>((*market)->value));

  FrameBuilder reference;
  // The market decoder refuses template 15 by number. Its error kind is the one decode_both_ways
  // doesn't compare, so the dispatch may answer differently here.
  reference.template_id(15);
  EXPECT_EQ(refused(reference.bytes()), Error::unsupported_template(15));
  FrameBuilder unknown;
  // For 999 and for 202 below the dispatch itself is asked: it too must refuse them, with the
  // template's number in the error.
  unknown.template_id(999);
  auto unowned = decode_inbound_frame(unknown.bytes());
  ASSERT_FALSE(unowned);
  EXPECT_EQ(unowned.error(), Error::unsupported_template(999));
  FrameBuilder replay_request;
  replay_request.template_id(202);
  auto request = decode_inbound_frame(replay_request.bytes());
  ASSERT_FALSE(request);
  EXPECT_EQ(request.error(), Error::unsupported_template(202));
}

}  // namespace
}  // namespace torvelane::rithmic_protocol
