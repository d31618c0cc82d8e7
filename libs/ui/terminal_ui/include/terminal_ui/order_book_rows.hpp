// The elements inside the order-book panel: header cells, the book row of a
// level, the price-tick row of a grid price without a level, the spread row
// (or its filler) and the size and volume cells with their bars. Rows are
// rebuilt from the shown ladder whenever the list asks for them; the texts of
// book rows are the ladder's own, so a frame formats only the prices of
// price-tick rows, the volumes and the order counts. UI thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "terminal_ui/desktop_theme.hpp"
#include "terminal_ui/order_book_column.hpp"
#include "terminal_ui/order_book_ladder.hpp"
#include "terminal_ui/order_book_price_grid.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::terminal_ui {

inline constexpr float ORDER_BOOK_ROW_HEIGHT = 22.0F;

// The share of its cell a bar of `value` takes when the largest visible value
// is `maximum`, in steps of 1/10000; 0 unless both are at least 1.
float order_book_bar_fraction(std::int64_t value, std::int64_t maximum);

ui::Div render_header_cell(OrderBookColumn column, std::uint8_t visible_columns);

ui::Div render_book_row(const OrderBookLadder& ladder, const OrderBookLadderSide& level, OrderBookSide side,
                        std::uint8_t visible_columns, const DesktopTheme& theme,
                        std::int64_t max_visible_size, std::int64_t max_visible_volume);

ui::Div render_price_tick_row(const OrderBookLadder& ladder, std::int64_t price, OrderBookSide side,
                              std::uint8_t visible_columns, const DesktopTheme& theme,
                              std::int64_t max_visible_volume);

// None unless both best sides are given.
std::optional<ui::Div> render_spread_row(const std::optional<OrderBookLadderSide>& best_bid,
                                         const std::optional<OrderBookLadderSide>& best_ask,
                                         const DesktopTheme& theme);

// What a price grid shows at the spread row's index when there is no spread row.
ui::Div render_spread_filler(const DesktopTheme& theme);

// A Bid (anchored right) or Ask cell; without a side it is empty and has no bar.
ui::Div render_size_cell(ui::Length width, const OrderBookLadderSide* side, ui::Hsla bar_color,
                         bool anchored_right, std::int64_t max_visible_size);

// A Sell (anchored right) or Buy cell; empty below a volume of 1.
ui::Div render_volume_cell(ui::Length width, std::int64_t volume, std::uint8_t quantity_scale,
                           ui::Hsla bar_color, bool anchored_right, std::int64_t max_visible_volume);

}  // namespace torvelane::terminal_ui
