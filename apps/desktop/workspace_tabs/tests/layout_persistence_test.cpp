/*
 * Checks how a window hands its layout to a layout client and handles the answers. A hand-over
 * compares a snapshot of the tabs and the active workspace with the last one sent; a difference
 * goes into the shared slots as a request with a higher generation, and a doorbell wakes the
 * client. The tests play the client: they take requests, return acknowledgements matched by
 * generation, or drop the doorbell so that sending fails. Both fixtures record their starting
 * snapshot as already sent, so only later changes count. The last tests cover the flush at
 * closing, which waits a limited time for its answer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <thread>

#include "chart_integration/publication.hpp"
#include "foundation/named_thread.hpp"
#include "tabs_fixture.hpp"
#include "test_bars.hpp"
#include "workspace_tabs/layout_snapshot.hpp"
#include "workspace_tabs/pane_layout_tree.hpp"

namespace torvelane::workspace_tabs {
namespace {

using namespace testing;
using namespace std::chrono_literals;

constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

// A window of two tabs whose starting snapshot counts as handed over, with
// the test in the layout client's place.
struct PersistingWindow : TabsWindow {
  // Kept in an optional so that a test can destroy the receiving end, which makes the window see
  // its client as gone.
  std::optional<LayoutWakeReceiver> doorbell;

  PersistingWindow() {
    TerminalApp& a = state();
    a.tabs.push_back(chain_tab(1, {10, 11}));
    a.tabs.push_back(chain_tab(2, {20}));
    auto [sender, receiver] = new_layout_wake_channel();
    a.layout_client_wake = std::move(sender);
    doorbell = std::move(receiver);
    a.layout_slots = std::make_shared<LayoutSaveSlots>();
    // Taken after both tabs are in place. A snapshot from before would differ from the window, and
    // the first persist call would send a request without any change by the test.
    a.persisted_tabs = build_workspace_state_snapshot(a.tabs);
    a.persisted_active_workspace_id = 1;
  }
  // Taking a request empties the slot, so a second call finds nothing until the window hands over
  // again.
  std::optional<LayoutSaveRequest> sent() { return state().layout_slots->take_request(); }
  bool rung() { return doorbell->try_recv().has_value(); }
};

// Builds the state an acknowledgement carries. The tests read only its two counters, so its tabs
// stay empty.
wp::WorkspaceState saved(std::uint64_t revision, std::uint64_t generation) {
  wp::WorkspaceState state;
  state.workspace_revision = revision;
  state.layout_generation = generation;
  return state;
}

TEST(LayoutPersistence, SendsOnlyChangesAndMatchesAcknowledgementsByGeneration) {
  PersistingWindow w;
  TerminalApp& a = w.state();
  a.persist_workspace_layout();
  EXPECT_FALSE(w.sent().has_value()) << "the starting tabs are already stored";
  EXPECT_FALSE(w.rung());

  // Going to tab 2 sends generation 1 and makes that the last snapshot. Going back is therefore a
  // change again and sends generation 2, although the window ends up where it began.
  a.active_tab = 1;
  a.persist_workspace_layout();
  a.active_tab = 0;
  a.persist_workspace_layout();
  auto request = w.sent();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->layout_generation, 2U) << "the newer request replaced the unread one";
  EXPECT_EQ(request->active_workspace_id, 1U);
  EXPECT_EQ(request->workspace_tabs.size(), 2U);
  EXPECT_TRUE(w.rung());
  EXPECT_FALSE(w.rung()) << "one ring stands for both";
  EXPECT_TRUE(a.layout_save_in_flight);
  a.persist_workspace_layout();
  EXPECT_FALSE(w.sent().has_value());

  // Generation 1 belonged to the request that was replaced before anyone read it. Its answer must
  // not end the wait for generation 2 or change the saved revision.
  EXPECT_EQ(a.apply_layout_ack({1, saved(5, 1)}), LayoutAckOutcome::Stale);
  EXPECT_TRUE(a.layout_save_in_flight);
  // The answer matches request 2, but the store reports generation 10. The window moves up to 10,
  // so its next request is 11; counting on from 2 would give numbers below the stored one.
  EXPECT_EQ(a.apply_layout_ack({2, saved(6, 10)}), LayoutAckOutcome::Saved);
  EXPECT_FALSE(a.layout_save_in_flight);
  EXPECT_EQ(a.saved_workspace_revision, 6U);
  EXPECT_EQ(a.layout_generation, 10U) << "the stored generation was ahead";

  a.tabs[1].label = "Renamed";
  a.persist_workspace_layout();
  request = w.sent();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->layout_generation, 11U);
  EXPECT_EQ(request->workspace_tabs[1].label, "Renamed");
  // The generation matches, so this failure counts for the current request. Its text is kept, and
  // the revision stays at 6, the last one that was saved.
  EXPECT_EQ(a.apply_layout_ack({11, foundation::fail(std::string("workspace state could not be saved"))}),
            LayoutAckOutcome::Failed);
  EXPECT_EQ(a.layout_save_error, "workspace state could not be saved");
  EXPECT_EQ(a.saved_workspace_revision, 6U);
}

wp::WorkspacePriceAlertState alert(std::string id, std::int64_t price) {
  wp::WorkspacePriceAlertState state;
  state.id = std::move(id);
  state.instrument = persisted_instrument(market());
  state.price = price;
  return state;
}

// One tab of a restored pane (10: its stored chart state and alerts kept)
// and a live one (11: a chart of 60 bars with alerts), handed over as the
// terminal's start hands its first snapshot over, with the panes' memos.
struct RestoredAndLiveWindow : TabsWindow {
  std::optional<LayoutWakeReceiver> doorbell;

  RestoredAndLiveWindow() {
    TerminalApp& a = state();
    wp::WorkspaceChartState chart;
    chart.chart_type = "candles";
    chart.price_alerts = {alert("restored-1", 2100), alert("restored-2", 2200)};
    std::vector<WorkspacePane> panes;
    panes.push_back(pane(1, 10, market(), 1, chart));
    panes.push_back(pane(1, 11));
    a.tabs.push_back(tab(1, std::move(panes), split(0.5, leaf(10), leaf(11))));
    auto built = chart_integration::build_publication(chart_integration::testing::test_instrument(), true,
                                                      chart_integration::testing::test_bar_definition(), 1,
                                                      chart_integration::testing::test_bars(1, 60));
    EXPECT_TRUE(built);
    a.tabs[0].panes[1].surface.update([&](ws::WorkspaceSurface& s, auto& cx) {
      s.apply_market_event({mw::ChartFeedMessage{std::move(*built), mw::RITHMIC_CONSUMER_LABEL,
                                                 mw::RITHMIC_DISPLAY_NAME, 1, 60, 1, 60, std::nullopt}},
                           cx);
      s.edit_price_alerts() = {alert("live-1", 2300), alert("live-2", 2400)};
    });
    auto [sender, receiver] = new_layout_wake_channel();
    a.layout_client_wake = std::move(sender);
    doorbell = std::move(receiver);
    a.layout_slots = std::make_shared<LayoutSaveSlots>();
    // Snapshot and memos come from the same build and so describe the same moment. Later
    // hand-overs use the memos to tell which charts still match this snapshot.
    a.persisted_tabs = build_workspace_state_snapshot(a.tabs, &a.persisted_chart_memos);
    a.persisted_active_workspace_id = 1;
  }
  std::optional<LayoutSaveRequest> sent() { return state().layout_slots->take_request(); }
  // The tab of the two panes, wherever other tabs have moved it.
  WorkspaceTab& first_tab() {
    for (WorkspaceTab& tab : state().tabs) {
      if (tab.workspace_id == 1)
        return tab;
    }
    // A reference has to be returned in any case, so a missing tab is recorded as a failure and
    // the first tab stands in for it.
    ADD_FAILURE() << "tab 1 is gone";
    return state().tabs.front();
  }
  // True once the market event has given the second pane a chart with a market host. The tests
  // assert this first, because chart() below dereferences chart_view without checking it.
  bool live() {
    const ws::WorkspaceSurface& s = first_tab().panes[1].surface.read();
    return s.chart_view && s.chart_view->read().market_host.has_value();
  }
  template <typename F>
  void restored(F&& f) {
    first_tab().panes[0].surface.update([&](ws::WorkspaceSurface& s, auto&) { f(s); });
  }
  template <typename F>
  void surface(F&& f) {
    first_tab().panes[1].surface.update([&](ws::WorkspaceSurface& s, auto& cx) { f(s, cx); });
  }
  template <typename F>
  void chart(F&& f) {
    surface([&](ws::WorkspaceSurface& s, auto&) {
      s.chart_view->update([&](chart_integration::LumetraChartView& view, auto&) { f(view); });
    });
  }
};

TEST(LayoutPersistence, EveryKindOfChangeIsSentAndAnUnchangedWindowSendsNothing) {
  using Window = RestoredAndLiveWindow;
  using View = chart_integration::LumetraChartView;
  // Each entry makes one change, some through a method and some by writing a field directly, and
  // that change alone has to lead to a request.
  const struct {
    const char* name;
    std::function<void(Window&)> change;
  } changes[] = {
      {"a restored alert's status",
       [](Window& w) { w.restored([](auto& s) { s.edit_persisted_chart()->price_alerts[0].status = 1; }); }},
      {"a restored alert removed",
       [](Window& w) { w.restored([](auto& s) { s.edit_persisted_chart()->price_alerts.pop_back(); }); }},
      {"the restored chart state",
       [](Window& w) { w.restored([](auto& s) { s.edit_persisted_chart()->chart_type = "line"; }); }},
      {"the restored viewport",
       [](Window& w) { w.restored([](auto& s) {
                         s.viewport = ws::TimeRange{5, 9};
                       }); }},
      {"a live alert's price",
       [](Window& w) { w.surface([](auto& s, auto&) { s.edit_price_alerts()[1].price = 2401; }); }},
      {"a live alert added",
       [](Window& w) {
         w.surface([](auto& s, auto&) { s.edit_price_alerts().push_back(alert("live-3", 1)); });
       }},
      {"a drawing added to the engine",
       [](Window& w) {
         w.chart([](View& view) {
           auto drawing = lumetracharts::engine::make_drawing(lumetracharts::engine::DrawingKind::trend_line);
           // The next entry locks id 7 in a window of its own, where this drawing was never added,
           // so a locked id has to count as a change by itself.
           drawing.id = 7;
           drawing.points = {{1.0, 2100.0}, {5.0, 2150.0}};
           view.engine.drawings.push_back(std::move(drawing));
         });
       }},
      {"a drawing locked", [](Window& w) { w.chart([](View& view) { view.locked_ids.insert(7); }); }},
      {"the crosshair mode",
       [](Window& w) { w.chart([](View& view) { EXPECT_TRUE(view.set_crosshair_mode(1)); }); }},
      {"the chart type", [](Window& w) { w.surface([](auto& s, auto& cx) { s.set_chart_type(1, cx); }); }},
      {"an indicator",
       [](Window& w) { w.surface([](auto& s, auto& cx) { EXPECT_TRUE(s.add_indicator(1, cx)); }); }},
      {"the price axis inverted",
       [](Window& w) {
         w.chart([](View& view) { EXPECT_TRUE(view.apply_price_axis_command(0, false, 12)); });
       }},
      {"the title labels hidden",
       [](Window& w) {
         w.chart([](View& view) {
           view.title_labels_hidden = true;
           view.apply_series_label_visibility();
         });
       }},
      {"the market's symbol",
       [](Window& w) { w.surface([](auto& s, auto&) { s.market->display_symbol = "MNQZ6"; }); }},
      {"the cadence", [](Window& w) { w.surface([](auto& s, auto&) { s.cadence = 3; }); }},
      {"the split ratio",
       [](Window& w) { EXPECT_TRUE(w.state().tabs[0].pane_workspace.move_divider(10, 11, 0.25)); }},
      {"the active pane", [](Window& w) { w.state().tabs[0].active_pane = 1; }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    // A new window for each case keeps the changes apart, so a request can only come from the one
    // under test.
    Window w;
    ASSERT_TRUE(w.live());
    TerminalApp& a = w.state();
    // If the fixture's snapshot already differed from the window, the request expected further
    // down would prove nothing about the change.
    a.persist_workspace_layout();
    ASSERT_FALSE(w.sent().has_value()) << "nothing changed yet";
    // The engine moving on without a change of state, as a new bar does,
    // sends nothing either, and the change after it is still seen.
    w.chart([](View& view) { view.engine.bump_revision(); });
    a.persist_workspace_layout();
    ASSERT_FALSE(w.sent().has_value()) << "the engine's revision alone";
    // Built without memos, so the expected value does not depend on the reuse that is being
    // tested.
    const std::vector<wp::WorkspaceTabState> before = build_workspace_state_snapshot(a.tabs);

    c.change(w);
    a.persist_workspace_layout();
    std::optional<LayoutSaveRequest> request = w.sent();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->workspace_tabs, build_workspace_state_snapshot(a.tabs)) << "the window as it is now";
    // The comparison above would also hold for a change that the snapshot does not record. This
    // one shows that the change reaches the stored form.
    EXPECT_NE(request->workspace_tabs, before);
    a.persist_workspace_layout();
    EXPECT_FALSE(w.sent().has_value()) << "the change was sent once";
  }
}

// Each hand-over is built over the storage of the snapshots before it and
// copies what still matches from the last one: after every step of a mixed
// sequence, the request and the kept snapshot are what a full rebuild gives,
// and a change made after tabs and panes moved around is still seen.
TEST(LayoutPersistence, EveryHandOverOfASequenceOfChangesEqualsAFullRebuild) {
  using View = chart_integration::LumetraChartView;
  RestoredAndLiveWindow w;
  ASSERT_TRUE(w.live());
  TerminalApp& a = w.state();
  a.tabs.push_back(w.chain_tab(2, {20, 21}));
  a.tabs.push_back(w.chain_tab(3, {30}));
  // The fixture's snapshot knew only tab 1. Taking it again with tabs 2 and 3 present leaves the
  // divider as the only difference in the first step.
  a.persisted_tabs = build_workspace_state_snapshot(a.tabs, &a.persisted_chart_memos);
  const auto move_tab = [&](std::uint64_t id, std::size_t target) {
    EXPECT_TRUE(w.act([&](TerminalApp& app, auto& cx) { return app.move_workspace(id, target, cx); }));
  };
  // The steps build on each other, so their order matters. The tabs go from 1, 2, 3 to 2, 3, 1,
  // then to 2, 3, 1, 4 and back to 1, 2, 3, 4. Closing the one at index 1 leaves 1, 3, 4, which is
  // why the later steps find tab 3 at index 1 and tab 4 at the back.
  const struct {
    const char* name;
    std::function<void()> change;
  } steps[] = {
      {"the first tab's divider",
       [&] {
         // Moving a divider this way hands the layout over by itself, as the notice in the step
         // without a client shows. The loop's own persist call then finds nothing new, and the
         // request it takes is the one from the move.
         EXPECT_TRUE(move_split_divider(a, {1, 10, 11, 0}, 0.3));
       }},
      {"the first tab moved last", [&] { move_tab(1, 2); }},
      {"a live alert's price, then the divider",
       [&] {
         // The price is changed first, so the hand-over made by the divider move has to carry both
         // changes in one request.
         w.surface([](auto& s, auto&) { s.edit_price_alerts()[0].price = 2301; });
         EXPECT_TRUE(move_split_divider(a, {1, 10, 11, 0}, 0.7));
       }},
      {"a restored alert's status",
       [&] { w.restored([](auto& s) { s.edit_persisted_chart()->price_alerts[1].status = 2; }); }},
      {"a tab added",
       [&] {
         a.tabs.push_back(w.chain_tab(4, {40, 41}));
       }},
      {"the first tab moved back", [&] { move_tab(1, 0); }},
      {"a drawing added",
       [&] {
         w.chart([](View& view) {
           auto drawing = lumetracharts::engine::make_drawing(lumetracharts::engine::DrawingKind::trend_line);
           drawing.id = 9;
           drawing.points = {{1.0, 2100.0}, {5.0, 2150.0}};
           view.engine.drawings.push_back(std::move(drawing));
         });
       }},
      {"a tab with two panes closed", [&] { a.tabs.erase(a.tabs.begin() + 1); }},
      // Built over the storage of a snapshot that held the closed tab there.
      {"the one-pane tab in its place renamed", [&] { a.tabs[1].label = "Renamed"; }},
      {"a pane of another tab changes cadence",
       [&] { a.tabs.back().panes[1].surface.update([](ws::WorkspaceSurface& s, auto&) { s.cadence = 4; }); }},
      {"the second pane's divider and a live alert removed",
       [&] {
         // Here the order is the other way round: the move sends its own request, and the removed
         // alert goes out with the loop's persist call, which replaces that request while it is
         // still unread.
         EXPECT_TRUE(move_split_divider(a, {4, 40, 41, 0}, 0.25));
         w.surface([](auto& s, auto&) { s.edit_price_alerts().pop_back(); });
       }},
      {"a divider moved while the client is gone, sent once a client is back",
       [&] {
         // Only the sender is kept. The receiver dies with the temporary pair, so the next send
         // fails.
         a.layout_client_wake = new_layout_wake_channel().first;
         const std::vector<wp::WorkspaceTabState> kept = a.persisted_tabs;
         EXPECT_TRUE(move_split_divider(a, {1, 10, 11, 0}, 0.6));
         EXPECT_EQ(a.workspace_notice, "workspace layout client is unavailable");
         EXPECT_EQ(a.persisted_tabs, kept) << "the refused snapshot took nothing from the last one";
         // The divider is still at 0.6 in the window but not in the last snapshot, so with a
         // working channel the loop's persist call finds the difference and sends it.
         auto [sender, receiver] = new_layout_wake_channel();
         a.layout_client_wake = std::move(sender);
         w.doorbell = std::move(receiver);
         a.workspace_notice.reset();
       }},
      {"the title labels hidden",
       [&] {
         w.chart([](View& view) {
           view.title_labels_hidden = true;
           view.apply_series_label_visibility();
         });
       }},
  };
  std::uint64_t generation = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    a.persist_workspace_layout();
    std::optional<LayoutSaveRequest> request = w.sent();
    ASSERT_TRUE(request.has_value());
    EXPECT_GT(request->layout_generation, generation);
    generation = request->layout_generation;
    const std::vector<wp::WorkspaceTabState> rebuilt = build_workspace_state_snapshot(a.tabs);
    EXPECT_EQ(request->workspace_tabs, rebuilt);
    // Request and kept snapshot are checked separately, because the next step compares with and
    // copies from the kept one. An error there would only show up later.
    EXPECT_EQ(a.persisted_tabs, rebuilt);
    // Left unread, as during a drag, so that the next step displaces it and
    // builds over its storage.
    (void)a.layout_slots->put_request(std::move(*request));
    // Moves the engine's revision without changing any stored state, so the charts have to be
    // looked at again and still be found equal.
    w.chart([](View& view) { view.engine.bump_revision(); });
    a.persist_workspace_layout();
    request = w.sent();
    ASSERT_TRUE(request.has_value());
    // The request put back above is the one found here. A higher generation would mean that the
    // persist call had replaced it with a new one.
    EXPECT_EQ(request->layout_generation, generation) << "an unchanged window sent again";
    (void)a.layout_slots->put_request(std::move(*request));
  }
}

TEST(LayoutPersistence, AFailedHandOverKeepsTheLastSnapshotSoTheNextCallTriesAgain) {
  PersistingWindow w;
  TerminalApp& a = w.state();
  // At the largest value there is no higher generation to give out, so the hand-over stops before
  // it fills the slot or rings.
  a.layout_generation = MAX;
  a.active_tab = 1;
  a.persist_workspace_layout();
  EXPECT_EQ(a.workspace_notice, "workspace layout generation is exhausted");
  EXPECT_FALSE(w.sent().has_value());
  EXPECT_FALSE(w.rung());
  // The window shows workspace 2 while the last snapshot still says 1, so the change stays open
  // for a later call.
  EXPECT_EQ(a.persisted_active_workspace_id, 1U);

  a.layout_generation = 4;
  a.workspace_notice.reset();
  // With the receiver destroyed the send fails, which stands for a client that has gone away.
  w.doorbell.reset();
  // The second attempt is the real check. Had the first failure stored the snapshot, this call
  // would see no change and set no notice. The generation also stays at 4, so failed attempts use
  // up no numbers.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    a.persist_workspace_layout();
    EXPECT_EQ(a.workspace_notice, "workspace layout client is unavailable");
    EXPECT_EQ(a.layout_generation, 4U);
    EXPECT_FALSE(a.layout_save_in_flight);
    EXPECT_EQ(a.persisted_active_workspace_id, 1U);
    a.workspace_notice.reset();
  }

  // The switch to tab 2 is still unsent here, so the missing notice comes from the missing sender
  // and not from a lack of changes.
  a.layout_client_wake.reset();
  a.persist_workspace_layout();
  EXPECT_FALSE(a.workspace_notice.has_value()) << "a window without a layout client persists nothing";
}

TEST(LayoutPersistence, CloseFlushWaitsForTheMatchingAcknowledgementOnce) {
  PersistingWindow w;
  TerminalApp& a = w.state();
  // Nothing persists this change beforehand, so the flush itself has to send it.
  a.tabs[0].label = "Changed before closing";
  SharedLayoutSaveSlots slots = a.layout_slots;
  auto doorbell = std::make_shared<LayoutWakeReceiver>(std::move(*w.doorbell));
  // A client that answers late and first with an acknowledgement of an older request.
  auto client = foundation::NamedThread::spawn("test-layout-client", [slots, doorbell](std::stop_token) {
    // The time limit lets the thread end if the flush never rings.
    if (!doorbell->recv_timeout(5s))
      return;
    std::optional<LayoutSaveRequest> request = slots->take_request();
    if (!request)
      return;
    // One generation too low, so the flush has to pass over it and go on waiting. The pause after
    // it gives the window time to read it before the matching answer arrives.
    slots->put_ack({request->layout_generation - 1, saved(1, 1)});
    std::this_thread::sleep_for(50ms);
    slots->put_ack({request->layout_generation, saved(3, request->layout_generation)});
  });
  ASSERT_TRUE(client);

  EXPECT_TRUE(a.flush_workspace_layout_on_close());
  EXPECT_FALSE(a.layout_save_in_flight);
  // Revision 3 came with the matching answer. Revision 1 would mean that the flush had accepted
  // the older one.
  EXPECT_EQ(a.saved_workspace_revision, 3U);
  EXPECT_FALSE(a.workspace_notice.has_value());
  EXPECT_EQ(w.shared.pending_retirements->size(), 3U) << "every pane's session was retired";
  for (const WorkspaceTab& tab : a.tabs)
    for (const WorkspacePane& pane : tab.panes)
      EXPECT_FALSE(pane.surface.read().session.active());

  // A second flush reports false and retires nothing again; the count stays at three, one for each
  // of panes 10, 11 and 20.
  EXPECT_FALSE(a.flush_workspace_layout_on_close());
  EXPECT_EQ(w.shared.pending_retirements->size(), 3U);
}

TEST(LayoutPersistence, CloseFlushGivesUpOnASilentClientAfterTwoSeconds) {
  PersistingWindow w;
  TerminalApp& a = w.state();
  a.active_tab = 1;
  const auto start = std::chrono::steady_clock::now();
  // The flush returns true although nothing was saved, so the result says that the flush ran and
  // not that the layout was stored. The notice carries the failure.
  EXPECT_TRUE(a.flush_workspace_layout_on_close());
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 2s);
  // The upper bound leaves two seconds of slack for a slow machine while still catching a wait
  // that does not end.
  EXPECT_LT(waited, 4s);
  EXPECT_EQ(a.workspace_notice, "workspace layout save timed out during shutdown");
  EXPECT_TRUE(a.layout_save_in_flight);
  EXPECT_TRUE(w.sent().has_value()) << "the request was handed over before the wait";
}

TEST(LayoutPersistence, CloseFlushWithNothingInFlightShowsTheLastSaveError) {
  PersistingWindow w;
  TerminalApp& a = w.state();
  a.layout_save_error = "workspace state could not be saved";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(a.flush_workspace_layout_on_close());
  // Nothing changed, so no request is sent and there is no answer to wait for. One second is well
  // under the two-second limit, so a needless wait would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(a.workspace_notice, "workspace state could not be saved");
}

}  // namespace
}  // namespace torvelane::workspace_tabs
