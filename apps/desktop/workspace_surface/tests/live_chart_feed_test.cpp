/*
 * Feeds worker messages into a workspace surface and checks the chart, notices and commands that
 * result. Tests build a Pane, then either deliver a message and read the state at once, or push
 * several and drain them together. Order matters throughout: a snapshot has to install a chart
 * before deltas or recovery answers can be used, and a cadence switch takes effect when its
 * applied message returns the same generation. Log output is checked by capturing stderr around
 * the messages that cause it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "surface_fixture.hpp"
#include "test_support/stderr_capture.hpp"
#include "workspace_surface/price_alert_lines.hpp"

namespace torvelane::workspace_surface {
namespace {

using namespace testing;

// Copies the live instrument field by field into the persisted form, both generations and both
// scales included, so that an alert built from it names the same instrument as the pane's market.
workspace_persistence::InstallProviderInstrument persisted(const Instrument& i) {
  workspace_persistence::InstallProviderInstrument out;
  out.provider = i.provider;
  out.session_generation = i.session_generation;
  out.selection_generation = i.selection_generation;
  out.instrument_id = i.instrument_id;
  out.provider_symbol = i.provider_symbol;
  out.display_symbol = i.display_symbol;
  out.venue_id = i.venue_id;
  out.price_scale = i.price_scale;
  out.quantity_scale = i.quantity_scale;
  out.entitlement_id = i.entitlement_id;
  return out;
}

// Sets the id, instrument and price and leaves the other fields at their defaults. The price is a
// scaled integer, not a decimal: a trade at 12345 on this instrument is shown as 123.45 in the
// alert notice.
workspace_persistence::WorkspacePriceAlertState alert_of(const Instrument& i, std::string id,
                                                         std::int64_t price) {
  workspace_persistence::WorkspacePriceAlertState alert;
  alert.id = std::move(id);
  alert.instrument = persisted(i);
  alert.price = price;
  return alert;
}

// Counts lines that begin with the prefix. The same text further along a line is not counted, and
// a last line without a newline still is, so partly captured output gives a usable count.
std::size_t count_lines(const std::string& text, std::string_view prefix) {
  std::istringstream lines(text);
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(prefix))
      ++count;
  return count;
}

TEST(WorkspaceSurfaceConstruction, StartsFromTheSelectionRecordOrAsTheLocalShell) {
  {
    // With no chart to apply it to, the given viewport is held as pending. The absent chart_view
    // and the waiting texts are the state of a surface that has a market but no snapshot yet.
    Pane pane(hyperliquid_market(), std::nullopt, 6, mw::SessionViewport{100, 200});
    const WorkspaceSurface& s = pane.state();
    EXPECT_EQ(s.provider, PROVIDER_HYPERLIQUID);
    EXPECT_EQ(s.cadence, 6);
    EXPECT_EQ(s.pending_viewport, (TimeRange{100, 200}));
    EXPECT_FALSE(s.chart_view.has_value());
    EXPECT_EQ(s.connection_status(), ConnectionState::Connecting);
    EXPECT_EQ(s.connection_status_detail(), "Connecting to Hyperliquid public markets");
    EXPECT_EQ(s.market_status, "Search Hyperliquid perps and spot markets");
    EXPECT_EQ(s.runtime_label, "Hyperliquid market runtime");
    EXPECT_EQ(s.consumer_label, "desktop_runtime_hyperliquid_bars");
    EXPECT_EQ(s.chart_detail(), "waiting for a covering market snapshot");
    EXPECT_EQ(s.bridge_text, "bridge awaiting snapshot");
    EXPECT_EQ(s.selected_exchange, 2);
    EXPECT_EQ(s.search_input->read().placeholder, "Search Hyperliquid markets");
    EXPECT_EQ(s.market->display_symbol, "BTC-PERP");
  }
  {
    Pane pane(rithmic_market());
    const WorkspaceSurface& s = pane.state();
    EXPECT_EQ(s.provider, PROVIDER_RITHMIC);
    EXPECT_EQ(s.connection_status_detail(), "Connecting to Rithmic public markets");
    EXPECT_EQ(s.market_status, "Search for an entitled Rithmic Test symbol");
    EXPECT_EQ(s.runtime_label, "Rithmic market runtime");
    EXPECT_EQ(s.search_input->read().placeholder, "Search Rithmic spot markets");
    EXPECT_EQ(s.selection_notice, "Select a symbol before choosing a series");
    // Building the surface has already started a search with generation 1. Tests that answer or
    // queue behind a search depend on this, as a second query cannot start until this one ends.
    EXPECT_EQ(s.search.pending_generation, 1U);
    EXPECT_EQ(s.search.results_limit, 256U);
    ASSERT_EQ(pane.shared.surfaces->size(), 1U);
    // The shared list is checked by upgrading its handle, which has to lead back to this same
    // surface and not to a copy.
    EXPECT_EQ(pane.shared.surfaces->front().upgrade(), pane.surface);
  }
  {
    // Without an instrument there is no worker snapshot to wait for, so the surface gets a chart
    // view immediately and reports itself offline instead of connecting.
    Pane pane(std::nullopt);
    const WorkspaceSurface& s = pane.state();
    ASSERT_TRUE(s.chart_view.has_value());
    EXPECT_FALSE(s.market.has_value());
    EXPECT_EQ(s.cadence, 1);
    EXPECT_EQ(s.connection_status(), ConnectionState::Offline);
    EXPECT_EQ(s.feed_line, "Rithmic / Rithmic Test / Test");
    EXPECT_EQ(s.runtime_label, "Rithmic market worker");
    EXPECT_EQ(s.consumer_label, "Loading chart");
    EXPECT_EQ(s.chart_detail(), "Local shell ready; provider login has not started");
    EXPECT_EQ(s.bridge_text, "bridge q0 \u00b7 overflows 0 \u00b7 recoveries 0/0");
    EXPECT_EQ(s.search_input->read().placeholder, "Search Rithmic symbols");
    EXPECT_EQ(s.indicator_input.read().placeholder, "Search native indicators");
    EXPECT_EQ(s.timeframe_input.read().placeholder, "1m, 5, 1H, 1D");
  }
}

TEST(WorkspaceSurfaceConstruction, AppliesTheChartChromeAndSendsOneAlertSnapshotOnlyWithAlerts) {
  // Title labels hidden, chart type 2 (line).
  Pane shell(std::nullopt, std::nullopt, 1, std::nullopt, 0x02010100);
  EXPECT_TRUE(shell.chart().title_labels_hidden);
  EXPECT_FALSE(shell.chart().last_value_labels_hidden);
  EXPECT_EQ(shell.chart().chart_type, 2);
  EXPECT_EQ(shell.chart().view_revision, 2U);

  // A chart state that is present but holds no alerts must leave the cell empty. The worker would
  // otherwise receive an alert snapshot with nothing to watch.
  Pane without(rithmic_market(), workspace_persistence::WorkspaceChartState{});
  EXPECT_FALSE(without.worker->cells->take_alert_snapshot().has_value());

  workspace_persistence::WorkspaceChartState chart;
  chart.price_alerts = {alert_of(rithmic_market(), "a1", 12345), alert_of(rithmic_market(), "a2", 12400)};
  Pane with(rithmic_market(), chart);
  // Both alerts travel in one snapshot of size 2, while the surface keeps its own two for display
  // and saving.
  auto sent = with.worker->cells->take_alert_snapshot();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->size(), 2U);
  EXPECT_EQ(with.state().price_alerts().size(), 2U);
  EXPECT_FALSE(with.state().alert_notice.has_value());
}

// The flag is settled while the pane is built, so the variable has to be set or removed before the
// constructor runs. The first pane lives in its own block and is gone before the environment
// changes.
TEST(WorkspaceSurfaceConstruction, LiveEvidenceFollowsThePresenceOfTheVariable) {
  ::setenv(LIVE_EVIDENCE_VARIABLE.data(), "", 1);
  {
    Pane pane(rithmic_market());
    EXPECT_TRUE(pane.state().live_evidence);
  }
  ::unsetenv(LIVE_EVIDENCE_VARIABLE.data());
  Pane pane(rithmic_market());
  EXPECT_FALSE(pane.state().live_evidence);
}

// The second retire call must add neither a pending retirement nor a close command; a doubled
// entry would leave a wait that the worker's one acknowledgement does not cover.
TEST(WorkspaceSurfaceRetirement, RetiresOnceWithOneWait) {
  Pane pane(rithmic_market());
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context&) { s.retire_market_session(); });
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context&) { s.retire_market_session(); });
  ASSERT_EQ(pane.shared.pending_retirements->size(), 1U);
  // The worker reads the one close command and acknowledges it.
  auto command = pane.worker->commands.try_recv();
  ASSERT_TRUE(command.has_value());
  EXPECT_TRUE(std::holds_alternative<mw::CloseCommand>(*command));
  EXPECT_FALSE(pane.worker->commands.try_recv().has_value());
  // Everything here runs on the test's own thread, so the acknowledgement has to come before
  // await; no one else could supply it while the test waits.
  pane.worker->acknowledge_retirement();
  EXPECT_TRUE(pane.shared.pending_retirements->front().await());
}

TEST(LiveChartFeed, ABarBeforeTheFirstSnapshotLeavesTheChartUnavailableUntilOneArrives) {
  Pane pane(rithmic_market());
  // A delta extends bars that are already there. With no snapshot there is nothing to extend, so
  // the surface reports the chart as unavailable, and the snapshot below has to bring it back from
  // that state.
  pane.deliver(delta(5));
  EXPECT_FALSE(pane.state().chart_view.has_value());
  EXPECT_EQ(pane.state().chart_status(), ChartStatus::Unavailable);
  EXPECT_EQ(pane.state().chart_detail(), "market update arrived before the initial covering snapshot");

  pane.deliver(snapshot(30));
  ASSERT_TRUE(pane.state().chart_view.has_value());
  EXPECT_EQ(pane.state().feed_phase, ChartFeedPhase::Installed);
  EXPECT_EQ(pane.state().chart_status(), ChartStatus::Ready);
  EXPECT_EQ(pane.state().chart_detail(), "market snapshot is current");
  EXPECT_EQ(pane.state().market_status, "MNQ \u00b7 Rithmic spot");
  // The line is built from the installed bars: snapshot(30) gives 30 retained bars with sequences
  // 1 to 30, under model generation 1.
  EXPECT_EQ(
      pane.state().feed_line,
      "Rithmic market runtime \u00b7 desktop_runtime_rithmic_bars \u00b7 model g1 \u00b7 30 retained \u00b7 "
      "seq 1\u201330");

  // Sequence 31 directly follows the snapshot's last bar, 30, so the chart queues it as one update
  // and stays ready instead of asking for recovery.
  pane.deliver(delta(31));
  EXPECT_EQ(pane.chart().market_data_status().queued_updates, 1U);
  EXPECT_EQ(pane.state().chart_status(), ChartStatus::Ready);
}

TEST(LiveChartFeed, TheLoadingNoticeStaysUntilTheWorkerReportsReady) {
  Pane pane(rithmic_market());
  pane.deliver(snapshot(30));
  // Puts the loading notice back by hand over an installed chart, which separates two things that
  // normally come together: bars arriving and the worker saying it is current.
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
    s.apply_chart_status(ChartStatus::Loading, "Loading", cx);
  });
  pane.deliver(delta(31));
  EXPECT_EQ(pane.state().chart_status(), ChartStatus::Loading);
  // Status code 1 is what clears the notice, and its text becomes the chart detail. The delta
  // before it was accepted without touching either.
  pane.deliver(status(1, "Rithmic history/live handoff is current"));
  EXPECT_EQ(pane.state().chart_status(), ChartStatus::Ready);
  EXPECT_EQ(pane.state().chart_detail(), "Rithmic history/live handoff is current");
}

TEST(LiveChartFeed, ACommittedSelectionDropsOldBarsUntilTheReplacementSnapshot) {
  Pane pane(rithmic_market());
  pane.deliver(snapshot(30));
  // Added before the switch so that there is something to carry over. The surface has to remember
  // the indicators of the old chart, since the replacement snapshot builds a new chart view.
  ASSERT_TRUE(
      pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { return s.add_indicator(2, cx); }));
  const ui::EntityId old_view = pane.state().chart_view->id();

  ASSERT_TRUE(
      pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { return s.select_cadence(3, cx); }));
  auto sent = pane.sent_rithmic_selection();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->cadence_code, 3);
  EXPECT_EQ(pane.state().feed_phase, ChartFeedPhase::Selecting);

  // An applied message counts when its generation equals the one sent. One generation higher
  // stands for an answer to a different request, and acting on it would commit a cadence the
  // worker has not confirmed.
  pane.deliver({mw::SelectionAppliedMessage{sent->selection_generation + 1}});
  EXPECT_EQ(pane.state().feed_phase, ChartFeedPhase::Selecting) << "another generation is ignored";
  pane.deliver({mw::SelectionAppliedMessage{sent->selection_generation}});
  EXPECT_EQ(pane.state().feed_phase, ChartFeedPhase::AwaitingReplacement);
  EXPECT_EQ(pane.state().cadence, 3);
  EXPECT_EQ(pane.state().chart_status(), ChartStatus::Loading);

  // Between the applied message and the new snapshot the old chart is still on screen, but
  // incoming bars may not be added to it. Sequence 31 would fit the old chart's 30 bars, so the
  // zero queue shows that the phase blocks it and not a sequence gap.
  pane.deliver(delta(31));
  EXPECT_EQ(pane.chart().market_data_status().queued_updates, 0U);
  pane.deliver(status(1, "current"));
  EXPECT_EQ(pane.state().chart_status(), ChartStatus::Loading) << "ready belongs to the old market";

  pane.deliver(snapshot(40, 11));
  // A different entity id proves that the view was rebuilt and not refilled, so code that keeps
  // the old id after a switch would be pointing at a chart no longer shown.
  EXPECT_NE(pane.state().chart_view->id(), old_view);
  EXPECT_EQ(pane.state().feed_phase, ChartFeedPhase::Installed);
  const std::vector<ci::ActiveIndicator> expected{{true, 2}};
  EXPECT_EQ(pane.chart().active_indicators(), expected) << "the captured indicators move to the new chart";
}

TEST(LiveChartFeed, AFailedReplacementRollsBackToThePreviousCadenceAndSelectsItAgain) {
  Pane pane(rithmic_market());
  pane.deliver(snapshot(30));
  ASSERT_TRUE(
      pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { return s.select_cadence(6, cx); }));
  // Reading the sent selection also takes it out of the worker's queue. The later read in this
  // test therefore finds the rollback request and not this one.
  const std::uint64_t generation = pane.sent_rithmic_selection()->selection_generation;
  pane.deliver({mw::SelectionAppliedMessage{generation}});
  ASSERT_EQ(pane.state().cadence, 6);

  // The failure writes to stderr. Capturing and discarding it keeps the test output quiet; the
  // text is not part of what is checked here.
  test_support::StderrCapture capture;
  pane.deliver(status(4, "Rithmic 1h history failed"));
  (void)capture.take();
  const WorkspaceSurface& s = pane.state();
  // The switch from 1 to 6 was already committed, so the failure has to restore the earlier
  // cadence and not just cancel a pending one. The notice joins the worker's reason to the series
  // now shown, 1m.
  EXPECT_EQ(s.cadence, 1);
  EXPECT_EQ(s.market->instrument_id, rithmic_market().instrument_id);
  EXPECT_EQ(s.selection_notice, "Rithmic 1h history failed \u2014 showing 1m");
  EXPECT_EQ(s.chart_status(), ChartStatus::Unavailable);
  EXPECT_EQ(s.feed_phase, ChartFeedPhase::Selecting);
  auto resent = pane.sent_rithmic_selection();
  ASSERT_TRUE(resent);
  EXPECT_EQ(resent->cadence_code, 1);
  // Rolling back is itself a new selection with its own generation. Pending must name that
  // request, or its applied message would be ignored and the surface would stay in the selecting
  // phase.
  EXPECT_EQ(s.pending_selection_generation, resent->selection_generation);
}

TEST(LiveChartFeed, RecoveryIsAnsweredWithinABudgetOfThreeSends) {
  Pane pane(rithmic_market());
  pane.deliver(snapshot(30));
  // Capture starts before the first invalidation because the line counts at the end cover both of
  // them, status 2 here and status 3 further down.
  test_support::StderrCapture capture;
  pane.deliver(status(2, "gap in the live stream"));
  EXPECT_EQ(pane.state().chart_status(), ChartStatus::Stale);

  // The first answer installs the bars and clears the notice.
  std::uint64_t id = pane.send_recovery();
  // The feed line checked below matches these values: model g2, 40 retained bars and sequences 1
  // to 40.
  mw::RecoveryBars bars{1, 2, 1, 40, nullptr, 40};
  pane.deliver(
      {mw::RecoveryOutcomeMessage{id, mw::RecoverySnapshot{publication(40), mw::RITHMIC_CONSUMER_LABEL,
                                                           mw::RITHMIC_DISPLAY_NAME, bars}}});
  EXPECT_EQ(pane.state().chart_status(), ChartStatus::Ready);
  EXPECT_NE(pane.state().feed_line.find("model g2 \u00b7 40 retained \u00b7 seq 1\u201340"),
            std::string::npos);

  // A second request fails three times and is given up; the next answer the
  // chart ignores makes it unavailable.
  pane.deliver(status(3, "reconnecting"));
  // Failures one and two leave a request open for another try, so attempt < 3 is true. The third
  // uses up the budget and the request is gone, which is counted as one abandoned recovery.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    id = pane.send_recovery();
    // No request has the id 100 above the current one, so this answer must neither use up an
    // attempt nor close the open request.
    pane.deliver({mw::RecoveryOutcomeMessage{id + 100, std::string("late answer")}});
    EXPECT_EQ(pane.host().request.has_value(), true) << "an answer to another id changes nothing";
    pane.deliver({mw::RecoveryOutcomeMessage{id, std::string("demand failed")}});
    EXPECT_EQ(pane.state().chart_detail(), "demand failed");
    EXPECT_EQ(pane.host().request.has_value(), attempt < 3) << attempt;
  }
  EXPECT_EQ(pane.chart().market_data_status().abandoned_recoveries, 1U);
  // This answer carries the last id and valid bars but comes after the chart gave up. It is not
  // installed, and the surface says why instead of leaving the stale notice standing.
  pane.deliver(
      {mw::RecoveryOutcomeMessage{id, mw::RecoverySnapshot{publication(50), mw::RITHMIC_CONSUMER_LABEL,
                                                           mw::RITHMIC_DISPLAY_NAME, bars}}});
  EXPECT_EQ(pane.state().chart_status(), ChartStatus::Unavailable);
  EXPECT_EQ(pane.state().chart_detail(), "chart recovery exhausted its snapshot retry budget");
  const std::string err = capture.take();
  // Three recovery lines equal the three failed attempts in the loop, and two invalidation lines
  // equal the two status messages. The ignored late snapshot must not add to either count.
  EXPECT_EQ(count_lines(err, "fixture recovery "), 3U);
  EXPECT_EQ(count_lines(err, "market worker invalidated the stream: "), 2U);
}

TEST(LiveChartFeed, RecoveryAnswersWithoutAChartAreDropped) {
  Pane pane(rithmic_market());
  // A failed recovery changes nothing when there is no chart, so the pane keeps loading. A
  // successful one is different: its bars cannot stand in for the initial snapshot, and the chart
  // is marked unavailable.
  pane.deliver({mw::RecoveryOutcomeMessage{1, std::string("failed")}});
  EXPECT_EQ(pane.state().chart_status(), ChartStatus::Loading);
  pane.deliver({mw::RecoveryOutcomeMessage{
      1, mw::RecoverySnapshot{publication(10), mw::RITHMIC_CONSUMER_LABEL, mw::RITHMIC_DISPLAY_NAME, {}}}});
  EXPECT_EQ(pane.state().chart_status(), ChartStatus::Unavailable);
  EXPECT_EQ(pane.state().chart_detail(), "recovery response arrived before the initial snapshot");
}

TEST(LiveChartFeed, EvidenceLinesStopAfter256) {
  ::setenv(LIVE_EVIDENCE_VARIABLE.data(), "1", 1);
  // The variable is read during construction, so it can be removed on the next line without
  // turning evidence off, and it does not leak into later tests.
  Pane pane(rithmic_market());
  ::unsetenv(LIVE_EVIDENCE_VARIABLE.data());
  test_support::StderrCapture capture;
  pane.deliver(snapshot(3));
  // One snapshot and 256 deltas make 257 messages, one more than the limit. The snapshot uses the
  // first evidence line, which leaves 255 for updates, and the last delta writes none.
  for (std::uint64_t sequence = 4; sequence < 4 + 256; ++sequence) {
    pane.push(delta(sequence));
    // Draining at multiples of 32 keeps few messages waiting at a time. Sequences run from 4 to
    // 259, so the final drain after the loop takes 257, 258 and 259.
    if (sequence % 32 == 0)
      pane.drain();
  }
  pane.drain();
  const std::string err = capture.take();
  EXPECT_EQ(pane.state().evidence_updates, 256U);
  EXPECT_EQ(count_lines(err, "TORVELANE_LIVE_SNAPSHOT "), 1U);
  EXPECT_EQ(count_lines(err, "TORVELANE_LIVE_UPDATE "), 255U);
  // snapshot(3) holds bars 1 to 3, so their timestamps are the first and last in the evidence
  // line. The interval of 60000000000 nanoseconds is one minute, the cadence the pane starts with.
  const std::int64_t first = ci::testing::test_bar(1).bar.exchange_timestamp;
  const std::int64_t last = ci::testing::test_bar(3).bar.exchange_timestamp;
  EXPECT_NE(err.find("TORVELANE_LIVE_SNAPSHOT {\"bar_count\":3,\"first_timestamp\":" + std::to_string(first) +
                     ",\"last_timestamp\":" + std::to_string(last) +
                     ",\"interior_gaps\":0,\"interval_nanos\":60000000000,\"instrument\":\"" +
                     ci::testing::test_instrument().instrument_id + "\"}\n"),
            std::string::npos)
      << err.substr(0, 300);
  EXPECT_NE(err.find("TORVELANE_LIVE_UPDATE {\"kind\":\"delta\",\"timestamp\":" +
                     std::to_string(ci::testing::test_bar(4).bar.exchange_timestamp) + "}\n"),
            std::string::npos);
}

TEST(LiveChartFeed, AlertsFireIntoTheNoticeAndOnlyOnceAlertsAreMarkedTriggered) {
  workspace_persistence::WorkspaceChartState chart;
  chart.price_alerts = {alert_of(rithmic_market(), "once", 12345), alert_of(rithmic_market(), "every", 100)};
  Pane pane(rithmic_market(), chart);
  market_runtime::FiredPriceAlert fired;
  fired.instrument = rithmic_market();
  fired.identity = "once";
  fired.trade_price = 12345;
  // An active value of 0 means the alert is finished: its status becomes 1 and the surface asks to
  // be saved, so that it does not come back armed after a restart.
  fired.active = 0;
  pane.deliver({mw::PriceAlertTriggeredMessage{fired}});
  EXPECT_EQ(pane.state().price_alerts()[0].status, 1);
  EXPECT_TRUE(pane.state().persist_requested);
  EXPECT_EQ(pane.state().alert_notice, "MNQ alert triggered at 123.45");

  fired.identity = "every";
  // With two decimals -5 is -0.05. The whole part is zero and cannot carry the sign, so the
  // formatter has to write the minus itself.
  fired.trade_price = -5;
  fired.active = 1;
  // The first alert left this flag set. Clearing it makes the check below show that an alert which
  // stays active asks for no save.
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context&) { s.persist_requested = false; });
  pane.deliver({mw::PriceAlertTriggeredMessage{fired}});
  EXPECT_EQ(pane.state().price_alerts()[1].status, 0);
  EXPECT_FALSE(pane.state().persist_requested);
  EXPECT_EQ(pane.state().alert_notice, "MNQ alert triggered at -0.05");

  // An identity that matches no alert of this pane is dropped, and the earlier notice stays as it
  // was.
  fired.identity = "unknown";
  pane.deliver({mw::PriceAlertTriggeredMessage{fired}});
  EXPECT_EQ(pane.state().alert_notice, "MNQ alert triggered at -0.05");
  pane.deliver({mw::AlertRejectionMessage{""}});
  EXPECT_FALSE(pane.state().alert_notice.has_value());
}

TEST(LiveChartFeed, AViewportMovesTheChartOnlyWhenItIsARange) {
  Pane pane(rithmic_market());
  pane.deliver(snapshot(30));
  int chart_redraws = 0;
  // Observes the chart's own entity, so notifications from the surface around it do not raise the
  // count. The subscription is kept in a local variable to stay alive while the messages arrive.
  ui::Subscription watching = pane.h.ui.entities().observe(pane.state().chart_view->id(), [&] {
    ++chart_redraws;
    return true;
  });
  // The end lies before the start. The surface still records the values in both viewport fields,
  // but it does not pass them to the chart.
  pane.deliver({mw::ViewportMessage{200, 100}});
  EXPECT_EQ(pane.state().viewport, (TimeRange{200, 100}));
  EXPECT_EQ(pane.state().pending_viewport, (TimeRange{200, 100}));
  EXPECT_EQ(chart_redraws, 0) << "not a range: the chart stays";
  const std::int64_t from = ci::testing::test_bar(5).bar.exchange_timestamp;
  const std::int64_t to = ci::testing::test_bar(15).bar.exchange_timestamp;
  // Bars 5 and 15 both lie inside the 30 installed bars and are in order, so this one moves the
  // chart, with exactly one redraw.
  pane.deliver({mw::ViewportMessage{from, to}});
  EXPECT_EQ(pane.state().viewport, (TimeRange{from, to}));
  EXPECT_EQ(chart_redraws, 1);
}

}  // namespace
}  // namespace torvelane::workspace_surface

namespace torvelane::workspace_surface {
namespace {

using namespace testing;

// Attaches a probe whose update_key is the given key, while its first field is key + 100, so
// mixing up the two shows in a comparison. The message has to carry a chart feed payload; std::get
// throws on any other.
mw::PresentationMessage probed(mw::PresentationMessage message, std::uint64_t key) {
  std::get<mw::ChartFeedMessage>(message.payload).probe =
      mw::DeliveryProbe{key + 100, 0, key, foundation::MonotonicClock::now()};
  return message;
}

TEST(LiveChartFeed, AnAppliedUpdateKeepsItsProbeAndAReplacedOrDroppedOneIsReportedUndelivered) {
  Pane pane(rithmic_market());
  auto ring = std::make_shared<mw::ViewUpdateRing>(16, 16, std::function<void()>{});
  // The ring has to be in place before the first message, because the receipt for the dropped
  // delta is written while that message is handled.
  pane.act([&](WorkspaceSurface& s, WorkspaceSurface::Context&) { s.session.set_receipt_ring(ring); });

  // Before the first snapshot the update never reaches a chart.
  pane.deliver(probed(delta(5), 5));
  EXPECT_FALSE(pane.state().pending_receipt.has_value());
  EXPECT_EQ(ring->take_receipts(), (std::vector<mw::ViewUpdate>{mw::undelivered_update(5)}));

  pane.push(probed(snapshot(30), 30));
  pane.push(delta(31));  // no probe: the snapshot's stays pending
  pane.drain();
  ASSERT_TRUE(pane.state().pending_receipt.has_value());
  EXPECT_EQ(pane.state().pending_receipt->update_key, 30U);
  EXPECT_TRUE(ring->take_receipts().empty());

  pane.push(probed(delta(32), 32));
  pane.push(probed(delta(33), 33));
  pane.drain();
  EXPECT_EQ(pane.state().pending_receipt->update_key, 33U);
  // Probe 32 replaces 30, then 33 replaces 32, so 30 and 32 are reported undelivered in that
  // order. Update 31 had no probe and leaves no receipt, and 33 is still pending.
  EXPECT_EQ(ring->take_receipts(),
            (std::vector<mw::ViewUpdate>{mw::undelivered_update(30), mw::undelivered_update(32)}));
}

}  // namespace
}  // namespace torvelane::workspace_surface
