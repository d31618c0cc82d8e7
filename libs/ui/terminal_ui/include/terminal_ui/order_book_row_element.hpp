// One order-book row in a box of its own, drawn by the view's row painter:
// the column header's cells, and the spread row over a book that has no
// levels yet. The box is as wide as its parent and as tall as it is told; the
// row inherits the text style of where it is placed. Built for one frame,
// like every element; what it drew stays with the painter for the next.
#pragma once

#include <cstdint>
#include <memory>

#include "terminal_ui/order_book_row_painter.hpp"
#include "terminal_ui/order_book_rows.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::terminal_ui {

class OrderBookRowElement final : public ui::Element {
 public:
  enum class Place : std::uint8_t { Header, Spread };

  OrderBookRowElement(std::shared_ptr<OrderBookRowPainter> painter, Place place, OrderBookRow row,
                      ui::Length height);

  ui::LayoutId request_layout(ui::UiWindow& window) override;
  void prepaint(ui::UiWindow& window, ui::Point origin) override;
  void paint(ui::UiWindow& window) override;

  Place place() const { return place_; }
  // The row as its last paint drew it; none before that.
  const PreparedRow* painted() const;

 private:
  OrderBookRowPainter::RowSet& set() const;

  std::shared_ptr<OrderBookRowPainter> painter_;
  Place place_;
  OrderBookRow row_;
  ui::Style style_;
  ui::TextStyle text_style_;
  ui::LayoutId layout_;
  ui::Bounds bounds_;
};

}  // namespace torvelane::terminal_ui
