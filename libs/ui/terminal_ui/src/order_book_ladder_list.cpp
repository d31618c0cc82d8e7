/*
 * Shows the ladder as one tall element inside a scroll container while building only the rows in
 * view. Layout reserves the height of the whole list, prepaint asks the scroll handle which rows
 * are visible and prepares them in the shared painter, and paint draws that prepared set and the
 * column rails. The steps must run in this order, since each uses what an earlier one stored.
 */
#include "terminal_ui/order_book_ladder_list.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "terminal_ui/order_book_rows.hpp"

namespace torvelane::terminal_ui {

OrderBookLadderRows::OrderBookLadderRows(std::shared_ptr<OrderBookRowPainter> painter,
                                         ui::ScrollHandle handle,
                                         std::shared_ptr<const OrderBookLadder> ladder,
                                         OrderBookListMode mode, std::uint8_t visible_columns,
                                         const DesktopTheme& theme)
    : painter_(std::move(painter)),
      handle_(std::move(handle)),
      ladder_(std::move(ladder)),
      mode_(mode),
      count_(order_book_row_count(mode)),
      visible_columns_(visible_columns),
      theme_(theme) {}

ui::LayoutId OrderBookLadderRows::request_layout(ui::UiWindow& window) {
  // Kept for prepaint, which hands it to the painter along with each row.
  text_style_ = window.text_style();
  ui::Style s;
  s.width = ui::percent(100);
  // The full height gives the container its scroll range: 1000 rows make 22000 px. The zero shrink
  // below keeps a flex column from squeezing that to the viewport.
  s.height = ui::px(ORDER_BOOK_ROW_HEIGHT * static_cast<float>(count_));
  s.flex_shrink = 0.0F;
  layout_ = window.layout().add(s, {});
  return layout_;
}

void OrderBookLadderRows::prepaint(ui::UiWindow& window, ui::Point origin) {
  const ui::Bounds local = window.layout().bounds(layout_);
  bounds_ = {{origin.x + local.origin.x, origin.y + local.origin.y}, local.size};
  // The scroll container has placed its viewport and offset by now, a
  // centring included, so these are the rows this frame shows.
  const auto [first, last] = handle_.uniform_rows(static_cast<std::size_t>(count_), ORDER_BOOK_ROW_HEIGHT);
  // Bars are measured against the largest values of the visible range, so scrolling can change
  // their widths.
  const OrderBookVisibleMaxima maxima = order_book_visible_maxima(mode_, *ladder_, first, last);
  OrderBookRowPainter::RowSet& rows = painter_->list_rows();
  OrderBookRowPainter::begin(rows);
  // An index that holds nothing is skipped, so each row carries its index; paint places it by
  // that, not by its position in the set.
  for (std::size_t i = first; i < last; ++i)
    if (auto row = render_list_row(mode_, *ladder_, i, visible_columns_, theme_, maxima))
      painter_->prepare(rows, std::move(*row), i, bounds_.size.width, ORDER_BOOK_ROW_HEIGHT, text_style_,
                        window.rem_size(), window.text_system());
}

void OrderBookLadderRows::paint(ui::UiWindow& window) {
  ui::Window& w = window.window();
  for (PreparedRow& row : painter_->list_rows().rows())
    OrderBookRowPainter::paint(
        w, row, {bounds_.origin.x, bounds_.origin.y + ORDER_BOOK_ROW_HEIGHT * static_cast<float>(row.index)});
  // Over the rows and still, at the scroll container's edges: between each
  // two columns where the rows' cells meet, none after the last.
  const ui::Bounds frame = handle_.viewport();
  rail_count_ = 0;
  const std::span<const PreparedRow> rows = painter_->list_rows().rows();
  // The first row with two or more column cells supplies the rail positions; the spread row and
  // the filler have no columns to offer.
  const auto columns = std::find_if(rows.begin(), rows.end(), [](const PreparedRow& r) {
    return r.row.columns != 0 && r.row.cell_count > 1;
  });
  if (columns == rows.end())
    return;
  ui::Quad rail;
  rail.background = ui::Background::solid_color(ui::Hsla::from_rgba(theme_.border));
  for (std::size_t k = 1; k < columns->row.cell_count; ++k) {
    const float at = columns->cells[k].x;
    // When columns overflow, a cell can start at or past the list's right edge; those after it lie
    // further right, so the loop can end.
    if (!(at < bounds_.size.width - 0.5F))
      break;
    // x follows the list but y and height follow the viewport, so a rail spans the visible area at
    // any scroll offset.
    rail_bounds_[rail_count_] = {{bounds_.origin.x + at, frame.origin.y}, {1.0F, frame.size.height}};
    rail.bounds = rail_bounds_[rail_count_++];
    w.paint_quad(rail);
  }
}

ui::Div order_book_ladder_list(std::shared_ptr<OrderBookRowPainter> painter, ui::ScrollHandle handle,
                               std::shared_ptr<const OrderBookLadder> ladder, OrderBookListMode mode,
                               std::uint8_t visible_columns, const DesktopTheme& theme) {
  // Asked before the container lays out: a centring the handle waits for
  // either moves the offset now or is handed to the container's prepaint.
  (void)handle.uniform_rows(static_cast<std::size_t>(order_book_row_count(mode)), ORDER_BOOK_ROW_HEIGHT);
  ui::Div list;
  list.id(ui::ElementId::named("read_only_order_book_ladder"));
  // The container and the rows must share one scroll handle, and it has to be passed here before
  // the next statement moves it away.
  list.size(ui::percent(100), ui::percent(100)).flex_col().overflow_y_scroll(handle);
  list.child(OrderBookLadderRows(std::move(painter), std::move(handle), std::move(ladder), mode,
                                 visible_columns, theme));
  return list;
}

}  // namespace torvelane::terminal_ui
