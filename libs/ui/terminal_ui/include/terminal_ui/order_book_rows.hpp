// What the rows of the order-book panel show, cell by cell: the header cells,
// the book row of a level, the price-tick row of a grid price without a
// level, the spread row (or its filler), and the size and volume cells with
// their bars. A row is a plain value built from the shown ladder for one
// frame; the row painter draws it and keeps what it shaped for as long as a
// row's value stays the same. The texts of book rows are the ladder's own,
// so a row formats only the prices of price-tick rows, the volumes and the
// order counts. Texts are held in small-string storage; building a row
// allocates only for a text longer than that. UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "terminal_ui/desktop_theme.hpp"
#include "terminal_ui/order_book_column.hpp"
#include "terminal_ui/order_book_ladder.hpp"
#include "terminal_ui/order_book_price_grid.hpp"
#include "ui_framework/style.hpp"

namespace torvelane::terminal_ui {

inline constexpr float ORDER_BOOK_ROW_HEIGHT = 22.0F;
inline constexpr float ORDER_BOOK_TEXT_SIZE = 11.0F;

// The share of its cell a bar of `value` takes when the largest visible value
// is `maximum`, in steps of 1/10000; 0 unless both are at least 1.
float order_book_bar_fraction(std::int64_t value, std::int64_t maximum);

// A bar behind a cell's text, against one edge, as wide as `fraction` of the cell.
struct OrderBookBar {
  ui::Hsla color;
  float fraction = 0.0F;
  bool anchored_right = false;
  friend bool operator==(const OrderBookBar&, const OrderBookBar&) = default;
};

// A cell box of its column's width, the row's height, clipping what it
// holds. A padded cell holds one line of text (cut with an ellipsis where it
// does not fit) and may hold a bar; a bare cell holds nothing.
struct OrderBookCell {
  ui::Length width;
  bool padded = false;
  std::string text;
  // None: the text colour the row inherits.
  std::optional<ui::Hsla> color;
  ui::TextAlign align = ui::TextAlign::Left;
  std::optional<OrderBookBar> bar;
  friend bool operator==(const OrderBookCell&, const OrderBookCell&) = default;
};

enum class OrderBookRowKind : std::uint8_t { Header, Book, PriceTick, Spread, Filler };

// One row: a box with an optional background and bottom border, holding
// either the cells of the visible columns, left to right, or (the spread
// row) one text centred in the row.
struct OrderBookRow {
  OrderBookRowKind kind = OrderBookRowKind::Filler;
  OrderBookSide side = OrderBookSide::Bid;
  // The name and number that identify the row among the list's rows
  // ("order_book_bid_row" and its integer price, say); no name for the
  // header, the spread row and the filler.
  std::string_view id_name;
  std::uint64_t id_number = 0;
  std::optional<ui::Hsla> background;
  std::optional<ui::Hsla> border;
  // None: the text style the row inherits.
  std::optional<float> text_size;
  std::optional<ui::Hsla> text_color;
  std::array<OrderBookCell, 7> cells{};
  std::uint8_t cell_count = 0;
  // The visible columns whose cells these are, one cell per set bit in
  // column order; none for the spread row and the filler.
  std::uint8_t columns = 0;
  // The spread row's text is its two prices with SPREAD_SEPARATOR between.
  std::array<std::string, 2> spread;

  void add(OrderBookCell cell) { cells[cell_count++] = std::move(cell); }
  friend bool operator==(const OrderBookRow&, const OrderBookRow&) = default;
};

// Two spaces, an em dash, two spaces.
inline constexpr std::string_view SPREAD_SEPARATOR = "  \xE2\x80\x94  ";

OrderBookCell render_header_cell(OrderBookColumn column, std::uint8_t visible_columns);
// The header's cells, one per visible column, in column order; the header
// itself gives their text size and colour.
OrderBookRow render_header_row(std::uint8_t visible_columns);

OrderBookRow render_book_row(const OrderBookLadder& ladder, const OrderBookLadderSide& level,
                             OrderBookSide side, std::uint8_t visible_columns, const DesktopTheme& theme,
                             std::int64_t max_visible_size, std::int64_t max_visible_volume);

OrderBookRow render_price_tick_row(const OrderBookLadder& ladder, std::int64_t price, OrderBookSide side,
                                   std::uint8_t visible_columns, const DesktopTheme& theme,
                                   std::int64_t max_visible_volume);

// None unless both best sides are given.
std::optional<OrderBookRow> render_spread_row(const std::optional<OrderBookLadderSide>& best_bid,
                                              const std::optional<OrderBookLadderSide>& best_ask,
                                              const DesktopTheme& theme);

// What a price grid shows at the spread row's index when there is no spread row.
OrderBookRow render_spread_filler(const DesktopTheme& theme);

// A Bid (anchored right) or Ask cell; without a side it is empty and has no bar.
OrderBookCell render_size_cell(ui::Length width, const OrderBookLadderSide* side, ui::Hsla bar_color,
                               bool anchored_right, std::int64_t max_visible_size);

// A Sell (anchored right) or Buy cell; empty below a volume of 1.
OrderBookCell render_volume_cell(ui::Length width, std::int64_t volume, std::uint8_t quantity_scale,
                                 ui::Hsla bar_color, bool anchored_right, std::int64_t max_visible_volume);

// The row at `index` of the list in `mode`: a book row, a price-tick row,
// the spread row or its filler; none where the index holds nothing.
std::optional<OrderBookRow> render_list_row(const OrderBookListMode& mode, const OrderBookLadder& ladder,
                                            std::uint64_t index, std::uint8_t visible_columns,
                                            const DesktopTheme& theme, const OrderBookVisibleMaxima& maxima);

}  // namespace torvelane::terminal_ui
