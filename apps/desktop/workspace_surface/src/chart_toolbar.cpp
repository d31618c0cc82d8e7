/*
 * Builds the toolbar above the chart in two steps. First the surface is read into a plain set of
 * arguments, including a bit mask of the controls that can be used; then the element tree is made
 * from those arguments. Click handlers hold the surface weakly and act on it when the click comes,
 * not on the arguments. Two of the selectors also record their bounds on the surface during
 * layout, so that their menus can be placed against them. The theme toggle goes through a handler
 * supplied by the caller.
 */
#include "workspace_surface/chart_toolbar.hpp"

#include <array>
#include <cmath>

#include "desktop_chrome/control_surface.hpp"
#include "desktop_chrome/tooltips.hpp"
#include "native_ui/colored_svg_mark.hpp"
#include "native_ui/control.hpp"
#include "native_ui/palette_colors.hpp"
#include "ui_framework/elements.hpp"
#include "workspace_surface/chart_type_choices.hpp"
#include "workspace_surface/connection_status_indicator.hpp"
#include "workspace_surface/surface_texts.hpp"
#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::workspace_surface {
namespace {

using native_ui::hsla_from_rgba;
using ui_assets::UiIcon;

// Given to controls as their size option; the pixel box of a control is set apart from it, with
// CONTROL_SIDE.
constexpr float ICON_SIZE_OPTION = 24.0F;
constexpr float CONTROL_SIDE = 32.0F;
constexpr float EXCHANGE_MARK_SIZE = 16.0F;
constexpr float SERIES_ICON_SIZE = 18.0F;
// Room for the 32 pixel toggle and the group's left padding of 0.5 rem, which is 8 pixels at a 16
// pixel rem: 32 + 8 = 40. Change it together with either of them.
constexpr float RIGHT_GROUP_WIDTH = 40.0F;

using Handler = native_ui::ClickHandler;

ui::CursorStyle cursor_for(bool enabled) {
  return enabled ? ui::CursorStyle::PointingHand : ui::CursorStyle::OperationNotAllowed;
}

// The weak handle keeps a leftover handler from holding the surface alive. Propagation is stopped
// so that elements around the control don't also handle the click that opened the overlay.
Handler open_overlay(ui::WeakEntity<WorkspaceSurface> surface, ChromeOverlayKind kind) {
  return [surface = std::move(surface), kind](const ui::ClickEvent&, ui::UiWindow& window) {
    surface.update(
        [&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { s.open_chrome_overlay(kind, window, cx); });
    window.stop_click_propagation();
  };
}

// Stores the canvas bounds in `slot` and notifies only while `watching`
// says the overlay the anchor places is open.
template <typename Watching>
ui::AnyElement anchor_canvas(ui::WeakEntity<WorkspaceSurface> surface,
                             std::optional<MenuAnchor> WorkspaceSurface::*slot, Watching watching) {
  // The first callback receives the laid-out bounds and does the work; the second paints nothing.
  // The canvas is there only to measure.
  auto canvas = ui::canvas<bool>(
      [surface = std::move(surface), slot, watching](ui::Bounds bounds, ui::UiWindow&) {
        surface.update([&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
          const MenuAnchor now{bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height};
          std::optional<MenuAnchor>& stored = s.*slot;
          // Compared field by field so that unchanged bounds cause no notify. Without this, an
          // open menu would ask for a new draw on each draw.
          const bool changed = !stored || stored->x != now.x || stored->y != now.y ||
                               stored->width != now.width || stored->height != now.height;
          if (!changed)
            return;
          // Stored even while the menu is closed, so that it opens at the current place; only the
          // notify depends on the menu being open.
          stored = now;
          if (watching(s.open_overlay))
            cx.notify();
        });
        return true;
      },
      [](ui::Bounds, bool&, ui::UiWindow&) {});
  canvas.style([](ui::Style& s) {
    // Taken out of the flow with zero insets, the canvas covers its wrapper without changing the
    // layout, and so reports the wrapper's bounds.
    s.position = ui::Position::Absolute;
    s.inset = ui::EdgeLengths::all(ui::px(0));
  });
  return ui::into_element(std::move(canvas));
}

// Relative position makes this box the reference for the absolute canvas. It neither grows nor
// shrinks, so its bounds stay those of the control and the menu lines up with it.
ui::Div anchor_wrapper(ui::AnyElement control, ui::AnyElement canvas) {
  ui::Div wrapper = ui::div();
  wrapper.style([](ui::Style& s) {
    s.position = ui::Position::Relative;
    s.flex_grow = 0.0F;
    s.flex_shrink = 0.0F;
    s.flex_basis = ui::auto_length();
  });
  wrapper.child(std::move(control)).child(std::move(canvas));
  return wrapper;
}

}  // namespace

// Decides which controls take clicks. The bits are worked out afresh from the surface on each
// call, so nothing has to be kept in step.
std::uint8_t toolbar_enabled_bits(const WorkspaceSurface& surface) {
  std::uint8_t bits = 0;
  // Either a search input or results already at hand will do; no market has to be selected yet.
  if (surface.search_input || !surface.search.results.empty())
    bits |= TOOLBAR_INSTRUMENT;
  // An accepted search counts before its market is there, so the timeframe and the order book can
  // already be used at that point.
  if (surface.market || surface.search.accepted)
    bits |= TOOLBAR_TIMEFRAME | TOOLBAR_ORDER_BOOK;
  // The same test as for capturing chart state: a view alone is not enough, it must have a market
  // host.
  if (surface.chart_view && surface.chart_view->read().market_host)
    bits |= TOOLBAR_INDICATORS | TOOLBAR_CHART_TYPE;
  return bits;
}

// Reads everything the toolbar shows in one go. Labels are stored as strings of their own, so the
// result does not point into the surface.
ChartToolbarRenderArgs chart_toolbar_args(const WorkspaceSurface& surface,
                                          const terminal_ui::DesktopTheme& theme) {
  ChartToolbarRenderArgs args;
  args.round_trip_time = surface.round_trip_time;
  args.instrument_label = surface.market ? surface.market->display_symbol : std::string("Select market");
  args.cadence_label = std::string(cadence_short_label(surface.cadence));
  const ChartView* view = surface.chart_view ? &surface.chart_view->read() : nullptr;
  // The view's own type comes first, since a restore may have changed it without touching the
  // surface's chart_type.
  args.chart_type = view != nullptr ? view->chart_type : surface.chart_type;
  args.chart_type_label = std::string(chart_type_label(args.chart_type));
  args.theme = theme;
  args.selection_busy = surface.selection_busy;
  // Every phase other than Idle counts as busy, so a newly added phase does too.
  args.cadence_busy = surface.feed_phase != ChartFeedPhase::Idle;
  // The view pointer is tested first; without a view both history buttons are off.
  args.can_undo = view != nullptr && !view->engine.undo_stack().empty();
  args.can_redo = view != nullptr && !view->engine.redo_stack().empty();
  args.provider = surface.provider;
  args.order_book_open = surface.order_book_panel_open;
  args.connection_status = static_cast<std::uint8_t>(surface.connection_status());
  args.enabled = toolbar_enabled_bits(surface);
  return args;
}

ui::AnyElement render_chart_toolbar(ThemeToggleHandler toggle_theme,
                                    const ui::Entity<WorkspaceSurface>& surface,
                                    ChartToolbarRenderArgs args) {
  const terminal_ui::DesktopTheme& theme = args.theme;
  const ui::WeakEntity<WorkspaceSurface> weak = surface.downgrade();
  // Tests one bit of the mask: a control is on only if toolbar_enabled_bits set its bit.
  const auto on = [&](std::uint8_t bit) { return (args.enabled & bit) != 0; };

  ui::Div left = ui::div();
  // Zero minimum width and hidden overflow let this group shrink below its content. In a narrow
  // window its last controls are cut off, while the theme toggle on the right stays in view.
  left.flex_row().items_center().gap(ui::rems(0.5F)).h(ui::percent(100)).style([](ui::Style& s) {
    s.min_width = ui::px(0);
    s.flex_grow = 1.0F;
    s.flex_shrink = 1.0F;
    s.flex_basis = ui::percent(0);
    s.overflow_x = ui::Overflow::Hidden;
  });

  // 1. The connection status.
  left.child(connection_status_indicator(args.provider, args.connection_status, args.round_trip_time, theme));

  // 2. The instrument selector: a pill on the plain background.
  {
    const bool enabled = on(TOOLBAR_INSTRUMENT);
    native_ui::Control control = native_ui::stateful_div_with_name_id("instrument_selector");
    // Only one provider code is tested for; any other gets the second mark. A new provider needs
    // its own case here.
    control.prefix = native_ui::into_element(native_ui::ColoredSvgMark{
        ui_assets::exchange_logo_asset_path(args.provider == PROVIDER_HYPERLIQUID
                                                ? ui_assets::ExchangeLogo::Hyperliquid
                                                : ui_assets::ExchangeLogo::Rithmic),
        EXCHANGE_MARK_SIZE});
    control.set_loading_icon(ui_assets::Icon(UiIcon::Loader));
    control.label = args.instrument_label;
    control.set_trailing_icon(ui_assets::Icon(UiIcon::ChevronDown));
    control.size = ICON_SIZE_OPTION;
    control.theme = theme;
    control.backdrop = theme.surface;
    // Busy and disabled are set apart: a selection in flight shows the loader while the selector
    // can still be enabled.
    control.set(native_ui::CONTROL_DISABLED, !enabled).set(native_ui::CONTROL_LOADING, args.selection_busy);
    control.base.style([&theme, enabled](ui::Style& s) {
      s.height = ui::px(CONTROL_SIDE);
      s.border_widths = ui::Edges::all(1.0F);
      s.border_color = hsla_from_rgba(theme.border);
      s.background = ui::Background::solid_color(hsla_from_rgba(theme.surface));
      s.text.color = hsla_from_rgba(enabled ? theme.text_primary : theme.text_muted);
    });
    control.styled([enabled](ui::Style& s) {
      // A radius far beyond half the 32 pixel height rounds the ends fully, which gives the pill
      // shape.
      s.corner_radii = ui::Corners::all(999.0F);
      s.padding.left = s.padding.right = ui::rems(0.75F);
      s.cursor = cursor_for(enabled);
    });
    if (enabled) {
      // A selection in flight keeps the selector clickable; the control
      // itself takes no clicks while busy, so its box carries the handler.
      Handler handler = open_overlay(weak, ChromeOverlayKind::InstrumentSelector);
      // Only one of the two places gets the handler, so a click opens the selector once.
      if (args.selection_busy)
        control.base.on_click(std::move(handler));
      else
        control.on_click = std::move(handler);
    }
    std::string tooltip = "Search or select a ";
    tooltip += provider_label(args.provider);
    tooltip += " market";
    left.child(desktop_chrome::with_tooltip_stateful(std::move(control), "instrument_selector",
                                                     std::move(tooltip), theme));
  }

  // 3. The timeframe selector.
  {
    const bool enabled = on(TOOLBAR_TIMEFRAME);
    native_ui::Control control = native_ui::stateful_div_with_name_id("series_selector");
    control.set_loading_icon(ui_assets::Icon(UiIcon::Loader));
    control.label = args.cadence_label;
    control.set_trailing_icon(ui_assets::Icon(UiIcon::ChevronDown));
    control.set(native_ui::CONTROL_DISABLED, !enabled).set(native_ui::CONTROL_LOADING, args.cadence_busy);
    // Busy, it ignores clicks but keeps the pointing hand.
    control.styled([enabled](ui::Style& s) { s.cursor = cursor_for(enabled); });
    // Unlike the instrument selector, this one gets no handler at all while the feed is busy, so
    // the timeframe menu can't be opened until the phase is Idle again.
    if (enabled && !args.cadence_busy)
      control.on_click = open_overlay(weak, ChromeOverlayKind::TimeframeMenu);
    control = desktop_chrome::style_control_surface(std::move(control), theme, false, enabled);
    // The timeframe menu and the timeframe input are placed by the same anchor, so the predicate
    // has to name both; with one left out, that overlay would not be redrawn when the control
    // moves.
    ui::Div wrapper =
        anchor_wrapper(native_ui::into_element(std::move(control)),
                       anchor_canvas(weak, &WorkspaceSurface::timeframe_menu_anchor, [](std::uint8_t o) {
                         return o == chrome_overlay_code(ChromeOverlayKind::TimeframeMenu) ||
                                o == chrome_overlay_code(ChromeOverlayKind::TimeframeInput);
                       }));
    left.child(desktop_chrome::with_tooltip_div(std::move(wrapper), "series_selector",
                                                std::string_view("Select chart timeframe"), theme));
  }

  // 4. The chart-type selector.
  {
    const bool enabled = on(TOOLBAR_CHART_TYPE);
    native_ui::Control control = native_ui::stateful_div_with_name_id("chart_type_selector");
    // The icon follows the type in the arguments, as the label does, so the two change together.
    ui_assets::Icon icon(ui_assets::series_icon_asset_path(chart_type_icon(args.chart_type)));
    icon.size = SERIES_ICON_SIZE;
    control.prefix = ui_assets::into_element(std::move(icon));
    control.label = args.chart_type_label;
    control.set_trailing_icon(ui_assets::Icon(UiIcon::ChevronDown));
    control.set(native_ui::CONTROL_DISABLED, !enabled);
    control.styled([enabled](ui::Style& s) { s.cursor = cursor_for(enabled); });
    if (enabled)
      control.on_click = open_overlay(weak, ChromeOverlayKind::ChartTypeMenu);
    control = desktop_chrome::style_control_surface(std::move(control), theme, false, enabled);
    // Only one overlay hangs on this anchor. The label can change the control's width, and the new
    // bounds are then stored at the next layout.
    ui::Div wrapper =
        anchor_wrapper(native_ui::into_element(std::move(control)),
                       anchor_canvas(weak, &WorkspaceSurface::chart_type_menu_anchor, [](std::uint8_t o) {
                         return o == chrome_overlay_code(ChromeOverlayKind::ChartTypeMenu);
                       }));
    left.child(desktop_chrome::with_tooltip_div(std::move(wrapper), "chart_type_selector",
                                                std::string_view("Select chart type"), theme));
  }

  // 5. The indicator selector.
  {
    const bool enabled = on(TOOLBAR_INDICATORS);
    native_ui::Control control = native_ui::stateful_div_with_name_id("indicator_selector");
    control.set_icon(ui_assets::Icon(UiIcon::AnalyticsUp));
    control.size = ICON_SIZE_OPTION;
    control.set(native_ui::CONTROL_DISABLED, !enabled);
    control.styled([enabled](ui::Style& s) {
      // An icon without a label gets a fixed square, 32 by 32 pixels, instead of a width that
      // follows its content.
      s.width = s.height = ui::px(CONTROL_SIDE);
      s.corner_radii = ui::Corners::all(4.0F);
      s.cursor = cursor_for(enabled);
    });
    if (enabled)
      control.on_click = open_overlay(weak, ChromeOverlayKind::IndicatorSelector);
    // The third argument is the selected look. It stays false here, as for the other menu openers;
    // only the order book toggle passes a state.
    control = desktop_chrome::style_control_surface(std::move(control), theme, false, enabled);
    left.child(desktop_chrome::with_tooltip_stateful_str(std::move(control), "indicator_selector",
                                                         "Indicators", theme));
  }

  // 6, 7. Undo and redo.
  left.child(drawing_history_button(weak, false, args.can_undo, args.can_redo, theme));
  left.child(drawing_history_button(weak, true, args.can_undo, args.can_redo, theme));

  // 8. The order-book toggle.
  {
    const bool enabled = on(TOOLBAR_ORDER_BOOK);
    native_ui::Control control = native_ui::stateful_div_with_name_id("order_book_toggle");
    control.set_icon(ui_assets::Icon(UiIcon::SidebarRight));
    control.label = "Order Book";
    control.accessible_label = "Toggle read-only order book";
    control.tooltip =
        native_ui::ControlTooltip{theme, "Toggle read-only order book", native_ui::TOOLTIP_DELAY};
    control.size = ICON_SIZE_OPTION;
    control.set(native_ui::CONTROL_DISABLED, !enabled);
    control.styled([enabled](ui::Style& s) { s.cursor = cursor_for(enabled); });
    if (args.order_book_open) {
      // Selected, it stands on the plain background rather than the tint.
      control.styled([background = hsla_from_rgba(theme.surface)](ui::Style& s) {
        s.background = ui::Background::solid_color(background);
      });
    }
    if (enabled) {
      // Toggles the surface as it is at the time of the click. The open state in the arguments
      // only affects the look, so a toolbar drawn earlier can't force a stale value.
      control.on_click = [weak](const ui::ClickEvent&, ui::UiWindow& window) {
        weak.update([](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { s.toggle_order_book(cx); });
        window.stop_click_propagation();
      };
    }
    left.child(native_ui::into_element(
        desktop_chrome::style_control_surface(std::move(control), theme, args.order_book_open, enabled)));
  }

  // The theme toggle, in a group of its own that never shrinks.
  ui::Div right = ui::div();
  // With no growth and no shrinking, this group keeps its width while the left one takes up or
  // gives back the rest. End justification holds the button against the right edge.
  right.flex_row()
      .items_center()
      .gap(ui::rems(0.5F))
      .w(ui::px(RIGHT_GROUP_WIDTH))
      .h(ui::percent(100))
      .style([](ui::Style& s) {
        s.flex_grow = 0.0F;
        s.flex_shrink = 0.0F;
        s.flex_basis = ui::auto_length();
        s.justify = ui::Justify::End;
        s.padding.left = ui::rems(0.5F);
      });
  {
    // Icon and text name the theme a click leads to, not the current one: in light mode they are
    // the moon and "Switch to dark theme".
    const bool light = theme.mode == terminal_ui::ThemeMode::Light;
    native_ui::Control control = native_ui::stateful_div_with_name_id("theme_toggle");
    control.set_icon(ui_assets::Icon(light ? UiIcon::Moon : UiIcon::Sun));
    const std::string tooltip = light ? "Switch to dark theme" : "Switch to light theme";
    control.accessible_label = tooltip;
    control.tooltip = native_ui::ControlTooltip{theme, tooltip, native_ui::TOOLTIP_DELAY};
    control.size = ICON_SIZE_OPTION;
    control.styled([](ui::Style& s) {
      s.width = s.height = ui::px(CONTROL_SIDE);
      s.cursor = ui::CursorStyle::PointingHand;
    });
    // A handler is attached only if the caller passed one, so an empty one is never called. It is
    // moved into the closure, and toggle_theme must not be used after this point.
    if (toggle_theme)
      control.on_click = [toggle_theme = std::move(toggle_theme)](const ui::ClickEvent&,
                                                                  ui::UiWindow& window) {
        toggle_theme(window);
        window.stop_click_propagation();
      };
    right.child(native_ui::into_element(
        desktop_chrome::style_control_surface(std::move(control), theme, false, true)));
  }

  // Fills its parent in both directions. The zero minimum width lets the whole bar become narrower
  // than its content, which the clipping in the left group depends on.
  ui::Div root = ui::div();
  root.flex_row().items_center().size(ui::percent(100), ui::percent(100)).style([](ui::Style& s) {
    s.min_width = ui::px(0);
    s.flex_grow = 1.0F;
    s.flex_shrink = 1.0F;
    s.flex_basis = ui::percent(0);
  });
  // The order matters: the left group comes first and grows, which pushes the right group to the
  // far edge.
  root.child(std::move(left)).child(std::move(right));
  return ui::into_element(std::move(root));
}

}  // namespace torvelane::workspace_surface
