// The seven columns of the order-book panel, in display order, with their
// titles, width weights and header alignment, and the bit set of visible
// columns a view keeps. A visible column takes its weight over the sum of
// the visible weights of the row's width, widened where that would cut its
// title (fit_order_book_columns); header cells, row cells and the column
// rails go through the same widths, so they line up.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "ui_framework/style.hpp"

namespace torvelane::terminal_ui {

enum class OrderBookColumn : std::uint8_t { ProfitLoss = 0, Bid, Sell, Price, Buy, Ask, Orders };

inline constexpr std::array<OrderBookColumn, 7> ORDER_BOOK_COLUMNS = {
    OrderBookColumn::ProfitLoss, OrderBookColumn::Bid, OrderBookColumn::Sell,  OrderBookColumn::Price,
    OrderBookColumn::Buy,        OrderBookColumn::Ask, OrderBookColumn::Orders};

// Bid, Sell, Price, Buy and Ask; P/L and Orders hidden.
inline constexpr std::uint8_t DEFAULT_ORDER_BOOK_COLUMNS = 62;

std::string_view title(OrderBookColumn column);
float weight(OrderBookColumn column);
ui::TextAlign header_alignment(OrderBookColumn column);

constexpr bool is_visible(std::uint8_t visible_columns, OrderBookColumn column) {
  return (visible_columns >> static_cast<unsigned>(column) & 1U) != 0;
}

// The sum of the visible columns' weights.
float visible_weight(std::uint8_t visible_columns);

// The column's share of the row, 0 when no column is visible.
ui::Length column_width(OrderBookColumn column, std::uint8_t visible_columns);

// Makes the column widths of one row (`widths`, the columns' shares of it)
// give each column at least `least` of it: a column whose share is narrower
// takes its least, paid for by the widest columns (cut to a common ceiling,
// none below its own least), so that the row keeps its width, the wide Bid
// and Ask columns give and Price keeps its room. A panel at its least width
// has room for every title; where even the least widths do not fit, each
// column takes its least and the row is cut at its right edge, as its box
// clips.
void fit_order_book_columns(std::span<float> widths, std::span<const float> least);

}  // namespace torvelane::terminal_ui
