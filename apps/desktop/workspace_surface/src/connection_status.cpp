// Connection status and stream invalidation.
#include <cstdio>

#include "workspace_surface/surface_texts.hpp"
#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::workspace_surface {
namespace {

// Once the connection was lost, every step of the reconnect shows as
// Reconnecting; only Live or Stopped ends it.
ConnectionState effective_state(ConnectionState old_state, std::uint8_t code) {
  // Offline counts as lost too, so the first connect step after a drop reads Reconnecting: Offline
  // with code 1 gives Reconnecting, while Live with code 1 passes through as state 1.
  const bool lost = old_state == ConnectionState::Offline || old_state == ConnectionState::Reconnecting;
  switch (code) {
    case 0:
      // A drop in the middle of a reconnect does not fall back to Offline; Live with code 0 does.
      return old_state == ConnectionState::Reconnecting ? ConnectionState::Reconnecting
                                                        : ConnectionState::Offline;
    case 1:
    case 2:
      return lost ? ConnectionState::Reconnecting : static_cast<ConnectionState>(code);
    case 3:
      return ConnectionState::Live;
    case 4:
      return ConnectionState::Reconnecting;
    // Codes of 5 and above end here. show_worker_stopped casts Stopped to a code and depends on
    // that value landing in this case.
    default:
      return ConnectionState::Stopped;
  }
}

constexpr std::string_view COVERING_SNAPSHOT_DETAIL =
    "chart validation requires a correlated covering snapshot";

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Nothing but Unicode white space. Bytes that are no valid UTF-8 count as
// text, so a damaged detail is kept rather than replaced.
bool is_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // Four-byte sequences get length 0 and count as text, because Unicode has no white space above
    // U+FFFF.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 0;
    if (length == 0 || i + length > text.size())
      return false;
    // Starts with the payload bits of the lead byte, then takes six bits from each following byte:
    // E2 80 A8 gives 0x2, 0x80 and finally 0x2028, a line separator, which is white space.
    char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1FU) : (lead & 0x0FU);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0U) != 0x80U)
        return false;
      c = (c << 6) | (next & 0x3FU);
    }
    if (!is_white_space(c))
      return false;
    i += length;
  }
  return true;
}

bool announces_search_readiness(std::string_view text) {
  return text.size() >= RITHMIC_READY_FOR_SEARCH.size() &&
         text.find(RITHMIC_READY_FOR_SEARCH) != std::string::npos;
}

}  // namespace

void WorkspaceSurface::apply_connection_status(std::uint8_t code, std::string text, Context& cx,
                                               bool connect_failed) {
  const ConnectionState state = effective_state(connection_status_, code);
  // Without this an old time would stay behind for callers that do not set it themselves, such as
  // show_worker_stopped.
  if (code != 3)
    round_trip_time.reset();
  // Without a market host the chart keeps its status through a drop or reconnect; Stopped marks it
  // unavailable regardless.
  const bool has_market_data = chart_view && chart_view->read().market_host.has_value();
  switch (state) {
    case ConnectionState::Offline:
      if (has_market_data) {
        chart_status_ = ChartStatus::Stale;
        // A copy, because text is still read by the search check and moved into the connection
        // detail below.
        chart_detail_ = text;
      }
      break;
    case ConnectionState::Reconnecting:
      if (has_market_data) {
        chart_status_ = ChartStatus::Reconnecting;
        chart_detail_ = text;
      }
      break;
    case ConnectionState::Stopped:
      chart_status_ = ChartStatus::Unavailable;
      chart_detail_ = text;
      break;
    // Live does not make the chart Ready by itself; that waits for chart data or a feed status.
    default:
      break;
  }
  connection_status_ = state;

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

  // Worked out before text is moved away below. A reconnect does not start the search, because
  // effective_state turns its connect steps into Reconnecting.
  const bool search_due =
      state == ConnectionState::Authenticating && !initial_search_started && announces_search_readiness(text);
  // A failed connect shows the given text. Otherwise Reconnecting and Offline get fixed wording,
  // and the given text survives in chart_detail_ if there is market data.
  market_unreachable = connect_failed && state != ConnectionState::Live;
  if (market_unreachable)
    connection_status_detail_ = std::move(text);
  else if (state == ConnectionState::Reconnecting)
    connection_status_detail_ = "Reconnecting market data";
  else if (state == ConnectionState::Offline)
    connection_status_detail_ = "Market data offline";
  else
    connection_status_detail_ = std::move(text);
  if (search_due) {
    initial_search_started = true;
    submit_search_text("MNQ", cx);
  }
  cx.notify();
}

void WorkspaceSurface::apply_chart_status(ChartStatus status, std::string detail, Context& cx) {
  // In both states the stream cannot simply be continued from what the chart holds, so a new
  // snapshot is requested. The other states just record status and detail.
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
  chart_status_ = status;
  chart_detail_ = std::move(detail);
  cx.notify();
}

void WorkspaceSurface::show_worker_stopped(Context& cx) {
  std::string text = provider == PROVIDER_HYPERLIQUID ? "Hyperliquid market worker stopped"
                                                      : "Rithmic market worker stopped";
  // A repeated report changes nothing once the chart is unavailable as well, which keeps the first
  // detail and avoids a needless redraw.
  if (connection_status_ == ConnectionState::Stopped) {
    if (chart_status_ != ChartStatus::Unavailable) {
      chart_detail_ = text;
      connection_status_detail_ = std::move(text);
      chart_status_ = ChartStatus::Unavailable;
      cx.notify();
    }
    return;
  }
  // An earlier reason the chart is unavailable stays visible.
  std::string kept =
      chart_status_ == ChartStatus::Unavailable && !is_blank(chart_detail_) ? chart_detail_ : text;
  // This call overwrites chart_detail_ with the worker text, which is why the earlier reason was
  // copied to kept first. The connection detail still says that the worker stopped.
  apply_connection_status(static_cast<std::uint8_t>(ConnectionState::Stopped), std::move(text), cx);
  if (chart_status_ == ChartStatus::Unavailable && chart_detail_ != kept) {
    chart_detail_ = std::move(kept);
    cx.notify();
  }
}

void WorkspaceSurface::flag_covering_snapshot(Context& cx) {
  if (!chart_view || chart_status_ != ChartStatus::Ready)
    return;
  const ChartView& view = chart_view->read();
  if (!view.market_host || !view.market_host->request)
    return;
  // Set directly, not through apply_chart_status, which would ask for another snapshot while a
  // request is already open.
  chart_status_ = ChartStatus::Reconnecting;
  chart_detail_.assign(COVERING_SNAPSHOT_DETAIL);
  cx.notify();
}

}  // namespace torvelane::workspace_surface
