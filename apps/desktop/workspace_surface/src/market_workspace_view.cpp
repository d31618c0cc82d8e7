/*
 * Builds the chart pane from the surface's state: the chart, a loading overlay or notice card over
 * it, and the order book panel beside it when open. Data flows one way: market_workspace_args
 * reads the surface into a plain argument struct, and render_market_workspace draws from that
 * struct. The notice kind links the two, being worked out from connection and chart status in the
 * first and choosing the overlay in the second. Resizing runs back through the surface: a drag
 * stores its starting point, each move derives a new side_panel_width, and the next set of
 * arguments picks that width up.
 */
#include "workspace_surface/market_workspace_view.hpp"

#include <array>
#include <cmath>

#include "native_ui/palette_colors.hpp"
#include "ui_assets/icon.hpp"
#include "workspace_surface/order_book_side_panel.hpp"
#include "workspace_surface/side_panel_handlers.hpp"
#include "workspace_surface/surface_texts.hpp"
#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::workspace_surface {
namespace {

using native_ui::hsla_from_rgba;

// Indexed by notice kind, so the order must follow the NOTICE_ values; moving an entry would give
// a kind another kind's words.
constexpr std::array<std::string_view, 5> NOTICE_TITLES{"Loading chart", "Chart ready", "Chart stale",
                                                        "Reconnecting chart", "Chart unavailable"};
constexpr float NOTICE_CARD_ALPHA = 0.94F;
// The machine epsilon of float. From 2 pixels up, neighbouring float values lie further apart than
// this, so only an unchanged width is held back.
constexpr float WIDTH_EPSILON = 1.1920929e-7F;

// Pins all four edges to the parent, which therefore has to be a positioned element; the chart
// container sets Relative for this reason.
ui::Div fill_parent(ui::Div element) {
  element.style([](ui::Style& s) {
    s.position = ui::Position::Absolute;
    s.inset = ui::EdgeLengths::all(ui::px(0));
  });
  return element;
}

// Tone 1 is the falling colour, tone 2 the danger colour.
ui::Rgba tone_color(std::uint8_t kind, const terminal_ui::DesktopTheme& theme) {
  return kind == NOTICE_UNAVAILABLE ? theme.danger : theme.bearish;
}

// Covers the whole chart area with the surface colour and centres a spinner, the title and the
// optional detail line. The status role carries the title as its label, so the state does not
// depend on seeing the spinner.
ui::AnyElement loading_overlay(std::optional<std::string> detail, const terminal_ui::DesktopTheme& theme) {
  ui::Div overlay = fill_parent(ui::div());
  overlay.id(ui::ElementId::named("chart_loading_status"))
      .flex_col()
      .items_center()
      .justify_center()
      .gap(ui::rems(0.5F))
      .bg(hsla_from_rgba(theme.surface))
      .accessibility(ui::Accessibility{
          ui::AccessRole::Status, std::string(NOTICE_TITLES[NOTICE_LOADING]), {}, {}, false});
  overlay.child(ui_assets::Loader{ui_assets::Icon(ui_assets::UiIcon::Loader), ui_assets::LOADER_PERIOD,
                                  ui::ElementId::named("chart_notice_loader"), hsla_from_rgba(theme.icon),
                                  CHART_LOADER_SIZE});
  ui::Div title = ui::div();
  title.text_size(ui::rems(0.875F))
      .text_color(hsla_from_rgba(theme.text_primary))
      .child(ui::text(std::string(NOTICE_TITLES[NOTICE_LOADING])));
  overlay.child(std::move(title));
  if (detail) {
    ui::Div line = ui::div();
    line.text_size(ui::rems(0.75F))
        .text_color(hsla_from_rgba(theme.text_secondary))
        .child(ui::text(std::move(*detail)));
    overlay.child(std::move(line));
  }
  return ui::into_element(std::move(overlay));
}

// Builds the card, then wraps it in a second box that only decides where it sits. Compact puts it
// in the bottom right corner and leaves the chart in view; otherwise the box fills the chart and
// centres the card.
ui::AnyElement notice_card(std::uint8_t kind, std::optional<std::string> detail, bool compact,
                           const terminal_ui::DesktopTheme& theme) {
  ui::Div card = ui::div();
  card.flex_col()
      .gap(ui::rems(0.25F))
      .border(1.0F, hsla_from_rgba(theme.border))
      .rounded(8.0F)
      .bg(hsla_from_rgba(theme.surface).with_alpha(NOTICE_CARD_ALPHA))
      .text_size(ui::rems(0.75F))
      .text_color(hsla_from_rgba(tone_color(kind, theme)))
      .style([](ui::Style& s) {
        s.padding = {ui::rems(0.25F), ui::rems(0.5F), ui::rems(0.25F), ui::rems(0.5F)};
      });
  card.child(ui::text(std::string(notice_title(kind))));
  if (detail) {
    ui::Div line = ui::div();
    line.text_color(hsla_from_rgba(theme.text_secondary)).child(ui::text(std::move(*detail)));
    card.child(std::move(line));
  }
  ui::Div place = ui::div();
  if (compact) {
    place.style([](ui::Style& s) {
      s.position = ui::Position::Absolute;
      s.inset.right = ui::rems(0.5F);
      s.inset.bottom = ui::rems(0.5F);
    });
  } else {
    place = fill_parent(std::move(place));
    place.flex().items_center().justify_center();
  }
  place.child(std::move(card));
  return ui::into_element(std::move(place));
}

}  // namespace

// A kind beyond the table gives an empty view instead of reading past its end.
std::string_view notice_title(std::uint8_t kind) noexcept {
  return kind < NOTICE_TITLES.size() ? NOTICE_TITLES[kind] : std::string_view();
}

// Merges connection and chart state into one notice kind, with the first match winning. Connection
// 5 overrides everything, while 4 and 0 count only when the chart has a market. For example,
// connection 0 gives NOTICE_STALE with a market, but passes the chart status through without one.
std::uint8_t market_notice_kind(std::uint8_t connection_status, std::uint8_t chart_status,
                                bool chart_has_market) noexcept {
  // 255 is handled exactly like 0.
  const std::uint8_t c = connection_status == 255 ? 0 : connection_status;
  if (c == 5)
    return NOTICE_UNAVAILABLE;
  if (c == 4 && chart_has_market)
    return NOTICE_RECONNECTING;
  if (c == 0 && chart_has_market)
    return NOTICE_STALE;
  // The chart status is returned as a notice kind unchanged, so the ChartStatus values and the
  // NOTICE_ values must stay in step.
  return chart_status;
}

// Gathers what one render needs from the surface, its chart view and its order book view. The
// notice kind has to be settled before the message, because the choice of message depends on it.
MarketWorkspaceRenderArgs market_workspace_args(const ui::Entity<WorkspaceSurface>& surface,
                                                const terminal_ui::DesktopTheme& theme,
                                                std::uint64_t pane_id) {
  const WorkspaceSurface& s = surface.read();
  MarketWorkspaceRenderArgs args;
  args.surface = surface;
  args.order_book_view = s.order_book_view;
  args.theme = theme;
  args.pane_id = pane_id;
  args.chart_view = s.chart_view;
  args.side_panel_width = s.side_panel_width;
  // The view is tested first because it may be absent; a view without a market host also counts as
  // having no market.
  args.chart_has_market = s.chart_view && s.chart_view->read().market_host.has_value();
  args.chart_feed_busy = s.chart_view && s.feed_phase != ChartFeedPhase::Idle;
  args.side_panel_open = s.order_book_panel_open;
  args.column_menu_open = s.order_book_column_menu_open;
  const auto connection = static_cast<std::uint8_t>(s.connection_status());
  args.notice_kind =
      market_notice_kind(connection, static_cast<std::uint8_t>(s.chart_status()), args.chart_has_market);
  // Nothing is on its way: the pane says why instead of spinning.
  if (s.market_unreachable && args.notice_kind == NOTICE_LOADING)
    args.notice_kind = NOTICE_RECONNECTING;
  // A chart that failed says why, whatever step the connection is at; the
  // connection's words are for what the connection itself holds up.
  const bool chart_failed = args.notice_kind == NOTICE_UNAVAILABLE &&
                            connection != static_cast<std::uint8_t>(ConnectionState::Stopped);
  // The connection's words replace the chart's only if they exist, a notice is due, the connection
  // is not at 3 and the chart itself has not failed. In every other case chart_detail is used.
  const bool use_connection_detail =
      s.connection_status_detail() && args.notice_kind != NOTICE_NONE && connection != 3 && !chart_failed;
  args.notice_message = use_connection_detail ? *s.connection_status_detail() : s.chart_detail();
  args.visible_columns = s.order_book_view.read().visible_columns();
  return args;
}

// The lower bound is applied first and the upper one last, so a width already within the limits
// comes back unchanged.
float clamp_side_panel_width(float width) noexcept {
  return std::min(std::max(width, SIDE_PANEL_MIN_WIDTH), SIDE_PANEL_MAX_WIDTH);
}

ui::AnyElement render_market_workspace(MarketWorkspaceRenderArgs args) {
  const terminal_ui::DesktopTheme& theme = args.theme;
  const std::uint8_t kind = args.notice_kind;
  std::optional<std::string> detail = chart_notice_detail(args.notice_message, notice_title(kind));
  // Compact means the chart has a market and no feed step is running, so there is something worth
  // keeping visible under the notice.
  const bool compact = args.chart_has_market && !args.chart_feed_busy;

  ui::Div chart = ui::div();
  chart.id(ui::ElementId::numbered_as("primary_chart", args.pane_id))
      .flex_col()
      .size(ui::percent(100), ui::percent(100))
      .overflow_hidden()
      .bg(hsla_from_rgba(theme.surface))
      .style([](ui::Style& s) {
        // Makes the chart the reference box for the absolutely placed overlay and card.
        s.position = ui::Position::Relative;
        s.flex_grow = 1.0F;
        s.flex_shrink = 1.0F;
        // In the row with the side panel, a zero basis takes the place of the full width set
        // above, so the chart grows into whatever space the panel leaves.
        s.flex_basis = ui::percent(0);
        s.min_height = ui::px(0);
      });
  if (args.chart_view)
    chart.child(ui::view_element(ui::AnyView(*args.chart_view)));
  if (kind == NOTICE_LOADING) {
    // A compact chart gets an empty element here, so loading does not cover it.
    chart.child(compact ? ui::into_element(ui::div()) : loading_overlay(std::move(detail), theme));
  } else if (kind != NOTICE_NONE && kind <= NOTICE_UNAVAILABLE) {
    chart.child(notice_card(kind, std::move(detail), compact, theme));
  }

  ui::Div root = ui::div();
  root.size(ui::percent(100), ui::percent(100)).overflow_hidden();
  // With the panel closed the chart fills the root alone, and neither drag tracking nor a resize
  // handle is attached.
  if (!args.side_panel_open) {
    root.child(std::move(chart));
    return ui::into_element(std::move(root));
  }

  ui::Div workspace = ui::div();
  workspace.id(ui::ElementId::numbered_as("market_workspace", args.pane_id))
      .flex_row()
      .size(ui::percent(100), ui::percent(100))
      .style([](ui::Style& s) { s.position = ui::Position::Relative; });
  // Tracking is attached to the whole workspace, not the handle, because the pointer soon leaves
  // such a narrow strip during a drag.
  attach_side_panel_drag_tracking(workspace, args.surface.downgrade());
  workspace.child(std::move(chart));
  workspace.child(render_order_book_side_panel(args));
  ui::Div handle = ui::div();
  handle.id(ui::ElementId::numbered_as("side_panel_resize", args.pane_id))
      .w(ui::px(SIDE_PANEL_HANDLE_WIDTH))
      .h(ui::percent(100))
      .cursor(ui::CursorStyle::ResizeColumn)
      .style([width = args.side_panel_width](ui::Style& s) {
        s.position = ui::Position::Absolute;
        s.inset.top = ui::px(0);
        // Centred on the panel's left border.
        s.inset.right = ui::px(width - SIDE_PANEL_HANDLE_WIDTH / 2.0F);
      });
  attach_side_panel_resize(handle, args.surface.downgrade());
  // Added after the chart and the panel so that it lies over both, since it straddles their shared
  // border.
  workspace.child(std::move(handle));
  root.child(std::move(workspace));
  return ui::into_element(std::move(root));
}

// Keeps the pointer position first and the panel width second, both as they were when the drag
// began. drag_side_panel relies on this order.
void WorkspaceSurface::begin_side_panel_drag(float pointer_x) {
  side_panel_drag = std::pair<float, float>(pointer_x, side_panel_width);
}

// Works from the start of the drag, not from the previous move. A drag begun at x 900 with width
// 300 gives 340 at x 860, if the limits allow it. Overshooting a limit therefore adds no drift: on
// the way back the width changes again only once the pointer is within range.
void WorkspaceSurface::drag_side_panel(float pointer_x, bool left_button_held, Context& cx) {
  if (!side_panel_drag)
    return;
  // A move without the button means the release was not seen here, so the drag ends and the last
  // width stands.
  if (!left_button_held) {
    side_panel_drag.reset();
    return;
  }
  // The panel is anchored to the right edge: moving left widens it.
  const float width = clamp_side_panel_width(side_panel_drag->second + side_panel_drag->first - pointer_x);
  // Skips the redraw when the width stays the same, as it does while the pointer moves beyond a
  // limit.
  if (std::fabs(width - side_panel_width) > WIDTH_EPSILON) {
    side_panel_width = width;
    cx.notify();
  }
}

// Drops only the starting point; the width reached is already in side_panel_width. Calling it with
// no drag running changes nothing.
void WorkspaceSurface::end_side_panel_drag() {
  side_panel_drag.reset();
}

}  // namespace torvelane::workspace_surface
