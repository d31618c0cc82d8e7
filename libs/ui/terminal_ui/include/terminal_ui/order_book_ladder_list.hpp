// The ladder list of the order-book panel: a vertical scroll container
// ("read_only_order_book_ladder") bound to the view's scroll handle, holding
// one element as tall as all of the list's 22-pixel rows. That element draws
// only the rows in view (and one more on each side, over which the bars are
// scaled), through the view's row painter, and the column rails over them,
// which do not scroll. The wheel, the scroll range and a pending centring on
// a row work as for any uniform list; a frame costs the rows in view, not
// the depth of the book or the size of the grid.
//
// UI thread only. The element holds its own reference to the ladder, so a
// ladder replaced meanwhile stays alive while the frame that shows it lasts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "terminal_ui/desktop_theme.hpp"
#include "terminal_ui/order_book_ladder.hpp"
#include "terminal_ui/order_book_panel.hpp"
#include "terminal_ui/order_book_price_grid.hpp"
#include "terminal_ui/order_book_row_painter.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::terminal_ui {

class OrderBookLadderRows final : public ui::Element {
 public:
  OrderBookLadderRows(std::shared_ptr<OrderBookRowPainter> painter, ui::ScrollHandle handle,
                      std::shared_ptr<const OrderBookLadder> ladder, OrderBookListMode mode,
                      std::uint8_t visible_columns, const DesktopTheme& theme);

  ui::LayoutId request_layout(ui::UiWindow& window) override;
  void prepaint(ui::UiWindow& window, ui::Point origin) override;
  void paint(ui::UiWindow& window) override;

  // The rows the last paint drew, top to bottom, and how many of them had
  // to be laid out anew rather than taken from the frame before.
  std::span<const PreparedRow> painted_rows() const { return painter_->list_rows().rows(); }
  std::size_t rows_laid_out() const { return painter_->list_rows().prepared(); }
  // The rails the last paint drew, left to right.
  std::span<const ui::Bounds> painted_rails() const { return {rail_bounds_.data(), rail_count_}; }

 private:
  std::shared_ptr<OrderBookRowPainter> painter_;
  ui::ScrollHandle handle_;
  std::shared_ptr<const OrderBookLadder> ladder_;
  OrderBookListMode mode_;
  std::uint64_t count_ = 0;
  std::uint8_t visible_columns_ = 0;
  DesktopTheme theme_;
  std::array<ui::Bounds, 7> rail_bounds_{};
  std::size_t rail_count_ = 0;
  ui::TextStyle text_style_;
  ui::LayoutId layout_;
  ui::Bounds bounds_;
};

// The list's scroll container with its rows inside, for `ladder` laid out in
// `mode`. Carries out a centring the handle waits for.
ui::Div order_book_ladder_list(std::shared_ptr<OrderBookRowPainter> painter, ui::ScrollHandle handle,
                               std::shared_ptr<const OrderBookLadder> ladder, OrderBookListMode mode,
                               std::uint8_t visible_columns, const DesktopTheme& theme);

}  // namespace torvelane::terminal_ui
