/*
 * Follows messages from a market worker's mailbox into the panes as the drain applies them.
 * Terminal builds the app with real surfaces and keeps the worker's end of their sessions, so a
 * test pushes messages, runs a drain or a frame, and reads the pane's state or the commands sent
 * back. A drain also hands over delivery receipts, sends recovery requests and deferred searches,
 * reports stopped workers, takes in save acknowledgements and asks for changed layouts to be
 * saved. The later tests cover when a drain runs: after a render, on a mailbox wake and from
 * another thread's push.
 */
#include "workspace_tabs/presentation_drain.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "surface_fixture.hpp"
#include "workspace_tabs/layout_snapshot.hpp"
#include "workspace_tabs/market_wake_task.hpp"

namespace torvelane::workspace_tabs {
namespace {

namespace mw = market_worker;
namespace ci = chart_integration;
using workspace_surface::ChartStatus;
using workspace_surface::Instrument;
using workspace_surface::WorkspaceSurface;
using workspace_surface::testing::delta;
using workspace_surface::testing::hyperliquid_market;
using workspace_surface::testing::rithmic_market;
using workspace_surface::testing::snapshot;
using namespace std::chrono_literals;

// The two accounts differ in the last flag alone, so swapping them changes nothing but whether the
// user is signed in.
constexpr DrainAccount SIGNED_IN{true, false, true};
constexpr DrainAccount SIGNED_OUT{true, false, false};

// Message i has a range of its own, so the viewport a pane ends up with tells which message was
// applied last: 630 to 635 means message 63.
mw::PresentationMessage viewport(std::int64_t i) {
  return {mw::ViewportMessage{i * 10, i * 10 + 5}};
}

// A window whose TerminalApp holds one tab per entry of `layout`, each with
// a pane per instrument; the test plays the market worker's half of every
// pane's session.
struct Terminal {
  ui::testing::Harness h{[](ui::UiWindow&) { return ui::into_element(ui::div()); }};
  workspace_surface::SharedState shared =
      native_ui::new_shared_desktop_state<mw::SessionRetirementWait, ui::WeakEntity<WorkspaceSurface>>();
  // The worker halves in order of pane creation, counted across tabs: with one pane per tab, the
  // second tab's pane has index 1.
  std::vector<std::optional<mw::MarketSession>> workers;
  ui::Entity<TerminalApp> app;

  explicit Terminal(const std::vector<std::vector<Instrument>>& layout) {
    TerminalApp state;
    // Comes before the panes are built, because their mailboxes are given state.market_waker
    // below.
    install_market_wake(state);
    std::uint64_t pane_id = 1;
    for (std::size_t t = 0; t < layout.size(); ++t) {
      const std::uint64_t workspace_id = t + 1;
      // Takes the id of the tab's first pane, as pane_id has not advanced yet. Further panes are
      // added to tab.panes alone, so the pane workspace holds just the first.
      WorkspaceTab tab{workspace_label(workspace_id),
                       {},
                       ci::PaneWorkspace::with_single_pane(pane_id, 16),
                       h.window->focus_handle(),
                       workspace_id};
      for (const Instrument& instrument : layout[t]) {
        auto [handle, session] =
            mw::build_market_session(workspace_id, pane_id, instrument, pane_id, 1, std::nullopt, 1);
        workers.emplace_back(std::move(session));
        handle.mailbox()->set_waker(state.market_waker);
        // Has to be taken while handle is still here; the next statement moves it into the
        // surface.
        auto selection = handle.take_start_descriptor();
        auto surface = WorkspaceSurface::make(std::move(selection), std::move(handle), shared,
                                              workspace_persistence::DEFAULT_CHART_CHROME_SETTINGS,
                                              std::nullopt, *h.window);
        // Visibility 0 is shown and 1 is hidden, so the first tab starts as the one on screen.
        surface.update(
            [&](WorkspaceSurface& s, WorkspaceSurface::Context&) { s.visibility = t == 0 ? 0 : 1; });
        tab.panes.push_back({std::move(surface), pane_id, pane_id, h.window->focus_handle()});
        ++pane_id;
      }
      state.tabs.push_back(std::move(tab));
    }
    app = h.ui.entities().create<TerminalApp>(std::move(state));
  }
  // Members are destroyed in reverse order of declaration, which would take app, and the session
  // handles in it, before workers. Clearing both by hand turns that round.
  ~Terminal() {
    // The worker halves go first, so that each handle finds its worker gone.
    workers.clear();
    app = {};
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  const ui::Entity<WorkspaceSurface>& surface(std::size_t tab, std::size_t pane) const {
    return app.read().tabs[tab].panes[pane].surface;
  }
  const WorkspaceSurface& state(std::size_t tab, std::size_t pane) const { return surface(tab, pane).read(); }
  // Runs f inside an entity update, with the context that status changes and searches need, and
  // passes on what the update returns.
  template <typename F>
  decltype(auto) act(std::size_t tab, std::size_t pane, F&& f) {
    return surface(tab, pane).update(
        [&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { return f(s, cx); });
  }
  mw::MarketSession& worker(std::size_t index) { return *workers[index]; }
  // A message that was not accepted would leave the test counting on something that is not queued,
  // so anything but Accepted is a failure.
  void push(std::size_t index, mw::PresentationMessage message) {
    ASSERT_EQ(worker(index).mailbox.push(std::move(message)), mw::MailboxPushResult::Accepted);
  }
  // Read through the surface's end of the mailbox, so it counts what the drain has yet to take.
  std::size_t queued(std::size_t tab, std::size_t pane) {
    return act(tab, pane, [](WorkspaceSurface& s, auto&) { return s.session.mailbox()->counters().queued; });
  }
  void drain(DrainAccount account = SIGNED_IN) { drain_presentation_mailboxes(app, *h.window, account); }
  // Needs an installed chart, which a pane gets when its first snapshot has been drained;
  // open_recovery() sees to that.
  ci::ChartMarketHost& host(std::size_t tab, std::size_t pane) {
    return *state(tab, pane).chart_view->cell()->get().market_host;
  }
  // Receives until the channel is empty, so a later call gives what was sent since. It also makes
  // room for new commands.
  std::vector<mw::MarketSessionCommand> sent_commands(std::size_t index) {
    std::vector<mw::MarketSessionCommand> out;
    while (auto command = worker(index).commands.try_recv())
      out.push_back(std::move(*command));
    return out;
  }
};

TEST(PresentationDrain, TwoHundredQueuedMessagesTakeFourDrainsOldestFirst) {
  Terminal terminal({{rithmic_market()}});
  for (std::int64_t i = 0; i < 200; ++i)
    terminal.push(0, viewport(i));
  const std::shared_ptr<mw::MarketWakeSignal> wake = terminal.app.read().market_wake;
  const struct {
    std::size_t left;
    std::int64_t last_applied;
  } frames[] = {{136, 63}, {72, 127}, {8, 191}, {0, 199}};
  // A drain takes at most 64 of the messages: 200 - 64 leaves 136, then 72, then 8, and the fourth
  // takes the rest. Counting from 0, the 64th message is number 63.
  for (const auto& frame : frames) {
    // Taking the wake uses it up. It has to be raised again after a drain that leaves messages
    // behind, or the remaining 136 would lie there until something else asked for a drain.
    ASSERT_TRUE(wake->take_wake()) << "the mailbox asks for the drain while messages wait";
    terminal.drain();
    EXPECT_EQ(terminal.queued(0, 0), frame.left);
    EXPECT_EQ(terminal.state(0, 0).viewport,
              (workspace_surface::TimeRange{frame.last_applied * 10, frame.last_applied * 10 + 5}));
  }
  // An emptied mailbox raises no further wake, so the chain of drains comes to an end.
  EXPECT_FALSE(wake->take_wake());
}

TEST(PresentationDrain, SignedOutOrHiddenPanesKeepTheirMessagesButHandOverTheirReceipts) {
  const struct {
    const char* name;
    DrainAccount account;
    std::uint8_t visibility;
    bool drained;
  } cases[] = {{"visible, signed in", SIGNED_IN, 0, true},
               {"hidden", SIGNED_IN, 1, false},
               {"closed", SIGNED_IN, 2, false},
               {"signed out", SIGNED_OUT, 0, false},
               {"no account client", DrainAccount{}, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal terminal({{rithmic_market()}});
    auto ring = std::make_shared<mw::ViewUpdateRing>(8, 8, std::function<void()>{});
    // Taken before the drain, so that the time spent in the queue comes out above zero.
    const auto stamped = foundation::MonotonicClock::now();
    terminal.act(0, 0, [&](WorkspaceSurface& s, auto&) {
      s.visibility = c.visibility;
      s.session.set_receipt_ring(ring);
      // The 4 comes back as fallback_key and the 9 as update_key.
      s.pending_receipt = mw::DeliveryProbe{4, 0, 9, stamped};
    });
    terminal.push(0, viewport(1));
    terminal.push(0, viewport(2));
    terminal.drain(c.account);
    // A pane that may not be drained keeps both messages. The receipt does not depend on that: it
    // leaves the pane in all five cases.
    EXPECT_EQ(terminal.queued(0, 0), c.drained ? 0U : 2U);
    EXPECT_FALSE(terminal.state(0, 0).pending_receipt.has_value());
    EXPECT_TRUE(ring->take_receipts().empty()) << "receipts go out on the next frame";
    terminal.h.frame();
    const std::vector<mw::ViewUpdate> receipts = ring->take_receipts();
    ASSERT_EQ(receipts.size(), 1U);
    EXPECT_EQ(receipts[0].update_key, 9U);
    EXPECT_EQ(receipts[0].fallback_key, 4U);
    EXPECT_GT(receipts[0].queued_ns, 0);
    // The receipt goes out on the frame after the drain, so its delivery time cannot be shorter
    // than its time in the queue.
    EXPECT_GE(receipts[0].delivered_ns, receipts[0].queued_ns);
  }
}

TEST(PresentationDrain, AHiddenPaneIsDrainedOnceItsTabIsShown) {
  Terminal terminal({{rithmic_market()}, {rithmic_market("ES")}});
  terminal.push(0, viewport(1));
  terminal.push(1, viewport(2));
  terminal.drain();
  EXPECT_EQ(terminal.queued(0, 0), 0U);
  EXPECT_EQ(terminal.queued(1, 0), 1U);
  // Showing the pane is enough: the message kept from before is applied by the next drain, without
  // a new push.
  terminal.act(1, 0, [](WorkspaceSurface& s, auto&) { s.visibility = 0; });
  terminal.drain();
  EXPECT_EQ(terminal.queued(1, 0), 0U);
  EXPECT_EQ(terminal.state(1, 0).viewport, (workspace_surface::TimeRange{20, 25}));
}

TEST(PresentationDrain, AStoppedWorkerIsShownOncePerPaneKeepingAnEarlierUnavailableReason) {
  Terminal terminal({{rithmic_market(), hyperliquid_market(), rithmic_market("ES")}});
  // The third pane's chart is already unavailable, for its own reason.
  terminal.push(2, delta(5));
  // An update that comes before the first snapshot has nothing to build on, so this drain makes
  // the third chart unavailable with a reason of its own.
  terminal.drain();
  ASSERT_EQ(terminal.state(0, 2).chart_status(), ChartStatus::Unavailable);
  // Destroying the worker halves is how a stopped worker looks from the pane's side.
  terminal.workers.clear();
  terminal.drain();

  // The third pane keeps its older chart detail but still gets the worker's end in its status
  // line, so neither text hides the other.
  const struct {
    const char* detail;
    const char* status_line;
  } expected[] = {
      {"Rithmic market worker stopped", "Rithmic market worker stopped"},
      {"Hyperliquid market worker stopped", "Hyperliquid market worker stopped"},
      {"market update arrived before the initial covering snapshot", "Rithmic market worker stopped"}};
  for (std::size_t pane = 0; pane < 3; ++pane) {
    SCOPED_TRACE(pane);
    const WorkspaceSurface& s = terminal.state(0, pane);
    EXPECT_EQ(s.chart_status(), ChartStatus::Unavailable);
    EXPECT_EQ(s.connection_status(), workspace_surface::ConnectionState::Stopped);
    EXPECT_EQ(s.chart_detail(), expected[pane].detail);
    EXPECT_EQ(s.connection_status_detail(), expected[pane].status_line);
    EXPECT_FALSE(s.session.active());
  }

  // Once: a later drain leaves whatever the pane shows since.
  terminal.act(0, 0, [](WorkspaceSurface& s, auto& cx) {
    s.apply_chart_status(ChartStatus::Loading, "something else", cx);
  });
  // If the stop were reported again on a later drain, this one would put the chart back to
  // Unavailable.
  terminal.drain();
  EXPECT_EQ(terminal.state(0, 0).chart_detail(), "something else");
  EXPECT_EQ(terminal.state(0, 0).chart_status(), ChartStatus::Loading);
}

// A pane with its chart installed and a recovery request open.
void open_recovery(Terminal& terminal, std::uint64_t attempts) {
  // This drain comes before the request is opened. The other way round it would send the request
  // itself, and the calling test would have no first send to look at.
  terminal.push(0, snapshot(30));
  terminal.drain();
  ASSERT_TRUE(terminal.state(0, 0).chart_view.has_value());
  ci::ChartMarketHost& host = terminal.host(0, 0);
  host.open_request(ci::RECOVERY_SNAPSHOT_REQUIRED);
  // Set directly, so that a test can start close to the limit without going through that many real
  // attempts.
  host.attempts = attempts;
}

TEST(PresentationDrain, AnOpenRecoveryIsSentOnceAndMarkedInFlight) {
  Terminal terminal({{rithmic_market()}});
  open_recovery(terminal, 0);
  // Noted before the drain, so that the command can be shown to carry the very request that was
  // open.
  const std::uint64_t id = terminal.host(0, 0).request->id;
  terminal.drain();
  std::vector<mw::MarketSessionCommand> sent = terminal.sent_commands(0);
  ASSERT_EQ(sent.size(), 1U);
  const auto* recovery = std::get_if<mw::RecoveryCommand>(&sent[0]);
  ASSERT_NE(recovery, nullptr);
  EXPECT_EQ(recovery->request, id);
  EXPECT_EQ(recovery->reason, ci::RECOVERY_SNAPSHOT_REQUIRED);
  // The request is still open but now marked as sent. The two drains below must leave it alone on
  // account of that mark, or the worker would get the same request again and again.
  EXPECT_TRUE(terminal.host(0, 0).request_sent);
  EXPECT_EQ(terminal.host(0, 0).attempts, 1U);
  terminal.drain();
  terminal.drain();
  EXPECT_TRUE(terminal.sent_commands(0).empty()) << "nothing more while the request is in flight";
}

TEST(PresentationDrain, AFullCommandChannelLeavesTheRecoveryOpenForTheNextDrain) {
  Terminal terminal({{rithmic_market()}});
  open_recovery(terminal, 0);
  terminal.act(0, 0, [](WorkspaceSurface& s, auto&) {
    // Fills the command channel to its capacity, so the next send finds no room.
    for (std::size_t i = 0; i < mw::SESSION_COMMAND_CAPACITY; ++i)
      ASSERT_EQ(s.session.send_command(mw::ViewportCommand{}), mw::SendResult::Sent);
  });
  terminal.drain();
  // Finding no room counts neither as an attempt nor as the end of the session: the request stays
  // as it was and can go out later.
  EXPECT_FALSE(terminal.host(0, 0).request_sent);
  EXPECT_EQ(terminal.host(0, 0).attempts, 0U);
  EXPECT_TRUE(terminal.state(0, 0).session.active());
  // Taking one command out frees one place, which is enough for the recovery.
  ASSERT_TRUE(terminal.worker(0).commands.try_recv().has_value());
  terminal.drain();
  EXPECT_TRUE(terminal.host(0, 0).request_sent);
  const std::vector<mw::MarketSessionCommand> sent = terminal.sent_commands(0);
  ASSERT_FALSE(sent.empty());
  // Commands are received in the order they were sent, so the recovery comes after the filler
  // commands still in the channel.
  EXPECT_TRUE(std::holds_alternative<mw::RecoveryCommand>(sent.back()));
}

TEST(PresentationDrain, AnUndeliverableRecoveryCountsAsAFailedAttemptAndEndsTheSessionsSends) {
  // With 2 attempts behind it the request outlives the failure; with 3 it is given up, which
  // clears it and raises abandoned_recoveries by one.
  const struct {
    std::uint64_t attempts;
    bool abandoned;
  } cases[] = {{2, false}, {3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attempts);
    Terminal terminal({{rithmic_market()}});
    open_recovery(terminal, c.attempts);
    const std::uint64_t abandoned_before = terminal.host(0, 0).abandoned_recoveries;
    // The worker's command receiver goes; its mailbox stays.
    terminal.worker(0).commands = foundation::bounded_channel<mw::MarketSessionCommand>(1).second;
    // Assigning a new receiver has destroyed the old one, so the pane's sender has nobody at the
    // other end. The mailbox is still there, so what this drain meets is a failed send and not a
    // stopped worker.
    terminal.drain();
    const ci::ChartMarketHost& host = terminal.host(0, 0);
    EXPECT_EQ(host.failed_attempts, 1U);
    EXPECT_FALSE(host.request_sent);
    EXPECT_EQ(host.request.has_value(), !c.abandoned);
    EXPECT_EQ(host.abandoned_recoveries, abandoned_before + (c.abandoned ? 1 : 0));
    // Unlike a full channel, a closed one ends the session's sending for good, which is why the
    // second drain adds no failed attempt.
    EXPECT_FALSE(terminal.state(0, 0).session.active());
    terminal.drain();
    EXPECT_EQ(terminal.host(0, 0).failed_attempts, 1U) << "the session sends nothing more";
  }
}

TEST(PresentationDrain, AReadyChartWithAnOpenRecoveryWaitsForACoveringSnapshot) {
  // Ready claims a chart that can be relied on, which does not hold while a recovery is open, so
  // it gives way to Reconnecting. Stale and Unavailable make no such claim and keep their own
  // status and detail.
  const struct {
    ChartStatus before;
    ChartStatus after;
  } cases[] = {{ChartStatus::Ready, ChartStatus::Reconnecting},
               {ChartStatus::Stale, ChartStatus::Stale},
               {ChartStatus::Unavailable, ChartStatus::Unavailable}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.before));
    Terminal terminal({{rithmic_market()}});
    open_recovery(terminal, 0);
    terminal.act(0, 0, [&](WorkspaceSurface& s, auto& cx) { s.apply_chart_status(c.before, "before", cx); });
    terminal.drain();
    EXPECT_EQ(terminal.state(0, 0).chart_status(), c.after);
    EXPECT_EQ(terminal.state(0, 0).chart_detail(),
              c.after == c.before ? "before" : "chart validation requires a correlated covering snapshot");
  }
}

TEST(PresentationDrain, TheChartsLoadingFlagFollowsTheNoticeAndIsWrittenOnlyOnChange) {
  Terminal terminal({{rithmic_market()}});
  terminal.push(0, snapshot(30));
  terminal.drain();
  ASSERT_TRUE(terminal.state(0, 0).chart_view->read().loading)
      << "a new chart loads until the worker is ready";
  const ui::Entity<ci::LumetraChartView> chart = *terminal.state(0, 0).chart_view;
  int chart_notifies = 0;
  ui::Subscription counting = terminal.h.ui.entities().observe(chart.id(), [&] {
    ++chart_notifies;
    return true;
  });
  // The steps follow on from each other, starting with the flag set. Loading finds it set and
  // Unavailable finds it clear, so neither writes or notifies; the two real changes give one
  // notification each.
  const struct {
    ChartStatus status;
    bool loading;
    int notifies;
  } steps[] = {{ChartStatus::Loading, true, 0},
               {ChartStatus::Ready, false, 1},
               {ChartStatus::Unavailable, false, 0},
               {ChartStatus::Loading, true, 1}};
  for (const auto& step : steps) {
    terminal.act(0, 0, [&](WorkspaceSurface& s, auto& cx) { s.apply_chart_status(step.status, "", cx); });
    // Reset after the status is applied, so that what is counted comes from the drain.
    chart_notifies = 0;
    terminal.drain();
    EXPECT_EQ(chart.read().loading, step.loading);
    EXPECT_EQ(chart_notifies, step.notifies);
  }
}

TEST(PresentationDrain, ADeferredSearchIsRetriedOnceTheSessionHasRoom) {
  Terminal terminal({{rithmic_market()}});
  terminal.act(0, 0, [](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
    // Leaves no room for the search command, so start_symbol_search returns false and the query
    // stays behind for a later drain.
    for (std::size_t i = 0; i < mw::SESSION_COMMAND_CAPACITY; ++i)
      ASSERT_EQ(s.session.send_command(mw::ViewportCommand{}), mw::SendResult::Sent);
    auto query = s.search.begin_search("MNQ");
    ASSERT_TRUE(query.has_value());
    EXPECT_FALSE(s.start_symbol_search(std::move(*query), cx));
  });
  EXPECT_EQ(terminal.state(0, 0).market_status, "Symbol search is busy; try again");
  // The channel is still full at this drain, so the search cannot go out yet and the notice stays.
  terminal.drain();
  EXPECT_EQ(terminal.state(0, 0).market_status, "Symbol search is busy; try again");
  // Empties the channel for the next drain. The count equals the capacity, so there was no place
  // for the search among these commands.
  EXPECT_EQ(terminal.sent_commands(0).size(), mw::SESSION_COMMAND_CAPACITY);
  terminal.drain();
  EXPECT_EQ(terminal.state(0, 0).market_status, "Searching Rithmic spot markets");
  const std::vector<mw::MarketSessionCommand> sent = terminal.sent_commands(0);
  ASSERT_EQ(sent.size(), 1U);
  const auto* search = std::get_if<mw::SymbolSearchCommand>(&sent[0]);
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(search->request.query, "MNQ");
}

TEST(PresentationDrain, TheDrainIsQueuedOnceAndRunsOnTheNextFrame) {
  Terminal terminal({{rithmic_market()}});
  auto ring = std::make_shared<mw::ViewUpdateRing>(8, 8, std::function<void()>{});
  terminal.act(0, 0, [&](WorkspaceSurface& s, auto&) {
    s.session.set_receipt_ring(ring);
    // Stamped after now: its time in the queue counts as none.
    s.pending_receipt = mw::DeliveryProbe{0, 0, 3, foundation::MonotonicClock::now() + 1h};
  });
  // Both calls come before the frame. The second finds the drain already queued and must not add
  // another.
  schedule_market_drain(terminal.app, *terminal.h.window);
  schedule_market_drain(terminal.app, *terminal.h.window);
  EXPECT_TRUE(terminal.app.read().market_drain_scheduled);
  // The receipt is still in the pane, which shows that scheduling runs nothing on the spot.
  EXPECT_TRUE(terminal.state(0, 0).pending_receipt.has_value());
  terminal.h.frame();
  EXPECT_FALSE(terminal.app.read().market_drain_scheduled);
  EXPECT_FALSE(terminal.state(0, 0).pending_receipt.has_value());
  // The first frame ran the drain, and a receipt goes out on the frame after it. The further frame
  // gives a second drain or receipt the chance to show itself.
  terminal.h.frame();
  terminal.h.frame();
  // With the stamp an hour ahead the elapsed time would be negative; it is held at 0.
  EXPECT_EQ(ring->take_receipts(), (std::vector<mw::ViewUpdate>{{3, 0, 0, 0}})) << "one drain, one receipt";
}

// Every render queues the drain; only news from a mailbox asks for a frame,
// so an idle window draws nothing.
TEST(PresentationDrain, ARenderQueuesTheDrainWithoutAFrameAndAWakeAsksForOne) {
  Terminal terminal({{rithmic_market()}});
  ui::Window& platform = terminal.h.window->window();
  // Uses up whatever frame the set-up asked for, so that a request seen later comes from the calls
  // below.
  terminal.h.frame();
  ASSERT_FALSE(platform.frame_requested());
  // Inside an update the app's state is already at hand, so it is passed along with the entity.
  // This form queues the drain and asks for no frame; the form without the state, used further
  // down, does ask.
  terminal.app.update([&](TerminalApp& app, ui::EntityContext<TerminalApp>&) {
    schedule_market_drain(app, terminal.app, *terminal.h.window);
  });
  EXPECT_TRUE(terminal.app.read().market_drain_scheduled);
  EXPECT_FALSE(platform.frame_requested());
  schedule_market_drain(terminal.app, *terminal.h.window);
  EXPECT_TRUE(platform.frame_requested()) << "a wake asks even with the drain already queued";
  terminal.h.frame();
  EXPECT_FALSE(terminal.app.read().market_drain_scheduled);
}

// The test stands in for the layout client: it reads the request slot and
// the doorbell and leaves acknowledgements.
struct Persisting {
  // Has to stay declared before doorbell: members are initialised in that order, and attach(),
  // which supplies doorbell, already uses slots.
  SharedLayoutSaveSlots slots = std::make_shared<LayoutSaveSlots>();
  LayoutWakeReceiver doorbell;
  explicit Persisting(Terminal& terminal) : doorbell(attach(terminal)) {}
  LayoutWakeReceiver attach(Terminal& terminal) {
    auto channel = new_layout_wake_channel();
    terminal.app.update([&](TerminalApp& app, ui::EntityContext<TerminalApp>&) {
      app.layout_client_wake = std::move(channel.first);
      app.layout_slots = slots;
      // The tabs count as saved as they stand, so a request means that something in them has
      // changed since.
      app.persisted_tabs = build_workspace_state_snapshot(app.tabs);
      app.persisted_active_workspace_id = 1;
      // Makes 3 the latest request: an acknowledgement for 2 is stale, and the next request will
      // be 4.
      app.layout_generation = 3;
      app.layout_save_in_flight = true;
      app.workspace_notice = "earlier notice";
    });
    // A member of a local pair is not moved from by a plain return, so the move is spelled out.
    return std::move(channel.second);
  }
};

TEST(PresentationDrain, OnlyTheLatestRequestsAcknowledgementReachesTheNoticeEvenWhenSignedOut) {
  Terminal terminal({{rithmic_market()}});
  Persisting client(terminal);
  const struct {
    const char* name;
    LayoutSaveAck ack;
    std::optional<std::string> notice;
    bool in_flight;
  } steps[] = {
      {"stale", {2, foundation::fail(std::string("older save failed"))}, "earlier notice", true},
      {"failed",
       {3, foundation::fail(std::string("workspace directory is unavailable"))},
       "workspace directory is unavailable",
       false},
      {"saved", {3, workspace_persistence::WorkspaceState{}}, std::nullopt, false},
  };
  // The steps share one app. The stale failure touches nothing, the failure for 3 puts its text in
  // the notice and ends the wait, and the success for 3 clears the notice. That last one arrives
  // with no save in flight, so it is the generation that decides.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    client.slots->put_ack({step.ack.layout_generation, step.ack.result});
    terminal.drain(SIGNED_OUT);
    EXPECT_EQ(terminal.app.read().workspace_notice, step.notice);
    EXPECT_EQ(terminal.app.read().layout_save_in_flight, step.in_flight);
  }
}

TEST(PresentationDrain, WhatOneDrainsMessagesChangeIsPersistedAsOneRequest) {
  Terminal terminal({{rithmic_market()}});
  Persisting client(terminal);
  // Three different viewports from one drain; the request below has to carry the last, 3 s to 6 s,
  // and not the two it replaced.
  for (std::int64_t i = 1; i <= 3; ++i)
    terminal.push(0, {mw::ViewportMessage{i * 1'000'000'000, i * 2'000'000'000}});
  terminal.drain();
  // Taking the request empties the slot, so the check after the second drain sees a new one or
  // none. The save already marked as in flight does not hold this request back.
  std::optional<LayoutSaveRequest> request = client.slots->take_request();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->layout_generation, 4U);
  ASSERT_EQ(request->workspace_tabs.size(), 1U);
  const workspace_persistence::WorkspacePaneState& pane = request->workspace_tabs[0].panes.at(0);
  EXPECT_EQ(pane.viewport_start_unix_nanos, 3'000'000'000);
  EXPECT_EQ(pane.viewport_end_unix_nanos, 6'000'000'000);
  EXPECT_TRUE(client.doorbell.try_recv().has_value());
  terminal.drain();
  EXPECT_FALSE(client.slots->take_request().has_value()) << "an unchanged layout sends nothing";
  // The ring from the first drain was taken above, so one found here would be a second.
  EXPECT_FALSE(client.doorbell.try_recv().has_value());
}

TEST(MarketWakeTask, AMailboxWakeSchedulesTheDrainFromTheWorkerThread) {
  Terminal terminal({{rithmic_market()}});
  terminal.app.update([&](TerminalApp& app, ui::EntityContext<TerminalApp>&) {
    start_market_wake_task(app, terminal.app, *terminal.h.window);
    start_market_wake_task(app, terminal.app, *terminal.h.window);
  });
  terminal.act(0, 0, [](WorkspaceSurface& s, auto&) {
    // The pending receipt serves as a marker: a drain takes it out of the pane, so its absence
    // means that one has run.
    s.pending_receipt = mw::DeliveryProbe{0, 0, 3, foundation::MonotonicClock::now()};
  });
  ui::Application& application = terminal.h.ui.application();
  // This wait has to run out: nothing is pushed for 50 ms, the receipt stays, and run_until
  // returns false.
  EXPECT_FALSE(application.run_until(foundation::Deadline::after(50ms), [&] {
    return !terminal.state(0, 0).pending_receipt.has_value();
  })) << "no wake, no drain";

  // Pushes from a thread of its own, so the wake has to cross over to the thread that runs the
  // application. pusher is declared after terminal and is therefore destroyed before it.
  auto pusher = foundation::NamedThread::spawn(
      "wake-task-test", [&](const std::stop_token&) { (void)terminal.worker(0).mailbox.push(viewport(1)); });
  ASSERT_TRUE(pusher.has_value());
  // 5 s is an upper limit for slow machines; the wait ends once the drain has taken the receipt.
  EXPECT_TRUE(application.run_until(foundation::Deadline::after(5s),
                                    [&] { return !terminal.state(0, 0).pending_receipt.has_value(); }));
}

}  // namespace
}  // namespace torvelane::workspace_tabs
