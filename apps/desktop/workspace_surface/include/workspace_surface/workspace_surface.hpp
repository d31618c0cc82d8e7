// WorkspaceSurface: the state of one chart pane, an entity of the UI thread.
// It keeps which market the pane shows at which cadence, the pane's market
// session, its chart view and order-book view, the three text inputs of its
// selectors, the symbol search, the status texts shown around the chart, the
// pane's price alerts and the chart state persisted with the workspace. The
// market worker only posts presentation messages; apply_market_event turns
// each into changes of this record and of the two views, always inside an
// update of the surface, so that every notification goes out when the
// outermost update ends.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chart_integration/chart_view.hpp"
#include "market_engine/instrument.hpp"
#include "market_worker/market_session.hpp"
#include "market_worker/presentation_message.hpp"
#include "market_worker/retirement_waits.hpp"
#include "native_ui/input_state.hpp"
#include "native_ui/shared_desktop_state.hpp"
#include "native_ui/symbol_search_state.hpp"
#include "terminal_ui/desktop_theme.hpp"
#include "terminal_ui/order_book_view.hpp"
#include "ui_framework/entity.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_persistence/workspace_state.hpp"
#include "workspace_surface/chrome_overlays.hpp"
#include "workspace_surface/price_alert_commands.hpp"
#include "workspace_surface/price_alert_dialog.hpp"

namespace torvelane::workspace_surface {

class WorkspaceSurface;

using Instrument = market_engine::ProviderInstrument;
using SharedState =
    native_ui::SharedDesktopState<market_worker::SessionRetirementWait, ui::WeakEntity<WorkspaceSurface>>;
using ChartView = chart_integration::LumetraChartView;

// Closes `session` once; the wait for its end joins the pending retirements
// the quit sequence awaits, so that nobody waits for the worker here.
void retire_session_into_pending(market_worker::MarketSessionHandle& session,
                                 const SharedState& shared_state);

inline constexpr std::uint8_t PROVIDER_RITHMIC = 0;
inline constexpr std::uint8_t PROVIDER_HYPERLIQUID = 1;
inline constexpr std::uint8_t NO_CADENCE = 255;
inline constexpr std::uint8_t NO_OVERLAY = 255;
inline constexpr std::uint16_t EVIDENCE_LINE_LIMIT = 256;
inline constexpr std::size_t SEARCH_RESULT_LIMIT = 256;
inline constexpr std::string_view LIVE_EVIDENCE_VARIABLE = "TORVELANE_LIVE_EVIDENCE";
inline constexpr std::string_view RITHMIC_READY_FOR_SEARCH =
    "Rithmic Test session is ready for instrument search";

enum class ChartFeedPhase : std::uint8_t { Idle = 0, Selecting = 1, AwaitingReplacement = 2, Installed = 3 };
enum class ChartStatus : std::uint8_t {
  Loading = 0,
  Ready = 1,
  Stale = 2,
  Reconnecting = 3,
  Unavailable = 4
};
enum class ConnectionState : std::uint8_t {
  Offline = 0,
  Connecting = 1,
  Authenticating = 2,
  Live = 3,
  Reconnecting = 4,
  Stopped = 5,
};

// The visible time range, Unix nanoseconds.
struct TimeRange {
  std::int64_t start = 0;
  std::int64_t end = 0;
  friend bool operator==(const TimeRange&, const TimeRange&) = default;
};

// The pane's share of the chart-chrome settings: bytes 0 to 2 are the label
// switches (title, last value, price line; shown when the low bit is 1) and
// byte 3 the chart type code.
struct ChartChrome {
  std::array<std::uint8_t, 3> labels{1, 1, 1};
  std::uint8_t chart_type = 0;

  static ChartChrome unpack(std::uint32_t packed);
  std::uint32_t pack() const;
};

struct MenuAnchor {
  float x = 0.0F, y = 0.0F, width = 0.0F, height = 0.0F;
};

class WorkspaceSurface {
 public:
  using Context = ui::EntityContext<WorkspaceSurface>;

  // Builds the surface as an entity and registers it in the shared list of
  // surfaces. `selection` is what the session builder made for the pane; none
  // makes the local shell, which has a chart view at once.
  static ui::Entity<WorkspaceSurface> make(
      std::unique_ptr<market_worker::SessionStartDescriptor> selection,
      market_worker::MarketSessionHandle session, const SharedState& shared_state, std::uint32_t chart_chrome,
      std::optional<workspace_persistence::WorkspaceChartState> persisted_chart, ui::UiWindow& window);

  // Closes the session once; the wait for its end joins the pending
  // retirements the quit sequence awaits.
  void retire_market_session();

  // ---- the live chart feed ----
  void apply_market_event(market_worker::PresentationMessage message, Context& cx);
  void apply_feed_outcome(ChartStatus status, std::string detail, Context& cx);

  // ---- connection status ----
  // `connect_failed`: the provider cannot be reached, and `text` says why;
  // the pane shows that instead of a loader until the data comes back.
  void apply_connection_status(std::uint8_t code, std::string text, Context& cx, bool connect_failed = false);
  void apply_chart_status(ChartStatus status, std::string detail, Context& cx);
  // The market worker is gone: the connection shows it stopped and the
  // chart unavailable, keeping an earlier reason the chart is unavailable.
  void show_worker_stopped(Context& cx);
  // A ready chart whose view waits for a covering snapshot shows that it is
  // reconnecting until the snapshot comes.
  void flag_covering_snapshot(Context& cx);
  ChartStatus chart_status() const noexcept { return chart_status_; }
  const std::string& chart_detail() const noexcept { return chart_detail_; }
  ConnectionState connection_status() const noexcept { return connection_status_; }
  const std::optional<std::string>& connection_status_detail() const noexcept {
    return connection_status_detail_;
  }

  // ---- cadence, selection and search ----
  bool select_cadence(std::uint8_t code, Context& cx);
  bool select_search_result(std::size_t index, Context& cx);
  struct InstrumentRow {
    std::uint64_t provider = 0;
    std::uint64_t index = 0;
    std::string text;
    bool is_current = false;
  };
  std::vector<InstrumentRow> instrument_rows() const;
  void search_from_input(Context& cx);
  void submit_search_text(std::string_view text, Context& cx);
  bool start_symbol_search(native_ui::SymbolSearchQuery request, Context& cx);
  void run_queued_search(Context& cx);
  // A character typed on the pane becomes the whole search text, focused,
  // its search starts and the instrument selector opens; false without a
  // search input.
  bool start_search_with_character(char32_t character, ui::UiWindow& window, Context& cx);
  void toggle_order_book(Context& cx);

  // ---- chart settings and capture ----
  // The order-book view takes the theme's palette and the chart view its
  // light-or-dark options; the surface keeps a copy for what it draws itself.
  void apply_theme(const terminal_ui::DesktopTheme& desktop_theme, Context& cx);
  // Applies a persisted chart state to `view`: chart type, at most eleven
  // known indicators, drawings when asked, the price axis and the crosshair
  // mode within their limits; each part that fails leaves one line on
  // standard error and the others are still applied.
  static void restore_persisted_chart(const ui::Entity<ChartView>& view,
                                      const workspace_persistence::WorkspaceChartState& state,
                                      bool restore_drawings);
  bool add_indicator(std::uint8_t kind, Context& cx);
  void set_chart_type(std::uint8_t code, Context& cx);
  void select_drawing_tool(std::uint8_t tool, Context& cx);
  void undo_redo_drawings(bool undo, Context& cx);
  void undo_drawings(Context& cx) { undo_redo_drawings(true, cx); }
  void redo_drawings(Context& cx) { undo_redo_drawings(false, cx); }
  void remove_drawings(Context& cx);
  void capture_chart_state();

  // ---- chrome overlays (chrome_overlays.cpp) ----
  // Opens `kind` in place of whatever is open, taking back a closing phase.
  void open_chrome_overlay(ChromeOverlayKind kind, ui::UiWindow& window, Context& cx);
  // Closes the open overlay through its closing phase, at once while
  // animations are off; a no-op with nothing open or while closing.
  void close_chrome_overlay(ui::UiWindow& window, Context& cx);
  // Opens (or keeps) the flyout of `group`; `keyboard` says the key handler
  // put it there.
  void hover_timeframe_group(std::uint8_t group, bool keyboard, Context& cx);
  // The pointer entered a group row: one more hover target, then the hover.
  void enter_timeframe_group_row(std::uint8_t group, Context& cx);
  // Pointer bookkeeping of the flyout's hover targets; leaving the last one
  // closes the flyout after the grace delay unless the pointer comes back.
  void schedule_timeframe_flyout_close(bool hovered, ui::UiWindow& window, Context& cx);
  void close_timeframe_flyout(Context& cx);
  // The offered cadences the timeframe input's text matches, in list order.
  std::vector<std::uint8_t> filter_timeframes() const;
  void refresh_timeframe_filter(Context& cx);

  // ---- drawing selection (drawing_selection.cpp) ----
  // Deletes the selected drawing or indicator and always captures the chart
  // state, so that the persisted chart follows.
  void delete_chart_selection(Context& cx);
  // Locks the selected drawing, or unlocks it when it is locked.
  void toggle_selected_drawing_lock(Context& cx);
  // ---- end of the drawing selection block ----

  // ---- market workspace side panel (market_workspace_view.cpp) ----
  // A press on the resize handle at pointer x starts a width drag.
  void begin_side_panel_drag(float pointer_x);
  // A move over the workspace: with the left button held the panel follows
  // the pointer within its limits; without it the drag ends.
  void drag_side_panel(float pointer_x, bool left_button_held, Context& cx);
  void end_side_panel_drag();
  void toggle_column_menu(Context& cx);
  // Hides the panel and its menu and ends a drag; sends nothing to the session.
  void close_order_book_panel(Context& cx);
  void dismiss_column_menu(Context& cx);

  // ---- chart-view observer (chart_view_observer.cpp) ----
  // Watches `view` as the pane's chart in place of any chart watched before;
  // the watch ends with either entity.
  void subscribe_chart_events(const ui::Entity<ChartView>& view, Context& cx);
  // A notification of the pane's chart: revisions become persist requests,
  // presses and menu requests wait for the terminal, the last alert request
  // opens the price alert dialog, the indicators are mirrored and a new
  // visible range goes to the market session.
  void on_chart_view_changed(const ui::Entity<ChartView>& view, Context& cx);

  // ---- price alert commands (price_alert_commands.cpp) ----
  // Both only act while the dialog is open.
  void set_alert_condition(PriceAlertCondition condition, Context& cx);
  void set_alert_frequency(PriceAlertFrequency frequency, Context& cx);
  void close_price_alert_dialog(Context& cx);
  // The new alert set goes to the market session first; the list, the
  // chart's lines and the persist request follow only when it was taken.
  void create_price_alert(Context& cx, const PriceAlertSources& sources = {});
  void remove_price_alert(const std::string& alert_id, Context& cx);

  // ---- fields ----
  // Declared in the order their resources are released.
  ui::Subscription chart_view_observation;
  std::optional<ui::Entity<ChartView>> chart_view;
  ui::Entity<terminal_ui::ReadOnlyOrderBookView> order_book_view;
  ui::ScrollHandle instrument_list_scroll;
  ui::ScrollHandle indicator_list_scroll;
  ui::ScrollHandle chrome_list_scroll;
  // The drawing toolbar's tool column while this pane is the active one.
  ui::ScrollHandle drawing_toolbar_scroll;
  std::string feed_line;
  std::string runtime_label;
  std::string consumer_label;
  std::string bridge_text;
  market_worker::MarketSessionHandle session;
  SharedState shared_state;
  // The provider could not be reached at the last report; the detail says why.
  bool market_unreachable = false;
  native_ui::SymbolSearchState search;
  std::string market_status;
  std::string selection_notice;
  std::optional<ui::Entity<native_ui::InputState>> search_input;
  ui::Entity<native_ui::InputState> indicator_input;
  ui::Entity<native_ui::InputState> timeframe_input;
  std::optional<std::string> indicator_notice;
  ui::FocusHandle focus_handle;
  std::optional<Instrument> market;
  std::optional<Instrument> pending_market;
  std::optional<Instrument> rollback_market;
  std::optional<workspace_persistence::WorkspaceChartState> captured_chart;
  std::vector<chart_integration::ActiveIndicator> captured_indicators;
  std::optional<std::string> captured_chart_instrument;
  // Present while the pane's price alert dialog is open.
  std::optional<PriceAlertDialogState> price_alert_dialog;
  std::optional<std::string> alert_notice;
  // The probe of the last chart update applied, until the next drain
  // collects it.
  std::optional<market_worker::DeliveryProbe> pending_receipt;

  // The application's worker pool, for the chart-chrome save; it outlives
  // every surface.
  ui::BackgroundExecutor* background = nullptr;
  // Where the overlay's delayed steps wait: the application's foreground
  // executor (a test hands in one on its own clock).
  ui::ForegroundExecutor* foreground = nullptr;
  terminal_ui::DesktopTheme theme = terminal_ui::DesktopTheme::make(terminal_ui::ThemeMode::Dark);
  std::optional<std::uint64_t> pending_selection_generation;
  std::optional<std::uint64_t> round_trip_time;
  std::optional<TimeRange> pending_viewport;
  std::optional<TimeRange> viewport;
  // The visible range the market session last took from the chart.
  std::optional<TimeRange> last_viewport;
  std::uint64_t chart_revision = 0;
  std::uint64_t overlay_generation = 0;
  std::uint64_t highlighted_row = 0;
  std::uint64_t flyout_generation = 0;
  std::optional<MenuAnchor> timeframe_menu_anchor;
  std::optional<MenuAnchor> chart_type_menu_anchor;
  std::optional<std::pair<float, float>> side_panel_drag;
  float side_panel_width = 340.0F;
  std::uint32_t flyout_hover_count = 0;
  std::uint16_t evidence_updates = 0;
  std::uint16_t captured_price_axis_word = 0;
  std::array<std::uint8_t, 3> label_visibility{1, 1, 1};
  std::uint8_t chart_type = 0;
  // The live chart's crosshair mode, mirrored with its indicators.
  std::uint8_t crosshair_mode = 0;
  std::uint8_t provider = PROVIDER_RITHMIC;
  std::uint8_t cadence = 1;
  std::uint8_t pending_cadence = NO_CADENCE;
  std::optional<std::uint8_t> rollback_cadence;
  ChartFeedPhase feed_phase = ChartFeedPhase::Idle;
  std::uint8_t visibility = 0;
  std::uint8_t open_overlay = NO_OVERLAY;
  std::uint8_t hovered_timeframe_group = NO_OVERLAY;
  std::uint8_t selected_exchange = 1;
  bool selection_busy = false;
  bool initial_search_started = false;
  bool persist_requested = false;
  bool chart_event_flag = false;
  bool live_evidence = false;
  bool overlay_closing = false;
  bool keyboard_navigation = false;
  bool flyout_keyboard_focus = false;
  bool exchange_list_open = false;
  // The symbol search field holds text that is not blank; until it does,
  // the instrument selector keeps its highlight on the current market.
  bool search_query_present = false;
  bool order_book_panel_open = false;
  bool order_book_column_menu_open = false;

  // ---- requests the terminal window takes at its next frame ----
  // The chart asked for this pane to become the active one.
  bool activation_requested = false;
  // The chart asked for a menu here; the window completes it with the pane's
  // workspace and pane ids.
  std::optional<chart_integration::ContextMenuRequest> pending_chart_menu;

  WorkspaceSurface(market_worker::MarketSessionHandle handle, SharedState shared)
      : session(std::move(handle)), shared_state(std::move(shared)) {}

  // The restored chart state and the alerts are written only through the
  // edit_ calls, which give the surface a new chart-state stamp: a stamp
  // names one content of both, so a caller that kept it can tell them
  // unchanged without comparing them.
  const std::optional<workspace_persistence::WorkspaceChartState>& persisted_chart() const noexcept {
    return persisted_chart_;
  }
  const std::vector<workspace_persistence::WorkspacePriceAlertState>& price_alerts() const noexcept {
    return price_alerts_;
  }
  std::optional<workspace_persistence::WorkspaceChartState>& edit_persisted_chart() noexcept;
  std::vector<workspace_persistence::WorkspacePriceAlertState>& edit_price_alerts() noexcept;
  // Unique across every surface of the process, never 0.
  std::uint64_t chart_state_stamp() const noexcept { return chart_state_stamp_; }

 private:
  // Changed only through the status operations above, which keep the chart
  // view's resnapshot request and the notification in step with them.
  std::string chart_detail_;
  std::optional<std::string> connection_status_detail_;
  ChartStatus chart_status_ = ChartStatus::Loading;
  ConnectionState connection_status_ = ConnectionState::Offline;
  std::optional<workspace_persistence::WorkspaceChartState> persisted_chart_;
  std::vector<workspace_persistence::WorkspacePriceAlertState> price_alerts_;
  std::uint64_t chart_state_stamp_ = next_chart_state_stamp();

  static std::uint64_t next_chart_state_stamp() noexcept;
  void apply_chart_update(market_worker::ChartFeedMessage feed, Context& cx);
  // An applied update's probe becomes the pending receipt; an uncollected
  // older one, or the probe of an update that never reached the chart, is
  // reported undelivered to the session's receipt ring.
  void keep_receipt(std::optional<market_worker::DeliveryProbe> probe);
  void report_undelivered(const std::optional<market_worker::DeliveryProbe>& probe);
  void hand_over_update(chart_integration::ChartMarketUpdate update, Context& cx);
  void install_chart_view(const chart_integration::ChartPublication& publication, Context& cx);
  void restore_onto_new_view(const ui::Entity<ChartView>& view);
  void apply_recovery_response(market_worker::RecoveryOutcomeMessage response, Context& cx);
  void apply_alert_triggered(const market_runtime::FiredPriceAlert& alert, Context& cx);
  void apply_selection_committed(std::uint64_t generation, Context& cx);
  void apply_viewport(TimeRange range, Context& cx);
  void apply_search_outcome(market_worker::CatalogueOutcomeMessage outcome, Context& cx);
  void apply_search_results(market_runtime::InstrumentSearchResult results, Context& cx);
  void apply_selection_accepted(market_runtime::InstrumentSelectionAccepted accepted, Context& cx);
  void apply_request_failed(const market_runtime::InstrumentRequestRejected& failed, Context& cx);
  bool choose_initial_contract(Context& cx);
  void write_evidence(const chart_integration::ChartMarketUpdate& update);
  void write_feed_line(std::string_view consumer, std::uint64_t generation, std::uint64_t retained,
                       std::uint64_t first, std::uint64_t last);
  void write_ready_text();
  // Unless the chart is still loading: ready, its snapshot current, the
  // selection no longer busy and the ready text written.
  void mark_chart_current();
  void reset_order_book(Context& cx);
};

// The packed chart state of the live chart, else a copy of the restored one;
// none when neither exists.
std::optional<workspace_persistence::WorkspaceChartState> build_workspace_chart_state(
    const WorkspaceSurface& surface);
// Whether build_workspace_chart_state(surface) would equal `stored`, without
// copying the alerts or the restored state.
bool workspace_chart_state_matches(const WorkspaceSurface& surface,
                                   const std::optional<workspace_persistence::WorkspaceChartState>& stored);

// What a surface's chart state was made of when build_workspace_chart_state
// was last called for a stored record: the chart-state stamp and, for a live
// chart, the parts its record only holds in exported form.
struct ChartStateMemo {
  // What the price axis and the indicator list are read from: the engine
  // revision, which every change of a series, a pane or a scale advances,
  // and the chart view's own switches.
  struct ViewKey {
    std::uint64_t engine_revision = 0;
    std::uint64_t view_revision = 0;
    std::optional<std::uint8_t> precision_override;
    bool volume_overlay_shown = false;
    bool title_labels_hidden = false;
    bool last_value_labels_hidden = false;
    bool price_line_labels_hidden = false;
    friend bool operator==(const ViewKey&, const ViewKey&) = default;
  };
  std::uint64_t stamp = 0;
  bool live = false;
  ViewKey view;
  std::vector<lumetracharts::engine::Drawing> drawings;
  chart_integration::DrawingIdSet locked_ids;
  // The export writes these back beside the drawings.
  std::vector<std::string> refused_drawing_texts;
  std::optional<std::string> unread_drawing_state;
};

ChartStateMemo chart_state_memo(const WorkspaceSurface& surface);

// As workspace_chart_state_matches, for a `stored` record built together
// with `memo`: while the stamp and the drawings are unchanged, neither the
// alerts nor the restored state are compared and the drawings are not
// exported again; while the view key is unchanged too, the price axis and the
// indicators are not read again. A read that finds them equal keeps the
// view key it was made under.
bool workspace_chart_state_matches(const WorkspaceSurface& surface,
                                   const std::optional<workspace_persistence::WorkspaceChartState>& stored,
                                   ChartStateMemo& memo);

// "bridge q{} · overflows {} · recoveries {}/{}{}" of a chart view.
std::string bridge_line(const ChartView* view);

}  // namespace torvelane::workspace_surface
