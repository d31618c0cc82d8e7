// The market worker against the real engine: the Hyperliquid history,
// catalogue and live runtimes on the loopback info and stream servers. A
// restored BTC pane is installed, selected and served, all without the UI.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "foundation/deadline.hpp"
#include "hyperliquid_engine.hpp"
#include "hyperliquid_test_server.hpp"
#include "hyperliquid_testing/info_test_server.hpp"
#include "market_runtime/engine_shutdown.hpp"
#include "market_worker/market_worker.hpp"
#include "worker_support.hpp"

namespace torvelane::market_worker {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t STREAM_MILLIS = 1'791'480'444'439;
// The engine's clock multiplies STREAM_MILLIS by this, which gives about 1.79e18 and so still fits
// a signed 64-bit integer, whose limit is about 9.22e18.
constexpr std::int64_t NANOS_PER_MILLI = 1'000'000;

TEST(HyperliquidWorkerEndToEnd, ARestoredPaneFillsWithPhasesSnapshotUpdatesAndTheBook) {
  hyperliquid_market::testing::InfoTestServer info;
  market_runtime::testing::HyperliquidTestServer stream;
  // The clock is frozen at one instant, so the result doesn't depend on when the test runs. Both
  // servers are declared before the client and are therefore destroyed after it.
  auto started = market_runtime::testing::start_hyperliquid_engine(
      info.url(), info.anchors(), stream.url(), stream.anchors(),
      [] { return STREAM_MILLIS * NANOS_PER_MILLI; });
  ASSERT_TRUE(started) << started.error();
  market_runtime::MarketEngineClient engine = std::move(*started);

  auto persisted = testing::hyperliquid_instrument("BTC");
  auto [handle, session] = build_market_session(1, 2, persisted, 3, 1, std::nullopt, 1);
  // Set on the session itself before the worker owns it, so the order book is wanted from the
  // start and no depth command has to be sent.
  session.depth_visible = 1;
  std::vector<MarketSession> sessions;
  sessions.push_back(std::move(session));
  // The source hands out a copy of the client, and the test keeps its own for the shutdown at the
  // end.
  EngineSource source = [engine]() -> foundation::Result<market_runtime::MarketEngineClient, std::string> {
    return engine;
  };
  ASSERT_TRUE(spawn_engine_market_client(source, std::nullopt, std::move(sessions), 9));

  std::vector<std::string> texts;
  std::set<PresentationKind> kinds;
  std::size_t tails = 0;
  const auto deadline = foundation::Deadline::after(20s);
  // The loop ends early once a snapshot, a tail and a book have all been seen. Running out of time
  // is no failure here: the checks after the loop then show which of the three is missing.
  while (!deadline.expired() && !(kinds.contains(PresentationKind::ChartSnapshot) && tails >= 1 &&
                                  kinds.contains(PresentationKind::OrderBook))) {
    auto drained = handle.mailbox()->drain(64);
    // A disconnected mailbox means the worker has let go of the session, so the last status text
    // is printed as the likely reason.
    ASSERT_FALSE(drained.disconnected) << (texts.empty() ? "" : texts.back());
    for (const auto& message : drained.messages) {
      kinds.insert(message.kind());
      if (message.kind() == PresentationKind::ChartTail)
        ++tails;
      if (const auto* feed = std::get_if<ChartFeedMessage>(&message.payload)) {
        EXPECT_EQ(feed->consumer_label, "desktop_runtime_hyperliquid_bars");
        if (const auto* publication = std::get_if<chart_integration::ChartPublication>(&feed->update)) {
          EXPECT_EQ(publication->instrument.symbol, "BTC");
          EXPECT_EQ(publication->instrument.venue_id, "Hyperliquid");
          EXPECT_EQ(publication->bar_definition.id, "hyperliquid:hyperliquid:perp:BTC:60s");
          EXPECT_GT(feed->retained_bar_count, 1U);
        }
      }
      if (const auto* book = std::get_if<OrderBookMessage>(&message.payload)) {
        EXPECT_FALSE(book->ladder.rows.empty());
      }
      if (message.kind() == PresentationKind::Status || message.kind() == PresentationKind::SessionPhase)
        texts.push_back(testing::describe(message));
    }
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_TRUE(kinds.contains(PresentationKind::ChartSnapshot));
  EXPECT_GE(tails, 1U);

  EXPECT_TRUE(kinds.contains(PresentationKind::OrderBook));
  // Stops the test before texts[0] could be read from an empty vector.
  ASSERT_GE(texts.size(), 3U);
  EXPECT_EQ(texts[0], "phase:Connecting to market data/1");
  const auto has = [&](std::string_view text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  };
  EXPECT_TRUE(has("Loading Hyperliquid history/0"));
  EXPECT_TRUE(has("Hyperliquid history/live handoff is current/1"));
  // The number after the slash is the message's code. The failure texts expected in
  // market_worker_test.cpp end in 4, so none of those may appear in a good run.
  for (const auto& text : texts)
    EXPECT_EQ(text.find("/4"), std::string::npos) << text;

  // The session is retired and its acknowledgement awaited before the engine is shut down.
  auto ack = handle.retire();
  ASSERT_TRUE(ack.has_value());
  EXPECT_TRUE(MarketSessionHandle::wait_for_retirement(std::move(*ack)));
  EXPECT_TRUE(market_runtime::shutdown_market_engine(engine, {5, 0}));
}

}  // namespace
}  // namespace torvelane::market_worker
