#include "terminal_ui/order_book_row_painter.hpp"

#include <gtest/gtest.h>

#include <string>

#include "panel_support.hpp"
#include "terminal_ui/order_book_row_element.hpp"
#include "ui_harness.hpp"

namespace torvelane::terminal_ui {
namespace {

// A painter keeping fewer texts than a row goes through still paints each
// frame's own text: one whose place went to another is shaped again, and the
// painter never keeps more than it was told.
TEST(OrderBookRowPainter, TextsPushedOutOfTheKeptOnesAreShapedAgain) {
  const DesktopTheme theme = DesktopTheme::make(ThemeMode::Dark);
  constexpr std::size_t kKept = 3;
  const auto painter = std::make_shared<OrderBookRowPainter>(kKept);
  const std::string sizes[] = {"0.1", "0.2", "0.3", "0.4", "0.5"};
  std::string shown = sizes[0];
  ui::testing::Harness h(
      [&](ui::UiWindow&) {
        const OrderBookLadderSide level{"100.00", shown, std::nullopt, 100, 1};
        const std::uint8_t bid_only = 1U << static_cast<unsigned>(OrderBookColumn::Bid);
        ui::Div frame;
        frame.w(ui::px(300));
        frame.child(OrderBookRowElement(
            painter, OrderBookRowElement::Place::Spread,
            render_book_row(OrderBookLadder{}, level, OrderBookSide::Bid, bid_only, theme, 1, 0),
            ui::px(ORDER_BOOK_ROW_HEIGHT)));
        return ui::into_element(std::move(frame));
      },
      ui::Size{300, 60});
  // Round and round: each text comes back after its place was taken.
  for (int frame = 0; frame < 12; ++frame) {
    shown = sizes[frame % 5];
    h.frame();
    const auto* row = testing::row_element(*h.window->drawn_root(), OrderBookRowElement::Place::Spread);
    ASSERT_TRUE(row != nullptr && row->painted() != nullptr);
    EXPECT_EQ(row->painted()->cells[0].line.text(), shown) << "frame " << frame;
    EXPECT_LE(painter->shaped_texts(), kKept);
  }
}

}  // namespace
}  // namespace torvelane::terminal_ui
