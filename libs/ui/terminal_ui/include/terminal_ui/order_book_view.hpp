// ReadOnlyOrderBookView: the UI entity behind one pane's order-book panel. It
// decides which ladder is on screen: ladders older than the latest one are
// dropped, a change the user must see at once (another session or selection,
// another book state, a first ladder with rows after one without) is shown
// at once, and otherwise at most one ladder per 16 ms reaches the screen
// through one refresh task that shows only the newest pending ladder. It owns
// the list's scroll position and re-centres it on the spread when a new
// market or a first non-empty book arrives.
//
// UI thread only; no thread, channel or lock of its own. Ladders are shared,
// never copied: the view holds one reference, a frame being built another.
// The view's row painter keeps what its frames drew (shaped texts, laid-out
// rows) for the next; it is the frames' cache, not the view's state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "terminal_ui/desktop_theme.hpp"
#include "terminal_ui/order_book_column.hpp"
#include "terminal_ui/order_book_ladder.hpp"
#include "terminal_ui/order_book_price_grid.hpp"
#include "ui_framework/executor.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::terminal_ui {

class OrderBookRowPainter;

enum class OrderBookConnectivity : std::uint8_t { Online = 0, Offline = 1, Reconnecting = 2 };

// At most one ladder reaches the screen per interval.
inline constexpr foundation::Duration ORDER_BOOK_REFRESH_INTERVAL = std::chrono::nanoseconds(16'000'000);

// (session generation, selection generation, update count, trade sequence),
// compared in that order; a ladder with a smaller key is older.
bool is_older(const OrderBookLadder& ladder, const OrderBookLadder& than);

// The row the list centres when it re-centres on `ladder`: the spread row,
// else the best ask, else the best bid; none for a ladder with no side.
std::optional<std::uint64_t> order_book_centre_row(const OrderBookLadder& ladder);

class ReadOnlyOrderBookView {
 public:
  using Context = ui::EntityContext<ReadOnlyOrderBookView>;
  using Ladder = std::shared_ptr<const OrderBookLadder>;

  // The refresh task runs on `executor`, whose clock also dates the shown
  // ladders; the executor outlives every view (it is the application's).
  ReadOnlyOrderBookView(DesktopTheme theme, ui::ForegroundExecutor& executor);

  // False when the ladder was dropped as older than the latest one; true
  // when it was shown or made to wait for the refresh task.
  bool spawn_refresh(OrderBookLadder ladder, Context& cx);
  // Makes `ladder` the shown one, re-centring the list where a new market or
  // a first non-empty book asks for it, and redraws.
  void show_ladder(Ladder ladder, Context& cx);
  // Drops the shown and pending ladders and cancels the refresh task; true
  // when a ladder was dropped. Redraws nothing.
  bool reset();
  void reset_and_notify(Context& cx);
  void mark_unavailable(Context& cx);
  void set_connectivity(OrderBookConnectivity state, Context& cx);
  // P/L cannot be hidden or shown.
  void toggle_column(OrderBookColumn column, Context& cx);
  // Redraws unless every field equals the stored copy; a NaN component never
  // equals, so such a theme is stored and redrawn every time.
  void apply_theme(const DesktopTheme& theme, Context& cx);

  // The panel: column header, status line, and the ladder list or a
  // placeholder. Reads the view only; the list paints only its visible rows.
  ui::AnyElement render(ui::UiWindow& window, Context& cx);

  const DesktopTheme& theme() const { return theme_; }
  const Ladder& shown_ladder() const { return shown_ladder_; }
  const Ladder& pending_ladder() const { return pending_ladder_; }
  bool refresh_pending() const { return refresh_task_.valid(); }
  const ui::ScrollHandle& scroll_handle() const { return scroll_handle_; }
  bool unavailable() const { return unavailable_; }
  OrderBookConnectivity connectivity() const { return connectivity_; }
  std::uint8_t visible_columns() const { return visible_columns_; }

 private:
  static void run_refresh(const ui::WeakEntity<ReadOnlyOrderBookView>& view);

  ui::ForegroundExecutor* executor_;
  std::optional<foundation::MonotonicClock::time_point> last_shown_at_;
  DesktopTheme theme_;
  ui::Task refresh_task_;
  ui::ScrollHandle scroll_handle_;
  Ladder shown_ladder_;
  // Planned once when the ladder was shown, which never changes.
  std::optional<OrderBookPriceGrid> shown_grid_;
  Ladder pending_ladder_;
  bool unavailable_ = false;
  OrderBookConnectivity connectivity_ = OrderBookConnectivity::Online;
  std::uint8_t visible_columns_ = DEFAULT_ORDER_BOOK_COLUMNS;
  std::shared_ptr<OrderBookRowPainter> painter_;
};

}  // namespace torvelane::terminal_ui
