/*
 * Moves market messages from the mailboxes of shown panes into their surfaces on a frame callback,
 * then carries out what follows from them. schedule_market_drain keeps a single callback
 * registered through market_drain_scheduled; when it runs, the flag is cleared, a waiting layout
 * acknowledgement is applied, shown panes are drained while the account is signed in, and the
 * layout is offered for saving. Latency receipts found on the surfaces during that pass are
 * gathered and delivered in a later frame callback, after the drain's update has ended.
 */
#include "workspace_tabs/presentation_drain.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "desktop_clients/account_client.hpp"

namespace torvelane::workspace_tabs {
namespace {

using market_worker::PresentationMessage;
using workspace_surface::ChartStatus;
using workspace_surface::ChartView;
using workspace_surface::WorkspaceSurface;

bool is_chart_feed(const PresentationMessage& message) {
  return std::holds_alternative<market_worker::ChartFeedMessage>(message.payload);
}

// A recovery the session cannot carry counts as a failed attempt of the
// open request, and the session sends nothing more.
void fail_recovery_delivery(WorkspaceSurface& s, std::uint64_t request) {
  // Deactivating comes first and holds even when the chart no longer has this request open.
  s.session.deactivate();
  s.chart_view->update([&](ChartView& view, ui::EntityContext<ChartView>& vcx) {
    // The id is compared again so that only the request whose delivery failed is charged with the
    // failure, not a different one open by now.
    if (view.market_host && view.market_host->request && view.market_host->request->id == request)
      view.market_host->recovery_failed(request);
    vcx.notify();
  });
}

void send_pending_recovery(WorkspaceSurface& s) {
  const ChartView& view = s.chart_view->read();
  // A request already marked as sent is in flight, so it is not sent twice.
  if (!view.market_host || view.market_host->request_sent || !view.market_host->request)
    return;
  const chart_integration::RecoveryRequest request = *view.market_host->request;
  if (!s.session.has_command_sender()) {
    fail_recovery_delivery(s, request.id);
    return;
  }
  switch (s.session.send_command(market_worker::RecoveryCommand{request.id, request.reason})) {
    case market_worker::SendResult::Sent:
      s.chart_view->update([](ChartView& chart, ui::EntityContext<ChartView>& vcx) {
        chart.market_host->mark_request_sent();
        vcx.notify();
      });
      break;
    case market_worker::SendResult::Full:
      // Still open and not in flight: the next drain tries again.
      break;
    case market_worker::SendResult::Disconnected:
      fail_recovery_delivery(s, request.id);
      break;
  }
}

void keep_loading_flag(WorkspaceSurface& s) {
  const bool loading = s.chart_status() == ChartStatus::Loading;
  // The early return keeps an unchanged flag from notifying the chart on each drain.
  if (s.chart_view->read().loading == loading)
    return;
  s.chart_view->update([&](ChartView& view, ui::EntityContext<ChartView>& vcx) {
    view.loading = loading;
    vcx.notify();
  });
}

void drain_pane(WorkspaceSurface& s, WorkspaceSurface::Context& cx,
                std::vector<PresentationMessage>& messages) {
  // The buffer belongs to the app and is reused from pane to pane, so it must start empty or one
  // pane would receive another's messages.
  messages.clear();
  bool worker_stopped = false;
  if (market_worker::PresentationConsumer* mailbox = s.session.mailbox()) {
    if (mailbox->drain_into(messages, PANE_DRAIN_LIMIT)) {
      // A true result from drain_into is handled as the end of the worker. The active state must
      // be read before deactivate clears it: the first drain that finds the end reports it, and
      // later drains of the inactive session stay quiet. Messages taken by the same call are still
      // applied below, ahead of the stopped notice.
      worker_stopped = s.session.active();
      s.session.deactivate();
    }
  } else {
    worker_stopped = s.session.active();
    s.session.deactivate();
  }
  // Sampled before the messages are applied, because applying them can create the chart view.
  const bool had_chart = s.chart_view.has_value();
  const bool took_messages = !messages.empty();
  bool chart_feed = false;
  for (PresentationMessage& message : messages) {
    // The kind is checked before the message is moved away on the next line.
    chart_feed = chart_feed || is_chart_feed(message);
    s.apply_market_event(std::move(message), cx);
  }
  messages.clear();

  if (worker_stopped)
    s.show_worker_stopped(cx);
  // Runs after the messages, so a recovery request they open goes out in this same drain. A
  // session deactivated above sends nothing.
  if (s.session.active() && s.chart_view)
    send_pending_recovery(s);
  s.run_queued_search(cx);
  if (s.chart_view) {
    s.flag_covering_snapshot(cx);
    keep_loading_flag(s);
  }
  if (!took_messages)
    return;
  // A chart that has just appeared needs the surface itself redrawn; for an existing chart,
  // notifying the chart view is enough. Messages of other kinds cause no notification here.
  if (!had_chart && s.chart_view)
    cx.notify();
  else if (chart_feed && s.chart_view)
    s.chart_view->update([](ChartView&, ui::EntityContext<ChartView>& vcx) { vcx.notify(); });
}

// Only an acknowledgement of the latest request changes the notice: an
// older one is dropped and the save stays in flight.
void apply_waiting_layout_ack(TerminalApp& app, ui::EntityContext<TerminalApp>& cx) {
  if (!app.layout_client_wake || !app.layout_slots)
    return;
  // Taking the acknowledgement empties the slot, also when it turns out to be stale.
  std::optional<LayoutSaveAck> ack = app.layout_slots->take_ack();
  if (!ack || app.apply_layout_ack(std::move(*ack)) == LayoutAckOutcome::Stale)
    return;
  app.workspace_notice = app.layout_save_error;
  cx.notify();
}

}  // namespace

DrainAccount poll_account_client() {
  const std::optional<desktop_clients::AccountClient> client = desktop_clients::AccountClient::installed();
  if (!client)
    return {};
  // The tick runs before the sign-in state is read, so the account reported is the one left after
  // the tick.
  const bool changed = client->tick();
  return {true, changed, client->is_signed_in()};
}

void schedule_market_drain(TerminalApp& app, const ui::Entity<TerminalApp>& handle, ui::UiWindow& window,
                           ui::FrameRequest request) {
  // The callback already registered will do the work, so no second one is added. An Ask still
  // requests a frame, since that callback waits for one.
  if (app.market_drain_scheduled) {
    if (request == ui::FrameRequest::Ask)
      window.request_next_frame();
    return;
  }
  app.market_drain_scheduled = true;
  window.on_next_frame([handle](ui::UiWindow& w) { drain_presentation_mailboxes(handle, w); }, request);
}

void schedule_market_drain(const ui::Entity<TerminalApp>& handle, ui::UiWindow& window) {
  handle.update([&](TerminalApp& app, ui::EntityContext<TerminalApp>&) {
    schedule_market_drain(app, handle, window, ui::FrameRequest::Ask);
  });
}

void drain_presentation_mailboxes(const ui::Entity<TerminalApp>& handle, ui::UiWindow& window) {
  drain_presentation_mailboxes(handle, window, poll_account_client());
}

void drain_presentation_mailboxes(const ui::Entity<TerminalApp>& handle, ui::UiWindow& window,
                                  DrainAccount account) {
  std::vector<CollectedReceipt> receipts;
  handle.update([&](TerminalApp& app, ui::EntityContext<TerminalApp>& cx) {
    // Cleared before any work, so that a wake arriving during the drain can register the next
    // callback instead of being taken as already covered.
    app.market_drain_scheduled = false;
    if (account.changed)
      cx.notify();
    apply_waiting_layout_ack(app, cx);
    const bool signed_in = account.present && account.signed_in;
    for (WorkspaceTab& tab : app.tabs) {
      for (WorkspacePane& pane : tab.panes) {
        pane.surface.update([&](WorkspaceSurface& s, WorkspaceSurface::Context& scx) {
          // Hidden panes, and all panes while signed out, are not drained here; their mailboxes
          // are left untouched.
          if (s.visibility == code(PaneVisibility::Shown) && signed_in)
            drain_pane(s, scx, app.drained_messages);
          // Receipts are collected whether or not the pane was drained. The exchange empties the
          // field, so each receipt is delivered once.
          if (s.pending_receipt)
            receipts.push_back({pane.surface, *std::exchange(s.pending_receipt, std::nullopt)});
        });
      }
    }
    // What this run's messages changed reaches the layout client as one request.
    app.persist_workspace_layout();
  });
  if (!receipts.empty())
    window.on_next_frame(
        [receipts = std::move(receipts)](ui::UiWindow&) mutable { deliver_view_updates(receipts); });
}

void deliver_view_updates(std::vector<CollectedReceipt>& receipts) {
  for (CollectedReceipt& receipt : receipts) {
    // Both times count from the same stamp: queued is taken before entering the surface update and
    // delivered inside it. With a stamp at 1000 ns and readings at 4000 and 4500, the ring gets
    // 3000 and 3500.
    const std::int64_t queued =
        market_worker::nanoseconds_since(receipt.probe.stamped_at, foundation::MonotonicClock::now());
    receipt.surface.update([&](WorkspaceSurface& s, WorkspaceSurface::Context&) {
      const auto& ring = s.session.receipt_ring();
      // Without a ring the receipt is dropped; the list is cleared at the end in either case.
      if (!ring)
        return;
      const std::int64_t delivered =
          market_worker::nanoseconds_since(receipt.probe.stamped_at, foundation::MonotonicClock::now());
      (void)market_worker::push_view_update(
          *ring, {receipt.probe.update_key, receipt.probe.fallback_key, queued, delivered});
    });
  }
  receipts.clear();
}

}  // namespace torvelane::workspace_tabs
