// The seven columns of the order-book panel, in display order, with their
// titles, width weights and header alignment, and the bit set of visible
// columns a view keeps. A visible column takes its weight over the sum of
// the visible weights of the row's width, so header cells, row cells and the
// column rails line up.
#pragma once

#include <array>
#include <cstdint>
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

}  // namespace torvelane::terminal_ui
