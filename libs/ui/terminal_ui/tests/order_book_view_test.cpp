/*
 * Checks when ReadOnlyOrderBookView turns a ladder it is sent into the one it shows: at once,
 * after a wait within a 16 ms interval, or not at all. The view tests build a Fixture, send
 * ladders through send() and step a hand-driven clock with advance(), which runs the refreshes
 * that have come due. They then compare the shown and the pending ladder and the number of
 * redraws. No refresh comes due between two sends unless the test steps the clock. The centre-row
 * test calls its function directly and needs no view.
 */
#include "terminal_ui/order_book_view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace torvelane::terminal_ui {
namespace {

using namespace std::chrono_literals;
using market_engine::OrderBookState;

OrderBookLadderSide side(std::int64_t price) {
  return {std::to_string(price), "1", std::nullopt, price, 1};
}

// Session, selection and trade sequence are fixed, so two ladders made here are ordered by
// update_count alone unless a test changes a field. Rows run from the best price outwards: 99 and
// 101, then 98 and 102.
OrderBookLadder ladder(std::uint64_t update_count, bool with_rows = true) {
  OrderBookLadder l;
  l.session_generation = 4;
  l.selection_generation = 2;
  l.update_count = update_count;
  l.trade_sequence = 10;
  l.book_state = OrderBookState::Live;
  if (with_rows) {
    l.rows = {{side(99), side(101)}, {side(98), side(102)}};
    l.best_bid = side(99);
    l.best_ask = side(101);
  }
  return l;
}

// A view on an executor whose clock the test steps; nothing sleeps.
struct Fixture {
  // Declared before the executor, whose clock reads it. Members are destroyed in reverse order, so
  // the view and the store go while the clock and the executor still exist.
  foundation::MonotonicClock::time_point now{std::chrono::hours(1)};
  ui::ForegroundExecutor executor{[this] { return now; }};
  ui::EntityStore store;
  ui::Entity<ReadOnlyOrderBookView> view =
      store.create<ReadOnlyOrderBookView>(DesktopTheme::make(ThemeMode::Dark), executor);
  int redraws = 0;
  ui::Subscription counting = store.observe(view.id(), [this] {
    ++redraws;
    return true;
  });

  bool send(OrderBookLadder l) {
    return view.update([&](ReadOnlyOrderBookView& v, ReadOnlyOrderBookView::Context& cx) {
      return v.spawn_refresh(std::move(l), cx);
    });
  }
  template <typename F>
  void act(F&& f) {
    view.update([&](ReadOnlyOrderBookView& v, ReadOnlyOrderBookView::Context& cx) { f(v, cx); });
  }
  // The clock moves first, so that a refresh due exactly at the new time is run. advance(0ms)
  // moves nothing and only runs what is already due.
  void advance(foundation::Duration d) {
    now += d;
    executor.run_due(now);
  }
  const ReadOnlyOrderBookView& state() const { return view.read(); }
  std::uint64_t shown() const { return state().shown_ladder() ? state().shown_ladder()->update_count : 0; }
};

TEST(OrderBookView, ShowsTheFirstLadderAtOnceAndTheNextWhenTheIntervalIsOver) {
  Fixture f;
  EXPECT_TRUE(f.send(ladder(1)));
  EXPECT_EQ(f.shown(), 1U);
  EXPECT_EQ(f.redraws, 1);
  f.advance(5ms);
  EXPECT_TRUE(f.send(ladder(2)));
  EXPECT_EQ(f.shown(), 1U);
  EXPECT_EQ(f.state().pending_ladder()->update_count, 2U);
  EXPECT_EQ(f.redraws, 1) << "a waiting ladder redraws nothing";
  f.advance(10ms);
  EXPECT_EQ(f.shown(), 1U);
  f.advance(1ms);  // 16 ms after the first was shown
  EXPECT_EQ(f.shown(), 2U);
  EXPECT_FALSE(f.state().pending_ladder());
  EXPECT_FALSE(f.state().refresh_pending());
  EXPECT_EQ(f.redraws, 2);

  // Long after the last one was shown, a waiting ladder goes out on the next turn.
  f.advance(100ms);
  // The interval is long over, yet send() only queues the ladder; the executor shows it, which is
  // why the step of 0 ms below is needed.
  EXPECT_TRUE(f.send(ladder(3)));
  EXPECT_EQ(f.shown(), 2U);
  f.advance(0ms);
  EXPECT_EQ(f.shown(), 3U);
}

TEST(OrderBookView, OnlyTheNewestOfSeveralWaitingLaddersIsShown) {
  Fixture f;
  f.send(ladder(1));
  std::weak_ptr<const OrderBookLadder> first_pending;
  for (std::uint64_t n = 2; n <= 4; ++n) {
    f.advance(3ms);
    EXPECT_TRUE(f.send(ladder(n)));
    if (n == 2)
      first_pending = f.state().pending_ladder();
  }
  EXPECT_TRUE(first_pending.expired()) << "a replaced pending ladder is freed unseen";
  // The sends came at 3, 6 and 9 ms, so this step reaches 16 ms. A replacement keeps the refresh
  // time already set; if each send restarted a 16 ms wait, ladder 4 would not be out until 25 ms.
  f.advance(7ms);
  EXPECT_EQ(f.shown(), 4U);
  EXPECT_EQ(f.redraws, 2);
  f.advance(50ms);
  EXPECT_EQ(f.redraws, 2);
}

TEST(OrderBookView, DropsLaddersOlderThanTheLatestAndTakesEqualOnes) {
  Fixture f;
  f.send(ladder(5));
  EXPECT_FALSE(f.send(ladder(4)));
  f.send(ladder(9));
  EXPECT_FALSE(f.send(ladder(7))) << "newer than the shown ladder, older than the pending one";
  EXPECT_EQ(f.state().pending_ladder()->update_count, 9U);
  OrderBookLadder same_key = ladder(9);
  same_key.last_sequence = 77;
  EXPECT_TRUE(f.send(std::move(same_key)));
  EXPECT_EQ(f.state().pending_ladder()->last_sequence, 77U);

  // The key's elements decide in order: a later session wins over any count.
  OrderBookLadder next_session = ladder(0);
  next_session.session_generation = 5;
  next_session.trade_sequence = 0;
  // Shown with no clock step, since a new session does not wait. From then on ladder 1000 of
  // session 4 is older than ladder 0 of session 5.
  EXPECT_TRUE(f.send(std::move(next_session)));
  EXPECT_EQ(f.state().shown_ladder()->session_generation, 5U);
  EXPECT_FALSE(f.send(ladder(1000)));
}

TEST(OrderBookView, ShowsAChangeTheUserMustSeeAtOnce) {
  struct Case {
    const char* name;
    bool shown_has_rows;
    OrderBookLadder next;
    bool at_once;
  };
  OrderBookLadder recovering = ladder(3);
  recovering.book_state = OrderBookState::SequenceGap;
  OrderBookLadder new_selection = ladder(3);
  new_selection.selection_generation = 3;
  const Case cases[] = {
      {"same market and state", true, ladder(3), false}, {"book state changes", true, recovering, true},
      {"selection changes", true, new_selection, true},  {"rows, then none", true, ladder(3, false), false},
      {"none, then rows", false, ladder(3), true},       {"none, then none", false, ladder(3, false), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Ladder 1 is shown at 0 ms, ladder 2 waits from 2 ms and the case's ladder arrives at 4 ms,
    // well inside the interval. If it is shown by then, the change itself caused it; otherwise
    // shown() is still 1.
    f.send(ladder(1, c.shown_has_rows));
    f.advance(2ms);
    f.send(ladder(2, c.shown_has_rows));  // waits
    f.advance(2ms);
    ASSERT_TRUE(f.send(c.next));
    EXPECT_EQ(f.shown() == 3U, c.at_once);
    if (c.at_once) {
      EXPECT_FALSE(f.state().pending_ladder()) << "the ladder that waited is dropped";
      EXPECT_FALSE(f.state().refresh_pending());
      f.advance(50ms);
      EXPECT_EQ(f.shown(), 3U) << "the cancelled refresh shows nothing later";
    }
  }
}

TEST(OrderBookView, RecentresOnANewMarketOrAFirstNonEmptyBook) {
  Fixture f;
  f.send(ladder(1, false));
  // The view recentres by taking a new scroll handle, so a kept copy that no longer compares equal
  // means the old position was given up.
  const ui::ScrollHandle first = f.state().scroll_handle();
  f.send(ladder(2));
  EXPECT_FALSE(f.state().scroll_handle() == first) << "a non-empty ladder after an empty one";
  const ui::ScrollHandle second = f.state().scroll_handle();
  f.advance(20ms);
  f.send(ladder(3, false));
  f.advance(20ms);
  EXPECT_EQ(f.shown(), 3U);
  EXPECT_TRUE(f.state().scroll_handle() == second) << "any ladder after a non-empty one keeps the position";
  f.advance(20ms);
  f.send(ladder(4, false));
  f.advance(20ms);
  EXPECT_TRUE(f.state().scroll_handle() == second) << "an empty ladder after an empty one";
  OrderBookLadder new_selection = ladder(5);
  new_selection.selection_generation = 9;
  f.send(std::move(new_selection));
  EXPECT_FALSE(f.state().scroll_handle() == second);
}

TEST(OrderBookView, CentresOnTheSpreadTheBestAskOrTheBestBid) {
  OrderBookLadder grid = ladder(1);
  grid.has_price_grid = true;
  grid.price_increment = 1;
  OrderBookLadder levels = ladder(1);  // no increment: level list
  OrderBookLadder asks_only = ladder(1);
  asks_only.best_bid.reset();
  OrderBookLadder bids_only = ladder(1);
  bids_only.best_ask.reset();
  // With the asks gone from the rows too, nothing stands above the best bid, which becomes row 0.
  for (auto& row : bids_only.rows)
    row.ask.reset();
  EXPECT_EQ(order_book_centre_row(grid), 4096U);
  // A level list counts rows from the top: asks 102 and 101 are rows 0 and 1 and the spread is row
  // 2. Without a best bid the centre is the best ask, row 1.
  EXPECT_EQ(order_book_centre_row(levels), 2U);
  EXPECT_EQ(order_book_centre_row(asks_only), 1U);
  EXPECT_EQ(order_book_centre_row(bids_only), 0U);
  EXPECT_EQ(order_book_centre_row(ladder(1, false)), std::nullopt);
}

TEST(OrderBookView, ResetsShowTheNextLadderAtOnceAndRedrawOnlyOnChange) {
  Fixture f;
  f.act([](ReadOnlyOrderBookView& v, auto& cx) { v.reset_and_notify(cx); });
  EXPECT_EQ(f.redraws, 0);
  f.send(ladder(1));
  f.advance(1ms);
  f.send(ladder(2));
  f.act([](ReadOnlyOrderBookView& v, auto& cx) { v.reset_and_notify(cx); });
  EXPECT_EQ(f.redraws, 2);
  EXPECT_FALSE(f.state().shown_ladder() || f.state().pending_ladder() || f.state().refresh_pending());
  f.advance(1ms);
  EXPECT_TRUE(f.send(ladder(1))) << "the old key no longer counts";
  EXPECT_EQ(f.shown(), 1U) << "shown at once, within 16 ms of the last";

  f.act([](ReadOnlyOrderBookView& v, auto& cx) { v.mark_unavailable(cx); });
  f.act([](ReadOnlyOrderBookView& v, auto& cx) { v.mark_unavailable(cx); });
  EXPECT_EQ(f.redraws, 4);
  EXPECT_TRUE(f.state().unavailable());
  // No time has passed since ladder 1 was shown, yet this one does not wait: marking the view
  // unavailable also frees the next ladder from the interval.
  f.send(ladder(2));
  EXPECT_FALSE(f.state().unavailable()) << "showing a ladder clears the flag";
  f.act([](ReadOnlyOrderBookView& v, auto& cx) { v.mark_unavailable(cx); });
  f.act([](ReadOnlyOrderBookView& v, auto& cx) { v.reset_and_notify(cx); });
  EXPECT_FALSE(f.state().unavailable());
  EXPECT_EQ(f.redraws, 7);
}

TEST(OrderBookView, ConnectivityColumnsAndThemeRedrawOnlyWhenTheyChange) {
  Fixture f;
  const auto act = [&](auto g) { f.act(g); };
  act([](ReadOnlyOrderBookView& v, auto& cx) { v.set_connectivity(OrderBookConnectivity::Online, cx); });
  EXPECT_EQ(f.redraws, 0);
  act([](ReadOnlyOrderBookView& v, auto& cx) {
    v.set_connectivity(OrderBookConnectivity::Reconnecting, cx);
  });
  EXPECT_EQ(f.redraws, 1);
  EXPECT_EQ(f.state().connectivity(), OrderBookConnectivity::Reconnecting);

  act([](ReadOnlyOrderBookView& v, auto& cx) { v.toggle_column(OrderBookColumn::ProfitLoss, cx); });
  // The mask is 62 before and after, so toggling ProfitLoss changes nothing here and causes no
  // redraw. Orders is the bit worth 64: one toggle gives 62 + 64 = 126, the next returns to 62.
  EXPECT_EQ(f.state().visible_columns(), 62);
  EXPECT_EQ(f.redraws, 1);
  act([](ReadOnlyOrderBookView& v, auto& cx) { v.toggle_column(OrderBookColumn::Orders, cx); });
  EXPECT_EQ(f.state().visible_columns(), 126);
  act([](ReadOnlyOrderBookView& v, auto& cx) { v.toggle_column(OrderBookColumn::Orders, cx); });
  EXPECT_EQ(f.state().visible_columns(), 62);
  EXPECT_EQ(f.redraws, 3);

  DesktopTheme theme = DesktopTheme::make(ThemeMode::Dark);
  act([&](ReadOnlyOrderBookView& v, auto& cx) { v.apply_theme(theme, cx); });
  EXPECT_EQ(f.redraws, 3);
  theme.bearish.g += 0.001F;
  act([&](ReadOnlyOrderBookView& v, auto& cx) { v.apply_theme(theme, cx); });
  EXPECT_EQ(f.redraws, 4);
  EXPECT_EQ(f.state().theme(), theme);
  theme.metric_value = "3rem";
  act([&](ReadOnlyOrderBookView& v, auto& cx) { v.apply_theme(theme, cx); });
  EXPECT_EQ(f.redraws, 5);
  // Set last, because with a NaN inside, an equality check on the theme like the one above could
  // no longer succeed.
  theme.hover_bg.a = std::numeric_limits<float>::quiet_NaN();
  act([&](ReadOnlyOrderBookView& v, auto& cx) { v.apply_theme(theme, cx); });
  act([&](ReadOnlyOrderBookView& v, auto& cx) { v.apply_theme(theme, cx); });
  EXPECT_EQ(f.redraws, 7) << "a NaN component never compares equal";
}

TEST(OrderBookView, ARefreshAfterTheViewIsReleasedDoesNothing) {
  Fixture f;
  f.send(ladder(1));
  f.send(ladder(2));
  std::weak_ptr<const OrderBookLadder> pending = f.state().pending_ladder();
  f.counting = ui::Subscription();
  // Dropping the handle frees the pending ladder at once, so the queued refresh does not keep it
  // alive. The later step of 20 ms passes the refresh's due time with the view already gone.
  f.view = {};
  EXPECT_TRUE(pending.expired());
  f.advance(20ms);
}

}  // namespace
}  // namespace torvelane::terminal_ui
