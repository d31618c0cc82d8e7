/*
 * Checks that encode_request turns requests into the exact protobuf bytes expected or refuses them
 * with a precise error, and that check_outbound_template lets listed template ids through and
 * stops others. Byte tables pin the layout, refusal tables pin which check fires first when
 * several would fail, and read-back tests decode the output with WireReader to look at single
 * fields. The helpers support one another: login builds a valid request that cases then spoil,
 * expect_refusals runs a table of RefusalCase, and read_back turns a message into DecodedFields.
 * The tests share no mutable state and can run in any order.
 */
#include "rithmic_protocol/request_encoder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rithmic_protocol/envelope.hpp"
#include "rithmic_protocol/protobuf_wire.hpp"
#include "wire_test_support.hpp"

namespace torvelane::rithmic_protocol {
namespace {

using testing::Bytes;
using testing::from_hex;
using testing::to_hex;
using Kind = RithmicProtocolErrorKind;
using Error = RithmicProtocolError;
using R = RithmicRequest;

// The values are in member order: user, password, app name, app version, system name, plant. The
// byte table and the round-trip test spell out these same strings, so changing one here breaks
// their expected output.
R::Login login(RithmicPlant plant) {
  return {"user", "pw", "Torvelane", "0.2.2", "Rithmic Test", plant};
}

// The two login rows differ in more than the plant. The ticker login writes field 153621 as 1 and
// adds field 153644 with an explicit 0, while the history login writes 3 and leaves 153644 out
// altogether.
TEST(EncodeRequest, WritesEveryRequestByteForByte) {
  // The views in name and hex rely on each row using string literals, which live for the whole
  // program. A std::string temporary in a row would leave them dangling.
  struct Case {
    std::string_view name;
    RithmicRequest request;
    std::string_view hex;
  };
  // The key 98 B6 4B appears in every row: 0x18 + (0x36 << 7) + (0x4B << 14) = 1235736, which is
  // 154467 * 8 + 0, so field 154467 as a varint. Its value is the template id: 10 hex is 16 for
  // system info, and C8 01 is 0x48 + (1 << 7) = 200 for time-bar updates. Fields run in ascending
  // number order, not in member order, so a new field must be placed by its number.
  const Case kCases[] = {
      {"system info", {R::SystemInfo{}}, "98 B6 4B 10"},
      {"logout", {R::Logout{}}, "98 B6 4B 0C"},
      {"heartbeat", {R::Heartbeat{}}, "98 B6 4B 12"},
      {"login to the ticker plant",
       {login(RithmicPlant::Ticker)},
       "92 BD 3F 09 54 6F 72 76 65 6C 61 6E 65 A2 BD 3F 02 70 77 DA FB 3F 04 75 73 65 72 DA AD 40 05 30 2E "
       "32 2E "
       "32 A8 81 4B 01 E2 81 4B 0C 52 69 74 68 6D 69 63 20 54 65 73 74 92 82 4B 03 33 2E 39 E0 82 4B 00 98 "
       "B6 4B "
       "0A"},
      {"login to the history plant",
       {login(RithmicPlant::History)},
       "92 BD 3F 09 54 6F 72 76 65 6C 61 6E 65 A2 BD 3F 02 70 77 DA FB 3F 04 75 73 65 72 DA AD 40 05 30 2E "
       "32 2E "
       "32 A8 81 4B 03 E2 81 4B 0C 52 69 74 68 6D 69 63 20 54 65 73 74 92 82 4B 03 33 2E 39 98 B6 4B 0A"},
      {"last-trade subscription",
       {R::MarketDataUpdate{"ESZ6", "CME", SubscriptionAction::Subscribe, true, false, false}},
       "80 EA 30 01 A2 E1 35 04 45 53 5A 36 AA E1 35 03 43 4D 45 98 A6 4B 01 98 B6 4B 64"},
      {"unsubscription from everything",
       {R::MarketDataUpdate{"ESZ6", "CME", SubscriptionAction::Unsubscribe, true, true, true}},
       "80 EA 30 02 A2 E1 35 04 45 53 5A 36 AA E1 35 03 43 4D 45 98 A6 4B 07 98 B6 4B 64"},
      {"depth-by-order updates",
       {R::DepthByOrderUpdates{"NQH7", "CME", SubscriptionAction::Unsubscribe}},
       "80 EA 30 02 A2 E1 35 04 4E 51 48 37 AA E1 35 03 43 4D 45 98 B6 4B 75"},
      {"depth-by-order snapshot",
       {R::DepthByOrderSnapshot{"NQH7", "CME"}},
       "A2 E1 35 04 4E 51 48 37 AA E1 35 03 43 4D 45 98 B6 4B 73"},
      {"reference data",
       {R::ReferenceData{"CLF7", "NYMEX"}},
       "A2 E1 35 04 43 4C 46 37 AA E1 35 05 4E 59 4D 45 58 98 B6 4B 0E"},
      {"search with the text alone",
       {R::SearchSymbols{"ES", std::nullopt, std::nullopt, std::nullopt, SearchPattern::Contains}},
       "C2 CC 3A 02 45 53 98 B6 4B 6D 80 D8 4B 02"},
      {"search with every field",
       {R::SearchSymbols{"E-mini", "CME", "ES", RithmicInstrumentType::Future, SearchPattern::Equals}},
       "EA 98 31 02 45 53 AA E1 35 03 43 4D 45 A0 E2 35 01 C2 CC 3A 06 45 2D 6D 69 6E 69 98 B6 4B 6D 80 D8 "
       "4B 01"},
      {"time-bar subscription",
       {R::TimeBarUpdate{"ESZ6", "CME", 5, TimeBarUnit::Minute, SubscriptionAction::Subscribe}},
       "80 EA 30 01 A2 E1 35 04 45 53 5A 36 AA E1 35 03 43 4D 45 C0 94 3A 05 80 9A 3A 02 98 B6 4B C8 01"},
      {"time-bar replay",
       {R::TimeBarReplay{"ESZ6", "CME", 1, TimeBarUnit::Day, 1'700'000'000, 1'700'086'400, 10'000}},
       "A2 E1 35 04 45 53 5A 36 AA E1 35 03 43 4D 45 C0 94 3A 01 80 9A 3A 03 A8 F0 48 01 D8 F3 48 01 D0 DA "
       "4A 80 "
       "E2 CF AA 06 D8 DA 4A 80 85 D5 AA 06 D0 82 4B 00 A0 9A 4B 90 4E 98 B6 4B CA 01"},
      {"tick-bar subscription",
       {R::TickBarUpdate{"ESZ6", "CME", 10'000, SubscriptionAction::Subscribe}},
       "80 EA 30 01 A2 E1 35 04 45 53 5A 36 AA E1 35 03 43 4D 45 80 9A 3A 01 C0 9A 3A 01 92 AC 48 05 31 30 "
       "30 30 "
       "30 98 B6 4B CC 01"},
      {"tick-bar replay",
       {R::TickBarReplay{"ESZ6", "CME", 0, 0, 1, 1}},
       "A2 E1 35 04 45 53 5A 36 AA E1 35 03 43 4D 45 80 9A 3A 01 C0 9A 3A 01 92 AC 48 01 31 A8 F0 48 01 D8 "
       "F3 48 "
       "01 D0 DA 4A 00 D8 DA 4A 00 D0 82 4B 00 A0 9A 4B 01 98 B6 4B CE 01"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto encoded = encode_request(c.request);
    // The debug text is streamed only when the assertion fails, so error() is not touched on a
    // message that encoded. ASSERT is needed because the next lines dereference the result.
    ASSERT_TRUE(encoded) << encoded.error().debug();
    EXPECT_EQ(to_hex(*encoded), c.hex);
    // The one allocation is exactly as long as the message.
    EXPECT_EQ(encoded->capacity(), encoded->size());
  }
}

// Holds the name and the request by value, so a row may be built from locals such as a 257-byte
// string. The error is compared whole, which includes the field name or limit it carries.
struct RefusalCase {
  std::string name;
  RithmicRequest request;
  Error error;
};

// An ASSERT failure returns from this helper only: the remaining rows are skipped, yet the calling
// test goes on. The hex dump dereferences the result only when encoding unexpectedly succeeded,
// which is exactly when there is a message to show.
void expect_refusals(const std::vector<RefusalCase>& cases) {
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto encoded = encode_request(c.request);
    ASSERT_FALSE(encoded) << to_hex(*encoded);
    EXPECT_EQ(encoded.error(), c.error);
  }
}

TEST(EncodeRequest, ChecksLoginFieldsInOrder) {
  // One byte over the 256 that the expected error reports. The round-trip test below covers the
  // other side by encoding a text of exactly 256 bytes.
  const std::string long_password(257, 'p');
  // Starts from a valid ticker login and applies a single edit, so the resulting error can come
  // only from the field the case touched. Each call builds a fresh request, so edits do not leak
  // from one row to the next.
  auto with = [](auto change) {
    R::Login request = login(RithmicPlant::Ticker);
    change(request);
    return RithmicRequest{request};
  };
  expect_refusals({
      {"empty user before a bad password", with([](R::Login& l) {
         // Both fields are invalid here, and the expected error names user. That pins the check
         // order to the struct's order, although the password is written before the user on the
         // wire.
         l.user = "";
         l.password = "";
       }),
       Error::named(Kind::EmptyField, "user")},
      {"257-byte password", with([&](R::Login& l) { l.password = long_password; }),
       Error::field_too_long("password", 256)},
      {"password with a newline", with([](R::Login& l) { l.password = "pw\n"; }),
       Error::named(Kind::ControlCharacter, "password")},
      {"empty app name", with([](R::Login& l) { l.app_name = ""; }),
       Error::named(Kind::EmptyField, "app_name")},
      {"app version with a tab", with([](R::Login& l) { l.app_version = "0.2\t2"; }),
       Error::named(Kind::ControlCharacter, "app_version")},
      {"empty system name", with([](R::Login& l) { l.system_name = ""; }),
       Error::named(Kind::EmptyField, "system_name")},
      {"system name in lower case", with([](R::Login& l) { l.system_name = "rithmic test"; }),
       Error::of(Kind::UnsupportedSystem)},
      {"system name with a trailing space", with([](R::Login& l) { l.system_name = "Rithmic Test "; }),
       Error::of(Kind::UnsupportedSystem)},
      {"another system", with([](R::Login& l) { l.system_name = "Rithmic Paper Trading"; }),
       Error::of(Kind::UnsupportedSystem)},
  });
}

// Rows with two faults fix the order of the checks: symbol, then exchange, then the update bits,
// and for searches the text, then exchange, then product code. An optional search field may be
// absent, but once present it must pass the same checks as a required one, so an empty string is
// refused where std::nullopt is accepted.
TEST(EncodeRequest, ChecksMarketDataSearchAndReferenceRequests) {
  const std::string long_symbol(257, 'S');
  expect_refusals({
      {"no update bits",
       {R::MarketDataUpdate{"ESZ6", "CME", SubscriptionAction::Subscribe, false, false, false}},
       Error::of(Kind::EmptyMarketDataSelection)},
      {"symbol checked before the update bits",
       {R::MarketDataUpdate{"", "CME", SubscriptionAction::Subscribe, false, false, false}},
       Error::named(Kind::EmptyField, "symbol")},
      {"exchange checked before the update bits",
       {R::MarketDataUpdate{"ESZ6", "C\x01", SubscriptionAction::Subscribe, false, false, false}},
       Error::named(Kind::ControlCharacter, "exchange")},
      {"depth updates without an exchange",
       {R::DepthByOrderUpdates{"NQH7", "", SubscriptionAction::Subscribe}},
       Error::named(Kind::EmptyField, "exchange")},
      {"depth snapshot with a long symbol",
       {R::DepthByOrderSnapshot{long_symbol, "CME"}},
       Error::field_too_long("symbol", 256)},
      {"reference data with a 257-byte symbol",
       {R::ReferenceData{long_symbol, "CME"}},
       Error::field_too_long("symbol", 256)},
      {"reference data with an empty exchange",
       {R::ReferenceData{"CLF7", ""}},
       Error::named(Kind::EmptyField, "exchange")},
      {"empty search text before a bad exchange",
       {R::SearchSymbols{"", "", std::nullopt, std::nullopt, SearchPattern::Equals}},
       Error::named(Kind::EmptyField, "search_text")},
      {"present but empty exchange",
       {R::SearchSymbols{"ES", "", std::nullopt, std::nullopt, SearchPattern::Equals}},
       Error::named(Kind::EmptyField, "exchange")},
      {"exchange checked before the product code",
       {R::SearchSymbols{"ES", "C\tME", "", std::nullopt, SearchPattern::Equals}},
       Error::named(Kind::ControlCharacter, "exchange")},
      {"present but empty product code",
       {R::SearchSymbols{"ES", "CME", "", std::nullopt, SearchPattern::Equals}},
       Error::named(Kind::EmptyField, "product_code")},
  });
}

TEST(EncodeRequest, ChecksBarPeriodsRangesAndCounts) {
  auto time_update = [](std::int32_t period, TimeBarUnit unit) {
    return RithmicRequest{R::TimeBarUpdate{"ESZ6", "CME", period, unit, SubscriptionAction::Subscribe}};
  };
  // The parameters are not in the struct's order: the period comes last here but goes in third,
  // before the unit. Swapping two of these integers would still compile, so read the rows below as
  // start, finish, bars, period.
  auto time_replay = [](std::int32_t start, std::int32_t finish, std::uint16_t max_bars,
                        std::int32_t period) {
    return RithmicRequest{
        R::TimeBarReplay{"ESZ6", "CME", period, TimeBarUnit::Minute, start, finish, max_bars}};
  };
  auto tick_update = [](std::uint16_t ticks) {
    return RithmicRequest{R::TickBarUpdate{"ESZ6", "CME", ticks, SubscriptionAction::Subscribe}};
  };
  // Ticks come before the bar count, in the struct's own order, whereas time_replay puts its bar
  // count before the period. The last two arguments share a type, so the compiler cannot catch a
  // mix-up.
  auto tick_replay = [](std::int32_t start, std::int32_t finish, std::uint16_t ticks,
                        std::uint16_t max_bars) {
    return RithmicRequest{R::TickBarReplay{"ESZ6", "CME", start, finish, ticks, max_bars}};
  };

  // These rows sit on the inclusive limits: 1 to 1440 minutes and up to 86400 seconds, each one
  // day long, up to 365 days or weeks, and 1 to 10000 ticks or bars. A replay whose start equals
  // its finish is also valid, as is one starting at 0.
  for (const RithmicRequest& accepted : {
           time_update(1, TimeBarUnit::Minute),
           time_update(1'440, TimeBarUnit::Minute),
           time_update(86'400, TimeBarUnit::Second),
           time_update(365, TimeBarUnit::Day),
           time_update(365, TimeBarUnit::Week),
           time_replay(5, 5, 1, 1),
           time_replay(0, 10, 10'000, 1'440),
           tick_update(1),
           tick_update(10'000),
           tick_replay(0, 0, 10'000, 10'000),
       }) {
    auto encoded = encode_request(accepted);
    EXPECT_TRUE(encoded) << encoded.error().debug();
  }

  // InvalidPeriod also covers tick counts outside 1 to 10000, not only the period of a time bar.
  const Error period = Error::of(Kind::InvalidPeriod);
  const Error range = Error::of(Kind::InvalidRange);
  const Error bars = Error::of(Kind::InvalidMaximumBars);
  // Replay rows carry several faults at once to fix the order of range, then bar count, then
  // period. For example, tick_replay(3, 2, 0, 0) fails all three and reports the range, (0, 2, 0,
  // 0) reports the bars, and (0, 2, 0, 1) is left with only the ticks to report. Values such as
  // 1441 and 86401 are one past the accepted limits above.
  expect_refusals({
      {"minute period 0", time_update(0, TimeBarUnit::Minute), period},
      {"minute period -1", time_update(-1, TimeBarUnit::Minute), period},
      {"minute period 1441", time_update(1'441, TimeBarUnit::Minute), period},
      {"second period 86401", time_update(86'401, TimeBarUnit::Second), period},
      {"day period 366", time_update(366, TimeBarUnit::Day), period},
      {"week period 366", time_update(366, TimeBarUnit::Week), period},
      {"time-bar symbol before the period",
       {R::TimeBarUpdate{"", "CME", 0, TimeBarUnit::Minute, SubscriptionAction::Subscribe}},
       Error::named(Kind::EmptyField, "symbol")},
      {"negative start, no bars", time_replay(-1, 5, 0, 0), range},
      {"start after finish, no bars", time_replay(6, 5, 0, 0), range},
      {"no bars", time_replay(0, 5, 0, 0), bars},
      {"10001 bars", time_replay(0, 5, 10'001, 0), bars},
      {"replay period 0", time_replay(0, 5, 1, 0), period},
      {"replay period 1441", time_replay(0, 5, 1, 1'441), period},
      {"no ticks", tick_update(0), period},
      {"10001 ticks", tick_update(10'001), period},
      {"tick replay range first", tick_replay(3, 2, 0, 0), range},
      {"tick replay bars second", tick_replay(0, 2, 0, 0), bars},
      {"tick replay ticks last", tick_replay(0, 2, 0, 1), period},
  });
}

// The tick count travels as text rather than as a varint: 233 becomes the three characters "233",
// with no padding or separators.
TEST(EncodeRequest, WritesTickCountsAsPlainDecimalText) {
  for (const auto& [ticks, text] : std::initializer_list<std::pair<std::uint16_t, std::string_view>>{
           {1, "1"}, {10, "10"}, {233, "233"}, {10'000, "10000"}}) {
    SCOPED_TRACE(text);
    auto encoded = encode_request({R::TickBarUpdate{"ESZ6", "CME", ticks, SubscriptionAction::Subscribe}});
    ASSERT_TRUE(encoded);
    WireReader reader(*encoded);
    std::optional<std::string_view> specifier;
    while (!reader.at_end()) {
      const FieldKey key = reader.read_key().value();
      // Field 148162 carries the tick count. Every other field still has to be skipped, because
      // the reader stands at the field's value after read_key and would otherwise take that value
      // for the next key.
      if (key.number == 148162)
        specifier = reader.read_string().value();
      else
        ASSERT_TRUE(reader.skip(key));
    }
    EXPECT_EQ(specifier, text);
  }
}

// Reads an encoded request back field by field: every key in ascending
// order, strings and varints by number.
struct DecodedFields {
  // Pairs are kept in the order they were read, so comparing the whole vector checks order and
  // count as well as content, and an unexpected extra field fails the comparison.
  std::vector<std::pair<std::uint32_t, std::string>> strings;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> varints;
};

// Uses EXPECT rather than ASSERT because a function returning a value cannot use gtest's fatal
// assertions. After an unreadable key it stops and returns what it has, so the caller's comparison
// fails too.
DecodedFields read_back(const EncodedMessage& bytes) {
  DecodedFields fields;
  WireReader reader(bytes);
  std::uint32_t previous = 0;
  while (!reader.at_end()) {
    auto key = reader.read_key();
    EXPECT_TRUE(key);
    if (!key)
      break;
    // Strictly greater, so a repeated field fails as well as one out of order. Starting from 0
    // works because protobuf field numbers begin at 1.
    EXPECT_GT(key->number, previous);
    previous = key->number;
    if (key->wire_type == WireType::LengthDelimited) {
      fields.strings.emplace_back(key->number, std::string(reader.read_string().value()));
    } else {
      EXPECT_EQ(key->wire_type, WireType::Varint);
      fields.varints.emplace_back(key->number, reader.read_varint().value());
    }
  }
  return fields;
}

TEST(EncodeRequest, TextsOfEveryLengthRoundTrip) {
  // 127 and 128 bytes straddle the one- and two-byte length prefixes.
  for (const std::size_t length : {1u, 127u, 128u, 255u, 256u}) {
    SCOPED_TRACE(length);
    const std::string symbol(length, 'S');
    // Runs against the symbol's length: 1 pairs with 256, 127 with 130, 128 with 129, 255 with 2
    // and 256 with 1. Both texts therefore stay within 1 to 256 bytes, and a mix-up between them
    // would show.
    const std::string exchange(256 - length + 1, 'X');
    const std::string password(length, 'p');

    // With last trade off and the other two flags on, the update bits are 2 + 4 = 6. The byte
    // table shows last trade alone as 1 and all three as 7.
    auto market = encode_request(
        {R::MarketDataUpdate{symbol, exchange, SubscriptionAction::Subscribe, false, true, true}});
    ASSERT_TRUE(market) << market.error().debug();
    const DecodedFields market_fields = read_back(*market);
    EXPECT_EQ(market_fields.strings,
              (std::vector<std::pair<std::uint32_t, std::string>>{{110100, symbol}, {110101, exchange}}));
    EXPECT_EQ(market_fields.varints, (std::vector<std::pair<std::uint32_t, std::uint64_t>>{
                                         {100000, 1}, {154211, 6}, {154467, 100}}));

    // The user takes the exchange's text, so the two credentials have different lengths. Using the
    // history plant means the varints are just the plant, 3, and the template id, 10.
    R::Login request = login(RithmicPlant::History);
    request.password = password;
    request.user = exchange;
    auto encoded_login = encode_request({request});
    ASSERT_TRUE(encoded_login) << encoded_login.error().debug();
    const DecodedFields login_fields = read_back(*encoded_login);
    EXPECT_EQ(login_fields.strings,
              (std::vector<std::pair<std::uint32_t, std::string>>{{130002, "Torvelane"},
                                                                  {130004, password},
                                                                  {131003, exchange},
                                                                  {131803, "0.2.2"},
                                                                  {153628, "Rithmic Test"},
                                                                  {153634, "3.9"}}));
    EXPECT_EQ(login_fields.varints,
              (std::vector<std::pair<std::uint32_t, std::uint64_t>>{{153621, 3}, {154467, 10}}));

    // The arguments go in as text, exchange, product code, but come back reversed, since their
    // field numbers are 120008, 110101 and 100749.
    auto search = encode_request({R::SearchSymbols{
        symbol, exchange, password, RithmicInstrumentType::Synthetic, SearchPattern::Contains}});
    ASSERT_TRUE(search) << search.error().debug();
    const DecodedFields search_fields = read_back(*search);
    EXPECT_EQ(search_fields.strings, (std::vector<std::pair<std::uint32_t, std::string>>{
                                         {100749, password}, {110101, exchange}, {120008, symbol}}));
    EXPECT_EQ(search_fields.varints, (std::vector<std::pair<std::uint32_t, std::uint64_t>>{
                                         {110116, 10}, {154467, 109}, {155008, 2}}));
  }
}

TEST(EncodeRequest, EnumerationsGoOnTheWireAsPositionPlusOne) {
  // Returns an empty optional when the field is missing, which compares unequal to any expected
  // number. Iterating over a member of the temporary that read_back returns keeps the whole
  // temporary alive for the loop.
  auto varint_of = [](const RithmicRequest& request, std::uint32_t number) -> std::optional<std::uint64_t> {
    auto encoded = encode_request(request);
    EXPECT_TRUE(encoded);
    for (const auto& [field, value] : read_back(*encoded).varints)
      if (field == number)
        return value;
    return std::nullopt;
  };
  // First and last units are checked here, Second as 1 and Week as 4; the byte table has Minute as
  // 2 and Day as 3. Reordering the enumerators would change what is sent.
  EXPECT_EQ(
      varint_of({R::TimeBarUpdate{"ES", "CME", 1, TimeBarUnit::Second, SubscriptionAction::Unsubscribe}},
                119200),
      1u);
  EXPECT_EQ(varint_of({R::TimeBarUpdate{"ES", "CME", 1, TimeBarUnit::Week, SubscriptionAction::Unsubscribe}},
                      100000),
            2u);
  EXPECT_EQ(
      varint_of({R::TimeBarUpdate{"ES", "CME", 1, TimeBarUnit::Week, SubscriptionAction::Subscribe}}, 119200),
      4u);
  EXPECT_EQ(varint_of({R::SearchSymbols{"ES", std::nullopt, std::nullopt, RithmicInstrumentType::Equity,
                                        SearchPattern::Equals}},
                      110116),
            4u);
}

TEST(OutboundGuard, LetsOnlyTheTerminalsOwnTemplatesLeave) {
  // These thirteen ids are the ones that the requests in the byte table encode to. A new request
  // type needs its id accepted by the guard and added here.
  for (const std::int32_t id : {10, 12, 14, 16, 18, 100, 109, 115, 117, 200, 202, 204, 206}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(check_outbound_template(testing::FrameBuilder().template_id(id).bytes()));
  }
  struct Case {
    std::string_view name;
    Bytes message;
    Error error;
  };
  // A message without field 154467 is reported as template 0, and a negative id as its unsigned
  // 32-bit value, so -1 becomes 2^32 - 1 = 4294967295. In the last row the key is complete but its
  // value is missing, which is a decode error and not a forbidden id.
  const Case kCases[] = {
      {"an inbound login answer", from_hex("98 B6 4B 0B"), Error::forbidden_outbound_template(11)},
      {"no template id", from_hex("0A 01 61"), Error::forbidden_outbound_template(0)},
      {"negative id", testing::FrameBuilder().template_id(-1).bytes(),
       Error::forbidden_outbound_template(4294967295u)},
      {"unreadable id", from_hex("98 B6 4B"), Error::of(Kind::Decode)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_outbound_template(c.message).error(), c.error);
  }
}

}  // namespace
}  // namespace torvelane::rithmic_protocol
