/*
 * Decides which order book ladder is on screen, when a newer one replaces it, and where the list
 * is scrolled to. An incoming ladder enters through spawn_refresh, which drops it if it is older
 * than the latest one held, shows it at once if the picture changes in kind, or parks it until a
 * timer calls run_refresh. Both ways end in show_ladder, which compares the new ladder with the
 * shown one before replacing it and then re-centres, shifts or keeps the scroll offset. Resetting
 * forgets the ladders, the grid and the timer together, so that no parked ladder comes back
 * afterwards.
 */
#include "terminal_ui/order_book_view.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

#include "terminal_ui/order_book_price_grid.hpp"
#include "terminal_ui/order_book_row_painter.hpp"
#include "terminal_ui/order_book_rows.hpp"

namespace torvelane::terminal_ui {
namespace {

// Compared left to right, so a new session or selection outranks all counts: (7, 4, 0, 0) is
// fresher than (7, 3, 41, 55).
auto freshness(const OrderBookLadder& l) {
  return std::tuple(l.session_generation, l.selection_generation, l.update_count, l.trade_sequence);
}

bool has_any_side(const OrderBookLadder& ladder) {
  for (const OrderBookLadderRow& row : ladder.rows)
    if (row.bid || row.ask)
      return true;
  return false;
}

// Empty as far as re-centring goes: nothing the list could centre on.
bool is_empty(const OrderBookLadder& ladder) {
  // A spread needs both quotes, so a lone best bid without rows or a grid still counts as empty.
  return !plan_order_book_price_grid(ladder) && !(ladder.best_bid && ladder.best_ask) &&
         !has_any_side(ladder);
}

bool same_market(const OrderBookLadder& a, const OrderBookLadder& b) {
  return a.session_generation == b.session_generation && a.selection_generation == b.selection_generation;
}

}  // namespace

bool is_older(const OrderBookLadder& ladder, const OrderBookLadder& than) {
  return freshness(ladder) < freshness(than);
}

// The index equals the number of rows above the target. A list of 5 asks and 7 bids has its spread
// in row 5; without a spread the target is the lowest ask, row 4, or row 0 when there are bids
// alone.
std::optional<std::uint64_t> order_book_centre_row(const OrderBookLadder& ladder) {
  if (const auto grid = plan_order_book_price_grid(ladder))
    return grid->ticks_above;
  const OrderBookLevelList list = OrderBookLevelList::of(ladder);
  if (list.spread)
    return list.ask_count;
  if (list.ask_count > 0)
    return list.ask_count - 1U;
  if (list.bid_count > 0)
    return 0U;
  return std::nullopt;
}

// The executor is kept as a pointer and must outlive the view.
ReadOnlyOrderBookView::ReadOnlyOrderBookView(DesktopTheme theme, ui::ForegroundExecutor& executor)
    : executor_(&executor), theme_(theme), painter_(std::make_shared<OrderBookRowPainter>()) {}

// Returns false only for a ladder dropped as older; one of equal freshness is accepted.
bool ReadOnlyOrderBookView::spawn_refresh(OrderBookLadder ladder, Context& cx) {
  Ladder incoming = std::make_shared<const OrderBookLadder>(std::move(ladder));
  // A parked ladder is at least as fresh as the shown one, so it is the one to compare with.
  const Ladder& latest = pending_ladder_ ? pending_ladder_ : shown_ladder_;
  if (latest && is_older(*incoming, *latest))
    return false;
  // Waiting is for more of the same. Another market, another book state or the first rows after an
  // empty book go on screen at once.
  const bool may_wait = shown_ladder_ && same_market(*incoming, *shown_ladder_) &&
                        incoming->book_state == shown_ladder_->book_state &&
                        (!shown_ladder_->rows.empty() || incoming->rows.empty());
  if (!may_wait) {
    // Dropped before showing, or the parked ladder would later overwrite this fresher one.
    pending_ladder_.reset();
    refresh_task_ = ui::Task();
    show_ladder(std::move(incoming), cx);
    return true;
  }
  pending_ladder_ = std::move(incoming);
  // One timer serves every ladder that arrives meanwhile; each just replaces the parked one. If a
  // quarter of the interval has passed since the last show, three quarters remain to wait.
  if (!refresh_task_.valid()) {
    foundation::Duration delay = foundation::Duration::zero();
    if (last_shown_at_) {
      const foundation::Duration since = executor_->now() - *last_shown_at_;
      if (since < ORDER_BOOK_REFRESH_INTERVAL)
        delay = ORDER_BOOK_REFRESH_INTERVAL - since;
    }
    refresh_task_ = executor_->timer(delay, [view = cx.weak()] { run_refresh(view); });
  }
  return true;
}

void ReadOnlyOrderBookView::run_refresh(const ui::WeakEntity<ReadOnlyOrderBookView>& view) {
  view.update([](ReadOnlyOrderBookView& self, Context& cx) {
    // Cleared first, so that the next ladder finds no valid task and starts a new timer.
    self.refresh_task_ = ui::Task();
    if (Ladder pending = std::move(self.pending_ladder_))
      self.show_ladder(std::move(pending), cx);
  });
}

void ReadOnlyOrderBookView::show_ladder(Ladder ladder, Context& cx) {
  bool recentre = true;
  // Rows the spread row moved by within one price grid.
  std::int64_t spread_moved = 0;
  const std::optional<OrderBookPriceGrid> grid = plan_order_book_price_grid(*ladder);
  if (shown_ladder_ && same_market(*shown_ladder_, *ladder)) {
    const std::optional<OrderBookPriceGrid>& shown_grid = shown_grid_;
    if (is_empty(*shown_ladder_)) {
      recentre = !is_empty(*ladder);
    } else if (shown_grid.has_value() != grid.has_value()) {
      // A row index means something else in the other layout: the offset kept
      // from a level list would land thousands of ticks away from the market.
      recentre = !is_empty(*ladder);
    } else {
      recentre = false;
      // A far level that moves changes how many ticks the grid holds above
      // the spread, and so every row's index; the offset follows, so that
      // the rows in view stay where they are.
      if (shown_grid && grid)
        spread_moved =
            static_cast<std::int64_t>(grid->ticks_above) - static_cast<std::int64_t>(shown_grid->ticks_above);
    }
  }
  // Worked out while shown_ladder_ still holds the old picture, which the checks above compare
  // with.
  const std::optional<std::uint64_t> target = recentre ? order_book_centre_row(*ladder) : std::nullopt;
  shown_ladder_ = std::move(ladder);
  shown_grid_ = grid;
  unavailable_ = false;
  last_shown_at_ = executor_->now();
  if (target) {
    scroll_handle_ = ui::ScrollHandle();
    scroll_handle_.scroll_to_item_centred(*target);
  } else if (spread_moved != 0) {
    // If the ticks above grow from 4096 to 4600, the offset moves down by 504 rows.
    const float moved_y =
        scroll_handle_.offset().y + static_cast<float>(spread_moved) * ORDER_BOOK_ROW_HEIGHT;
    if (moved_y >= 0.0F && moved_y <= scroll_handle_.max_offset_y()) {
      scroll_handle_.set_offset({0.0F, moved_y});
    } else {
      // Past the range the last frame laid out, which the grown grid will
      // have: the row in the middle of the view stays in the middle instead.
      const float middle = scroll_handle_.offset().y + scroll_handle_.viewport().size.height / 2.0F;
      const auto row = static_cast<std::int64_t>(middle / ORDER_BOOK_ROW_HEIGHT) + spread_moved;
      scroll_handle_.scroll_to_item_centred(static_cast<std::size_t>(std::max<std::int64_t>(row, 0)));
    }
  }
  cx.notify();
}

// Connectivity, columns, theme and unavailable_ stay; the callers settle unavailable_ themselves.
bool ReadOnlyOrderBookView::reset() {
  const bool dropped = shown_ladder_ || pending_ladder_;
  shown_ladder_.reset();
  shown_grid_.reset();
  pending_ladder_.reset();
  last_shown_at_.reset();
  refresh_task_ = ui::Task();
  return dropped;
}

void ReadOnlyOrderBookView::reset_and_notify(Context& cx) {
  const bool dropped = reset();
  const bool was_unavailable = std::exchange(unavailable_, false);
  if (dropped || was_unavailable)
    cx.notify();
}

void ReadOnlyOrderBookView::mark_unavailable(Context& cx) {
  const bool dropped = reset();
  if (dropped || !unavailable_) {
    unavailable_ = true;
    cx.notify();
  }
}

void ReadOnlyOrderBookView::set_connectivity(OrderBookConnectivity state, Context& cx) {
  if (state == connectivity_)
    return;
  connectivity_ = state;
  cx.notify();
}

void ReadOnlyOrderBookView::toggle_column(OrderBookColumn column, Context& cx) {
  if (column == OrderBookColumn::ProfitLoss)
    return;
  // The enum value is the bit number, so a second toggle restores the set.
  visible_columns_ ^= static_cast<std::uint8_t>(1U << static_cast<unsigned>(column));
  cx.notify();
}

void ReadOnlyOrderBookView::apply_theme(const DesktopTheme& theme, Context& cx) {
  if (theme == theme_)
    return;
  theme_ = theme;
  cx.notify();
}

}  // namespace torvelane::terminal_ui
