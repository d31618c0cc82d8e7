/*
 * Checks how persisted workspace tabs become running market sessions. The helpers build persisted
 * instruments and chart panes, and build_sessions_from_workspace turns them into handles, using a
 * scripted engine as its source and a replaceable random source. The tests cover the cadence
 * codes, the panes that are skipped with a warning, the errors that stop a build, and the counters
 * that give out new identities after a restore.
 */
#include "market_worker/workspace_sessions.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "scripted_engine.hpp"
#include "test_support/stderr_capture.hpp"

namespace torvelane::market_worker {
namespace {

using workspace_persistence::InstallProviderInstrument;
using workspace_persistence::SeriesKey;
using workspace_persistence::WorkspacePaneState;
using workspace_persistence::WorkspaceTabState;

// Any provider other than "hyperliquid" gets Rithmic CME identifiers: "MNQ" becomes
// "instrument:rithmic:CME:MNQ".
InstallProviderInstrument persisted(std::string provider, std::string symbol) {
  InstallProviderInstrument instrument;
  instrument.provider = provider;
  instrument.provider_symbol = symbol;
  instrument.display_symbol = symbol;
  instrument.session_generation = 1;
  instrument.selection_generation = 1;
  instrument.price_scale = 2;
  if (provider == "hyperliquid") {
    instrument.instrument_id = "hyperliquid:perp:" + symbol;
    instrument.venue_id = "Hyperliquid";
    instrument.entitlement_id = "hyperliquid-public";
  } else {
    instrument.instrument_id = "instrument:rithmic:CME:" + symbol;
    instrument.venue_id = "CME";
    instrument.entitlement_id = "rithmic-test:CME:" + symbol;
  }
  return instrument;
}

// The fixed generation 3 and viewport 10 to 20 are values the restore test looks for again in the
// handle and its start descriptor.
WorkspacePaneState chart_pane(std::uint64_t pane_id, std::uint64_t consumer_id,
                              std::optional<InstallProviderInstrument> instrument, std::int32_t cadence,
                              std::uint32_t value) {
  WorkspacePaneState pane;
  pane.pane_id = pane_id;
  pane.consumer_id = consumer_id;
  pane.instrument = std::move(instrument);
  SeriesKey key;
  key.cadence = cadence;
  key.cadence_value = value;
  pane.series = key;
  pane.generation = 3;
  pane.viewport_start_unix_nanos = 10;
  pane.viewport_end_unix_nanos = 20;
  return pane;
}

// The lambda holds its own copy of the client, so it does not refer back to the engine parameter,
// and every call returns that same client.
EngineSource source_of(const testing::ScriptedEngine& engine) {
  auto client = engine.client();
  return [client]() -> foundation::Result<market_runtime::MarketEngineClient, std::string> { return client; };
}

foundation::Result<std::uint64_t, std::string> zero_random() {
  return std::uint64_t{0};
}

TEST(WorkspaceSessions, CadenceCodesOfPersistedSeriesKeys) {
  // With cadence 1 the value is a number of seconds: 60 is one minute and 259200 is three days (3
  // x 86400).
  const std::pair<std::uint32_t, std::uint8_t> seconds[] = {
      {60, 1},   {180, 2},   {300, 3},   {900, 4},    {1800, 5},   {3600, 6},
      {7200, 7}, {14400, 8}, {28800, 9}, {43200, 10}, {86400, 11}, {259200, 12}};
  for (auto [value, code] : seconds)
    EXPECT_EQ(chart_cadence_code(1, value), std::optional<std::uint8_t>(code)) << value;
  EXPECT_EQ(chart_cadence_code(4, 1), std::optional<std::uint8_t>(13));
  EXPECT_EQ(chart_cadence_code(5, 1), std::optional<std::uint8_t>(14));
  // 120 seconds lies between two supported values and is refused, not rounded to a neighbour.
  EXPECT_EQ(chart_cadence_code(1, 120), std::nullopt);
  EXPECT_EQ(chart_cadence_code(4, 2), std::nullopt);
  EXPECT_EQ(chart_cadence_code(2, 1), std::nullopt);
}

TEST(WorkspaceSessions, UnusablePanesAreSkippedAndIdentitiesContinueAboveThePersistedOnes) {
  testing::ScriptedEngine engine;
  WorkspaceTabState first;
  // The higher workspace id comes first, so the next id of 5 must come from the largest id seen,
  // not the last one.
  first.workspace_id = 4;
  first.panes.push_back(chart_pane(2, 5, persisted("rithmic", "MNQ"), 1, 60));
  first.panes.push_back(chart_pane(3, 6, std::nullopt, 1, 60));
  // This pane keeps its instrument, so the missing series is the only reason to skip it.
  auto no_series = chart_pane(7, 7, persisted("rithmic", "ES"), 1, 60);
  no_series.series.reset();
  first.panes.push_back(no_series);
  WorkspaceTabState second;
  second.workspace_id = 2;
  second.panes.push_back(chart_pane(8, 9, persisted("hyperliquid", "BTC"), 1, 259200));
  // The same three-day cadence as the Hyperliquid pane above, but refused for Rithmic: support
  // depends on the provider as well as on the code.
  second.panes.push_back(chart_pane(11, 3, persisted("rithmic", "NQ"), 1, 259200));
  second.panes.push_back(chart_pane(12, 4, persisted("rithmic", "YM"), 1, 120));
  // A pane of another kind is passed over without a warning even though it has no instrument. Its
  // ids still count, and being the highest they decide the next pane and consumer ids.
  auto other_kind = chart_pane(20, 30, std::nullopt, 1, 60);
  other_kind.kind = 1;
  second.panes.push_back(other_kind);

  test_support::StderrCapture capture;
  auto built = build_sessions_from_workspace({first, second}, source_of(engine), zero_random);
  const std::string err = capture.take();
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(err,
            "Torvelane workspace restore skipped: workspace chart instrument is missing\n"
            "Torvelane workspace restore skipped: workspace chart series is missing\n"
            "Torvelane workspace restore skipped: workspace chart cadence is unsupported by Rithmic\n"
            "Torvelane workspace restore skipped: workspace chart cadence is unsupported by Rithmic\n");
  ASSERT_EQ(built->handles.size(), 2U);
  EXPECT_EQ(built->handles[0].consumer_id(), 5U);
  EXPECT_EQ(built->handles[0].workspace_id(), 4U);
  EXPECT_EQ(built->handles[1].consumer_id(), 9U);
  EXPECT_EQ(built->handles[1].selection_generation(), 3U);
  auto descriptor = built->handles[1].take_start_descriptor();
  EXPECT_EQ(descriptor->cadence_code, 12);
  ASSERT_TRUE(descriptor->viewport.has_value());
  EXPECT_EQ(descriptor->viewport->end_unix_nanos, 20);
  // Each counter starts one above the largest persisted id, skipped panes included: workspace 4
  // gives 5, pane 20 gives 21, consumer 30 gives 31.
  EXPECT_EQ(built->next_workspace_id->load(), 5U);
  EXPECT_EQ(built->next_pane_id->load(), 21U);
  EXPECT_EQ(built->next_consumer_id->load(), 31U);

  // A random source that gives 0 makes the worker attach as client 1, and
  // the three-day Hyperliquid pane is served.
  ASSERT_TRUE(foundation::poll_until(foundation::Deadline::after(std::chrono::seconds(5)), [&] {
    return engine.script().count(market_runtime::EngineCommandKind::SelectSeries) == 2;
  }));
  {
    // The attached list is read directly, so the script's mutex is held here. The inner scope
    // releases it before the handles are retired.
    std::lock_guard lock(engine.script().mutex);
    // Two sessions but a single attach: both panes are served through one client.
    EXPECT_EQ(engine.script().attached, (std::vector<market_engine::ClientId>{1}));
  }
  for (auto& handle : built->handles) {
    auto ack = handle.retire();
    EXPECT_TRUE(MarketSessionHandle::wait_for_retirement(std::move(*ack)));
  }
}

TEST(WorkspaceSessions, BuildFailures) {
  testing::ScriptedEngine engine;
  WorkspaceTabState tab;
  tab.workspace_id = 1;
  // The only pane has no instrument, so skipping it leaves nothing to open, and the error is the
  // same as for an empty workspace list.
  tab.panes.push_back(chart_pane(1, 1, std::nullopt, 1, 60));
  test_support::StderrCapture capture;
  EXPECT_EQ(build_sessions_from_workspace({tab}, source_of(engine)).error(),
            "persisted workspace contains no chart panes");
  EXPECT_EQ(build_sessions_from_workspace({}, source_of(engine)).error(),
            "persisted workspace contains no chart panes");
  // A usable pane lets the build get as far as asking for a random number.
  tab.panes[0] = chart_pane(1, 1, persisted("rithmic", "MNQ"), 1, 60);
  auto broken = []() -> foundation::Result<std::uint64_t, std::string> {
    return foundation::fail(std::string("getrandom failed"));
  };
  // The caller sees a fixed message, not the random source's own "getrandom failed".
  EXPECT_EQ(build_sessions_from_workspace({tab}, source_of(engine), broken).error(),
            "system CSPRNG is unavailable");
  (void)capture.take();
  EXPECT_TRUE(engine.script().seen().empty());
}

TEST(WorkspaceSessions, IdentityCountersHandOutEachValueOnceAndStopAtTheEnd) {
  // The value just below the maximum is the last one given out. After that the counter keeps
  // answering none and does not wrap round to 0, which would repeat identities.
  std::atomic<std::uint64_t> counter{std::numeric_limits<std::uint64_t>::max() - 1};
  EXPECT_EQ(take_identity(counter),
            std::optional<std::uint64_t>(std::numeric_limits<std::uint64_t>::max() - 1));
  EXPECT_EQ(take_identity(counter), std::nullopt);
  EXPECT_EQ(take_identity(counter), std::nullopt);

  std::atomic<std::uint64_t> shared{1};
  std::vector<std::uint64_t> taken[4];
  std::vector<std::thread> threads;
  // Each thread fills its own vector, so the counter is the only thing they share while running;
  // the vectors are read only after the joins.
  for (auto& out : taken)
    threads.emplace_back([&shared, &out] {
      for (int i = 0; i < 1000; ++i)
        out.push_back(*take_identity(shared));
    });
  for (auto& thread : threads)
    thread.join();
  std::vector<std::uint64_t> all;
  for (auto& out : taken)
    all.insert(all.end(), out.begin(), out.end());
  // Sorting puts equal values side by side, so finding no equal neighbours proves that no identity
  // was given out twice.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  // Four threads taking 1000 each from a start of 1 use 1 to 4000.
  EXPECT_EQ(shared.load(), 4001U);
}

}  // namespace
}  // namespace torvelane::market_worker
