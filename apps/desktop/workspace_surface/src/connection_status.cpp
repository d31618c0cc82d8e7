// Connection status and stream invalidation.
#include <cstdio>

#include "workspace_surface/surface_texts.hpp"
#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::workspace_surface {
namespace {

// Once the connection was lost, every step of the reconnect shows as
// Reconnecting; only Live or Stopped ends it.
ConnectionState effective_state(ConnectionState old_state, std::uint8_t code) {
  const bool lost = old_state == ConnectionState::Offline || old_state == ConnectionState::Reconnecting;
  switch (code) {
    case 0:
      return old_state == ConnectionState::Reconnecting ? ConnectionState::Reconnecting
                                                        : ConnectionState::Offline;
    case 1:
    case 2:
      return lost ? ConnectionState::Reconnecting : static_cast<ConnectionState>(code);
    case 3:
      return ConnectionState::Live;
    case 4:
      return ConnectionState::Reconnecting;
    default:
      return ConnectionState::Stopped;
  }
}

bool announces_search_readiness(std::string_view text) {
  return text.size() >= RITHMIC_READY_FOR_SEARCH.size() &&
         text.find(RITHMIC_READY_FOR_SEARCH) != std::string::npos;
}

}  // namespace

void WorkspaceSurface::apply_connection_status(std::uint8_t code, std::string text, Context& cx,
                                               bool connect_failed) {
  const ConnectionState state = effective_state(connection_status, code);
  if (code != 3)
    round_trip_time.reset();
  const bool has_market_data = chart_view && chart_view->read().market_host.has_value();
  switch (state) {
    case ConnectionState::Offline:
      if (has_market_data) {
        chart_status = ChartStatus::Stale;
        chart_detail = text;
      }
      break;
    case ConnectionState::Reconnecting:
      if (has_market_data) {
        chart_status = ChartStatus::Reconnecting;
        chart_detail = text;
      }
      break;
    case ConnectionState::Stopped:
      chart_status = ChartStatus::Unavailable;
      chart_detail = text;
      break;
    default:
      break;
  }
  connection_status = state;

  order_book_view.update(
      [&](terminal_ui::ReadOnlyOrderBookView& view, terminal_ui::ReadOnlyOrderBookView::Context& vcx) {
        using terminal_ui::OrderBookConnectivity;
        switch (state) {
          case ConnectionState::Offline:
            view.set_connectivity(OrderBookConnectivity::Offline, vcx);
            break;
          case ConnectionState::Live:
            view.set_connectivity(OrderBookConnectivity::Online, vcx);
            break;
          case ConnectionState::Stopped:
            view.mark_unavailable(vcx);
            break;
          default:
            view.set_connectivity(OrderBookConnectivity::Reconnecting, vcx);
            break;
        }
      });

  const bool search_due =
      state == ConnectionState::Authenticating && !initial_search_started && announces_search_readiness(text);
  market_unreachable = connect_failed && state != ConnectionState::Live;
  if (market_unreachable)
    connection_status_detail = std::move(text);
  else if (state == ConnectionState::Reconnecting)
    connection_status_detail = "Reconnecting market data";
  else if (state == ConnectionState::Offline)
    connection_status_detail = "Market data offline";
  else
    connection_status_detail = std::move(text);
  if (search_due) {
    initial_search_started = true;
    submit_search_text("MNQ", cx);
  }
  cx.notify();
}

void WorkspaceSurface::apply_chart_status(ChartStatus status, std::string detail, Context& cx) {
  if (status == ChartStatus::Stale || status == ChartStatus::Reconnecting) {
    if (chart_view) {
      chart_view->update([](ChartView& view, ui::EntityContext<ChartView>& vcx) {
        if (view.market_host)
          view.market_host->request_resnapshot();
        vcx.notify();
      });
    }
    std::fprintf(stderr, "market worker invalidated the stream: %s\n", detail.c_str());
  }
  chart_status = status;
  chart_detail = std::move(detail);
  cx.notify();
}

}  // namespace torvelane::workspace_surface
