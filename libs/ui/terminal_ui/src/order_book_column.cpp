#include "terminal_ui/order_book_column.hpp"

#include <algorithm>
#include <bitset>

namespace torvelane::terminal_ui {

std::string_view title(OrderBookColumn column) {
  switch (column) {
    case OrderBookColumn::ProfitLoss:
      return "P/L";
    case OrderBookColumn::Bid:
      return "Bid";
    case OrderBookColumn::Sell:
      return "Sell";
    case OrderBookColumn::Price:
      return "Price";
    case OrderBookColumn::Buy:
      return "Buy";
    case OrderBookColumn::Ask:
      return "Ask";
    case OrderBookColumn::Orders:
      return "Orders";
  }
  return {};
}

float weight(OrderBookColumn column) {
  switch (column) {
    case OrderBookColumn::Bid:
    case OrderBookColumn::Ask:
      return 0.3F;
    case OrderBookColumn::Price:
      return 0.2F;
    case OrderBookColumn::ProfitLoss:
    case OrderBookColumn::Sell:
    case OrderBookColumn::Buy:
    case OrderBookColumn::Orders:
      return 0.1F;
  }
  return 0.0F;
}

ui::TextAlign header_alignment(OrderBookColumn column) {
  switch (column) {
    case OrderBookColumn::Price:
      return ui::TextAlign::Center;
    case OrderBookColumn::Buy:
    case OrderBookColumn::Ask:
      return ui::TextAlign::Left;
    case OrderBookColumn::ProfitLoss:
    case OrderBookColumn::Bid:
    case OrderBookColumn::Sell:
    case OrderBookColumn::Orders:
      return ui::TextAlign::Right;
  }
  return ui::TextAlign::Left;
}

float visible_weight(std::uint8_t visible_columns) {
  float sum = 0.0F;
  for (const OrderBookColumn column : ORDER_BOOK_COLUMNS)
    if (is_visible(visible_columns, column))
      sum += weight(column);
  return sum;
}

ui::Length column_width(OrderBookColumn column, std::uint8_t visible_columns) {
  const float total = visible_weight(visible_columns);
  if (!(total > 0.0F))
    return ui::px(0);
  return ui::relative(weight(column) / total);
}

void fit_order_book_columns(std::span<float> widths, std::span<const float> least) {
  const std::size_t count = std::min(widths.size(), least.size());
  if (count > 8)
    return;
  float total = 0.0F;
  for (std::size_t k = 0; k < count; ++k)
    total += widths[k];
  // A column held at its least takes that out of the row; the others share
  // the rest by their shares, which may hold another one below its least:
  // at most one round per column.
  std::bitset<8> held;
  for (std::size_t round = 0; round < count; ++round) {
    float room = total;
    float shares = 0.0F;
    for (std::size_t k = 0; k < count; ++k) {
      if (held[k])
        room -= least[k];
      else
        shares += widths[k];
    }
    bool changed = false;
    for (std::size_t k = 0; k < count; ++k) {
      if (held[k])
        continue;
      const float share = shares > 0.0F ? std::max(room, 0.0F) * widths[k] / shares : 0.0F;
      if (share < least[k]) {
        held[k] = true;
        changed = true;
      }
    }
    if (!changed) {
      for (std::size_t k = 0; k < count; ++k)
        if (!held[k] && shares > 0.0F)
          widths[k] = std::max(room, 0.0F) * widths[k] / shares;
      break;
    }
  }
  for (std::size_t k = 0; k < count; ++k)
    if (held[k])
      widths[k] = least[k];
}

}  // namespace torvelane::terminal_ui
