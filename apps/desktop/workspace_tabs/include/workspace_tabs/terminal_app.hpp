// TerminalApp: the terminal window's root view and everything it keeps about
// the user's workspaces: the tabs with their panes, the shown tab, the notice
// the tab strip shows, the window's handle on the market worker, the theme and
// chart chrome flags new panes start from, and the open chart menus. It is an
// entity of the UI thread; every field is UI-thread state unless its comment
// says it is shared. Fields are grouped in blocks, one per concern.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.hpp"
#include "market_worker/market_wake_signal.hpp"
#include "market_worker/presentation_mailbox.hpp"
#include "market_worker/presentation_message.hpp"
#include "terminal_ui/desktop_theme.hpp"
#include "ui_framework/entity.hpp"
#include "ui_framework/geometry.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_persistence/workspace_state.hpp"
#include "workspace_surface/workspace_surface.hpp"
#include "workspace_tabs/layout_save_slots.hpp"
#include "workspace_tabs/layout_snapshot.hpp"
#include "workspace_tabs/market_workspace_runtime.hpp"
#include "workspace_tabs/terminal_start.hpp"
#include "workspace_tabs/update_client_link.hpp"
#include "workspace_tabs/workspace_tab.hpp"

namespace torvelane::workspace_tabs {

inline constexpr std::string_view LAYOUT_CLIENT_UNAVAILABLE = "workspace layout client is unavailable";
inline constexpr std::string_view LAYOUT_GENERATION_EXHAUSTED = "workspace layout generation is exhausted";
inline constexpr std::string_view LAYOUT_SAVE_TIMED_OUT = "workspace layout save timed out during shutdown";
// How long closing the window waits for its last save, and how often it looks.
inline constexpr std::chrono::milliseconds LAYOUT_FLUSH_WAIT{2000};
inline constexpr std::chrono::milliseconds LAYOUT_FLUSH_POLL{5};

inline constexpr std::string_view NO_MARKET_FOR_WORKSPACE = "The active workspace has no market to copy";
inline constexpr std::string_view NO_MARKET_FOR_PANE = "The active pane has no market to copy";
inline constexpr std::string_view NO_MARKET_WORKER = "This window cannot open another chart pane";
inline constexpr std::string_view WORKSPACE_IDENTITY_EXHAUSTED = "workspace identity space is exhausted";

// Why a new pane got no market session.
enum class PaneSessionError : std::uint8_t {
  PaneIdentityExhausted,
  ConsumerIdentityExhausted,
  // The market worker has not yet taken the sessions handed to it.
  Busy,
  RuntimeUnavailable,
};

// "workspace pane identity space is exhausted", ...
std::string_view message(PaneSessionError error) noexcept;

// What an acknowledgement did to the window's persistence state.
enum class LayoutAckOutcome : std::uint8_t { Stale, Saved, Failed };

inline constexpr std::uint8_t CHART_MENU_BODY = 0;
inline constexpr std::uint8_t CHART_MENU_PRICE_AXIS = 1;

// An open chart menu, anchored where the pointer was pressed on a pane.
struct ChartMenuRequest {
  std::uint8_t target = CHART_MENU_BODY;
  // 0 right, 1 left; the price-axis menu's.
  std::uint8_t axis_side = 0;
  // The chart's own pane under the pointer; the price-axis menu's.
  std::uint64_t chart_pane_index = 0;
  // The price under the pointer as the chart formatted it.
  std::shared_ptr<const std::string> price_text;
  std::uint64_t workspace_id = 0;
  std::uint64_t pane_id = 0;
  ui::Point position;
  std::uint8_t open_flyout = 0;
};

// A workspace tab being dragged along the tab strip: started when the drag
// begins (the pointer has not moved since), moving once a pointer move was
// seen, none outside a drag.
enum class TabDragPhase : std::uint32_t { Started = 0, Moving = 1, None = 2 };
struct TabDragState {
  TabDragPhase phase = TabDragPhase::None;
  // The last pointer x the drag saw (while moving).
  float pointer_x = 0.0F;
  std::uint64_t workspace_id = 0;
  // The pointer's distance from the dragged tab's left edge at the start,
  // 0 to the tab's width.
  float grab_offset = 0.0F;
  // The tab list's left edge at the last pointer move (while moving).
  float list_origin_x = 0.0F;

  bool dragging() const { return phase != TabDragPhase::None; }
};

struct TerminalApp {
  using Context = ui::EntityContext<TerminalApp>;

  // ---- workspace tabs ----
  // Absent in a window without a market worker.
  std::optional<MarketWorkspaceRuntime> market_workspace_runtime;
  // At least one; `active_tab` is always in range.
  std::vector<WorkspaceTab> tabs;
  std::size_t active_tab = 0;
  // Shown by the tab strip: failed operations leave their message here and
  // successful ones clear it.
  std::optional<std::string> workspace_notice;
  terminal_ui::DesktopTheme theme = terminal_ui::DesktopTheme::make(terminal_ui::ThemeMode::Dark);
  // The chart chrome flags new panes start from.
  bool indicator_name_labels = true;
  bool indicator_value_labels = true;
  bool indicator_price_lines = true;
  workspace_surface::SharedState shared_state;
  // Installed on every pane's presentation mailbox: wakes the window's market
  // wake task from the market worker thread. Empty until that task's owner
  // builds it; panes made while it is empty get no waker.
  market_worker::MailboxWaker market_waker;
  bool market_drain_scheduled = false;
  std::optional<ChartMenuRequest> chart_context_menu;
  std::optional<ChartMenuRequest> chart_settings_menu;
  // Set when closing the only tab asks the window to close; the close path
  // hands it to the platform window.
  bool close_requested = false;

  // ---- tab and pane operations ----
  // Each runs inside an update of the TerminalApp. A failure leaves the tabs
  // as they were and its message in `workspace_notice`; a success clears it.
  // Every change of tabs or panes ends with a persist and a notify.

  // A new tab showing the active pane's market and cadence, shown at once.
  void new_workspace(ui::UiWindow& window, Context& cx);
  // Closing the only tab asks the window to close instead and keeps the tab.
  void close_workspace(std::uint64_t workspace_id, ui::UiWindow& window, Context& cx);
  void select_workspace(std::size_t index, Context& cx);
  // A target past the end moves the tab to the end; false when it did not move.
  bool move_workspace(std::uint64_t workspace_id, std::size_t target, Context& cx);
  // A new pane beside the active one (axis 0 side by side, 1 stacked) with
  // its market, cadence and drawing tool; it becomes the active pane.
  void split_active_pane(std::uint8_t axis, ui::UiWindow& window, Context& cx);
  // The pane that takes the closed one's place becomes active; a single
  // pane stays.
  void close_active_pane(ui::UiWindow& window, Context& cx);
  // Makes the pane active (what a primary press does); false when it was
  // already active or is not found.
  bool make_pane_active(std::uint64_t workspace_id, std::uint64_t pane_id, Context& cx);
  // A secondary press: the pane becomes active and its chart menu opens at
  // `position`, closing the chart settings menu.
  void activate_pane(std::uint64_t workspace_id, std::uint64_t pane_id, ui::Point position, Context& cx);
  // Bytes 0 to 2 the window's chart chrome flags (0 or 1), byte 3 the active
  // pane's chart type code.
  std::uint32_t active_pane_chrome() const;
  // Writes the code into every pane of the tab and sends it on its session.
  void set_tab_panes_visibility(std::size_t index, PaneVisibility visibility);
  // A new pane's market session, handed to the market worker without
  // waiting; identities a failure took are not given back.
  foundation::Result<market_worker::MarketSessionHandle, PaneSessionError> request_pane_session(
      std::uint64_t workspace_id, const workspace_surface::Instrument& instrument, std::uint8_t cadence_code);

  // ---- layout persistence ----
  // Absent when the window has no layout client.
  std::optional<LayoutWakeSender> layout_client_wake;
  // The request and acknowledgement slots, shared with the layout client.
  SharedLayoutSaveSlots layout_slots;
  // The workspace revision of the last acknowledged save.
  std::uint64_t saved_workspace_revision = 0;
  // The generation of the last request sent, or the larger one a save reported.
  std::uint64_t layout_generation = 0;
  bool layout_save_in_flight = false;
  std::optional<std::string> layout_save_error;
  // What the layout client was last handed, so that an unchanged window
  // sends nothing.
  std::vector<workspace_persistence::WorkspaceTabState> persisted_tabs;
  std::uint64_t persisted_active_workspace_id = 0;
  bool layout_flushed = false;
  SnapshotScratch snapshot_scratch;
  // The storage a changed snapshot is built over (the one it replaced, with
  // its memos), and the request the slot gave back when this window's newer
  // one displaced it before the client took it.
  std::vector<workspace_persistence::WorkspaceTabState> next_persisted_tabs;
  std::vector<workspace_surface::ChartStateMemo> next_persisted_chart_memos;
  std::optional<LayoutSaveRequest> spare_layout_request;

  // Hands the layout client a snapshot of every tab when it differs from
  // the last one handed over; a failed hand-over leaves the last one in
  // place, so the next call tries again.
  void persist_workspace_layout();
  // The rule every taker of acknowledgements follows: one for another
  // generation is dropped; the matching one ends the save in flight.
  LayoutAckOutcome apply_layout_ack(LayoutSaveAck ack);
  // Once per window: persists, waits up to LAYOUT_FLUSH_WAIT for the save
  // (blocking the UI thread) and retires every pane's market session. False
  // when it already ran.
  bool flush_workspace_layout_on_close();

  // ---- workspace services ----
  // The window's root entity, built by start_workspace_services from the
  // start record; `shared_state` is the shell's, shared with every surface.
  static ui::Entity<TerminalApp> create_root_view(TerminalStart start,
                                                  const workspace_surface::SharedState& shared_state,
                                                  ui::UiWindow& window,
                                                  const WorkspaceServiceThreads& threads = {});
  // A surface notified: persists the layout when the surface asked for it,
  // then redraws the window.
  void on_surface_changed(const ui::Entity<workspace_surface::WorkspaceSurface>& surface,
                          ui::EntityContext<TerminalApp>& cx);
  // Absent when the update client thread did not start.
  std::optional<UpdateClientLink> update_client;
  // The client poll (update answers, account tick) runs; set once.
  bool client_poll_started = false;
  // The window's root element tracks it.
  ui::FocusHandle focus_handle;

  // ---- presentation drain ----
  // The wake state that market_waker rings from the market worker thread and
  // the window's market wake task watches; shared with that thread.
  std::shared_ptr<market_worker::MarketWakeSignal> market_wake;
  // One pane's messages while the drain applies them; the list keeps its
  // storage from frame to frame.
  std::vector<market_worker::PresentationMessage> drained_messages;
  bool market_wake_task_started = false;

  // ---- window render: the state each frame reads and keeps in step ----
  // The tab the pointer is dragging, if any.
  TabDragState drag_state;
  // Where the account menu was opened, while it is open.
  std::optional<ui::Point> account_menu_anchor;
  bool account_menu_open = false;
  // The account menu's profile action asks for one profile refresh when the
  // window is activated again (the user comes back from the browser).
  bool profile_refresh_on_activation = false;
  bool about_open = false;
  bool drawing_toolbar_collapsed = false;
  // True at first, so that the first frame of a window that opens active sees
  // no activation edge.
  bool window_was_active = true;
  bool background_tasks_started = false;

  // ---- unchanged-persist memos ----
  // The chart-state memos taken with persisted_tabs, one per pane it records.
  std::vector<workspace_surface::ChartStateMemo> persisted_chart_memos;
};

// Retires the market session of every pane, in tab and pane order.
void retire_all_pane_sessions(const std::vector<WorkspaceTab>& tabs);

}  // namespace torvelane::workspace_tabs
