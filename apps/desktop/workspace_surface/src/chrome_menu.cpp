/*
 * Builds the pieces the chrome menus are made of: panels, scroll lists, labels, rows and buttons,
 * plus the listeners that tie them to a workspace surface. Colours come from a desktop theme,
 * either directly or through the palette derived from it. The row builders copy a listener and an
 * index or code into each click handler; the listener then reaches the surface through a weak
 * handle and changes its state there. The builders themselves keep nothing between calls, so what
 * a row shows as selected or checked is fixed by the arguments of that one call.
 */
#include "workspace_surface/chrome_menu.hpp"

#include <string>

#include "native_ui/colored_svg_mark.hpp"
#include "native_ui/control.hpp"
#include "native_ui/palette_colors.hpp"
#include "ui_assets/icon.hpp"

namespace torvelane::workspace_surface {
namespace {

using native_ui::flatten_over;
using native_ui::hsla_from_rgba;
using ui_assets::UiIcon;

constexpr float SECTION_LABEL_SIZE = 10.0F;
constexpr float EMPTY_STATE_HEIGHT = 144.0F;
constexpr float KEY_CAP_SIDE = 20.0F;
constexpr float CLOSE_BUTTON_SIDE = 24.0F;
constexpr float CLOSE_ICON_SIZE = 13.0F;
constexpr float ROW_ICON_SIZE = 14.0F;
constexpr float ROW_MARK_SIZE = 24.0F;
constexpr float EXCHANGE_ROW_MARK_SIZE = 20.0F;
constexpr float ADD_BUTTON_SIDE = 24.0F;
// Taken off the image size of a bordered logo. A 24 px bordered mark thus draws a 20 px image, the
// same image size as an unbordered mark of EXCHANGE_ROW_MARK_SIZE.
constexpr float MARK_INSET = 4.0F;

// Changes only the bytes a to z, so the result does not depend on the locale and the bytes of
// multi-byte UTF-8 characters pass through unharmed.
std::string ascii_upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

ui_assets::Icon sized_icon(UiIcon which, float size) {
  ui_assets::Icon icon(which);
  icon.size = size;
  return icon;
}

// Every code without a case of its own gets the Binance logo, whereas exchange_name gives such a
// code an empty name. A new exchange therefore needs an entry in both switches.
ui_assets::ExchangeLogo logo_of(std::uint8_t exchange) {
  switch (exchange) {
    case EXCHANGE_RITHMIC:
      return ui_assets::ExchangeLogo::Rithmic;
    case EXCHANGE_HYPERLIQUID:
      return ui_assets::ExchangeLogo::Hyperliquid;
    default:
      return ui_assets::ExchangeLogo::Binance;
  }
}

// Wraps an action that needs no argument into a window listener. It holds the surface weakly, so a
// listener kept by an element does not keep the surface alive, and a click after the surface is
// gone does nothing.
template <typename F>
std::function<void(ui::UiWindow&)> on_surface(const ui::Entity<WorkspaceSurface>& surface, F f) {
  return [weak = surface.downgrade(), f = std::move(f)](ui::UiWindow& w) {
    if (const auto s = weak.upgrade())
      s.update([&](WorkspaceSurface& state, WorkspaceSurface::Context& cx) { f(state, w, cx); });
  };
}

}  // namespace

ChromeListeners surface_chrome_listeners(const ui::Entity<WorkspaceSurface>& surface) {
  using Cx = WorkspaceSurface::Context;
  const ui::WeakEntity<WorkspaceSurface> weak = surface.downgrade();
  // The counterpart of on_surface for listeners that carry an argument: the argument is known only
  // at the call, so each listener builds its inner closure then and passes it through here. It is
  // copied into every such listener, and the weak handle with it.
  auto run = [weak](ui::UiWindow& w, const std::function<void(WorkspaceSurface&, ui::UiWindow&, Cx&)>& f) {
    if (const auto s = weak.upgrade())
      s.update([&](WorkspaceSurface& state, Cx& cx) { f(state, w, cx); });
  };
  ChromeListeners l;
  l.close = on_surface(surface,
                       [](WorkspaceSurface& s, ui::UiWindow& w, Cx& cx) { s.close_chrome_overlay(w, cx); });
  l.toggle_exchange_list = on_surface(surface, [](WorkspaceSurface& s, ui::UiWindow&, Cx& cx) {
    s.exchange_list_open = !s.exchange_list_open;
    cx.notify();
  });
  l.select_exchange = [run](std::uint8_t exchange, ui::UiWindow& w) {
    run(w, [exchange](WorkspaceSurface& s, ui::UiWindow&, Cx& cx) {
      s.exchange_list_open = false;
      s.selected_exchange = exchange;
      // The highlight restarts at the top, because an index reached under the previous exchange
      // says nothing about the rows of the new one.
      s.highlighted_row = 0;
      cx.notify();
    });
  };
  l.select_instrument = [run](std::uint64_t row, ui::UiWindow& w) {
    run(w, [row](WorkspaceSurface& s, ui::UiWindow& win, Cx& cx) {
      // The dialog closes only when the surface reports success; otherwise it stays open for
      // another choice. The indicator and cadence listeners below follow the same rule.
      if (s.select_search_result(static_cast<std::size_t>(row), cx))
        s.close_chrome_overlay(win, cx);
    });
  };
  l.add_indicator = [run](std::uint8_t kind, ui::UiWindow& w) {
    run(w, [kind](WorkspaceSurface& s, ui::UiWindow& win, Cx& cx) {
      if (s.add_indicator(kind, cx))
        s.close_chrome_overlay(win, cx);
    });
  };
  l.hover_group = [run](std::uint8_t group, bool hovered, ui::UiWindow& w) {
    run(w, [group, hovered](WorkspaceSurface& s, ui::UiWindow& win, Cx& cx) {
      // Entering adds one to the surface's flyout hover count and leaving takes one off, so the
      // row has to report both edges. A missed leave would hold the flyout open.
      if (hovered)
        s.enter_timeframe_group_row(group, cx);
      else
        s.schedule_timeframe_flyout_close(false, win, cx);
    });
  };
  l.click_group = [run](std::uint8_t group, ui::UiWindow& w) {
    // Shows the group without touching the hover count, which belongs to the hover listeners. The
    // false says that the pointer, not the keyboard, opened the flyout.
    run(w,
        [group](WorkspaceSurface& s, ui::UiWindow&, Cx& cx) { s.hover_timeframe_group(group, false, cx); });
  };
  l.hover_flyout = [run](bool hovered, ui::UiWindow& w) {
    run(w, [hovered](WorkspaceSurface& s, ui::UiWindow& win, Cx& cx) {
      s.schedule_timeframe_flyout_close(hovered, win, cx);
    });
  };
  l.select_cadence = [run](std::uint8_t cadence, ui::UiWindow& w) {
    run(w, [cadence](WorkspaceSurface& s, ui::UiWindow& win, Cx& cx) {
      if (s.select_cadence(cadence, cx))
        s.close_chrome_overlay(win, cx);
    });
  };
  l.select_chart_type = [run](std::uint8_t type, ui::UiWindow& w) {
    run(w, [type](WorkspaceSurface& s, ui::UiWindow& win, Cx& cx) {
      // Setting a chart type reports no result here, so the menu closes in any case.
      s.set_chart_type(type, cx);
      s.close_chrome_overlay(win, cx);
    });
  };
  return l;
}

// Derives the menu colours once from the theme. The two "over_background" colours are flattened
// over the theme's surface first, for places that need the finished colour and not one to be
// blended later.
ChromePalette ChromePalette::of(const terminal_ui::DesktopTheme& theme) {
  ChromePalette p;
  p.background = hsla_from_rgba(theme.surface);
  p.surface = hsla_from_rgba(theme.surface_secondary);
  p.surface_over_background = hsla_from_rgba(flatten_over(theme.surface_secondary, theme.surface));
  p.hover_over_background = hsla_from_rgba(flatten_over(theme.hover_bg, theme.surface));
  p.border = hsla_from_rgba(theme.border);
  p.border_alt = hsla_from_rgba(theme.border_secondary);
  p.text = hsla_from_rgba(theme.text_primary);
  p.text_secondary = hsla_from_rgba(theme.text_secondary);
  p.text_muted = hsla_from_rgba(theme.text_muted);
  // From here on, some entries borrow a theme colour meant for another role: soft text takes the
  // icon colour, tint the input border and shade the focus outline. Changing one of those in the
  // theme changes the menus too.
  p.text_soft = hsla_from_rgba(theme.icon);
  p.surface_alt = hsla_from_rgba(theme.input_fill);
  p.tint = hsla_from_rgba(theme.input_border);
  p.shade = hsla_from_rgba(theme.focus_outline);
  return p;
}

std::string_view exchange_name(std::uint8_t exchange) noexcept {
  switch (exchange) {
    case EXCHANGE_BINANCE:
      return "Binance";
    case EXCHANGE_RITHMIC:
      return "Rithmic";
    case EXCHANGE_HYPERLIQUID:
      return "Hyperliquid";
    // An empty name marks an unknown code; instrument_exchange_row would show it as a row without
    // a label.
    default:
      return {};
  }
}

// The column is capped at its parent's height and clips what does not fit, so long content needs a
// scroll area such as overlay_scroll_list inside it.
ui::Div overlay_panel(float width, const ChromePalette& palette) {
  ui::Div panel = ui::div();
  panel.style([&](ui::Style& s) {
    s.display = ui::Display::Flex;
    s.direction = ui::FlexDirection::Column;
    s.position = ui::Position::Relative;
    s.width = ui::px(width);
    s.max_height = ui::percent(100);
    s.overflow_x = s.overflow_y = ui::Overflow::Hidden;
    s.background = ui::Background::solid_color(palette.background);
    s.text.color = palette.text_secondary;
  });
  return panel;
}

// Two nested boxes share one height limit. The inner one scrolls the list; the outer one clips and
// holds the scrollbar as a sibling of the scrolling area, because a scrollbar inside that area
// would move away with the rows. Both work on the same scroll handle, which is how the thumb
// follows the list.
ui::Div overlay_scroll_list(ui::Div list, ui::ScrollHandle scroll, ui::Hsla scrollbar, float max_height) {
  ui::Div area = ui::div();
  area.style([&](ui::Style& s) {
    s.display = ui::Display::Flex;
    s.direction = ui::FlexDirection::Column;
    s.width = ui::percent(100);
    s.max_height = ui::px(max_height);
  });
  // The list keeps its whole height; the area scrolls over it.
  list.style([](ui::Style& s) { s.flex_shrink = 0.0F; });
  // The handle is copied here and moved only into the scrollbar below; moving it already at this
  // point would leave the scrollbar with an emptied one.
  area.overflow_y_scroll(scroll);
  area.child(std::move(list));

  ui::Div outer = ui::div();
  outer.style([&](ui::Style& s) {
    s.position = ui::Position::Relative;
    s.flex_grow = 0.0F;
    s.flex_shrink = 0.0F;
    s.flex_basis = ui::auto_length();
    s.width = ui::percent(100);
    s.max_height = ui::px(max_height);
    s.overflow_x = s.overflow_y = ui::Overflow::Hidden;
  });
  outer.child(std::move(area));
  outer.child(ui_assets::ThinScrollbar{std::move(scroll), scrollbar});
  return outer;
}

ui::Div overlay_section_label(std::string_view heading, const ChromePalette& palette) {
  ui::Div label = ui::div();
  label.style([&](ui::Style& s) {
    s.flex_grow = 0.0F;
    s.flex_shrink = 0.0F;
    s.flex_basis = ui::auto_length();
    s.padding = {ui::px(2), ui::px(10), ui::px(4), ui::px(10)};
    s.height = ui::px(SECTION_LABEL_HEIGHT);
    s.text.font_size = ui::px(SECTION_LABEL_SIZE);
    // The 6 px are the vertical padding set above, 2 at the top and 4 at the bottom, so the text
    // line fills exactly what is left of the height. Change the two together.
    s.text.line_height = ui::px(SECTION_LABEL_HEIGHT - 6.0F);
    s.text.font_weight = 500;
    s.text.color = palette.text_muted;
  });
  label.child(ui::text(ascii_upper(heading)));
  return label;
}

ui::Div overlay_empty_state(std::string_view title, std::string_view hint, const ChromePalette& palette) {
  ui::Div heading = ui::div();
  heading.style([&](ui::Style& s) {
    s.text.font_size = ui::px(13);
    s.text.font_weight = 500;
    s.text.color = palette.text;
  });
  heading.child(ui::text(std::string(title)));
  ui::Div note = ui::div();
  note.style([&](ui::Style& s) {
    s.text.font_size = ui::px(11);
    s.text.color = palette.text_muted;
  });
  note.child(ui::text(std::string(hint)));

  ui::Div block = ui::div();
  block.style([](ui::Style& s) {
    s.display = ui::Display::Flex;
    s.direction = ui::FlexDirection::Column;
    s.height = ui::px(EMPTY_STATE_HEIGHT);
    s.align_items = ui::Align::Center;
    s.justify = ui::Justify::Center;
    s.gap_x = s.gap_y = ui::rems(0.5F);
    s.padding.left = s.padding.right = ui::rems(1.5F);
    s.text.align = ui::TextAlign::Center;
  });
  block.child(std::move(heading));
  block.child(std::move(note));
  return block;
}

ui::Div overlay_key_hint(std::span<const std::string_view> keys, std::string_view label,
                         const ChromePalette& palette) {
  ui::Div hint = ui::div();
  hint.flex_row().items_center().gap(ui::rems(0.5F));
  for (const std::string_view key : keys) {
    ui::Div cap = ui::div();
    cap.style([&](ui::Style& s) {
      s.display = ui::Display::Flex;
      s.height = ui::px(KEY_CAP_SIDE);
      // A minimum rather than a fixed width: a single letter sits in a square cap, while a longer
      // key name widens it.
      s.min_width = ui::px(KEY_CAP_SIDE);
      s.padding.left = s.padding.right = ui::rems(0.25F);
      s.align_items = ui::Align::Center;
      s.justify = ui::Justify::Center;
      s.border_widths = ui::Edges::all(1.0F);
      s.border_color = palette.border;
      s.corner_radii = ui::Corners::all(4.0F);
    });
    cap.child(ui::text(std::string(key)));
    hint.child(std::move(cap));
  }
  hint.child(ui::text(std::string(label)));
  return hint;
}

// With an empty on_close the button is still drawn, with its hover colour and pointing hand, but
// no click handler is attached.
ui::Div overlay_close_button(const ChromePalette& palette, std::function<void(ui::UiWindow&)> on_close) {
  ui::Div button = ui::div();
  button.id(ui::ElementId::named("chrome_menu_close"));
  button.style([&](ui::Style& s) {
    s.width = s.height = ui::px(CLOSE_BUTTON_SIDE);
    s.flex_grow = 0.0F;
    s.flex_shrink = 0.0F;
    s.display = ui::Display::Flex;
    s.align_items = ui::Align::Center;
    s.justify = ui::Justify::Center;
    s.corner_radii = ui::Corners::all(999.0F);
    s.text.color = palette.text;
  });
  button.cursor(ui::CursorStyle::PointingHand);
  button.hover([colour = palette.hover_over_background](ui::Style& s) {
    s.background = ui::Background::solid_color(colour);
  });
  if (on_close)
    button.on_click([close = std::move(on_close)](const ui::ClickEvent&, ui::UiWindow& w) { close(w); });
  button.child(sized_icon(UiIcon::Cancel, CLOSE_ICON_SIZE));
  return button;
}

ui::Div overlay_menu_column(std::string_view id, float width, ui::Hsla background, ui::Hsla border) {
  ui::Div column = ui::div();
  column.id(ui::ElementId::named(id));
  column.style([&](ui::Style& s) {
    s.display = ui::Display::Flex;
    s.direction = ui::FlexDirection::Column;
    s.width = ui::px(width);
    s.flex_grow = 0.0F;
    s.flex_shrink = 0.0F;
    s.flex_basis = ui::auto_length();
    s.background = ui::Background::solid_color(background);
    s.border_widths = ui::Edges::all(1.0F);
    s.border_color = border;
    s.corner_radii = ui::Corners::all(8.0F);
    s.overflow_x = s.overflow_y = ui::Overflow::Hidden;
  });
  // A left press inside the column ends here, so elements further out do not take it for a press
  // of their own.
  column.on_mouse_down(ui::MouseButton::Left, [](const ui::MouseDownEvent&, ui::UiWindow&,
                                                 ui::EventControl& c) { c.stop_propagation(); });
  return column;
}

// The index does double duty: it makes the element id unique and is what select_instrument
// receives, so it must be the row's position in the list the surface selects from.
native_ui::MenuRow instrument_dialog_row(const WorkspaceSurface::InstrumentRow& row, std::uint64_t index,
                                         const InstrumentDialogContext& context,
                                         const terminal_ui::DesktopTheme& theme,
                                         const ChromeListeners& listeners) {
  native_ui::MenuRow item;
  item.id = ui::ElementId::numbered_as("instrument_dialog_row", index);
  item.label = row.text;
  item.theme = theme;
  item.backdrop = theme.surface;
  item.full_width = true;
  item.leading = ui::into_element(
      exchange_logo_mark(context.selected_exchange, ROW_MARK_SIZE, true, hsla_from_rgba(theme.border)));
  if (row.is_current)
    item.trailing = ui_assets::into_element(sized_icon(UiIcon::Check, ROW_ICON_SIZE));
  // Two different marks: the check always shows the current market, while the selected look
  // follows the arrow keys once they are in use. With row 3 highlighted by keyboard and row 0
  // current, row 3 looks selected and row 0 keeps the check.
  item.selected = context.keyboard_navigation ? index == context.highlighted_row : row.is_current;
  if (listeners.select_instrument)
    item.on_click = [select = listeners.select_instrument, index](const ui::ClickEvent&, ui::UiWindow& w) {
      select(index, w);
    };
  return item;
}

// Here the index only numbers the element id; the click passes the exchange code, so the rows may
// be listed in any order.
native_ui::MenuRow instrument_exchange_row(std::uint8_t exchange, std::uint64_t index,
                                           std::uint8_t selected_exchange,
                                           const terminal_ui::DesktopTheme& theme,
                                           const ChromeListeners& listeners) {
  native_ui::MenuRow item;
  item.id = ui::ElementId::numbered_as("instrument_exchange_row", index);
  item.label = std::string(exchange_name(exchange));
  item.theme = theme;
  // The backdrop is the secondary surface as it looks on top of the main one, unlike the
  // instrument and indicator rows, which lie on the plain surface.
  item.backdrop = flatten_over(theme.surface_secondary, theme.surface);
  item.variant = native_ui::MenuRowVariant::Inset;
  item.full_width = true;
  item.leading = ui::into_element(exchange_logo_mark(exchange, EXCHANGE_ROW_MARK_SIZE, false, {}));
  const bool chosen = exchange == selected_exchange;
  if (chosen)
    item.trailing = ui_assets::into_element(sized_icon(UiIcon::Check, ROW_ICON_SIZE));
  item.selected = chosen;
  if (listeners.select_exchange)
    item.on_click = [select = listeners.select_exchange, exchange](const ui::ClickEvent&, ui::UiWindow& w) {
      select(exchange, w);
    };
  return item;
}

// Both the row and its add button add the indicator, through the same closure. The selected look
// follows highlighted_row alone, with no regard to whether the keyboard or the pointer is in use.
native_ui::MenuRow indicator_dialog_row(const IndicatorCatalogEntry& entry, std::uint64_t index,
                                        std::uint64_t highlighted_row, const terminal_ui::DesktopTheme& theme,
                                        const ChromeListeners& listeners) {
  native_ui::MenuRow item;
  item.id = ui::ElementId::numbered_as("indicator_dialog_row", index);
  item.label = std::string(entry.name);
  item.theme = theme;
  item.backdrop = theme.surface;
  item.full_width = true;
  item.selected = index == highlighted_row;

  native_ui::Control add = native_ui::stateful_div_with_named_integer_id("add_indicator", index);
  add.theme = theme;
  add.size = ADD_BUTTON_SIDE;
  add.set_icon(sized_icon(UiIcon::Add, ROW_ICON_SIZE));
  add.styled([border = hsla_from_rgba(theme.border)](ui::Style& s) {
    s.width = s.height = ui::px(ADD_BUTTON_SIDE);
    s.border_widths = ui::Edges::all(1.0F);
    s.border_color = border;
    s.cursor = ui::CursorStyle::PointingHand;
  });
  if (listeners.add_indicator) {
    // The kind is copied out of the entry, so the handlers hold no reference to it and may outlive
    // it.
    const std::uint8_t kind = entry.chart_view_kind;
    auto add_it = [add_indicator = listeners.add_indicator, kind](const ui::ClickEvent&, ui::UiWindow& w) {
      add_indicator(kind, w);
    };
    // The row behind the button would add the indicator a second time.
    add.on_click = [add_it](const ui::ClickEvent& event, ui::UiWindow& w) {
      add_it(event, w);
      w.stop_click_propagation();
    };
    item.on_click = add_it;
  }
  item.trailing = native_ui::into_element(std::move(add));
  return item;
}

// Draws the logo centred in a circle that clips it; the radius is far larger than any mark used
// here, which makes the corners fully round. border_color is read only when bordered is set, so
// other callers may pass an empty colour.
ui::Div exchange_logo_mark(std::uint8_t exchange, float size, bool bordered, ui::Hsla border_color) {
  ui::Div mark = ui::div();
  mark.style([&](ui::Style& s) {
    s.width = s.height = ui::px(size);
    s.flex_grow = 0.0F;
    s.flex_shrink = 0.0F;
    s.flex_basis = ui::auto_length();
    s.display = ui::Display::Flex;
    s.align_items = ui::Align::Center;
    s.justify = ui::Justify::Center;
    s.corner_radii = ui::Corners::all(9999.0F);
    s.overflow_x = s.overflow_y = ui::Overflow::Hidden;
    if (bordered) {
      s.border_widths = ui::Edges::all(1.0F);
      s.border_color = border_color;
    }
  });
  const float image = bordered ? size - MARK_INSET : size;
  mark.child(native_ui::ColoredSvgMark{ui_assets::exchange_logo_asset_path(logo_of(exchange)), image});
  return mark;
}

}  // namespace torvelane::workspace_surface
