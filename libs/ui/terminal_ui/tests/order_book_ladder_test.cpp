/*
 * Checks how a market snapshot becomes the ladder the view draws. Each test starts from the
 * matching request and snapshot below, changes one aspect and calls build_order_book_rows, which
 * yields no ladder when the snapshot belongs to another market or session. The fixtures must agree
 * on provider, instrument, entitlement and session, or the other tests would have no ladder to
 * look at.
 */
#include "terminal_ui/order_book_ladder.hpp"

#include <gtest/gtest.h>

namespace torvelane::terminal_ui {
namespace {

using market_engine::DepthLevel;
using market_engine::OrderBookSnapshot;
using market_engine::OrderBookState;

// The session generation of 7 has to equal the snapshot's revision. Prices have two decimals and
// sizes six.
OrderBookLadderRequest request() {
  OrderBookLadderRequest r;
  r.price_increment = 50;
  r.provider_id = "hyperliquid";
  r.instrument_id = "BTC";
  r.entitlement_id = "public";
  r.session_generation = 7;
  r.selection_generation = 3;
  r.price_scale = 2;
  r.quantity_scale = 6;
  return r;
}

OrderBookSnapshot snapshot() {
  OrderBookSnapshot s;
  s.provider_id = "hyperliquid";
  s.instrument_id = "BTC";
  s.entitlement_id = "public";
  s.revision = 7;
  // Reaches the ladder as update_count, while revision is matched against the session.
  s.generation = 41;
  s.last_sequence = 900;
  s.last_trade_sequence = 55;
  s.state = OrderBookState::Live;
  // Three bids against one ask leave rows 1 and 2 without an ask. The sizes cover a plain value,
  // one too small to show and a negative one; the order counts cover known, unknown and zero.
  s.bids = {{12, 10025000, 1500000}, {std::nullopt, 10020000, 49}, {0, 10015000, -123456}};
  s.asks = {{3, 10030000, 2000000}};
  s.best_bid = DepthLevel{12, 10025000, 1500000};
  s.best_ask = DepthLevel{3, 10030000, 2000000};
  s.trade_volume_by_price = {{10025000, {5, 6}}};
  return s;
}

TEST(OrderBookLadder, PairsTheKthBidWithTheKthAskAndFormatsEachLevelOnce) {
  const auto ladder = build_order_book_rows(request(), snapshot());
  ASSERT_TRUE(ladder.has_value());
  ASSERT_EQ(ladder->rows.size(), 3U);
  EXPECT_EQ(ladder->rows.capacity(), 3U) << "the row list is allocated at its final length";
  // 10025000 at scale 2 is 100,250.00, and 1500000 at scale 6 is 1.5. The raw numbers stay beside
  // the texts.
  EXPECT_EQ(ladder->rows[0].bid, (OrderBookLadderSide{"100,250.00", "1.5", 12, 10025000, 1500000}));
  EXPECT_EQ(ladder->rows[0].ask, (OrderBookLadderSide{"100,300.00", "2", 3, 10030000, 2000000}));
  // 49 at scale 6 is 0.000049, under half of the last shown decimal, so a marker stands in for
  // zero.
  EXPECT_EQ(ladder->rows[1].bid, (OrderBookLadderSide{"100,200.00", "<0.0001", std::nullopt, 10020000, 49}));
  EXPECT_EQ(ladder->rows[2].bid->size_text, "-0.1235");
  // Zero orders is a known count and stays distinct from nullopt in the row above.
  EXPECT_EQ(ladder->rows[2].bid->orders, 0U);
  EXPECT_FALSE(ladder->rows[1].ask.has_value());
  EXPECT_FALSE(ladder->rows[2].ask.has_value());
  EXPECT_EQ(ladder->best_bid, ladder->rows[0].bid);
  EXPECT_EQ(ladder->best_ask, ladder->rows[0].ask);

  EXPECT_TRUE(ladder->has_price_grid);
  EXPECT_EQ(ladder->price_increment, 50);
  EXPECT_EQ(ladder->session_generation, 7U);
  EXPECT_EQ(ladder->selection_generation, 3U);
  EXPECT_EQ(ladder->update_count, 41U);
  EXPECT_EQ(ladder->last_sequence, 900U);
  EXPECT_EQ(ladder->trade_sequence, 55U);
  EXPECT_EQ(ladder->traded_volume, snapshot().trade_volume_by_price);
  EXPECT_EQ(ladder->book_state, OrderBookState::Live);
  EXPECT_EQ(ladder->price_scale, 2);
  EXPECT_EQ(ladder->quantity_scale, 6);
}

TEST(OrderBookLadder, BuildsOnlyForTheRequestedMarketAndSession) {
  // Each change is a captureless lambda, which converts to the plain function pointer.
  struct Case {
    const char* name;
    void (*change)(OrderBookSnapshot&);
    bool built;
  };
  const Case cases[] = {
      {"same market", [](OrderBookSnapshot&) {}, true},
      {"other provider", [](OrderBookSnapshot& s) { s.provider_id = "rithmic"; }, false},
      {"other instrument", [](OrderBookSnapshot& s) { s.instrument_id = "ETH"; }, false},
      {"other entitlement", [](OrderBookSnapshot& s) { s.entitlement_id = "pro"; }, false},
      {"other session", [](OrderBookSnapshot& s) { s.revision = 8; }, false},
      {"case differs", [](OrderBookSnapshot& s) { s.instrument_id = "btc"; }, false},
      {"no identity, other texts",
       [](OrderBookSnapshot& s) {
         // With the provider id cleared, the snapshot is accepted although its instrument and
         // revision differ from the request.
         s.provider_id.clear();
         s.instrument_id = "ETH";
         s.revision = 99;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that changes do not add up.
    OrderBookSnapshot s = snapshot();
    c.change(s);
    EXPECT_EQ(build_order_book_rows(request(), s).has_value(), c.built);
  }
}

TEST(OrderBookLadder, EmptyBookGivesALadderWithoutRowsAndBestQuotesStandAlone) {
  OrderBookSnapshot s = snapshot();
  // Levels and best quotes are separate fields, so both have to be cleared for a truly empty book.
  s.bids.clear();
  s.asks.clear();
  s.best_bid.reset();
  s.best_ask.reset();
  auto empty = build_order_book_rows(request(), s);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->rows.empty());
  EXPECT_FALSE(empty->best_bid || empty->best_ask);

  // A best quote with no levels on its side, at the request's scales.
  s.best_ask = DepthLevel{std::nullopt, 5, 50};
  auto quoted = build_order_book_rows(request(), s);
  ASSERT_TRUE(quoted.has_value());
  // 5 at scale 2 is 0.05; 50 at scale 6 is 0.00005, exactly half a step, and rounds up to 0.0001.
  EXPECT_EQ(quoted->best_ask, (OrderBookLadderSide{"0.05", "0.0001", std::nullopt, 5, 50}));
}

TEST(OrderBookLadder, PriceGridNeedsAPositiveIncrement) {
  // The first element spells out the pair type; the braced ones after it take that type.
  for (const auto& [increment, grid] : {std::pair<std::optional<std::int64_t>, bool>{std::nullopt, false},
                                        {0, false},
                                        {-1, false},
                                        {1, true}}) {
    OrderBookLadderRequest r = request();
    r.price_increment = increment;
    EXPECT_EQ(build_order_book_rows(r, snapshot())->has_price_grid, grid);
  }
}

}  // namespace
}  // namespace torvelane::terminal_ui
