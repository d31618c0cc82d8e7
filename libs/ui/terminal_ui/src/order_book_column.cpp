#include "terminal_ui/order_book_column.hpp"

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

}  // namespace torvelane::terminal_ui
