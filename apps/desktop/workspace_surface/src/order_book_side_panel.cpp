/*
 * Builds the element tree of the order-book side panel and holds the state changes for its open
 * and menu flags. Rendering takes its data from the render arguments: a fixed header with two
 * buttons, a body that embeds the order-book view and, while the column menu is open, a layer over
 * both. A click on a menu row hands the row's index to the order-book view as a column code,
 * whereas the buttons and the layer get handlers bound to a weak surface handle. The surface
 * methods at the end notify their context after a change.
 */
#include "workspace_surface/order_book_side_panel.hpp"

#include "desktop_chrome/tooltips.hpp"
#include "native_ui/menu_row.hpp"
#include "native_ui/palette_colors.hpp"
#include "ui_assets/icon.hpp"
#include "workspace_surface/market_workspace_view.hpp"
#include "workspace_surface/side_panel_handlers.hpp"
#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::workspace_surface {

// The position of an entry is its column code, which is later cast to OrderBookColumn, so the
// order must match that enum. Each bit is 1 shifted left by the position: Price is entry 3 and has
// 0x08. Inserting or moving an entry means changing its bit as well.
const std::array<OrderBookColumnEntry, 7> ORDER_BOOK_COLUMN_MENU{{
    {"P/L \u00b7 routing unavailable", "order_book_column_profit_loss", 0x01},
    {"Bid", "order_book_column_bid", 0x02},
    {"Sell", "order_book_column_sell_trades", 0x04},
    {"Price", "order_book_column_price", 0x08},
    {"Buy", "order_book_column_buy_trades", 0x10},
    {"Ask", "order_book_column_ask", 0x20},
    {"Orders", "order_book_column_orders", 0x40},
}};

namespace {

using native_ui::flatten_over;
using native_ui::hsla_from_rgba;

constexpr float HEADER_BUTTON_SIDE = 24.0F;
constexpr float HEADER_ICON_SIZE = 13.0F;
constexpr float CHECK_ICON_SIZE = 16.0F;
// Both offsets count from the edges of the menu layer, which covers the whole panel including the
// header.
constexpr float MENU_TOP = 28.0F;
constexpr float MENU_RIGHT = 30.0F;

ui::Div header_button(std::string_view id, std::string_view accessible, ui_assets::UiIcon icon,
                      ui::Hsla color, std::optional<ui::Hsla> background, ui::Hsla hover_background,
                      std::optional<ui::Hsla> hover_text) {
  ui::Div button = ui::div();
  button.id(ui::ElementId::named(id))
      .size(ui::px(HEADER_BUTTON_SIDE), ui::px(HEADER_BUTTON_SIDE))
      .flex()
      .items_center()
      .justify_center()
      .rounded(999.0F)
      .cursor(ui::CursorStyle::PointingHand)
      .text_color(color)
      .accessibility(ui::Accessibility{ui::AccessRole::Button, std::string(accessible), {}, {}, false})
      .style([](ui::Style& s) {
        // Together with the auto basis this keeps the button at its 24 px side when the header
        // gets narrow; the title gives way instead.
        s.flex_grow = 0.0F;
        s.flex_shrink = 0.0F;
        s.flex_basis = ui::auto_length();
      });
  // Without a background the button stays unpainted until the hover style fills it.
  if (background)
    button.bg(*background);
  // The colours are captured by value, so the callback does not depend on the parameters of this
  // call. Without hover_text the resting text colour stays.
  button.hover([hover_background, hover_text](ui::Style& s) {
    s.background = ui::Background::solid_color(hover_background);
    if (hover_text)
      s.text.color = *hover_text;
  });
  ui_assets::Icon glyph(icon);
  glyph.size = HEADER_ICON_SIZE;
  button.child(std::move(glyph));
  return button;
}

}  // namespace

// Accepts codes 1 to 6. Code 0 is the disabled P/L entry and 7 or more lies beyond the table, so
// both return before the cast and leave the view untouched.
void toggle_order_book_column(const ui::Entity<terminal_ui::ReadOnlyOrderBookView>& view, std::uint8_t code) {
  if (code == 0 || code >= ORDER_BOOK_COLUMN_MENU.size())
    return;
  view.update([&](terminal_ui::ReadOnlyOrderBookView& v, terminal_ui::ReadOnlyOrderBookView::Context& cx) {
    v.toggle_column(static_cast<terminal_ui::OrderBookColumn>(code), cx);
  });
}

ui::AnyElement render_order_book_side_panel(const MarketWorkspaceRenderArgs& args) {
  const terminal_ui::DesktopTheme& theme = args.theme;
  // The hover and active colours are flattened over the surface colour because that is what the
  // header paints beneath the buttons.
  const ui::Hsla hover_blend = hsla_from_rgba(flatten_over(theme.hover_bg, theme.surface));
  const ui::Hsla pressed_blend = hsla_from_rgba(flatten_over(theme.active_bg, theme.surface));

  ui::Div header = ui::div();
  header.h(ui::px(SIDE_PANEL_HEADER_HEIGHT))
      .flex_row()
      .items_center()
      .bg(hsla_from_rgba(theme.surface))
      .text_size(ui::rems(0.75F))
      .text_color(hsla_from_rgba(theme.text_secondary))
      .style([border = hsla_from_rgba(theme.border)](ui::Style& s) {
        s.flex_grow = 0.0F;
        s.flex_shrink = 0.0F;
        s.flex_basis = ui::auto_length();
        s.padding.left = s.padding.right = ui::rems(0.5F);
        s.border_widths.bottom = 1.0F;
        s.border_color = border;
      });
  ui::Div title = ui::div();
  title.style([](ui::Style& s) {
    // Growing from a zero basis, the title takes all the width the buttons leave and so pushes
    // them to the right edge.
    s.flex_grow = 1.0F;
    s.flex_shrink = 1.0F;
    s.flex_basis = ui::percent(0);
  });
  title.child(ui::text("ORDER BOOK"));
  header.child(std::move(title));
  // The handlers get a weak handle, so an element that outlives a frame does not keep the surface
  // alive.
  const WeakSurface surface = args.surface.downgrade();
  // While the menu is open the button keeps the pressed fill and the active icon colour, which
  // marks it as the menu's owner.
  ui::Div column_settings =
      header_button("order_book_column_settings", "Choose order-book columns", ui_assets::UiIcon::Settings,
                    hsla_from_rgba(args.column_menu_open ? theme.icon_active : theme.icon),
                    args.column_menu_open ? std::optional<ui::Hsla>(pressed_blend) : std::nullopt,
                    hover_blend, std::nullopt);
  attach_column_settings_toggle(column_settings, surface);
  header.child(desktop_chrome::with_tooltip_div_str(std::move(column_settings), "order_book_column_settings",
                                                    "Choose order-book columns", theme));
  ui::Div close =
      header_button("close_side_panel", "Close", ui_assets::UiIcon::Cancel, hsla_from_rgba(theme.icon),
                    std::nullopt, hover_blend, hsla_from_rgba(theme.text_primary));
  attach_close_side_panel(close, surface);
  header.child(
      desktop_chrome::with_tooltip_div_str(std::move(close), "close_side_panel", "Close side panel", theme));

  ui::Div body = ui::div();
  body.overflow_hidden().style([](ui::Style& s) {
    // Takes the height left under the fixed header; overflow_hidden clips a view that is taller
    // than that.
    s.flex_grow = 1.0F;
    s.flex_shrink = 1.0F;
    s.flex_basis = ui::percent(0);
  });
  body.child(ui::view_element(ui::AnyView(args.order_book_view)));

  ui::Div panel = ui::div();
  panel.size(ui::percent(100), ui::percent(100))
      .flex_col()
      .overflow_hidden()
      .bg(hsla_from_rgba(theme.surface))
      .style([border = hsla_from_rgba(theme.border)](ui::Style& s) {
        // Makes the panel the reference box for the absolute menu layer, whose zero insets then
        // cover this panel and not some outer element.
        s.position = ui::Position::Relative;
        s.border_widths.left = 1.0F;
        s.border_color = border;
      });
  panel.child(std::move(header)).child(std::move(body));

  if (args.column_menu_open) {
    ui::Div layer = ui::div();
    layer.id(ui::ElementId::named("order_book_column_menu_layer")).style([](ui::Style& s) {
      s.position = ui::Position::Absolute;
      s.inset = ui::EdgeLengths::all(ui::px(0));
    });
    ui::Div backdrop = ui::div();
    backdrop.style([](ui::Style& s) {
      s.position = ui::Position::Absolute;
      s.inset = ui::EdgeLengths::all(ui::px(0));
    });
    layer.child(std::move(backdrop));
    // The handler sits on the full-size layer, so it covers the area around the menu too. The menu
    // is a child of that layer, which is why it gets its own press handling just below.
    attach_column_menu_dismissal(layer, surface);
    ui::Div menu = ui::div();
    keep_presses(menu);
    menu.id(ui::ElementId::named("order_book_column_menu"))
        .w(ui::px(COLUMN_MENU_WIDTH))
        .rounded(8.0F)
        .border(1.0F, hsla_from_rgba(theme.border_secondary))
        .bg(hsla_from_rgba(theme.surface_secondary))
        .text_color(hsla_from_rgba(theme.text_primary))
        .style([](ui::Style& s) {
          s.position = ui::Position::Absolute;
          s.inset.top = ui::px(MENU_TOP);
          s.inset.right = ui::px(MENU_RIGHT);
        });
    for (std::size_t code = 0; code < ORDER_BOOK_COLUMN_MENU.size(); ++code) {
      const OrderBookColumnEntry& entry = ORDER_BOOK_COLUMN_MENU[code];
      native_ui::MenuRow row;
      row.id = ui::ElementId::named(entry.element_id);
      row.label = std::string(entry.label);
      // A column is ticked when its bit is set in the mask: 0x0A is 0x02 plus 0x08 and ticks Bid
      // and Price.
      if ((args.visible_columns & entry.bit) != 0) {
        ui_assets::Icon check(ui_assets::UiIcon::Check);
        check.size = CHECK_ICON_SIZE;
        check.color = hsla_from_rgba(theme.icon);
        row.leading = ui_assets::into_element(std::move(check));
      }
      // Entry 0 is shown but disabled, and it gets no click handler below either.
      row.disabled = code == 0;
      row.first = code == 0;
      row.last = code + 1 == ORDER_BOOK_COLUMN_MENU.size();
      row.full_width = true;
      row.theme = theme;
      row.backdrop = theme.surface_secondary;
      if (code != 0) {
        // Captures its own copy of the view handle and the code, since the click comes after this
        // loop has ended.
        row.on_click = [view = args.order_book_view, code](const ui::ClickEvent&, ui::UiWindow&) {
          toggle_order_book_column(view, static_cast<std::uint8_t>(code));
        };
      }
      menu.child(std::move(row));
    }
    layer.child(std::move(menu));
    panel.child(std::move(layer));
  }

  ui::Div box = ui::div();
  box.w(ui::px(args.side_panel_width)).style([](ui::Style& s) {
    // Fixes the panel at the width from the arguments, so neighbours in a flex row can neither
    // stretch nor squeeze it.
    s.flex_grow = 0.0F;
    s.flex_shrink = 0.0F;
    s.flex_basis = ui::auto_length();
  });
  box.child(std::move(panel));
  return ui::into_element(std::move(box));
}

void WorkspaceSurface::toggle_column_menu(Context& cx) {
  order_book_column_menu_open = !order_book_column_menu_open;
  cx.notify();
}

// Reads the old flag before overwriting it, so that closing a closed panel does not notify. The
// drag state and the menu flag are cleared in either case, so neither carries over to the next
// opening.
void WorkspaceSurface::close_order_book_panel(Context& cx) {
  const bool was_open = order_book_panel_open;
  side_panel_drag.reset();
  order_book_panel_open = false;
  order_book_column_menu_open = false;
  if (was_open)
    cx.notify();
}

// May be called when no menu is open; it then returns without a notification.
void WorkspaceSurface::dismiss_column_menu(Context& cx) {
  if (!order_book_column_menu_open)
    return;
  order_book_column_menu_open = false;
  cx.notify();
}

}  // namespace torvelane::workspace_surface
