/*
 * Draws the overlay a workspace surface has open, or an empty element when there is none. The
 * overlay's kind code decides the frame and position of the panel, while
 * render_instrument_selector fills it. The finished panel is wrapped in an opening or closing
 * animation and placed in a scrim that begins at the top of the given area. Left presses inside
 * the panel stop there, and those beside it reach the scrim and call the close listener. During
 * closing the panel is still drawn, but a blocker keeps its contents from being pressed.
 */
#include "terminal_chrome/chrome_overlay_frame.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "desktop_clients/animation_steps.hpp"
#include "native_ui/palette_colors.hpp"
#include "workspace_surface/chrome_menu.hpp"
#include "workspace_surface/chrome_overlays.hpp"
#include "workspace_surface/overlay_render.hpp"

namespace torvelane::terminal_chrome {

namespace {

using native_ui::hsla_from_rgba;
using workspace_surface::chrome_overlay_code;
using workspace_surface::ChromeOverlayKind;
using workspace_surface::WorkspaceSurface;

constexpr float PANEL_RADIUS = 8.0F;

bool is_kind(std::uint8_t kind, ChromeOverlayKind expected) {
  return kind == chrome_overlay_code(expected);
}

// Meant for the two anchored menus only: a kind other than the timeframe menu gets the chart type
// anchor. A missing anchor is passed on as nullopt, which the offset calculation treats as 0.
std::optional<float> anchor_of(const WorkspaceSurface& surface, std::uint8_t kind) {
  const std::optional<workspace_surface::MenuAnchor>& anchor = is_kind(kind, ChromeOverlayKind::TimeframeMenu)
                                                                   ? surface.timeframe_menu_anchor
                                                                   : surface.chart_type_menu_anchor;
  if (!anchor)
    return std::nullopt;
  return anchor->x;
}

ui::Div framed_panel(const WorkspaceSurface& surface, std::uint8_t kind,
                     const terminal_ui::DesktopTheme& theme) {
  ui::Div panel = ui::div();
  // Relative positioning makes this panel the box that the absolutely placed closing blocker
  // fills. Zero grow and shrink keep the scrim's flex layout from stretching or squeezing it.
  panel.id(ui::ElementId::named("chrome_overlay_panel")).style([](ui::Style& s) {
    s.position = ui::Position::Relative;
    s.flex_grow = 0.0F;
    s.flex_shrink = 0.0F;
  });
  // The timeframe menu gets no border, background or overflow rule from this frame; the other
  // kinds do.
  if (!is_kind(kind, ChromeOverlayKind::TimeframeMenu)) {
    const bool chart_type = is_kind(kind, ChromeOverlayKind::ChartTypeMenu);
    panel.rounded(PANEL_RADIUS)
        .border(1.0F, hsla_from_rgba(chart_type ? theme.border_secondary : theme.border))
        .bg(hsla_from_rgba(chart_type ? theme.surface_secondary : theme.surface))
        .style([](ui::Style& s) { s.max_height = ui::percent(100); });
    // These two lists scroll through a handle kept on the surface, so their position survives the
    // rebuilding of the panel in each frame. Other kinds are clipped at the rounded frame.
    if (chart_type || is_kind(kind, ChromeOverlayKind::TimeframeInput))
      panel.overflow_y_scroll(surface.chrome_list_scroll);
    else
      panel.overflow_hidden();
  }
  // The panel is the scrim's only child, so a press inside never closes it.
  panel.on_mouse_down(ui::MouseButton::Left, [](const ui::MouseDownEvent&, ui::UiWindow&,
                                                ui::EventControl& c) { c.stop_propagation(); });
  return panel;
}

}  // namespace

// The timeframe menu's width depends on the hovered group, so it must be worked out anew for each
// frame. Kinds without a width of their own here give nullopt.
std::optional<float> chrome_overlay_panel_width(const WorkspaceSurface& surface, std::uint8_t kind) {
  if (is_kind(kind, ChromeOverlayKind::TimeframeMenu))
    return workspace_surface::timeframe_menu_geometry(surface.provider, surface.hovered_timeframe_group)
        .width;
  if (is_kind(kind, ChromeOverlayKind::TimeframeInput))
    return workspace_surface::TYPED_TIMEFRAME_WIDTH;
  if (is_kind(kind, ChromeOverlayKind::ChartTypeMenu))
    return workspace_surface::CHART_TYPE_MENU_WIDTH;
  return std::nullopt;
}

// Moves the panel left when it would come closer than 8 to the right edge. With a window of 1000
// and a panel of 300 the limit is 692: anchor 800 gives 692, anchor 100 stays 100. In a window of
// 200 the limit would be -108 and is raised to 0, so the panel starts at the left edge.
float chrome_overlay_anchor_offset(std::optional<float> anchor_x, float window_width,
                                   float panel_width) noexcept {
  float a = anchor_x.value_or(0.0F);
  // The negated comparison is true for NaN as well as for negative values, and isfinite catches
  // positive infinity. A plain a < 0 test would let NaN through.
  if (!(a >= 0.0F) || !std::isfinite(a))
    a = 0.0F;
  const float m = std::max(window_width - panel_width - 8.0F, 0.0F);
  return std::max(std::min(a, m), 0.0F);
}

ui::AnyElement render_chrome_overlay_frame(const ui::Entity<WorkspaceSurface>& surface,
                                           const terminal_ui::DesktopTheme& theme,
                                           const ChromeOverlayArea& area, ui::UiWindow& window,
                                           const ChromeOverlayFrameListeners& listeners) {
  const WorkspaceSurface& state = surface.read();
  const std::uint8_t kind = state.open_overlay;
  // No scrim is drawn in this case, so nothing lies over the surface to intercept presses.
  if (kind == workspace_surface::NO_CHROME_OVERLAY)
    return ui::into_element(ui::div());

  ui::Div panel = framed_panel(state, kind, theme);
  panel.child(workspace_surface::render_instrument_selector(
      state, kind, workspace_surface::OverlayArea{area.top, area.width, area.height}, theme, window,
      workspace_surface::surface_chrome_listeners(surface)));
  const bool closing = state.overlay_closing;
  if (closing) {
    // Added after the contents, so it lies over them and takes left presses while the panel
    // animates out. Without it a row could still be chosen in an overlay that is already closing.
    ui::Div blocker = ui::div();
    blocker.id(ui::ElementId::named("chrome_overlay_closing_blocker"))
        .style([](ui::Style& s) {
          s.position = ui::Position::Absolute;
          s.inset = ui::EdgeLengths::all(ui::px(0));
        })
        .on_mouse_down(ui::MouseButton::Left, [](const ui::MouseDownEvent&, ui::UiWindow&,
                                                 ui::EventControl& c) { c.stop_propagation(); });
    panel.child(std::move(blocker));
  }
  // The generation is part of the animation's id, so a new generation starts from the beginning
  // instead of continuing the previous run. The closing flag is captured by value because the step
  // function is called after this function has returned.
  ui::AnimationElement animated = ui::with_animation<ui::Div>(
      std::move(panel),
      ui::ElementId::numbered_as(desktop_clients::CHROME_OVERLAY_TRANSITION_ID, state.overlay_generation),
      desktop_clients::chrome_overlay_transition_animation(), [closing](ui::Div element, float progress) {
        return desktop_clients::chrome_overlay_transition_step(std::move(element), 0, progress, closing);
      });

  const bool anchored =
      is_kind(kind, ChromeOverlayKind::TimeframeMenu) || is_kind(kind, ChromeOverlayKind::ChartTypeMenu);
  // Both anchored kinds have a width, so the fallback of 0 doesn't come into play for them. The
  // remaining kinds are placed by alignment and need no offset.
  const float offset =
      anchored ? chrome_overlay_anchor_offset(anchor_of(state, kind), area.width,
                                              chrome_overlay_panel_width(state, kind).value_or(0.0F))
               : 0.0F;
  const bool typed = is_kind(kind, ChromeOverlayKind::TimeframeInput);
  ui::Div scrim = ui::div();
  scrim.id(ui::ElementId::named("chrome_overlay_scrim"))
      .style([&area, anchored, typed, offset](ui::Style& s) {
        s.position = ui::Position::Absolute;
        s.inset = ui::EdgeLengths::all(ui::px(0));
        // Must follow the line that zeroes all four insets, or it would be overwritten. It leaves
        // the strip above the area uncovered, so controls there can still be pressed.
        s.inset.top = ui::px(area.top);
        s.display = ui::Display::Flex;
        s.direction = ui::FlexDirection::Row;
        // Anchored menus hang from the top at their offset, the typed timeframe box is centred
        // near the top, and the rest are centred both ways.
        if (anchored) {
          s.align_items = ui::Align::Start;
          s.justify = ui::Justify::Start;
          s.padding.left = ui::px(offset);
        } else if (typed) {
          s.align_items = ui::Align::Start;
          s.justify = ui::Justify::Center;
          s.padding.top = ui::px(TYPED_TIMEFRAME_TOP_PADDING);
        } else {
          s.align_items = ui::Align::Center;
          s.justify = ui::Justify::Center;
        }
      });
  // Without a close listener the scrim is still drawn, but a press on it has no effect. The
  // handler keeps its own surface handle so that it closes the overlay it was drawn for.
  if (listeners.close) {
    scrim.on_mouse_down(ui::MouseButton::Left, [close = listeners.close, target = surface](
                                                   const ui::MouseDownEvent&, ui::UiWindow& w,
                                                   ui::EventControl&) { close(target, w); });
  }
  scrim.child(std::move(animated));
  return ui::into_element(std::move(scrim));
}

}  // namespace torvelane::terminal_chrome
