/*
 * Builds the order-book panel for one frame from the view's current state: a fixed column header,
 * an optional status line, and below them the ladder list or a placeholder. The status line is
 * chosen from connectivity first and the shown ladder's book state second, apart from the choice
 * of what fills the rows area. A stale or recovering ladder therefore stays on screen under its
 * warning. Header, spread row and list all draw through the view's one row painter, which carries
 * their prepared content from frame to frame.
 */
#include "terminal_ui/order_book_panel.hpp"

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "terminal_ui/order_book_ladder_list.hpp"
#include "terminal_ui/order_book_price_grid.hpp"
#include "terminal_ui/order_book_row_element.hpp"
#include "terminal_ui/order_book_rows.hpp"

namespace torvelane::terminal_ui {
namespace {

using market_engine::OrderBookState;
using ui::Style;

constexpr float STATUS_BACKGROUND_ALPHA = 0.12F;
constexpr std::string_view SEPARATOR = " \xC2\xB7 ";
constexpr std::string_view UNAVAILABLE = "Order Book unavailable";

ui::Hsla hsla(ui::Rgba c) {
  return ui::Hsla::from_rgba(c);
}

// Reserves the exact length first, so the three appends need at most one allocation.
std::string joined(std::string_view head, std::string_view tail) {
  std::string text;
  text.reserve(head.size() + SEPARATOR.size() + tail.size());
  text.append(head).append(SEPARATOR).append(tail);
  return text;
}

// With a zero basis the element's height comes from the column's free space, not from its content.
void grows(Style& s) {
  s.flex_grow = 1.0F;
  s.flex_shrink = 1.0F;
  s.flex_basis = ui::px(0);
}

ui::Div placeholder(std::string_view text, const DesktopTheme& theme) {
  ui::Div p;
  p.style([&](Style& s) {
    grows(s);
    s.display = ui::Display::Flex;
    s.align_items = ui::Align::Center;
    s.justify = ui::Justify::Center;
    s.text.font_size = ui::rems(0.875F);
    s.text.color = hsla(theme.text_secondary);
  });
  p.child(ui::text(std::string(text)));
  return p;
}

ui::Div status_element(OrderBookStatusLine line, const DesktopTheme& theme) {
  ui::Div status;
  status.style([&](Style& s) {
    // Neither grows nor shrinks, so the line keeps its 22 px however little room the rows have.
    s.flex_grow = 0.0F;
    s.flex_shrink = 0.0F;
    s.height = ui::px(22);
    s.display = ui::Display::Flex;
    s.direction = ui::FlexDirection::Row;
    s.align_items = ui::Align::Center;
    s.padding.left = s.padding.right = ui::rems(0.5F);
    s.border_widths.bottom = 1.0F;
    s.border_color = hsla(theme.border);
    // The background is the text's own colour at a low alpha, so a new status needs only one
    // colour.
    s.background = ui::Background::solid_color(hsla(line.color).with_alpha(STATUS_BACKGROUND_ALPHA));
    s.text.font_size = ui::px(11);
    s.text.color = hsla(line.color);
  });
  status.child(ui::text(std::move(line.text)));
  return status;
}

}  // namespace

// Picks at most one line, the first match winning: offline, then reconnecting, then the book state
// of the shown ladder. None means that no line is drawn and the rows area gets the space.
std::optional<OrderBookStatusLine> order_book_status_line(OrderBookConnectivity connectivity,
                                                          bool unavailable, const OrderBookLadder* shown,
                                                          const DesktopTheme& theme) {
  // Tested before the ladder, so the offline line appears even when nothing has been shown yet.
  if (connectivity == OrderBookConnectivity::Offline)
    return OrderBookStatusLine{joined("Order Book offline", "internet disconnected"), theme.danger};
  if (connectivity == OrderBookConnectivity::Reconnecting) {
    // On a first load there is nothing to call stale, and the loading placeholder already tells
    // the user to wait.
    if (shown == nullptr && !unavailable)
      return std::nullopt;
    return OrderBookStatusLine{joined("Order Book reconnecting", "awaiting fresh snapshot"), theme.bearish};
  }
  // Without a ladder there is no book state to report; the placeholder says whether the book is
  // loading or unavailable.
  if (shown == nullptr)
    return std::nullopt;
  // There is no default case, so a compiler that checks enum switches can point out a newly added
  // state; the return after the switch covers values outside the enumerators.
  switch (shown->book_state) {
    case OrderBookState::AwaitingSnapshot:
      return OrderBookStatusLine{joined("Order Book recovering", "awaiting snapshot"), theme.text_secondary};
    case OrderBookState::SequenceGap:
      return OrderBookStatusLine{joined("Order Book recovering", "sequence gap"), theme.bearish};
    case OrderBookState::CrossedBook:
      return OrderBookStatusLine{joined("Order Book recovering", "crossed book"), theme.bearish};
    case OrderBookState::InvalidUpdate:
      return OrderBookStatusLine{joined("Order Book recovering", "invalid update"), theme.bearish};
    case OrderBookState::Live:
      return std::nullopt;
    case OrderBookState::SessionReset:
      return OrderBookStatusLine{
          joined("Order Book stale", "last sequence " + std::to_string(shown->last_sequence)), theme.bearish};
  }
  return std::nullopt;
}

ui::AnyElement ReadOnlyOrderBookView::render(ui::UiWindow& window, Context& cx) {
  (void)window;
  (void)cx;
  const DesktopTheme& theme = theme_;
  // Null until a ladder is shown and again after a reset; shown_ladder_ keeps the object alive
  // while this pointer is used.
  const OrderBookLadder* shown = shown_ladder_.get();

  ui::Div header;
  header.style([&](Style& s) {
    s.flex_grow = 0.0F;
    s.flex_shrink = 0.0F;
    s.height = ui::px(28);
    s.display = ui::Display::Flex;
    s.direction = ui::FlexDirection::Row;
    s.align_items = ui::Align::Center;
    s.border_widths.bottom = 1.0F;
    s.border_color = hsla(theme.border);
    s.background = ui::Background::solid_color(hsla(theme.surface_secondary));
    s.text.font_size = ui::px(ORDER_BOOK_TEXT_SIZE);
    s.text.color = hsla(theme.text_secondary);
  });
  // The header cells get the same column mask as the list below, so that titles and cells cover
  // the same columns.
  header.child(OrderBookRowElement(painter_, OrderBookRowElement::Place::Header,
                                   render_header_row(visible_columns_), ui::percent(100)));

  ui::Div rows_area;
  rows_area.id(ui::ElementId::named("read_only_order_book_rows"));
  rows_area.style([](Style& s) {
    grows(s);
    s.display = ui::Display::Flex;
    s.direction = ui::FlexDirection::Column;
    // In flex layout an automatic minimum could hold this area at its content's height; zero lets
    // it shrink to the room left, and the list scrolls inside it.
    s.min_height = ui::px(0);
    s.overflow_x = s.overflow_y = ui::Overflow::Hidden;
  });

  const std::optional<OrderBookPriceGrid>& grid = shown_grid_;
  // Three cases: no ladder gives a placeholder, a ladder with neither levels nor a grid gives a
  // placeholder under an optional spread row, and anything else gives the list. A grid is enough
  // for the list even when the ladder has no rows.
  if (shown == nullptr) {
    rows_area.child(placeholder(unavailable_ ? UNAVAILABLE : "Loading order book\xE2\x80\xA6", theme));
  } else if (shown->rows.empty() && !grid) {
    // Best prices can be known while the levels are empty; the spread row appears only when both
    // sides are given.
    if (auto spread = render_spread_row(shown->best_bid, shown->best_ask, theme))
      rows_area.child(OrderBookRowElement(painter_, OrderBookRowElement::Place::Spread, std::move(*spread),
                                          ui::px(ORDER_BOOK_ROW_HEIGHT)));
    rows_area.child(placeholder(unavailable_ ? UNAVAILABLE : "Waiting for order-book snapshot", theme));
  } else {
    // The price grid wins when one was planned; otherwise the list runs over the ladder's own
    // levels.
    const OrderBookListMode mode =
        grid ? OrderBookListMode(*grid) : OrderBookListMode(OrderBookLevelList::of(*shown));
    rows_area.child(
        order_book_ladder_list(painter_, scroll_handle_, shown_ladder_, mode, visible_columns_, theme));
  }

  ui::Div body;
  body.style([](Style& s) {
    grows(s);
    s.display = ui::Display::Flex;
    s.direction = ui::FlexDirection::Column;
    s.min_height = ui::px(0);
    s.position = ui::Position::Relative;
    s.overflow_x = s.overflow_y = ui::Overflow::Hidden;
  });
  // The order of the children is their order from top to bottom. Header and status have fixed
  // heights, so a status line takes its room from the rows area alone.
  body.child(std::move(header));
  if (auto status = order_book_status_line(connectivity_, unavailable_, shown, theme))
    body.child(status_element(std::move(*status), theme));
  body.child(std::move(rows_area));

  ui::Div root;
  root.id(ui::ElementId::named("read_only_order_book"));
  root.style([&](Style& s) {
    s.display = ui::Display::Flex;
    s.direction = ui::FlexDirection::Column;
    s.width = ui::percent(100);
    s.height = ui::percent(100);
    s.overflow_x = s.overflow_y = ui::Overflow::Hidden;
    s.background = ui::Background::solid_color(hsla(theme.surface));
    // Inherited by the texts below that set no colour of their own, such as cells whose colour is
    // none.
    s.text.color = hsla(theme.text_primary);
  });
  root.child(std::move(body));
  return ui::into_element(std::move(root));
}

}  // namespace torvelane::terminal_ui
