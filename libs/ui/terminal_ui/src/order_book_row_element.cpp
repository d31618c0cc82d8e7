/*
 * Places a single header or spread row in the element tree and leaves its text layout and drawing
 * to a shared painter. The calls must run in order: request_layout saves the text style and layout
 * id, prepaint uses them to prepare the row, and paint draws the result. Prepaint moves the row
 * out, so an element serves one pass.
 */
#include "terminal_ui/order_book_row_element.hpp"

#include <utility>

namespace torvelane::terminal_ui {

OrderBookRowElement::OrderBookRowElement(std::shared_ptr<OrderBookRowPainter> painter, Place place,
                                         OrderBookRow row, ui::Length height)
    : painter_(std::move(painter)), place_(place), row_(std::move(row)) {
  style_.width = ui::percent(100);
  style_.height = height;
  style_.flex_grow = 0.0F;
  style_.flex_shrink = 0.0F;
}

OrderBookRowPainter::RowSet& OrderBookRowElement::set() const {
  return place_ == Place::Header ? painter_->header_rows() : painter_->spread_rows();
}

ui::LayoutId OrderBookRowElement::request_layout(ui::UiWindow& window) {
  text_style_ = window.text_style();
  layout_ = window.layout().add(style_, {});
  return layout_;
}

void OrderBookRowElement::prepaint(ui::UiWindow& window, ui::Point origin) {
  const ui::Bounds local = window.layout().bounds(layout_);
  bounds_ = {{origin.x + local.origin.x, origin.y + local.origin.y}, local.size};
  OrderBookRowPainter::RowSet& rows = set();
  // Must come before prepare: it sets the last pass's rows aside, where prepare can find and reuse
  // an unchanged one.
  OrderBookRowPainter::begin(rows);
  painter_->prepare(rows, std::move(row_), 0, bounds_.size.width, bounds_.size.height, text_style_,
                    window.rem_size(), window.text_system());
}

void OrderBookRowElement::paint(ui::UiWindow& window) {
  OrderBookRowPainter::RowSet& rows = set();
  if (!rows.rows().empty())
    OrderBookRowPainter::paint(window.window(), rows.rows().front(), bounds_.origin);
}

// Null until a row is prepared; the pointer goes stale at the next prepaint.
const PreparedRow* OrderBookRowElement::painted() const {
  const OrderBookRowPainter::RowSet& rows = set();
  return rows.rows().empty() ? nullptr : &rows.rows().front();
}

}  // namespace torvelane::terminal_ui
