/*
 * Builds the price axis menu and its flyouts from the current state of one axis. The chart view
 * delivers that state packed into 64 bits; it is unpacked, then turned into rows that carry a
 * label, a check mark and a command code with its parameter. The menu is placed beside the click
 * and the flyout beside the menu, both on one scrim. Clicking an active row hands the apply
 * listener that row and the request it was drawn from.
 */
#include "terminal_chrome/price_axis_menu.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "chart_integration/chart_view.hpp"
#include "native_ui/palette_colors.hpp"
#include "terminal_chrome/chart_context_menu.hpp"
#include "terminal_chrome/menu_panel.hpp"
#include "ui_assets/icon.hpp"

namespace torvelane::terminal_chrome {

namespace {

using chart_integration::PriceAxisFlag;
using workspace_tabs::ChartMenuRequest;
using Kind = PriceAxisItemKind;

constexpr float FLYOUT_GAP = 4.0F;
// The flyout goes left of the menu when it fits there: its width plus the gap.
constexpr float FLYOUT_STEP = 300.0F;
// Subtracted from the window width, this gives the largest x at which a flyout still keeps the
// margin on its right.
constexpr float FLYOUT_FAR_MARGIN = PRICE_AXIS_FLYOUT_WIDTH + MENU_WINDOW_MARGIN;

// Indexed by flyout id minus 1: height, offset of the opening row, extra offset. The figures agree
// with rows of 32, a border of 1 on both sides and dividers of 1. Labels has ten rows and a
// divider, 320 + 2 + 1 = 323; Scale mode is opened by row 4, 4 * 32 = 128, with 2 more for the
// dividers above it. Adding or moving rows means updating these numbers.
constexpr std::array<FlyoutMetrics, PRICE_AXIS_FLYOUT_COUNT> FLYOUT_METRICS{{
    {323.0F, 0.0F, 0.0F},
    {194.0F, 32.0F, 0.0F},
    {130.0F, 128.0F, 2.0F},
    {66.0F, 160.0F, 2.0F},
    {290.0F, 192.0F, 2.0F},
}};

std::uint8_t bit(bool on) {
  return on ? 1 : 0;
}

PriceAxisMenuItem toggle(std::string_view label, std::uint8_t code, const PriceAxisMenuState& state,
                         PriceAxisFlag flag) {
  return {Kind::Command, bit(state.flag(flag)), code, 0, label};
}
PriceAxisMenuItem choice(std::string_view label, std::uint8_t code, std::uint8_t parameter, bool checked) {
  return {Kind::Command, bit(checked), code, parameter, label};
}
PriceAxisMenuItem inactive(std::string_view label) {
  return {Kind::Inactive, 0, 0, 0, label};
}
// An opener uses the shared fields differently from a command: the first holds the flyout's id and
// the second whether it is open. Code handling a row must therefore check its kind first, or an
// open flyout's 1 would read as command code 1.
PriceAxisMenuItem opener(std::string_view label, PriceAxisFlyout flyout, std::uint8_t open_flyout) {
  const auto id = static_cast<std::uint8_t>(flyout);
  return {Kind::OpensFlyout, id, bit(open_flyout == id), 0, label};
}

// Named because the render loop recognises this row by its label to put a divider above it. The
// row and the comparison have to use the same text.
constexpr std::string_view NO_OVERLAPPING_LABELS = "No overlapping labels";

// One row of the menu or of a flyout, bound to the request as drawn.
native_ui::MenuRow price_axis_menu_row(const ChartMenuRequest& request, const PriceAxisMenuItem& item,
                                       const terminal_ui::DesktopTheme& theme, bool first, bool last,
                                       const PriceAxisMenuListeners& listeners) {
  // The label serves as the element id too, so rows drawn at the same time need different labels.
  native_ui::MenuRow row = floating_menu_row(item.label, item.label, theme);
  row.selected = item.open();
  row.disabled = item.kind == Kind::Inactive;
  row.first = first;
  row.last = last;
  if (item.checked() || item.kind == Kind::OpensFlyout) {
    row.trailing = menu_row_icon(item.checked() ? ui_assets::UiIcon::Check : ui_assets::UiIcon::ArrowRight,
                                 native_ui::hsla_from_rgba(theme.icon));
  }
  if (item.kind != Kind::Inactive && listeners.apply) {
    // Request and item are copied into the handler, since the row lists are gone by the time of a
    // click. The click thus acts on the pane and axis that were shown.
    row.on_click = [apply = listeners.apply, request, item](const ui::ClickEvent&, ui::UiWindow& w) {
      apply(request, item, w);
    };
  }
  return row;
}

}  // namespace

// From the lowest bit up: 8 bits precision, 8 decimals, 11 flags, then from bit 32 on 8 bits side
// and 8 mode. For example 0x010100040201 gives explicit precision with 2 decimals, flags 4, the
// left side and mode 1, which is logarithmic.
PriceAxisMenuState decode_price_axis_state(std::uint64_t packed, std::uint8_t request_side) noexcept {
  PriceAxisMenuState state;
  // Set before the early return, so a menu without axis state still opens on the side that was
  // clicked. When there is state, the packed side replaces this value further down.
  state.side = request_side == 1 ? 1 : 0;
  const auto precision = static_cast<std::uint8_t>(packed & 0xFFU);
  // Absence of state is recognised by the lowest byte alone; the higher bytes are not looked at in
  // that case.
  if (precision == chart_integration::NO_PRICE_AXIS_STATE)
    return state;
  state.explicit_precision = precision == 1;
  state.decimals = static_cast<std::uint8_t>((packed >> 8U) & 0xFFU);
  state.flags = static_cast<std::uint16_t>((packed >> 16U) & 0x7FFU);
  state.side = ((packed >> 32U) & 0xFFU) != 0 ? 1 : 0;
  state.mode = static_cast<std::uint8_t>((packed >> 40U) & 0xFFU);
  return state;
}

PriceAxisMenuState price_axis_menu_state(const workspace_tabs::TerminalApp& app,
                                         const ChartMenuRequest& request) {
  const ui::Entity<workspace_surface::WorkspaceSurface>* surface =
      find_pane_surface(app, request.workspace_id, request.pane_id);
  // A missing pane or chart view goes through the same decoder with the no-state value, so the
  // menu can still be drawn with default settings.
  if (surface == nullptr || !surface->read().chart_view)
    return decode_price_axis_state(chart_integration::NO_PRICE_AXIS_STATE, request.axis_side);
  const std::uint64_t packed =
      surface->read().chart_view->read().price_axis_state(request.chart_pane_index, request.axis_side == 1);
  return decode_price_axis_state(packed, request.axis_side);
}

// The order matters beyond looks: the dividers are placed by row index, and the offsets in
// FLYOUT_METRICS count the rows above each opener.
std::array<PriceAxisMenuItem, PRICE_AXIS_MENU_ROWS> price_axis_menu_items(const PriceAxisMenuState& state,
                                                                          std::uint8_t open_flyout) {
  return {{
      opener("Labels", PriceAxisFlyout::Labels, open_flyout),
      opener("Lines", PriceAxisFlyout::Lines, open_flyout),
      toggle("Auto scale", 11, state, chart_integration::AUTO_SCALE),
      toggle("Invert scale", 12, state, chart_integration::INVERT_SCALE),
      opener("Scale mode", PriceAxisFlyout::ScaleMode, open_flyout),
      opener("Y-axis", PriceAxisFlyout::YAxis, open_flyout),
      opener("Precision", PriceAxisFlyout::Precision, open_flyout),
  }};
}

// Clears the list first, so flyout 0 or an unknown id leaves it empty, which the renderer takes to
// mean that no flyout is drawn.
void price_axis_flyout_items(std::uint8_t flyout, const PriceAxisMenuState& s,
                             std::vector<PriceAxisMenuItem>& out) {
  namespace ci = chart_integration;
  out.clear();
  switch (static_cast<PriceAxisFlyout>(flyout)) {
    case PriceAxisFlyout::Labels:
      out = {toggle("Symbol name label", 4, s, ci::TITLE_SHOWN),
             toggle("Symbol last price label", 3, s, ci::LAST_VALUE_SHOWN),
             inactive("Symbol previous day close price label"),
             inactive("Pre/post/night market price label"),
             inactive("High and low price labels"),
             toggle("Bid and ask labels", 9, s, ci::BID_ASK_SHOWN),
             toggle("Indicators and financials name labels", 6, s, ci::TITLE_LABELS_SHOWN),
             toggle("Indicators and financials value labels", 7, s, ci::LAST_VALUE_LABELS_SHOWN),
             toggle("Countdown to bar close", 5, s, ci::COUNTDOWN_SHOWN),
             toggle(NO_OVERLAPPING_LABELS, 10, s, ci::ALIGN_LABELS)};
      return;
    case PriceAxisFlyout::Lines:
      // The bid and ask row uses the same code 9 and flag as the one in the Labels flyout, so the
      // two are checked and unchecked together.
      out = {toggle("Price line", 2, s, ci::PRICE_LINE_SHOWN),
             inactive("Previous day close price line"),
             inactive("Pre/post/night market price line"),
             inactive("High and low price lines"),
             toggle("Bid and ask lines", 9, s, ci::BID_ASK_SHOWN),
             toggle("Indicators and financials price lines", 8, s, ci::PRICE_LINE_LABELS_SHOWN)};
      return;
    case PriceAxisFlyout::ScaleMode:
      // The rows share code 13 and differ in the parameter, which is the mode to set. Mode 2
      // checks only "Percentage"; a mode above 3 would check none.
      out = {choice("Normal", 13, 0, s.mode == 0), choice("Logarithmic", 13, 1, s.mode == 1),
             choice("Percentage", 13, 2, s.mode == 2), choice("Indexed to 100", 13, 3, s.mode == 3)};
      return;
    case PriceAxisFlyout::YAxis:
      out = {choice("Right", 14, 0, s.side == 0), choice("Left", 14, 1, s.side == 1)};
      return;
    case PriceAxisFlyout::Precision: {
      // Decimals count only under explicit precision. With decimals 2 but explicit_precision
      // false, "Auto" is checked and "2 decimals" is not. Auto is sent as code 0, a fixed number
      // as code 1 with the decimals as its parameter.
      const auto fixed = [&s](std::uint8_t decimals) {
        return s.explicit_precision && s.decimals == decimals;
      };
      // No row for 7 decimals: the chart view refuses it.
      out = {choice("Auto", 0, 0, !s.explicit_precision), choice("0 decimals", 1, 0, fixed(0)),
             choice("1 decimal", 1, 1, fixed(1)),         choice("2 decimals", 1, 2, fixed(2)),
             choice("3 decimals", 1, 3, fixed(3)),        choice("4 decimals", 1, 4, fixed(4)),
             choice("5 decimals", 1, 5, fixed(5)),        choice("6 decimals", 1, 6, fixed(6)),
             choice("8 decimals", 1, 8, fixed(8))};
      return;
    }
    case PriceAxisFlyout::None:
      return;
  }
}

// Opens away from the axis: to the right of the pointer for the left axis (side 1), otherwise to
// the left by the menu's width and the gap. Clamping afterwards may move it back over the pointer
// in a narrow window.
ui::Point price_axis_menu_origin(ui::Point click, std::uint8_t side, ui::Size window) noexcept {
  const float x =
      side == 1 ? click.x + PRICE_AXIS_POINTER_GAP : click.x - PRICE_AXIS_MENU_WIDTH - PRICE_AXIS_POINTER_GAP;
  return {place_inside(x, PRICE_AXIS_MENU_WIDTH, window.width),
          place_inside(click.y, PRICE_AXIS_MENU_HEIGHT, window.height)};
}

// Ids start at 1, so both 0 and anything above the count are refused before the subtraction and
// the array access.
std::optional<FlyoutMetrics> price_axis_flyout_metrics(std::uint8_t flyout) noexcept {
  if (flyout == 0 || flyout > PRICE_AXIS_FLYOUT_COUNT)
    return std::nullopt;
  return FLYOUT_METRICS[flyout - 1U];
}

// Tries the left of the menu first, then the right. A menu at x 700 puts the flyout at 400; one at
// 100 would give -200, so the right side is tried. If neither fits, the flyout stays at the left
// margin and may overlap the menu.
ui::Point price_axis_flyout_origin(ui::Point menu, std::uint8_t flyout, ui::Size window) noexcept {
  const FlyoutMetrics metrics = price_axis_flyout_metrics(flyout).value_or(FlyoutMetrics{});
  const float max_x = std::max(window.width - FLYOUT_FAR_MARGIN, MENU_WINDOW_MARGIN);
  float x = MENU_WINDOW_MARGIN;
  if (menu.x - FLYOUT_STEP >= MENU_WINDOW_MARGIN)
    x = menu.x - FLYOUT_STEP;
  else if (menu.x + PRICE_AXIS_MENU_WIDTH + FLYOUT_GAP <= max_x)
    x = menu.x + PRICE_AXIS_MENU_WIDTH + FLYOUT_GAP;
  x = std::min(std::max(x, MENU_WINDOW_MARGIN), max_x);
  // Lines the flyout up with the row that opens it: for Scale mode with the menu at y 100 this is
  // 100 + 128 + 2 = 230, unless the window's bottom pushes it up.
  return {x, place_inside(menu.y + metrics.row_offset + metrics.extra_offset, metrics.height, window.height)};
}

ui::AnyElement render_price_axis_menu(const workspace_tabs::TerminalApp& app, const ChartMenuRequest& request,
                                      ui::Size window, ui::UiWindow& ui_window,
                                      const PriceAxisMenuListeners& listeners) {
  const terminal_ui::DesktopTheme& theme = app.theme;
  const PriceAxisMenuState state = price_axis_menu_state(app, request);
  // Uses the side from the decoded state, not the request's, so the menu opens according to where
  // the chart reports the axis to be.
  const ui::Point origin = price_axis_menu_origin(request.position, state.side, window);

  ui::Div menu = render_floating_panel("price_axis_menu", origin.x, origin.y, PRICE_AXIS_MENU_WIDTH, theme);
  const std::array<PriceAxisMenuItem, PRICE_AXIS_MENU_ROWS> rows =
      price_axis_menu_items(state, request.open_flyout);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Dividers go above "Auto scale" and "Scale mode". They add to the height above the later
    // openers, which the extra offsets in FLYOUT_METRICS account for.
    if (i == 2 || i == 4)
      menu.child(render_divider_line(theme));
    menu.child(native_ui::into_element(
        price_axis_menu_row(request, rows[i], theme, i == 0, i + 1 == rows.size(), listeners)));
  }

  ui::Div scrim = render_menu_scrim("price_axis_menu_scrim", listeners.dismiss);
  scrim.child(std::move(menu));

  std::vector<PriceAxisMenuItem> items;
  price_axis_flyout_items(request.open_flyout, state, items);
  if (!items.empty()) {
    const ui::Point at = price_axis_flyout_origin(origin, request.open_flyout, window);
    // The flyout's scroll position outlives the frame; its rows do not.
    const ui::ElementId id = ui::ElementId::named("price_axis_flyout");
    const std::shared_ptr<ui::ScrollHandle> scroll =
        ui_window.element_state<ui::ScrollHandle>(id, [] { return ui::ScrollHandle(); });
    ui::Div flyout = render_floating_panel("price_axis_flyout", at.x, at.y, PRICE_AXIS_FLYOUT_WIDTH, theme);
    // Taller than the room below its top, it scrolls: its bottom keeps the
    // margin the placement keeps at the top.
    const float room = std::max(window.height - at.y - MENU_WINDOW_MARGIN, 0.0F);
    flyout.style([room](ui::Style& s) { s.max_height = ui::px(room); }).overflow_y_scroll(*scroll);
    ui::Div list = ui::div();
    // Without shrinking, the list keeps its full height inside the limited flyout and overflows
    // it, which is what gives the flyout something to scroll.
    list.flex_col().w(ui::percent(100)).style([](ui::Style& s) { s.flex_shrink = 0.0F; });
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].label == NO_OVERLAPPING_LABELS)
        list.child(render_divider_line(theme));
      list.child(native_ui::into_element(
          price_axis_menu_row(request, items[i], theme, i == 0, i + 1 == items.size(), listeners)));
    }
    flyout.child(std::move(list));
    // A child of the scrim, not of the menu, because its origin was computed in the same
    // coordinates as the menu's own. Its panel stops presses, so using it doesn't dismiss the
    // menu.
    scrim.child(std::move(flyout));
  }
  return ui::into_element(std::move(scrim));
}

}  // namespace torvelane::terminal_chrome
