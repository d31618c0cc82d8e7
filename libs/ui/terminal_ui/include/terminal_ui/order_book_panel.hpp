// What the order-book panel's render decides before it builds elements: the
// status line over the list. Pure; no allocation beyond the status text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "terminal_ui/desktop_theme.hpp"
#include "terminal_ui/order_book_ladder.hpp"
#include "terminal_ui/order_book_view.hpp"

namespace torvelane::terminal_ui {

struct OrderBookStatusLine {
  std::string text;
  ui::Rgba color;
  friend bool operator==(const OrderBookStatusLine&, const OrderBookStatusLine&) = default;
};

// Offline first, then reconnecting (only with a ladder shown or the book
// unavailable), then the shown ladder's book state; none for a live book.
std::optional<OrderBookStatusLine> order_book_status_line(OrderBookConnectivity connectivity,
                                                          bool unavailable, const OrderBookLadder* shown,
                                                          const DesktopTheme& theme);

}  // namespace torvelane::terminal_ui
