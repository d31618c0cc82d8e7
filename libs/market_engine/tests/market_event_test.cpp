/*
 * Feeds market data validators a valid record and small changes to it, and checks the error that
 * comes back. A table row pairs one change with its expected error, and run_cases applies the
 * change to a fresh copy, so no row affects another. Several rows break two rules at once: the
 * error returned then shows which check runs first. The last test sends records through the common
 * entry point, where the event's tag picks the validator and a maximum applies to depth pictures.
 */
#include "market_engine/market_event.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records.hpp"

namespace torvelane::market_engine {
namespace {

using namespace testing_records;
using E = MarketDataValidationError;
using Kind = E::Kind;

// One row of a table. The change edits a copy of the valid record in place, so a row states only
// what differs. A bare Kind converts to E, which lets a row name just the kind when the error
// carries no details.
template <typename Record>
struct Case {
  std::string name;
  std::function<void(Record&)> change;
  std::optional<E> expected;  // none: the record passes
};

// Validate is a template parameter so that a plain function and a lambda with a bound maximum both
// fit. The return type must stay void, because gtest's ASSERT macros leave the function with a
// plain return.
template <typename Record, typename Validate>
void run_cases(const Record& valid, const std::vector<Case<Record>>& cases, Validate validate) {
  // If the base record failed, a row's error could come from the base instead of its change, so
  // nothing else runs then.
  ASSERT_TRUE(validate(valid).has_value());
  for (const auto& c : cases) {
    // All rows share the same assertion lines, so the trace is what names the failing row.
    SCOPED_TRACE(c.name);
    Record record = valid;
    c.change(record);
    // Copied after the change and before validating, so a difference can only come from validate.
    const Record before = record;
    const ValidationResult result = validate(record);
    EXPECT_EQ(record, before);  // validators change nothing
    if (c.expected) {
      // Fatal, because error() has no meaning on a passing result. A failure here also skips the
      // remaining rows.
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.expected);
    } else {
      // gtest evaluates the streamed text only when the expectation fails, so error() is read only
      // when there is one.
      EXPECT_TRUE(result.has_value()) << result.error().display();
    }
  }
}

// Rows with two faults pin provider before instrument, instrument before the sequence, revision
// before received time, then received, exchange and provider time. The received time must be above
// zero, while an exchange time of zero passes.
TEST(ValidateEventMetadata, ChecksInOrderAndReportsTheFirstFailure) {
  // The limit of 256 is inclusive. Blank text of 300 bytes reports as empty, so the blank check
  // precedes the length check; one space plus 256 letters makes 257 bytes and is too long.
  const std::vector<Case<EventMetadata>> cases = {
      {"provider id of 256 bytes", [](auto& m) { m.provider_id = std::string(256, 'p'); }, std::nullopt},
      {"provider id of 257 bytes", [](auto& m) { m.provider_id = std::string(257, 'p'); },
       E::field_too_long("provider_id", 256)},
      {"provider id of white space", [](auto& m) { m.provider_id = " \t\xE3\x80\x80\xC2\xA0"; },
       E::empty_field("provider_id")},
      {"empty provider id", [](auto& m) { m.provider_id.clear(); }, E::empty_field("provider_id")},
      {"blank text longer than 256 bytes is empty", [](auto& m) { m.instrument_id = std::string(300, ' '); },
       E::empty_field("instrument_id")},
      {"length counts the untrimmed bytes", [](auto& m) { m.entitlement_id = " " + std::string(256, 'e'); },
       E::field_too_long("entitlement_id", 256)},
      {"texts come before the sequence",
       [](auto& m) {
         m.instrument_id = "";
         m.source_sequence = 0;
       },
       E::empty_field("instrument_id")},
      {"provider before instrument",
       [](auto& m) {
         m.provider_id = "";
         m.instrument_id = "";
       },
       E::empty_field("provider_id")},
      {"blank entitlement", [](auto& m) { m.entitlement_id = "\n"; }, E::empty_field("entitlement_id")},
      {"zero sequence", [](auto& m) { m.source_sequence = 0; }, Kind::ZeroSourceSequence},
      {"zero revision before a bad received time",
       [](auto& m) {
         // Both values are refused on their own, so the reported revision shows that it is checked
         // before the times.
         m.revision = 0;
         m.received_unix_nanos = -1;
       },
       Kind::InvalidRevision},
      {"received time zero", [](auto& m) { m.received_unix_nanos = 0; },
       E::invalid_timestamp("received_unix_nanos")},
      {"received time before exchange time",
       [](auto& m) {
         m.received_unix_nanos = -5;
         m.exchange_unix_nanos = -1;
       },
       E::invalid_timestamp("received_unix_nanos")},
      {"exchange time zero passes", [](auto& m) { m.exchange_unix_nanos = 0; }, std::nullopt},
      {"exchange before provider time",
       [](auto& m) {
         m.exchange_unix_nanos = -1;
         m.provider_unix_nanos = -1;
       },
       E::invalid_timestamp("exchange_unix_nanos")},
      {"negative provider time", [](auto& m) { m.provider_unix_nanos = -1; },
       E::invalid_timestamp("provider_unix_nanos")},
      {"absent optional times pass",
       [](auto& m) {
         // An empty optional skips its check, whereas a held negative time is refused.
         m.provider_unix_nanos.reset();
         m.exchange_unix_nanos.reset();
       },
       std::nullopt},
  };
  run_cases(metadata(), cases, validate_event_metadata);
}

// Price and quantity must both be above zero, and the trade id follows the same blank and 256 byte
// rules as the metadata texts.
TEST(ValidateTrade, ChecksMetadataTradeIdPriceAndQuantity) {
  // The aggressor row casts 9 into the enum and still passes, so a valid result tells a caller
  // nothing about that field.
  const std::vector<Case<CanonicalTrade>> cases = {
      {"metadata first",
       [](auto& t) {
         t.metadata.source_sequence = 0;
         t.price = 0;
       },
       Kind::ZeroSourceSequence},
      {"blank trade id", [](auto& t) { t.trade_id = "\xE2\x80\xA8"; }, E::empty_field("trade_id")},
      {"trade id of 257 bytes", [](auto& t) { t.trade_id = std::string(257, '9'); },
       E::field_too_long("trade_id", 256)},
      {"zero price", [](auto& t) { t.price = 0; }, Kind::InvalidPrice},
      {"negative price before zero quantity",
       [](auto& t) {
         t.price = -1;
         t.quantity = 0;
       },
       Kind::InvalidPrice},
      {"zero quantity", [](auto& t) { t.quantity = 0; }, Kind::InvalidQuantity},
      {"aggressor is not examined", [](auto& t) { t.aggressor = static_cast<AggressorSide>(9); },
       std::nullopt},
  };
  run_cases(trade(), cases, validate_trade);
}

TEST(ValidateQuote, ChecksEachPresentSideThenTheirOrder) {
  // The sides are one apart, so moving the ask to 100 locks the quote and moving the bid to 102
  // crosses it.
  const TopOfBookQuote valid{metadata(), level(100), level(101)};
  // Each side's own values come before the comparison of the two: an ask of 50 with quantity 0
  // reports the quantity, although 50 also lies below the bid of 100.
  const std::vector<Case<TopOfBookQuote>> cases = {
      {"only an ask", [](auto& q) { q.bid.reset(); }, std::nullopt},
      {"no sides", [](auto& q) { q.bid.reset(), q.ask.reset(); }, std::nullopt},
      {"bid equals ask", [](auto& q) { q.ask->price = 100; }, Kind::InvalidQuote},
      {"bid above ask", [](auto& q) { q.bid->price = 102; }, Kind::InvalidQuote},
      {"bid price before ask", [](auto& q) { q.bid->price = 0, q.ask->quantity = 0; }, Kind::InvalidPrice},
      {"bid quantity", [](auto& q) { q.bid->quantity = -1; }, Kind::InvalidQuantity},
      {"ask price", [](auto& q) { q.ask->price = -100; }, Kind::InvalidPrice},
      {"ask quantity before order", [](auto& q) { q.ask->quantity = 0, q.ask->price = 50; },
       Kind::InvalidQuantity},
      {"metadata first", [](auto& q) { q.metadata.revision = 0, q.bid->price = 0; }, Kind::InvalidRevision},
      {"order counts are not examined", [](auto& q) { q.bid->order_count = 0; }, std::nullopt},
  };
  run_cases(valid, cases, validate_quote);
}

// The limit is checked before any level is read, then the levels one by one, and the best bid
// against the best ask last.
TEST(ValidateDepthUpdate, ChecksLimitsThenSidesThenCrossing) {
  const std::vector<Case<DepthUpdate>> cases = {
      {"empty picture", [](auto& d) { d.bids.clear(), d.asks.clear(); }, std::nullopt},
      {"one side only", [](auto& d) { d.asks.clear(); }, std::nullopt},
      {"20 bids at the limit",
       [](auto& d) {
         // Twenty bids and one ask make 21 levels and still pass, because the maximum counts each
         // side by itself.
         d = depth(1, {120, 119, 118, 117, 116, 115, 114, 113, 112, 111,
                       110, 109, 108, 107, 106, 105, 104, 103, 102, 101},
                   {200});
       },
       std::nullopt},
      {"21 bids before any level is read", [](auto& d) { d.bids.assign(21, level(0)); },
       E::depth_limit_exceeded(20)},
      {"21 asks", [](auto& d) { d.asks.assign(21, level(300)); }, E::depth_limit_exceeded(20)},
      {"repeated bid",
       [](auto& d) {
         d.bids = levels({101, 100, 100});
       },
       Kind::DuplicateDepthPrice},
      {"repeat that also breaks the order",
       [](auto& d) {
         // The last 101 is above 100 and also equals the first bid. The repeat is reported, so for
         // a single level it is looked for before the order.
         d.bids = levels({101, 100, 101});
       },
       Kind::DuplicateDepthPrice},
      {"order broken before a repeat",
       [](auto& d) {
         // Levels are read in turn: 100 after 99 breaks the order at the third level, so the
         // repeated 101 at the fourth is not reached.
         d.bids = levels({101, 99, 100, 101});
       },
       Kind::InvalidDepth},
      {"repeat of a far earlier bid",
       [](auto& d) {
         // The match is three levels back. Comparing 105 only with its neighbour 103 would give
         // InvalidDepth instead.
         d.bids = levels({105, 104, 103, 105});
       },
       Kind::DuplicateDepthPrice},
      {"ascending bids",
       [](auto& d) {
         // Bids must fall and asks must rise, which puts the best level of either side first.
         d.bids = levels({100, 101});
       },
       Kind::InvalidDepth},
      {"descending asks",
       [](auto& d) {
         d.asks = levels({202, 201});
       },
       Kind::InvalidDepth},
      {"repeated ask",
       [](auto& d) {
         d.asks = levels({201, 202, 201});
       },
       Kind::DuplicateDepthPrice},
      {"bid price below one",
       [](auto& d) {
         d.bids = levels({100, 0});
       },
       Kind::InvalidPrice},
      {"bid quantity before the order",
       [](auto& d) {
         // Here 101 after 100 breaks the order too, but a level's own values are checked before
         // its place in the side.
         d.bids = {level(100), level(101, 0)};
       },
       Kind::InvalidQuantity},
      {"bids are checked before asks",
       [](auto& d) {
         // Both sides are bad. The order error of the bids wins over the price of -1 in the asks.
         d.bids = levels({100, 101});
         d.asks = levels({-1});
       },
       Kind::InvalidDepth},
      {"locked book", [](auto& d) { d = depth(1, {100}, {100}); }, Kind::InvalidDepth},
      {"crossed book",
       [](auto& d) {
         // Each side is well ordered by itself; only the best bid 102 against the best ask 101
         // fails.
         d = depth(1, {102, 99}, {101, 103});
       },
       Kind::InvalidDepth},
      {"metadata first", [](auto& d) { d.metadata.provider_id = "", d.bids.assign(30, level(1)); },
       E::empty_field("provider_id")},
  };
  // The lambda binds the maximum of 20, since run_cases calls validate with the record alone.
  run_cases(depth(1, {100, 99, 98}, {101, 102}), cases,
            [](const DepthUpdate& d) { return validate_depth_update(d, 20); });
}

// Only a count above the maximum fails: no levels against 0 pass, one ask against 0 does not.
TEST(ValidateDepthUpdate, ZeroMaximumRefusesAnyLevel) {
  EXPECT_TRUE(validate_depth_update(depth(1, {}, {}), 0).has_value());
  EXPECT_EQ(validate_depth_update(depth(1, {}, {5}), 0).error(), E::depth_limit_exceeded(0));
}

// Quantity 0 means deletion here, while trades, quotes and depth pictures refuse it. The price
// must still be above zero, as it names the level to remove.
TEST(ValidateDepthLevelUpdate, AllowsZeroQuantityToRemoveALevel) {
  const std::vector<Case<DepthLevelUpdate>> cases = {
      {"zero quantity removes", [](auto& u) { u.level.quantity = 0; }, std::nullopt},
      {"negative quantity", [](auto& u) { u.level.quantity = -1; }, Kind::InvalidQuantity},
      {"zero price", [](auto& u) { u.level.price = 0; }, Kind::InvalidPrice},
      {"price before quantity", [](auto& u) { u.level.price = -1, u.level.quantity = -1; },
       Kind::InvalidPrice},
      {"side byte is not examined", [](auto& u) { u.side = static_cast<BookSide>(7); }, std::nullopt},
      {"metadata first", [](auto& u) { u.metadata.received_unix_nanos = 0, u.level.price = 0; },
       E::invalid_timestamp("received_unix_nanos")},
  };
  run_cases(level_update(1, BookSide::Bid, 100), cases, validate_depth_level_update);
}

TEST(ValidateMarketEvent, DispatchesOnTheTagAndUsesTheMaximumOnlyForDepth) {
  CanonicalTrade zero_quantity = trade();
  zero_quantity.quantity = 0;
  DepthLevelUpdate removal = level_update(1, BookSide::Ask, 100, 0);
  TopOfBookQuote locked{metadata(), level(100), level(100)};

  EXPECT_EQ(validate_market_event(MarketEvent{zero_quantity}, 20).error(), Kind::InvalidQuantity);
  // A maximum of 0 would refuse a depth picture with any level, yet this update passes, so the
  // maximum does not reach it.
  EXPECT_TRUE(validate_market_event(MarketEvent{removal}, 0).has_value());
  EXPECT_EQ(validate_market_event(MarketEvent{locked}, 20).error(), Kind::InvalidQuote);
  // The same two bids fail against 1 and pass against 2 below, so the caller's maximum is what
  // counts.
  EXPECT_EQ(validate_market_event(MarketEvent{depth(1, {100, 99}, {})}, 1).error(),
            E::depth_limit_exceeded(1));
  EXPECT_TRUE(validate_market_event(MarketEvent{depth(1, {100, 99}, {})}, 2).has_value());
  // Pins the position of DepthLevelUpdate among the alternatives, counted from zero; reordering
  // them would change the tag.
  EXPECT_EQ(MarketEvent{removal}.index(), 3u);
}

}  // namespace
}  // namespace torvelane::market_engine
