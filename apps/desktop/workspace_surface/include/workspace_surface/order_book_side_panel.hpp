// The order-book side panel of a pane's market workspace: a header ("ORDER
// BOOK", column settings, close), the pane's order-book view, and the menu in
// which the user picks which of the seven ladder columns the view shows. The
// choice lives in the order-book view; the panel's open states in the surface.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "terminal_ui/order_book_view.hpp"
#include "ui_framework/entity.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::workspace_surface {

struct MarketWorkspaceRenderArgs;

inline constexpr float SIDE_PANEL_HEADER_HEIGHT = 30.0F;
inline constexpr float COLUMN_MENU_WIDTH = 196.0F;

struct OrderBookColumnEntry {
  std::string_view label;
  std::string_view element_id;
  std::uint8_t bit = 0;
};
// In menu order, by column code 0 (P/L, never offered) to 6.
extern const std::array<OrderBookColumnEntry, 7> ORDER_BOOK_COLUMN_MENU;

ui::AnyElement render_order_book_side_panel(const MarketWorkspaceRenderArgs& args);

// Code 0 does nothing; codes 1 to 6 flip the column in the view and redraw it.
void toggle_order_book_column(const ui::Entity<terminal_ui::ReadOnlyOrderBookView>& view, std::uint8_t code);

}  // namespace torvelane::workspace_surface
