// The presentation drain: the UI-thread side of the market worker's
// hand-off. Every render of the TerminalApp asks for it and it runs at the
// start of the next frame, queued at most once at a time. One run polls the
// account client, applies the layout client's acknowledgement, works off at
// most 64 messages of every visible pane's mailbox (none while signed out),
// keeps each pane's stop notice, recovery sends, deferred search and chart
// notices in step, persists the layout once and hands the delivery receipts
// it collected to the frame after.
#pragma once

#include <cstddef>
#include <vector>

#include "market_worker/delivery_receipts.hpp"
#include "ui_framework/entity.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_surface/workspace_surface.hpp"
#include "workspace_tabs/terminal_app.hpp"

namespace torvelane::workspace_tabs {

// The most messages one drain takes from one pane's mailbox.
inline constexpr std::size_t PANE_DRAIN_LIMIT = 64;

// What the drain learned from the process-wide account client.
struct DrainAccount {
  // A client is installed.
  bool present = false;
  // Its published state changed since the last tick.
  bool changed = false;
  bool signed_in = false;
};

// Ticks the installed account client; all false without one.
DrainAccount poll_account_client();

// Queues the drain on `window`'s next frame unless one is queued; for callers
// inside an update of the TerminalApp (its render).
void schedule_market_drain(TerminalApp& app, const ui::Entity<TerminalApp>& handle, ui::UiWindow& window);
void schedule_market_drain(const ui::Entity<TerminalApp>& handle, ui::UiWindow& window);

// The queued callback: polls the account client, then runs the drain.
void drain_presentation_mailboxes(const ui::Entity<TerminalApp>& handle, ui::UiWindow& window);
// The drain itself, with the account state given.
void drain_presentation_mailboxes(const ui::Entity<TerminalApp>& handle, ui::UiWindow& window,
                                  DrainAccount account);

struct CollectedReceipt {
  ui::Entity<workspace_surface::WorkspaceSurface> surface;
  market_worker::DeliveryProbe probe;
};

// The frame after a drain: times each collected probe and pushes its receipt
// into the pane session's ring, when it has one.
void deliver_view_updates(std::vector<CollectedReceipt>& receipts);

}  // namespace torvelane::workspace_tabs
