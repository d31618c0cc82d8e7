/*
 * Builds a workspace surface and hands its market session over for retirement. Construction fills
 * a plain value first, either as a local shell or from a session descriptor, then restores alerts
 * and chart settings, and finally moves the value into the entity store. Work that needs the
 * surface's own context, such as chart subscriptions, comes after that move. Retirement does not
 * wait for the session; it adds a wait object to the shared pending list.
 */
#include "workspace_surface/workspace_surface.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "workspace_surface/input_subscriptions.hpp"
#include "workspace_surface/price_alert_lines.hpp"
#include "workspace_surface/surface_texts.hpp"

namespace torvelane::workspace_surface {
namespace {

constexpr std::string_view LOCAL_SHELL_READY = "Local shell ready; provider login has not started";
constexpr std::string_view AWAITING_SNAPSHOT = "waiting for a covering market snapshot";

// The placeholder is copied into the input's state, so the view passed in need not outlive the
// call.
ui::Entity<native_ui::InputState> input_with_placeholder(ui::UiWindow& window, std::string_view placeholder) {
  ui::Entity<native_ui::InputState> input = native_ui::create_input_entity(window);
  input.update([&](native_ui::InputState& state, native_ui::InputState::Context&) {
    state.placeholder = std::string(placeholder);
  });
  return input;
}

// The feed identity of the local shell's fixed test feed, as its labels.
std::string local_feed_identity(std::string_view provider, std::string_view system,
                                std::string_view environment) {
  // Only the two known identifiers are replaced by labels, and other values pass through
  // unchanged. The local shell's line reads "Rithmic / Rithmic Test / Test".
  std::string line(provider == "rithmic" ? std::string_view("Rithmic") : provider);
  line += " / ";
  line += system == "RITHMIC_TEST" ? std::string_view("Rithmic Test") : system;
  line += " / ";
  line += environment;
  return line;
}

void append_number(std::string& out, std::uint64_t value) {
  out += std::to_string(value);
}

}  // namespace

// The lowest three bytes hold the label flags and the highest holds the chart type: 0x02010001
// gives labels 1, 0, 1 and chart type 2.
ChartChrome ChartChrome::unpack(std::uint32_t packed) {
  ChartChrome chrome;
  for (std::size_t i = 0; i < 3; ++i)
    chrome.labels[i] = static_cast<std::uint8_t>((packed >> (8 * i)) & 0xFFU);
  chrome.chart_type = static_cast<std::uint8_t>((packed >> 24) & 0xFFU);
  return chrome;
}

// The inverse of unpack. Each byte is widened to 32 unsigned bits before the shift, since a chart
// type of 128 or more shifted as a signed int would reach the sign bit.
std::uint32_t ChartChrome::pack() const {
  return static_cast<std::uint32_t>(labels[0]) | (static_cast<std::uint32_t>(labels[1]) << 8) |
         (static_cast<std::uint32_t>(labels[2]) << 16) | (static_cast<std::uint32_t>(chart_type) << 24);
}

// Accepts null, in which case the line shows the values of a default status. The figures after
// "recoveries" are the completed recoveries and then the ignored snapshots.
std::string bridge_line(const ChartView* view) {
  chart_integration::ChartMarketStatus status;
  if (view != nullptr)
    status = view->market_data_status();
  std::string line = "bridge q";
  append_number(line, status.queued_updates);
  line += " \u00b7 overflows ";
  append_number(line, status.overflows);
  line += " \u00b7 recoveries ";
  append_number(line, status.recoveries_completed);
  line += '/';
  append_number(line, status.ignored_snapshots);
  if (status.recovery_pending)
    line += " \u00b7 snapshot pending";
  return line;
}

// Takes ownership of the descriptor, the session and the saved chart. The order matters in several
// places, because later steps move from or depend on what earlier ones set.
ui::Entity<WorkspaceSurface> WorkspaceSurface::make(
    std::unique_ptr<market_worker::SessionStartDescriptor> selection,
    market_worker::MarketSessionHandle session, const SharedState& shared_state, std::uint32_t chart_chrome,
    std::optional<workspace_persistence::WorkspaceChartState> persisted_chart, ui::UiWindow& window) {
  ui::EntityStore& store = window.app().entities();
  WorkspaceSurface surface(std::move(session), shared_state);
  // The placeholder names the markets the pane's own provider searches.
  const bool hyperliquid = selection && selection->instrument.provider == "hyperliquid";
  surface.search_input =
      input_with_placeholder(window, !selection    ? std::string_view("Search Rithmic symbols")
                                     : hyperliquid ? std::string_view("Search Hyperliquid markets")
                                                   : std::string_view("Search Rithmic spot markets"));
  surface.indicator_input = input_with_placeholder(window, "Search native indicators");
  surface.timeframe_input = input_with_placeholder(window, "1m, 5, 1H, 1D");

  const bool dark = surface.theme.mode == terminal_ui::ThemeMode::Dark;
  // No descriptor means a local shell: Rithmic at the one-minute cadence, offline, with a chart of
  // its own created straight away.
  if (!selection) {
    surface.chart_detail_ = std::string(LOCAL_SHELL_READY);
    surface.connection_status_detail_ = std::string(LOCAL_SHELL_READY);
    surface.feed_line = local_feed_identity("rithmic", "RITHMIC_TEST", "Test");
    surface.runtime_label = "Rithmic market worker";
    surface.consumer_label = "Loading chart";
    surface.chart_view = store.create<ChartView>(ChartView::make(dark));
    surface.provider = PROVIDER_RITHMIC;
    surface.cadence = 1;
    surface.connection_status_ = ConnectionState::Offline;
  } else {
    surface.provider = hyperliquid ? PROVIDER_HYPERLIQUID : PROVIDER_RITHMIC;
    surface.cadence = selection->cadence_code;
    if (selection->viewport)
      surface.pending_viewport =
          TimeRange{selection->viewport->start_unix_nanos, selection->viewport->end_unix_nanos};
    // From here on the instrument is read from surface.market, as the descriptor's copy has been
    // moved from.
    surface.market = std::move(selection->instrument);
    surface.runtime_label = std::string(selection->display_name);
    surface.consumer_label = std::string(selection->consumer_label);
    surface.chart_detail_ = std::string(AWAITING_SNAPSHOT);
    surface.feed_line = std::string(AWAITING_SNAPSHOT);
    surface.connection_status_detail_ = surface.provider == PROVIDER_HYPERLIQUID
                                            ? "Connecting to Hyperliquid public markets"
                                            : "Connecting to Rithmic public markets";
    surface.connection_status_ = ConnectionState::Connecting;
    // Everything needed has been copied or moved out, so the descriptor is released here and not
    // at the end of construction.
    selection.reset();
  }

  // The alerts are cloned and not moved, because the whole saved chart, alerts included, is stored
  // in the surface later.
  if (persisted_chart)
    surface.edit_price_alerts() =
        workspace_persistence::clone_price_alert_states(persisted_chart->price_alerts);
  // With no alerts, nothing is sent. If the send fails, construction goes on: the alerts stay in
  // the surface and a notice tells the user they are not being monitored live.
  if (!surface.price_alerts().empty()) {
    if (auto sent = surface.session.send_alert_snapshot(collect_price_alert_monitors(surface.price_alerts()));
        !sent)
      surface.alert_notice = "Price alerts could not be queued for live monitoring";
  }

  const ChartChrome chrome = ChartChrome::unpack(chart_chrome);
  surface.label_visibility = chrome.labels;
  surface.chart_type = chrome.chart_type;
  if (surface.chart_view) {
    surface.chart_view->update([&](ChartView& view, ui::EntityContext<ChartView>&) {
      // The lowest bit of a label byte means shown, while the view stores hidden flags, so the
      // test is inverted. The other bits are not looked at here.
      const bool title_hidden = (chrome.labels[0] & 1U) == 0;
      const bool last_hidden = (chrome.labels[1] & 1U) == 0;
      const bool line_hidden = (chrome.labels[2] & 1U) == 0;
      // Compared before the fields are overwritten; afterwards the difference could no longer be
      // seen.
      const bool changed = view.title_labels_hidden != title_hidden ||
                           view.last_value_labels_hidden != last_hidden ||
                           view.price_line_labels_hidden != line_hidden;
      view.title_labels_hidden = title_hidden;
      view.last_value_labels_hidden = last_hidden;
      view.price_line_labels_hidden = line_hidden;
      view.apply_series_label_visibility();
      view.invalidate_frame();
      // The revision moves only on a real change, though the labels are applied and the frame
      // invalidated in any case. A new chart type counts separately, so both together raise it by
      // two, short of saturation.
      if (changed)
        chart_integration::saturating_increment(view.view_revision);
      if (view.chart_type != chrome.chart_type) {
        view.chart_type = chrome.chart_type;
        view.apply_chart_type();
        chart_integration::saturating_increment(view.view_revision);
      }
    });
  }
  // Has to follow the restoring of the alerts and the setting of the market, since it reads both.
  install_chart_alert_indicators(surface.chart_view, surface.price_alerts(), surface.market);
  surface.bridge_text =
      surface.chart_view ? bridge_line(&surface.chart_view->read()) : "bridge awaiting snapshot";

  surface.order_book_view = store.create<terminal_ui::ReadOnlyOrderBookView>(
      surface.theme, window.app().application().foreground());
  surface.focus_handle = window.focus_handle();
  surface.background = &window.app().application().background();
  surface.foreground = &window.app().application().foreground();
  surface.market_status = surface.provider == PROVIDER_HYPERLIQUID
                              ? "Search Hyperliquid perps and spot markets"
                              : "Search for an entitled Rithmic Test symbol";
  surface.selection_notice = "Select a symbol before choosing a series";

  // The first results the session delivers answer the initial empty search.
  surface.search.search_generation = 1;
  // With both generations at 1, apply_search_results accepts only an answer whose request id is 1.
  // An empty query is allowed for this first search.
  surface.search.pending_generation = 1;
  surface.search.query = std::string();
  surface.search.results_limit = SEARCH_RESULT_LIMIT;
  surface.search.allow_empty_query = true;
  // The saved chart is moved only now, after its alerts have been cloned.
  surface.edit_persisted_chart() = std::move(persisted_chart);
  // Only the presence of the variable counts, so setting it to an empty value also turns this on.
  surface.live_evidence = std::getenv(LIVE_EVIDENCE_VARIABLE.data()) != nullptr;
  // The exchange number is one above the provider code, so provider 1 gives 2.
  surface.selected_exchange = static_cast<std::uint8_t>(surface.provider + 1);

  // The local surface has been moved from after this, and all further work goes through the
  // entity.
  ui::Entity<WorkspaceSurface> entity = store.create<WorkspaceSurface>(std::move(surface));
  entity.update([](WorkspaceSurface& made, Context& cx) {
    if (made.chart_view) {
      // The revision is read after the label and chart type changes above, so they count as
      // already seen when events begin to arrive.
      made.chart_revision = made.chart_view->read().view_revision;
      made.subscribe_chart_events(*made.chart_view, cx);
    }
  });
  // The shared list receives a downgraded handle, so being listed does not keep the surface alive.
  shared_state.surfaces->push_back(entity.downgrade());
  subscribe_surface_inputs(entity, window);
  return entity;
}

// Asks the session to retire and parks the wait for it in the shared list, so the caller is not
// held up. A session that returns no receiver leaves nothing to wait for.
void retire_session_into_pending(market_worker::MarketSessionHandle& session,
                                 const SharedState& shared_state) {
  std::optional<market_worker::RetirementReceiver> receiver = session.retire();
  if (!receiver)
    return;
  auto wait = market_worker::SessionRetirementWait::start(std::move(*receiver));
  // If the wait cannot be started, the failure is logged and nothing is added to the list. The
  // receiver has been moved by then, so this call cannot try again.
  if (!wait) {
    std::fprintf(stderr, "desktop market session retirement could not be awaited: %s\n",
                 wait.error().c_str());
    return;
  }
  shared_state.pending_retirements->push_back(std::move(*wait));
}

void WorkspaceSurface::retire_market_session() {
  retire_session_into_pending(session, shared_state);
}

}  // namespace torvelane::workspace_surface
