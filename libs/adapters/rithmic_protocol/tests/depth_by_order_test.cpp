/*
 * Checks how market data frames for order-level depth are decoded: snapshots (template 116),
 * updates (160) and the end of an update (161). Frames are assembled field by field with
 * FrameBuilder and passed to decode_market_data through the helpers refused and decoded, which
 * return the error or the message. Repeated fields act as parallel lists, joined by position into
 * orders, entries or instruments. The refusal tables often put several faults in one frame, so
 * they fix the order of the checks as well as the errors. Two building blocks,
 * check_code_list_shape and pair_previous_prices, are also tested directly.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "detail/field_ids.hpp"
#include "rithmic_protocol/market_data.hpp"
#include "rithmic_protocol/response_codes.hpp"
#include "wire_test_support.hpp"

namespace torvelane::rithmic_protocol {
namespace {

namespace field = rithmic_protocol::detail::field;

using testing::Bytes;
using testing::FrameBuilder;
using Kind = RithmicProtocolErrorKind;
using Error = RithmicProtocolError;

// Returns the decoder's error. If the frame decodes after all, the test is marked as failed and
// KitUnavailable comes back, a kind that no table here expects, so error() is not read from a
// success.
Error refused(const Bytes& frame) {
  auto message = decode_market_data(frame);
  EXPECT_FALSE(message);
  return message ? Error::of(Kind::KitUnavailable) : message.error();
}

// A decode can succeed and still hold no message, so both layers are checked before unwrapping. On
// failure a default message is returned; EXPECT does not stop the test, so the caller goes on with
// that default.
RithmicMarketMessage decoded(const Bytes& frame) {
  auto message = decode_market_data(frame);
  EXPECT_TRUE(message && message->has_value()) << (message ? "empty" : message.error().debug());
  return message && message->has_value() ? **message : RithmicMarketMessage{};
}

TEST(CodeListShape, AcceptsEmptySuccessOrCodeWithText) {
  using V = std::vector<std::string_view>;
  // 257 characters whose numeric value is just 1, so the refusal must come from the length of the
  // text and not from the size of the number.
  const std::string long_code = std::string(256, '0') + "1";
  struct Case {
    V codes;
    std::optional<Error> error;
  };
  // A list is empty, a lone zero, or a nonzero code followed by one text. A code may have a plus
  // sign or leading zeros and must fit 32 unsigned bits: 4294967295 passes and 4294967296 does
  // not. Zero with a text and nonzero without one are both shape errors. An empty text or one with
  // a control character gets its own error, carrying the name passed in.
  const Case cases[] = {
      {{}, std::nullopt},
      {{"0"}, std::nullopt},
      {{"+7", "text"}, std::nullopt},
      {{"007", "text"}, std::nullopt},
      {{"4294967295", "text"}, std::nullopt},
      {{"5"}, Error::of(Kind::ResponseCodeShape)},
      {{"0", "text"}, Error::of(Kind::ResponseCodeShape)},
      {{"+0", "text"}, Error::of(Kind::ResponseCodeShape)},
      {{"-7", "text"}, Error::of(Kind::ResponseCodeShape)},
      {{"+", "text"}, Error::of(Kind::ResponseCodeShape)},
      {{"4294967296", "text"}, Error::of(Kind::ResponseCodeShape)},
      {{"7", "a", "b"}, Error::of(Kind::ResponseCodeShape)},
      {{"7", ""}, Error::named(Kind::EmptyField, "list")},
      {{"7", "line\n"}, Error::named(Kind::ControlCharacter, "list")},
      {{long_code, "text"}, Error::field_too_long("list", 256)},
  };
  for (const Case& c : cases) {
    auto checked = check_code_list_shape("list", c.codes);
    if (c.error) {
      ASSERT_FALSE(checked) << (c.codes.empty() ? "" : c.codes[0]);
      EXPECT_EQ(checked.error(), *c.error);
    } else {
      // The streamed text is evaluated only when the expectation fails, so error() is not read
      // from a success.
      EXPECT_TRUE(checked) << checked.error().debug();
    }
  }
}

// A snapshot data frame that is valid up to its sequence number, 41. Side (153612) and price
// (154405) are left out, so callers must append them to get a frame that decodes, or omit one to
// test its check.
FrameBuilder snapshot_data() {
  FrameBuilder frame;
  frame.template_id(116)
      .string(field::RQ_HANDLER_RP_CODE, "0")
      .string(110100, "ESZ6")
      .string(110101, "CME")
      .varint(112002, 41);
  return frame;
}

TEST(DepthSnapshot, DataFrameCarriesOrdersInWireOrder) {
  FrameBuilder frame = snapshot_data();
  // The nth size (154406), priority (153613) and order id (149238) form one order, so these fields
  // arrive as two groups: A1 with 900 and 3, then A2 with 901 and 0. A size of 0 is accepted. Side
  // 2 on the wire is expected as 1 in the decoded message.
  frame.int32(153612, 2)
      .double_value(154405, 6012.25)
      .int32(154406, 3)
      .varint(153613, 900)
      .string(149238, "A1")
      .int32(154406, 0)
      .varint(153613, 901)
      .string(149238, "A2");
  const auto message = decoded(frame.bytes());
  const auto& orders =
      std::get<RithmicDepthSnapshot::Orders>(std::get<RithmicDepthSnapshot>(message.value).value);
  EXPECT_EQ(orders,
            (RithmicDepthSnapshot::Orders{"ESZ6", "CME", 41, 1, 6012.25, {{"A1", 900, 3}, {"A2", 901, 0}}}));

  // With side and price present, three empty order lists have equal length and give a valid
  // snapshot without orders.
  const auto no_orders = decoded(snapshot_data().int32(153612, 1).double_value(154405, 1.0).bytes());
  EXPECT_TRUE(std::get<RithmicDepthSnapshot::Orders>(std::get<RithmicDepthSnapshot>(no_orders.value).value)
                  .orders.empty());
}

TEST(DepthSnapshot, FrameKindAndChecks) {
  FrameBuilder base;
  base.template_id(116);
  // Only the count of this vector is used: 4,097 is one above the limit. The frame gets no
  // priorities or order ids, so its lists also differ in length, and the limit must be reported
  // before that.
  std::vector<std::int64_t> sizes(4'097, 1);
  FrameBuilder too_many = snapshot_data();
  too_many.int32(153612, 1).double_value(154405, 1.0);
  for (std::size_t i = 0; i < sizes.size(); ++i)
    too_many.int32(154406, 1);
  struct Case {
    const char* name;
    FrameBuilder frame;
    Error error;
  };
  // Exactly one code list may be present: the handler list marks a data frame and RP_CODE an end
  // frame. Neither or both is a shape error. A well-formed handler refusal, "5" with a text, is
  // RejectedDataFrame instead. Three user messages are reported ahead of the malformed code "bad",
  // and a negative size ahead of the empty order id beside it. An absent side counts as an unknown
  // enum value, while a sequence of 0 counts as missing. Copying base gives each row its own
  // frame, because the builder calls modify the object they are made on.
  const Case cases[] = {
      {"no code lists", FrameBuilder(base), Error::of(Kind::ResponseCodeShape)},
      {"both code lists",
       FrameBuilder(base).string(field::RQ_HANDLER_RP_CODE, "0").string(field::RP_CODE, "0"),
       Error::of(Kind::ResponseCodeShape)},
      {"single handler code 5", FrameBuilder(base).string(field::RQ_HANDLER_RP_CODE, "5"),
       Error::of(Kind::ResponseCodeShape)},
      {"handler code with text",
       FrameBuilder(base).string(field::RQ_HANDLER_RP_CODE, "5").string(field::RQ_HANDLER_RP_CODE, "refused"),
       Error::of(Kind::RejectedDataFrame)},
      {"three user messages",
       FrameBuilder(base)
           .string(field::USER_MSG, "a")
           .string(field::USER_MSG, "b")
           .string(field::USER_MSG, "c")
           .string(field::RQ_HANDLER_RP_CODE, "bad"),
       Error::repeated_field_limit("depth_by_order_snapshot.user_msg", 2)},
      {"rp 0 with text", FrameBuilder(base).string(field::RP_CODE, "0").string(field::RP_CODE, "x"),
       Error::of(Kind::ResponseCodeShape)},
      {"empty handler text",
       FrameBuilder(base).string(field::RQ_HANDLER_RP_CODE, "5").string(field::RQ_HANDLER_RP_CODE, ""),
       Error::named(Kind::EmptyField, "depth_by_order_snapshot.rq_handler_rp_code")},
      {"sequence 0",
       FrameBuilder(base)
           .string(field::RQ_HANDLER_RP_CODE, "0")
           .string(110100, "E")
           .string(110101, "C")
           .varint(112002, 0),
       Error::named(Kind::MissingField, "depth_by_order_snapshot.sequence_number")},
      {"side absent", snapshot_data().double_value(154405, 1.0),
       Error::named(Kind::UnknownEnum, "depth_by_order_snapshot.depth_side")},
      {"side 3", snapshot_data().int32(153612, 3),
       Error::named(Kind::UnknownEnum, "depth_by_order_snapshot.depth_side")},
      {"no price", snapshot_data().int32(153612, 1),
       Error::named(Kind::MissingField, "depth_by_order_snapshot.depth_price")},
      {"zero price", snapshot_data().int32(153612, 1).double_value(154405, 0.0),
       Error::named(Kind::InvalidNumber, "depth_by_order_snapshot.depth_price")},
      {"negative price", snapshot_data().int32(153612, 1).double_value(154405, -1.0),
       Error::named(Kind::InvalidNumber, "depth_by_order_snapshot.depth_price")},
      {"4097 sizes", too_many, Error::repeated_field_limit("depth_by_order_snapshot.depth_size", 4'096)},
      {"two sizes one priority",
       snapshot_data()
           .int32(153612, 1)
           .double_value(154405, 1.0)
           .int32(154406, 1)
           .int32(154406, 1)
           .varint(153613, 1)
           .string(149238, "A")
           .string(149238, "B"),
       Error::named(Kind::ParallelFieldLength, "depth_by_order_snapshot")},
      {"negative size before bad id",
       snapshot_data()
           .int32(153612, 1)
           .double_value(154405, 1.0)
           .int32(154406, -1)
           .varint(153613, 1)
           .string(149238, ""),
       Error::named(Kind::InvalidNumber, "depth_by_order_snapshot.depth_size")},
      {"empty order id",
       snapshot_data()
           .int32(153612, 1)
           .double_value(154405, 1.0)
           .int32(154406, 1)
           .varint(153613, 1)
           .string(149238, ""),
       Error::named(Kind::EmptyField, "depth_by_order_snapshot.exchange_order_id")},
      {"data frame without symbol", FrameBuilder(base).string(field::RQ_HANDLER_RP_CODE, "0"),
       Error::named(Kind::MissingField, "symbol")},
      {"end frame with price", FrameBuilder(base).string(field::RP_CODE, "0").double_value(154405, 1.0),
       Error::named(Kind::InconsistentFields, "depth_by_order_snapshot.complete")},
      {"end frame symbol without exchange",
       FrameBuilder(base).string(field::RP_CODE, "0").string(110100, "ESZ6"),
       Error::named(Kind::InconsistentFields, "depth_by_order_snapshot.complete_identity")},
      {"end frame empty exchange",
       FrameBuilder(base).string(field::RP_CODE, "0").string(110100, "ESZ6").string(110101, ""),
       Error::named(Kind::EmptyField, "depth_by_order_snapshot.exchange")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refused(c.frame.bytes()), c.error);
  }
}

TEST(DepthSnapshot, EndFrame) {
  using End = RithmicDepthSnapshot::End;
  // std::get throws if the frame was decoded as orders, so this also checks that it was taken as
  // an end frame.
  const auto end_of = [](const FrameBuilder& frame) {
    return std::get<End>(std::get<RithmicDepthSnapshot>(decoded(frame.bytes()).value).value);
  };
  FrameBuilder base;
  base.template_id(116);
  // Unlike in a data frame, a sequence number of 0 is accepted here and becomes nullopt.
  EXPECT_EQ(end_of(FrameBuilder(base).string(field::RP_CODE, "0").varint(112002, 0)),
            (End{true, std::nullopt, std::nullopt}));
  // A nonzero code with a text does not refuse an end frame. It decodes with complete set to false
  // and keeps its sequence number, 9.
  EXPECT_EQ(end_of(FrameBuilder(base)
                       .string(field::RP_CODE, "+7")
                       .string(field::RP_CODE, "incomplete")
                       .varint(112002, 9)),
            (End{false, std::nullopt, 9}));
  // Symbol and exchange are optional here but must come together; the table above refuses a symbol
  // on its own.
  EXPECT_EQ(
      end_of(FrameBuilder(base).string(field::RP_CODE, "0").string(110100, "ESZ6").string(110101, "CME")),
      (End{true, RithmicSymbolExchange{"ESZ6", "CME"}, std::nullopt}));
}

TEST(PreviousPrices, PairsPricesWithFlags) {
  using P = std::vector<std::optional<double>>;
  const bool set_clear_set[] = {true, false, true};
  // With flags, the price list may have one price per set flag or one per entry. Here two prices
  // go to the two set flags, so 3.0 lands on the third entry and the second stays empty.
  auto two = pair_previous_prices(3, std::vector<double>{1.0, 3.0}, set_clear_set);
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, (P{1.0, std::nullopt, 3.0}));
  // With one price per entry, the price under the cleared flag, 2.0, is dropped, which gives the
  // same result as the shorter list.
  auto three = pair_previous_prices(3, std::vector<double>{1.0, 2.0, 3.0}, set_clear_set);
  ASSERT_TRUE(three);
  EXPECT_EQ(*three, (P{1.0, std::nullopt, 3.0}));
  // Without flags the prices must match the entries one to one, or be absent altogether, which
  // leaves each entry without a previous price.
  auto unflagged = pair_previous_prices(2, std::vector<double>{1.0, 2.0}, {});
  ASSERT_TRUE(unflagged);
  EXPECT_EQ(*unflagged, (P{1.0, 2.0}));
  auto none = pair_previous_prices(2, {}, {});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, (P{std::nullopt, std::nullopt}));

  const bool set_set[] = {true, true};
  // Two flags cannot cover three entries, so the flag list is blamed. In the next check the flags
  // fit, but one price is neither the 2 set flags nor the 3 entries, so the price list is.
  EXPECT_EQ(pair_previous_prices(3, std::vector<double>{1.0, 2.0}, set_set).error(),
            Error::named(Kind::ParallelFieldLength, "depth_by_order.prev_depth_price_flag"));
  EXPECT_EQ(pair_previous_prices(3, std::vector<double>{1.0}, set_clear_set).error(),
            Error::named(Kind::ParallelFieldLength, "depth_by_order.prev_depth_price"));
  EXPECT_EQ(pair_previous_prices(3, std::vector<double>{1.0}, {}).error(),
            Error::named(Kind::ParallelFieldLength, "depth_by_order.prev_depth_price"));
}

// An update frame with identity and sequence number 77 but no entries and no time, so tests can
// add just what they check.
FrameBuilder depth_base() {
  FrameBuilder frame;
  frame.template_id(160).string(110100, "ESZ6").string(110101, "CME").varint(112002, 77);
  return frame;
}

// Appends one value to each of the six parallel lists, which keeps their lengths equal; the
// priority is fixed at 5. It changes the given frame and returns a reference to it, so calls can
// be repeated for more entries.
FrameBuilder& entry(FrameBuilder& frame, std::int32_t update_type, std::int32_t side, double price,
                    std::int32_t size, std::string_view id) {
  return frame.int32(110121, update_type)
      .int32(153612, side)
      .double_value(154405, price)
      .int32(154406, size)
      .varint(153613, 5)
      .string(149238, id);
}

TEST(DepthByOrder, DecodesEntries) {
  FrameBuilder frame = depth_base();
  entry(frame, 1, 1, 10.0, 2, "A");
  entry(frame, 3, 2, 10.5, 0, "B");
  // One previous price is sent with the flags 0 and 1, so 9.75 belongs to the second entry and the
  // first has none.
  frame.double_value(154906, 9.75).varint(154930, 0).varint(154930, 1).int32(150100, 50).int32(150101, 3);
  const auto message = decoded(frame.bytes());
  const auto& depth = std::get<RithmicDepthByOrder>(message.value);
  // Update type and side are one lower in the decoded entry than on the wire: 3 becomes 2, and
  // side 2 becomes 1.
  EXPECT_EQ(depth.entries, (std::vector<RithmicDepthEntry>{{0, 0, 10.0, std::nullopt, 2, 5, "A"},
                                                           {2, 1, 10.5, 9.75, 0, 5, "B"}}));
  EXPECT_EQ(depth.sequence_number, 77u);
  EXPECT_EQ(depth.time, (RithmicTimestamp{50, 3}));
}

TEST(DepthByOrder, ChecksInOrder) {
  struct Case {
    const char* name;
    FrameBuilder frame;
    Error error;
  };
  const auto with_entry = [](std::int32_t update_type, std::int32_t side, double price, std::int32_t size,
                             std::string_view id) {
    FrameBuilder frame = depth_base();
    entry(frame, update_type, side, price, size, id);
    return frame;
  };
  FrameBuilder no_sequence;
  no_sequence.template_id(160).string(110100, "ESZ6").string(110101, "CME");
  // Most rows carry later faults too, and the earliest check must win. Update type 4 comes with
  // side 9, price -1, size -1 and an empty id; the rows after it repair one value at a time, so
  // the order is update type, side, price, previous price, size, order id. The sequence number
  // comes before all of these, and a missing update type is reported as such rather than as a
  // length mismatch.
  const Case cases[] = {
      {"no sequence", no_sequence, Error::named(Kind::MissingField, "depth_by_order.sequence_number")},
      {"no update type", depth_base().int32(153612, 1).double_value(154405, 1.0),
       Error::named(Kind::MissingField, "depth_by_order.update_type")},
      {"three update types two prices",
       depth_base().int32(110121, 1).int32(110121, 1).int32(110121, 1).double_value(154405, 1).double_value(
           154405, 1),
       Error::named(Kind::ParallelFieldLength, "depth_by_order")},
      {"update type 4 first", with_entry(4, 9, -1.0, -1, ""),
       Error::named(Kind::UnknownEnum, "depth_by_order.update_type")},
      {"transaction type 3", with_entry(1, 3, -1.0, -1, ""),
       Error::named(Kind::UnknownEnum, "depth_by_order.transaction_type")},
      {"zero price", with_entry(1, 1, 0.0, -1, ""),
       Error::named(Kind::InvalidNumber, "depth_by_order.depth_price")},
      {"negative previous price", with_entry(1, 1, 1.0, -1, "").double_value(154906, -1.0),
       Error::named(Kind::InvalidNumber, "depth_by_order.prev_depth_price")},
      {"negative size", with_entry(1, 1, 1.0, -1, ""),
       Error::named(Kind::InvalidNumber, "depth_by_order.depth_size")},
      {"empty order id", with_entry(1, 1, 1.0, 1, ""),
       Error::named(Kind::EmptyField, "depth_by_order.exchange_order_id")},
      {"usecs only", with_entry(1, 1, 1.0, 1, "A").int32(150101, 1),
       Error::named(Kind::MissingField, "ssboe")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refused(c.frame.bytes()), c.error);
  }
  // A frame with neither time field is valid and has no time; microseconds without ssboe were
  // refused above.
  auto untimed = decoded(with_entry(1, 1, 1.0, 1, "A").bytes());
  EXPECT_FALSE(std::get<RithmicDepthByOrder>(untimed.value).time.has_value());
}

TEST(DepthByOrderEnd, PairsSymbolsWithExchanges) {
  FrameBuilder frame;
  // Both symbols precede both exchanges, so pairing has to go by position within each list, not by
  // adjacency in the frame.
  frame.template_id(161)
      .string(110100, "ESZ6")
      .string(110100, "NQZ6")
      .string(110101, "CME")
      .string(110101, "CME")
      .varint(112002, 8);
  const auto end = std::get<RithmicDepthByOrderEnd>(decoded(frame.bytes()).value);
  EXPECT_EQ(end.instruments, (std::vector<RithmicSymbolExchange>{{"ESZ6", "CME"}, {"NQZ6", "CME"}}));
  EXPECT_EQ(end.sequence_number, 8u);

  struct Case {
    const char* name;
    FrameBuilder frame;
    Error error;
  };
  FrameBuilder base;
  base.template_id(161);
  // At least one instrument is required: two empty lists have equal length but are still refused.
  // The row with two symbols also lacks a sequence number, and the length mismatch is reported
  // first.
  const Case cases[] = {
      {"no symbols", FrameBuilder(base).varint(112002, 1),
       Error::named(Kind::ParallelFieldLength, "depth_by_order_end")},
      {"two symbols one exchange",
       FrameBuilder(base).string(110100, "A").string(110100, "B").string(110101, "C"),
       Error::named(Kind::ParallelFieldLength, "depth_by_order_end")},
      {"empty exchange", FrameBuilder(base).string(110100, "A").string(110101, "").varint(112002, 1),
       Error::named(Kind::EmptyField, "depth_by_order_end.exchange")},
      {"no sequence", FrameBuilder(base).string(110100, "A").string(110101, "C"),
       Error::named(Kind::MissingField, "depth_by_order_end.sequence_number")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refused(c.frame.bytes()), c.error);
  }
}

}  // namespace
}  // namespace torvelane::rithmic_protocol
