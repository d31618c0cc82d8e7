#include "terminal_ui/order_book_column.hpp"

#include <algorithm>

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
  float missing = 0.0F;
  float spare = 0.0F;
  float widest = 0.0F;
  for (std::size_t k = 0; k < count; ++k) {
    missing += std::max(least[k] - widths[k], 0.0F);
    spare += std::max(widths[k] - least[k], 0.0F);
    widest = std::max(widest, widths[k]);
  }
  if (!(missing > 0.0F))
    return;
  // The widest columns pay first: each column is cut down to a common
  // ceiling, never below its own least, the ceiling as high as still frees
  // what the narrow ones miss. So Bid and Ask give, and Price keeps the
  // room its prices need. A row without enough to spare takes the least
  // widths and overflows.
  const auto freed = [&](float ceiling) {
    float sum = 0.0F;
    for (std::size_t k = 0; k < count; ++k)
      sum += std::max(widths[k] - std::max(ceiling, least[k]), 0.0F);
    return sum;
  };
  float ceiling = 0.0F;
  if (spare > missing) {
    float low = 0.0F;
    float high = widest;
    for (int step = 0; step < 40; ++step) {
      const float middle = (low + high) * 0.5F;
      (freed(middle) >= missing ? low : high) = middle;
    }
    ceiling = low;
  }
  for (std::size_t k = 0; k < count; ++k)
    widths[k] = widths[k] <= least[k] ? least[k] : std::max(std::min(widths[k], ceiling), least[k]);
}

}  // namespace torvelane::terminal_ui
