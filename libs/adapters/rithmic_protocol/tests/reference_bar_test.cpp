/*
 * Builds frames field by field and checks what the reference data, symbol search and bar decoders
 * make of them. Small helpers give a frame that is accepted, and a test then appends fields to
 * bend one rule at a time. The decoders return either a variant, whose alternative tells data from
 * an end or refusal reply, or a RithmicProtocolError that must match exactly. Several frames break
 * more than one rule, so the expected error also fixes the order of the checks. The last steps of
 * some tests send the same frames through decode_inbound_frame to see that they reach the right
 * decoder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "detail/field_ids.hpp"
#include "rithmic_protocol/bar_message.hpp"
#include "rithmic_protocol/envelope.hpp"
#include "rithmic_protocol/inbound_dispatch.hpp"
#include "rithmic_protocol/reference_data.hpp"
#include "wire_test_support.hpp"

namespace torvelane::rithmic_protocol {
namespace {

namespace field = rithmic_protocol::detail::field;

using testing::Bytes;
using testing::FrameBuilder;
using Kind = RithmicProtocolErrorKind;
using Error = RithmicProtocolError;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The smallest reference frame that is accepted: template 15, response code 0, a symbol and an
// exchange. Tests add further fields to the returned builder.
FrameBuilder reference_ok() {
  FrameBuilder frame;
  frame.template_id(15).string(field::RP_CODE, "0").string(110100, "ESZ6").string(110101, "CME");
  return frame;
}

TEST(ReferenceData, MinimalAndFullRecords) {
  auto minimal = decode_reference_data(reference_ok().bytes());
  ASSERT_TRUE(minimal) << minimal.error().debug();
  // Fields that the frame does not carry must keep their default values, as the whole record is
  // compared.
  RithmicReferenceData expected;
  expected.symbol = "ESZ6";
  expected.exchange = "CME";
  EXPECT_EQ(std::get<RithmicReferenceData>(minimal->value), expected);

  // Adds the optional fields, then two that do not belong to this message. Those two must be
  // skipped without an error.
  FrameBuilder full = reference_ok();
  full.string(110114, "ES")
      .string(110116, "Future")
      .string(100003, "E-Mini S&P 500")
      .double_value(100066, -5.0)
      .string(100067, "20261218")
      .string(100109, "")  // decoded only: no text rule
      .string(100749, "ES")
      .string(101026, "ES")
      .varint(153068, 18)
      .string(154382, "USD")
      .double_value(154386, 0.25)
      .double_value(154389, 50.0)
      .string(154390, "4")
      .string(132764, "not part of this message")
      .int32(999, 1);
  auto decoded = decode_reference_data(full.bytes());
  ASSERT_TRUE(decoded) << decoded.error().debug();
  const auto& data = std::get<RithmicReferenceData>(decoded->value);
  EXPECT_EQ(data.min_qprice_change, 0.25);
  EXPECT_EQ(data.single_point_value, 50.0);
  EXPECT_EQ(data.exchange_symbol, "ES");
  EXPECT_EQ(data.symbol_name, "E-Mini S&P 500");
  EXPECT_EQ(data.instrument_type, "Future");
  EXPECT_EQ(data.expiration_date, "20261218");
  EXPECT_EQ(data.currency, "USD");
  EXPECT_EQ(data.price_display_format, "4");
  // 18 is the highest precision accepted; the next test shows 19 refused.
  EXPECT_EQ(data.min_qprice_change_precision, 18);
}

TEST(ReferenceData, ChecksInOrder) {
  // Builder calls change the object they are made on, so the cases below start from copies such as
  // FrameBuilder(base). Without the copy the fields of one case would leak into the next.
  FrameBuilder no_symbol;
  no_symbol.template_id(15).string(field::RP_CODE, "0").string(110101, "CME");
  FrameBuilder base;
  base.template_id(15);
  struct Case {
    const char* name;
    FrameBuilder frame;
    std::optional<Error> error;  // nullopt: refused request
  };
  // A code other than 0 with a text is a proper refusal and decodes well even without a symbol,
  // whereas a lone 5 has the wrong shape. Numbers are checked before required texts, so a negative
  // tick is reported although the symbol is missing too. The symbol comes before the exchange, so
  // an empty symbol hides the missing exchange. A strike sent as a varint has the wrong wire type
  // and ends as a plain Decode error.
  const Case cases[] = {
      {"no rp_code", FrameBuilder(base).string(110100, "E"), Error::of(Kind::ResponseCodeShape)},
      {"refused without symbol",
       FrameBuilder(base).string(field::RP_CODE, "7").string(field::RP_CODE, "no such symbol"), std::nullopt},
      {"three user messages",
       reference_ok().string(field::USER_MSG, "a").string(field::USER_MSG, "b").string(field::USER_MSG, "c"),
       Error::repeated_field_limit("user_msg", 2)},
      {"rp 12 with empty text", FrameBuilder(base).string(field::RP_CODE, "12").string(field::RP_CODE, ""),
       Error::named(Kind::EmptyField, "rp_code")},
      {"rp single 5", FrameBuilder(base).string(field::RP_CODE, "5"), Error::of(Kind::ResponseCodeShape)},
      {"no exchange", FrameBuilder(base).string(field::RP_CODE, "0").string(110100, "ESZ6"),
       Error::named(Kind::MissingField, "reference.exchange")},
      {"empty symbol first", FrameBuilder(base).string(field::RP_CODE, "0").string(110100, ""),
       Error::named(Kind::EmptyField, "reference.symbol")},
      {"negative tick before missing symbol", FrameBuilder(no_symbol).double_value(154386, -0.25),
       Error::named(Kind::InvalidNumber, "reference.min_qprice_change")},
      {"NaN point value", reference_ok().double_value(154389, NaN),
       Error::named(Kind::InvalidNumber, "reference.single_point_value")},
      {"precision 19", reference_ok().varint(153068, 19),
       Error::named(Kind::InvalidNumber, "reference.min_qprice_change_precision")},
      {"precision -1", reference_ok().int32(153068, -1),
       Error::named(Kind::InvalidNumber, "reference.min_qprice_change_precision")},
      {"NaN strike", reference_ok().double_value(100066, NaN),
       Error::named(Kind::InvalidNumber, "reference.strike_price")},
      {"infinite qtof", reference_ok().double_value(154385, -INFINITY),
       Error::named(Kind::InvalidNumber, "reference.qtof_price")},
      {"strike as varint", reference_ok().varint(100066, 1), Error::of(Kind::Decode)},
      {"currency with control", reference_ok().string(154382, "US\x7f"),
       Error::named(Kind::ControlCharacter, "reference.currency")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_reference_data(c.frame.bytes());
    if (c.error) {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error(), *c.error) << decoded.error().debug();
    } else {
      ASSERT_TRUE(decoded) << decoded.error().debug();
      EXPECT_TRUE(std::holds_alternative<RithmicReferenceMessage::ReferenceDataRejected>(decoded->value));
    }
  }
  // A tick of zero is accepted with either sign: -0.0 is not less than zero, though a check of the
  // sign bit would refuse it.
  for (const double zero : {0.0, -0.0}) {
    EXPECT_TRUE(decode_reference_data(reference_ok().double_value(154386, zero).bytes()));
  }
}

TEST(SymbolSearch, HitsEndsAndRefusals) {
  // A hit carries its code in the handler list, not in the plain one. The last two fields would
  // fail in a reference frame, one for its NaN and one for its wire type, but a search does not
  // read them.
  FrameBuilder hit;
  hit.template_id(110)
      .string(field::RQ_HANDLER_RP_CODE, "0")
      .string(110100, "ESZ6")
      .string(110101, "CME")
      .string(100749, "ES")
      .double_value(100066, NaN)  // not a search field: skipped unread
      .int32(154382, 1);
  auto decoded = decode_reference_data(hit.bytes());
  ASSERT_TRUE(decoded) << decoded.error().debug();
  // Fields missing from the hit come out as nullopt, not as empty strings.
  EXPECT_EQ(std::get<RithmicSearchResult>(decoded->value),
            (RithmicSearchResult{"ESZ6", "CME", std::nullopt, "ES", std::nullopt, std::nullopt}));

  FrameBuilder base;
  base.template_id(110);
  // The plain code list alone marks the end of the search. Its code decides only the success flag,
  // so a failed search still decodes without an error.
  auto done = decode_reference_data(FrameBuilder(base).string(field::RP_CODE, "0").bytes());
  ASSERT_TRUE(done);
  EXPECT_EQ(std::get<RithmicReferenceMessage::SearchCompleted>(done->value).success, true);
  auto failed = decode_reference_data(
      FrameBuilder(base).string(field::RP_CODE, "3").string(field::RP_CODE, "busy").bytes());
  ASSERT_TRUE(failed);
  EXPECT_EQ(std::get<RithmicReferenceMessage::SearchCompleted>(failed->value).success, false);

  // One character over the limit of 256.
  const std::string long_symbol(257, 'S');
  struct Case {
    const char* name;
    FrameBuilder frame;
    Error error;
  };
  // Exactly one of the two code lists must be present. A hit with a code other than 0 is an error
  // here, unlike a failed end of search. The tab in the last case is reported in place of the
  // rejection, so the code's text is checked before its meaning.
  const Case cases[] = {
      {"neither list", FrameBuilder(base), Error::of(Kind::ResponseCodeShape)},
      {"both lists", FrameBuilder(base).string(field::RQ_HANDLER_RP_CODE, "0").string(field::RP_CODE, "0"),
       Error::of(Kind::ResponseCodeShape)},
      {"rejected hit",
       FrameBuilder(base).string(field::RQ_HANDLER_RP_CODE, "3").string(field::RQ_HANDLER_RP_CODE, "bad"),
       Error::of(Kind::RejectedDataFrame)},
      {"long symbol", FrameBuilder(base).string(field::RQ_HANDLER_RP_CODE, "0").string(110100, long_symbol),
       Error::field_too_long("search.symbol", 256)},
      {"no exchange", FrameBuilder(base).string(field::RQ_HANDLER_RP_CODE, "0").string(110100, "ES"),
       Error::named(Kind::MissingField, "search.exchange")},
      {"bad handler text",
       FrameBuilder(base).string(field::RQ_HANDLER_RP_CODE, "3").string(field::RQ_HANDLER_RP_CODE, "a\tb"),
       Error::named(Kind::ControlCharacter, "rq_handler_rp_code")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = decode_reference_data(c.frame.bytes());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.error) << refused.error().debug();
  }
}

TEST(ReferenceData, SizeLimitAndOwnership) {
  // Padded with an unknown field up to exactly the limit, then one byte more.
  FrameBuilder key;
  // Field 999 with wire type 2, a run of bytes, which the decoder skips because it does not know
  // the number.
  key.key(999, 2);
  // The length prefix counts towards the frame size but its own size depends on the length. Three
  // bytes are assumed, which holds for lengths from 16384 to 2097151, and the assertion below
  // confirms it.
  const std::size_t fixed = reference_ok().bytes().size() + key.bytes().size() + 3;  // 3-byte length
  Bytes largest = reference_ok().bytes();
  const Bytes length = testing::varint_bytes(MAX_MESSAGE_BYTES - fixed);
  ASSERT_EQ(length.size(), 3u);
  largest.insert(largest.end(), key.bytes().begin(), key.bytes().end());
  largest.insert(largest.end(), length.begin(), length.end());
  // Only the tail is filled: the frame, key and length stay in front, and the added bytes are the
  // payload that the length announces.
  largest.resize(MAX_MESSAGE_BYTES, 'x');
  ASSERT_EQ(largest.size(), MAX_MESSAGE_BYTES);
  EXPECT_TRUE(decode_reference_data(largest)) << decode_reference_data(largest).error().debug();
  Bytes too_large = largest;
  // The extra x is 0x78, the key of field 15 as a varint with no value behind it. Decoding would
  // fail on that, so the size error shows that the size is checked first.
  too_large.push_back('x');
  EXPECT_EQ(decode_reference_data(too_large).error(),
            Error::frame_too_large(MAX_MESSAGE_BYTES + 1, MAX_MESSAGE_BYTES));

  // Template 116 is refused by its id alone; the frame holds nothing else.
  FrameBuilder snapshot;
  snapshot.template_id(116);
  EXPECT_EQ(decode_reference_data(snapshot.bytes()).error(), Error::unsupported_template(116));
  auto dispatched = decode_inbound_frame(reference_ok().bytes());
  ASSERT_TRUE(dispatched);
  EXPECT_TRUE(std::holds_alternative<RithmicReferenceMessage>(*dispatched));
}

// Adds all four prices, since a bar that lacks one is refused. It returns the builder it was
// given, so calls can be chained.
FrameBuilder& ohlc(FrameBuilder& frame, double open, double high, double low, double close) {
  return frame.double_value(100019, open)
      .double_value(100012, high)
      .double_value(100013, low)
      .double_value(100021, close);
}

// The same bar for both ids. Template 203, the replayed form, adds a response code and a key in
// front; 250, the live form, has neither.
FrameBuilder time_bar(std::int32_t id) {
  FrameBuilder frame;
  frame.template_id(id);
  if (id == 203)
    frame.string(field::RQ_HANDLER_RP_CODE, "0").string(132758, "key-1");
  frame.string(110100, "ESZ6")
      .string(110101, "CME")
      .int32(119200, 2)
      .int32(119100, 300)
      .string(119112, "60")
      .varint(119110, 1'200)
      .varint(119109, 33);
  ohlc(frame, 10.0, 11.0, 9.0, 10.5);
  return frame;
}

// `numbered` false leaves out the sequence numbers, as gateways that end
// their tick bars at the two time lists send them.
FrameBuilder tick_bar(std::int32_t id, int keys = 1, bool numbered = true) {
  FrameBuilder frame;
  frame.template_id(id);
  if (id == 207)
    frame.string(field::RQ_HANDLER_RP_CODE, "0");
  frame.string(110100, "ESZ6")
      .string(110101, "CME")
      .int32(119200, 1)
      .int32(119208, 1)
      .string(148162, "10")
      .varint(119205, 10)
      .int32(119209, 0);
  // The sequence, second and microsecond lists are parallel: one pass adds one entry to each. With
  // two keys the seconds are 100 and 101, both with 5 microseconds. Zero keys leave the lists out
  // altogether.
  for (int i = 0; i < keys; ++i) {
    if (numbered)
      frame.string(119225, "1");
    frame.int32(119202, 100 + i).int32(119203, 5);
  }
  ohlc(frame, 10.0, 10.0, 10.0, 10.0);
  return frame;
}

TEST(Bars, TimeAndTickBarsLiveAndReplayed) {
  // Both ids must give the same record, so the key that 203 carries does not reach the bar; only
  // the replayed flag tells them apart.
  for (const std::int32_t id : {203, 250}) {
    auto decoded = decode_bar_replay(time_bar(id).bytes());
    ASSERT_TRUE(decoded) << decoded.error().debug();
    const auto& bar = std::get<BarMessage::TimeBar>(decoded->value);
    EXPECT_EQ(bar.replayed, id == 203);
    EXPECT_EQ(bar.bar, (TimeBarRecord{"ESZ6", "CME", "60", TimeBarUnit::Minute, 300, 10.0, 11.0, 9.0, 10.5,
                                      33, 1'200, std::nullopt, std::nullopt}));
  }
  // Settlement fields change nothing.
  auto settled = decode_bar_replay(
      time_bar(250).double_value(100070, 10.25).varint(149138, 1).varint(154571, 1).bytes());
  ASSERT_TRUE(settled);
  EXPECT_EQ(*settled, *decode_bar_replay(time_bar(250).bytes()));

  for (const std::int32_t id : {207, 251}) {
    // Without sequence numbers the two time lists alone decide how many keys there are.
    for (const bool numbered : {true, false}) {
      SCOPED_TRACE(numbered ? "numbered" : "without sequence numbers");
      auto decoded = decode_bar_replay(tick_bar(id, 2, numbered).bytes());
      ASSERT_TRUE(decoded) << decoded.error().debug();
      const auto& bar = std::get<BarMessage::TickBar>(decoded->value);
      EXPECT_EQ(bar.replayed, id == 207);
      const std::string sequence = numbered ? "1" : "";
      EXPECT_EQ(bar.bar.keys, (std::vector<TickBarKey>{{sequence, 100, 5}, {sequence, 101, 5}}));
      EXPECT_EQ(bar.bar.volume, 10);
    }
  }
  // 10,000 keys is the most a bar may have, numbered or not. The refusal test goes one higher.
  for (const bool numbered : {true, false}) {
    auto largest = decode_bar_replay(tick_bar(251, 10'000, numbered).bytes());
    EXPECT_TRUE(largest) << largest.error().debug();
  }

  // A replay frame with only the plain code list ends the replay. The template id gives the kind
  // of bar, 203 for time and 207 for tick, and the code decides the success flag.
  FrameBuilder end;
  end.template_id(203).string(field::RP_CODE, "0");
  EXPECT_EQ(*decode_bar_replay(end.bytes()), (BarMessage{BarMessage::ReplayCompleted{BarKind::Time, true}}));
  FrameBuilder tick_end;
  // A code other than 0 reports an unsuccessful end, not a decoding error.
  tick_end.template_id(207).string(field::RP_CODE, "5").string(field::RP_CODE, "partial");
  EXPECT_EQ(*decode_bar_replay(tick_end.bytes()),
            (BarMessage{BarMessage::ReplayCompleted{BarKind::Tick, false}}));

  auto dispatched = decode_inbound_frame(time_bar(250).bytes());
  ASSERT_TRUE(dispatched);
  EXPECT_TRUE(std::holds_alternative<BarMessage>(*dispatched));
}

TEST(Bars, RefusalsInCheckOrder) {
  FrameBuilder base;
  base.template_id(203);
  FrameBuilder live;
  // Has a valid type and marker but no symbol, so it passes the first checks and fails at the
  // symbol.
  live.template_id(250).int32(119200, 2).int32(119100, 0);
  // Starts with one entry in each list. Two more sequences and one more second make the counts 3,
  // 2 and 1.
  FrameBuilder keys_mismatch = tick_bar(251);
  keys_mismatch.string(119225, "2").string(119225, "3").int32(119202, 1);
  const std::string symbol_257(257, 'S');
  struct Case {
    const char* name;
    FrameBuilder frame;
    Error error;
  };
  // Appending a field that a frame already has replaces its value when the field is single, as the
  // last one wins, but lengthens the list when it is repeated. So time_bar(250) with another type
  // has just the new type, while tick_bar(251) with another second has two. A list of sequences
  // may be absent, but if present it must match the times in length. Keys are checked one after
  // another, so an empty first sequence is reported before the negative second of the next key.
  // Microseconds must stay below 1,000,000.
  const Case cases[] = {
      {"both lists", FrameBuilder(base).string(field::RQ_HANDLER_RP_CODE, "0").string(field::RP_CODE, "0"),
       Error::of(Kind::ResponseCodeShape)},
      {"neither list", FrameBuilder(base), Error::of(Kind::ResponseCodeShape)},
      {"rejected",
       FrameBuilder(base).string(field::RQ_HANDLER_RP_CODE, "4").string(field::RQ_HANDLER_RP_CODE, "no data"),
       Error::of(Kind::RejectedDataFrame)},
      {"type 0", time_bar(250).int32(119200, 0), Error::named(Kind::UnknownEnum, "time_bar.type")},
      {"type 5", time_bar(250).int32(119200, 5), Error::named(Kind::UnknownEnum, "time_bar.type")},
      {"marker -1", time_bar(250).int32(119100, -1), Error::named(Kind::InvalidNumber, "time_bar.marker")},
      {"no marker", FrameBuilder().template_id(250).int32(119200, 1),
       Error::named(Kind::MissingField, "time_bar.marker")},
      {"no symbol", FrameBuilder(live), Error::named(Kind::MissingField, "bar.symbol")},
      {"long symbol", time_bar(250).string(110100, symbol_257), Error::field_too_long("bar.symbol", 256)},
      {"C1 symbol", time_bar(250).string(110100, "ES\xC2\x85"),
       Error::named(Kind::ControlCharacter, "bar.symbol")},
      {"close above high", time_bar(250).double_value(100021, 12.0),
       Error::named(Kind::InvalidNumber, "bar.ohlc")},
      {"NaN open", time_bar(250).double_value(100019, NaN), Error::named(Kind::InvalidNumber, "bar.ohlc")},
      {"marker as text", time_bar(250).string(119100, "1"), Error::of(Kind::Decode)},
      {"sub type 2", tick_bar(251).int32(119208, 2), Error::named(Kind::UnknownEnum, "tick_bar.type")},
      {"no keys", tick_bar(251, 0), Error::named(Kind::ParallelFieldLength, "tick_bar.keys")},
      {"10001 keys", tick_bar(251, 10'001), Error::named(Kind::ParallelFieldLength, "tick_bar.keys")},
      {"3 sequences 2 seconds", keys_mismatch, Error::named(Kind::ParallelFieldLength, "tick_bar.keys")},
      {"1 sequence 2 seconds", tick_bar(251, 2, false).string(119225, "1"),
       Error::named(Kind::ParallelFieldLength, "tick_bar.keys")},
      {"no keys and no sequences", tick_bar(251, 0, false),
       Error::named(Kind::ParallelFieldLength, "tick_bar.keys")},
      {"10001 keys without sequences", tick_bar(251, 10'001, false),
       Error::named(Kind::ParallelFieldLength, "tick_bar.keys")},
      {"sequence without time", tick_bar(251, 0).string(119225, "1"),
       Error::named(Kind::ParallelFieldLength, "tick_bar.keys")},
      {"2 seconds 1 usecs without sequences", tick_bar(251, 1, false).int32(119202, 7),
       Error::named(Kind::ParallelFieldLength, "tick_bar.keys")},
      {"unnumbered bad time", tick_bar(251, 1, false).int32(119202, -1).int32(119203, 0),
       Error::named(Kind::InvalidNumber, "tick_bar.timestamp")},
      {"usecs one million", tick_bar(251).int32(119203, 1'000'000).string(119225, "2").int32(119202, 1),
       Error::named(Kind::InvalidNumber, "tick_bar.timestamp")},
      {"empty sequence before bad time",
       tick_bar(251, 0)
           .string(119225, "")
           .int32(119202, 1)
           .int32(119203, 0)
           .string(119225, "2")
           .int32(119202, -1)
           .int32(119203, 0),
       Error::named(Kind::EmptyField, "tick_bar.sequence")},
      {"no type specifier", FrameBuilder(tick_bar(251)).string(148162, ""),
       Error::named(Kind::EmptyField, "tick_bar.type_specifier")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = decode_bar_replay(c.frame.bytes());
    // Asserted first, because error() may be read only when decoding has failed.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.error) << refused.error().debug();
  }
  // 202 is not among the ids the bar decoder accepts, though it sits right next to 203.
  FrameBuilder request;
  request.template_id(202);
  EXPECT_EQ(decode_bar_replay(request.bytes()).error(), Error::unsupported_template(202));
  // Complete except for the low price. A missing price is reported as MissingField, unlike a NaN
  // or an impossible range, which give InvalidNumber under the same name.
  FrameBuilder missing_low;
  missing_low.template_id(250)
      .int32(119200, 1)
      .int32(119100, 0)
      .string(110100, "E")
      .string(110101, "C")
      .string(119112, "1")
      .double_value(100019, 1)
      .double_value(100012, 1)
      .double_value(100021, 1);
  EXPECT_EQ(decode_bar_replay(missing_low.bytes()).error(), Error::named(Kind::MissingField, "bar.ohlc"));
}

}  // namespace
}  // namespace torvelane::rithmic_protocol
