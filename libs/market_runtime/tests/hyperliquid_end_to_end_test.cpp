// The Hyperliquid provider end to end: a running engine with the real
// history, catalogue and live runtimes against the loopback info and stream
// servers, driven only through MarketEngineClient calls and pulls.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/deadline.hpp"
#include "hyperliquid_engine.hpp"
#include "hyperliquid_market/hyperliquid_site.hpp"
#include "hyperliquid_test_server.hpp"
#include "hyperliquid_testing/info_test_server.hpp"
#include "market_runtime/consumer_history.hpp"
#include "market_runtime/engine_shutdown.hpp"
#include "test_support/stderr_capture.hpp"

namespace torvelane::market_runtime {
namespace {

using namespace std::chrono_literals;
using market_engine::BarCadenceKind;
using market_engine::SeriesDefinition;

// The recorded stream's time: inside the minute of its recorded BTC candle.
constexpr std::int64_t STREAM_MILLIS = 1'791'480'444'439;
constexpr std::int64_t CANDLE_MILLIS = 1'791'480'420'000;
constexpr std::int64_t NANOS_PER_MILLI = 1'000'000;
constexpr market_engine::ClientId CLIENT = 1;
constexpr market_engine::ConsumerId CONSUMER = 1;

std::int64_t scaled(std::int64_t whole, std::uint32_t scale) {
  for (std::uint32_t i = 0; i < scale; ++i)
    whole *= 10;
  return whole;
}

struct Road {
  Road() {
    begin(testing::start_hyperliquid_engine(info.url(), info.anchors(), stream.url(), stream.anchors(),
                                            [] { return STREAM_MILLIS * NANOS_PER_MILLI; }));
  }
  // The engine as a development configuration runs it: the program's own
  // providers, the host setting naming the market's loopback port, and the
  // compiled-in anchors with one extra, the test authority.
  explicit Road(testing::LiveMarket market) : stream(std::move(market)) {
    site_anchors = net::TrustAnchors::mozilla_roots();
    site_anchors.add_all(stream.anchors());
    begin(
        testing::start_hyperliquid_engine(hyperliquid_market::HyperliquidSite{stream.host(), &site_anchors}));
  }
  void begin(foundation::Result<MarketEngineClient, std::string> started) {
    if (!started) {
      ADD_FAILURE() << started.error();
      return;
    }
    client.emplace(std::move(started).value());
    EXPECT_TRUE(client->attach_client(CLIENT));
  }
  ~Road() {
    if (client) {
      EXPECT_TRUE(shutdown_market_engine(*client, {5, 0}));
    }
  }

  // Looks at the events pulled so far, then pulls more, until `done` holds
  // for one; every event pulled is kept, and `found` names the match.
  template <typename Done>
  bool pull_until(Done done) {
    const auto deadline = foundation::Deadline::after(15s);
    for (;;) {
      for (; looked < seen.size(); ++looked) {
        if (done(seen[looked])) {
          found = looked++;
          return true;
        }
      }
      if (deadline.expired())
        return false;
      auto pulled = client->pull_pushed_events(CLIENT, {ConsumerCredit{CONSUMER, 64}});
      if (!pulled)
        return false;
      for (auto& event : pulled.value())
        seen.push_back(std::move(event.event));
      if (pulled.value().empty())
        std::this_thread::sleep_for(2ms);
    }
  }
  template <typename Payload>
  const Payload* last() const {
    return found < seen.size() ? std::get_if<Payload>(&seen[found].payload) : nullptr;
  }

  hyperliquid_market::testing::InfoTestServer info;
  testing::HyperliquidTestServer stream;
  net::TrustAnchors site_anchors;
  std::optional<MarketEngineClient> client;
  std::vector<OutboxEvent> seen;
  std::size_t looked = 0;
  std::size_t found = 0;
};

template <typename Payload>
bool holds(const OutboxEvent& event) {
  return std::holds_alternative<Payload>(event.payload);
}

// Searches "BTC" (the first search loads the catalogue from the info
// server) and installs it through the selection answer.
std::optional<market_engine::ProviderInstrument> install_btc(Road& road) {
  if (!road.client->register_consumer(CLIENT, 1, CONSUMER) ||
      !road.client->search_provider_instruments(CLIENT, {"hyperliquid", "BTC", CONSUMER, 1, 20}) ||
      !road.pull_until(holds<InstrumentSearchResult>))
    return std::nullopt;
  const auto& found = road.last<InstrumentSearchResult>()->hits;
  const auto btc =
      std::find_if(found.begin(), found.end(),
                   [](const rithmic_protocol::RithmicSearchResult& hit) { return hit.symbol == "BTC"; });
  if (btc == found.end())
    return std::nullopt;
  const rithmic_protocol::RithmicSearchResult candidate = *btc;
  if (!road.client->select_provider_instrument(
          CLIENT,
          {"hyperliquid", "hyperliquid:perp:BTC", candidate.symbol, candidate.exchange, CONSUMER, 2, 7}) ||
      !road.pull_until(holds<InstrumentSelectionAccepted>))
    return std::nullopt;
  const market_engine::ProviderInstrument installed = road.last<InstrumentSelectionAccepted>()->instrument;
  EXPECT_EQ(installed.provider_symbol, candidate.symbol);
  EXPECT_EQ(installed.venue_id, candidate.exchange);
  EXPECT_EQ(installed.instrument_id, "hyperliquid:perp:BTC");
  return installed;
}

SeriesDefinition minute_series(const market_engine::ProviderInstrument& installed) {
  return SeriesDefinition{
      "hyperliquid", installed.instrument_id, installed.entitlement_id, {BarCadenceKind::Seconds, 60}, 1};
}

TEST(HyperliquidEndToEndTest, SearchInstallSelectThenHistoryLiveBarsAndTheBook) {
  Road road;
  ASSERT_TRUE(road.client);
  const auto selection = install_btc(road);
  ASSERT_TRUE(selection);
  const market_engine::ProviderInstrument installed = *selection;
  const SeriesDefinition series = minute_series(installed);
  const auto selected = road.client->select_series(CLIENT, CONSUMER, 1, series, market_engine::STREAM_BARS);
  ASSERT_TRUE(selected) << selected.error();

  // History first: the info server's page up to the minute the stream is in.
  ASSERT_TRUE(road.pull_until(holds<market_engine::SnapshotPublication>));
  const auto& snapshot = *road.last<market_engine::SnapshotPublication>()->snapshot;
  ASSERT_GT(snapshot.bar_count(), 1u);
  const auto history = snapshot.bar_span();
  EXPECT_LT(history.back().open_time * 1000, CANDLE_MILLIS + 60'000);
  for (std::size_t i = 1; i < history.size(); ++i)
    ASSERT_EQ(history[i].open_time - history[i - 1].open_time, 60) << i;
  EXPECT_TRUE(std::none_of(road.seen.begin(), road.seen.begin() + static_cast<std::ptrdiff_t>(road.found),
                           holds<market_engine::BarUpdate>));

  // Then the stream's recorded BTC candle as the live forming bar, after the
  // history's own forming bar of that minute when the candle came later.
  const std::int64_t close = scaled(80459, installed.price_scale);
  ASSERT_TRUE(road.pull_until([&](const OutboxEvent& event) {
    const auto* update = std::get_if<market_engine::BarUpdate>(&event.payload);
    return update != nullptr && update->bar.open_time * 1000 == CANDLE_MILLIS && update->bar.close == close;
  }));
  const auto& live = road.last<market_engine::BarUpdate>()->bar;
  EXPECT_EQ(live.high, scaled(80470, installed.price_scale));
  EXPECT_EQ(live.low, scaled(80416, installed.price_scale));
  EXPECT_EQ(live.open, scaled(80429, installed.price_scale));

  // Then the book, once depth is demanded.
  ASSERT_TRUE(road.client->set_stream_demand(CLIENT, CONSUMER, 1,
                                             market_engine::STREAM_BARS | market_engine::STREAM_DEPTH));
  ASSERT_TRUE(road.pull_until([](const OutboxEvent& event) {
    const auto* book = std::get_if<OrderBookEvent>(&event.payload);
    return book != nullptr && !book->book->bids.empty();
  }));
  const auto& book = *road.last<OrderBookEvent>()->book;
  EXPECT_EQ(book.instrument_id, installed.instrument_id);
  ASSERT_TRUE(book.best_bid);
  EXPECT_EQ(book.best_bid->price, scaled(80459, installed.price_scale));
  EXPECT_EQ(book.bids.size(), 20u);
  EXPECT_EQ(book.asks.size(), 20u);
}

// An info server that takes requests and never answers (within the test)
// holds neither the catalogue thread nor the history worker past the
// shutdown deadline: the stop cuts the request in flight short, and every
// thread is joined.
TEST(HyperliquidEndToEndTest, ShutdownMeetsItsDeadlineWhileAnInfoRequestHangs) {
  struct Case {
    const char* hanging;
    bool after_install;
  };
  for (const Case c : {Case{"metaAndAssetCtxs", false}, Case{"candleSnapshot", true}}) {
    SCOPED_TRACE(c.hanging);
    Road road;
    ASSERT_TRUE(road.client);
    net::testing::HttpReply silent{200, {}, "[]"};
    silent.delay = 60s;
    std::optional<market_engine::ProviderInstrument> installed;
    if (c.after_install) {
      installed = install_btc(road);
      ASSERT_TRUE(installed);
    }
    road.info.set_reply(c.hanging, silent);
    const auto asked = road.info.bodies().size();
    if (installed) {
      ASSERT_TRUE(road.client->select_series(CLIENT, CONSUMER, 1, minute_series(*installed),
                                             market_engine::STREAM_BARS));
    } else {
      ASSERT_TRUE(road.client->register_consumer(CLIENT, 1, CONSUMER));
      ASSERT_TRUE(road.client->search_provider_instruments(CLIENT, {"hyperliquid", "BTC", CONSUMER, 1, 20}));
    }
    ASSERT_TRUE(foundation::poll_until(
        foundation::Deadline::after(10s),
        [&] {
          const auto bodies = road.info.bodies();
          return bodies.size() > asked && bodies.back().find(c.hanging) != std::string::npos;
        },
        1ms));
    std::this_thread::sleep_for(50ms);

    const auto started = std::chrono::steady_clock::now();
    const auto stopped = shutdown_market_engine(*road.client, {2, 0});
    EXPECT_TRUE(stopped) << stopped.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    road.client.reset();
  }
}

// A series' bars as a chart holds them: the latest snapshot with every bar
// update after it applied, by open time.
struct ChartBars {
  std::map<std::int64_t, market_engine::CanonicalBar> bars;
  std::size_t snapshots = 0;

  void take(const OutboxEvent& event) {
    if (const auto* snapshot = std::get_if<market_engine::SnapshotPublication>(&event.payload)) {
      ++snapshots;
      bars.clear();
      for (const auto& bar : snapshot->snapshot->bar_span())
        bars[bar.open_time] = bar;
    } else if (const auto* update = std::get_if<market_engine::BarUpdate>(&event.payload)) {
      bars[update->bar.open_time] = update->bar;
    }
  }
};

std::vector<std::string> subscriptions(const std::vector<std::string>& received) {
  std::vector<std::string> out;
  for (const auto& text : received) {
    if (text.find(R"("method":"subscribe")") != std::string::npos)
      out.push_back(text);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The live market through minute rollovers, a silent minute in history and
// one in the stream on each side of a dropped connection, run as a terminal
// runs the engine: every bar the chart ends with equals the market's own candle, the
// silent minutes stay gaps, the second connection subscribes to what the
// first had, no frame counts as malformed and shutdown is prompt.
TEST(HyperliquidEndToEndTest, ALiveMarketStreamsThroughRolloversAGapAndADroppedConnection) {
  testing::LiveMarket market;
  market.history_minutes = 30;
  market.silent_minutes = {25, 32, 37};
  market.drop_first_connection_at = 34;
  const int last = 38;
  test_support::StderrCapture capture;
  Road road(market);
  ASSERT_TRUE(road.client);
  const auto selection = install_btc(road);
  ASSERT_TRUE(selection);
  const market_engine::ProviderInstrument installed = *selection;
  const auto selected = road.client->select_series(CLIENT, CONSUMER, 1, minute_series(installed),
                                                   market_engine::STREAM_BARS | market_engine::STREAM_DEPTH);
  ASSERT_TRUE(selected) << selected.error();

  ChartBars chart;
  std::size_t books = 0;
  ASSERT_TRUE(road.pull_until([&](const OutboxEvent& event) {
    chart.take(event);
    if (const auto* book = std::get_if<OrderBookEvent>(&event.payload);
        book != nullptr && !book->book->bids.empty())
      ++books;
    return road.stream.market_minute() > last + 1 && books > 0;
  })) << "market minute "
      << road.stream.market_minute();

  const auto volume = [&](std::int64_t e4) {
    std::int64_t value = e4;
    for (std::uint32_t i = 4; i < installed.quantity_scale; ++i)
      value *= 10;
    return value;
  };
  for (int minute = 0; minute <= last; ++minute) {
    SCOPED_TRACE(minute);
    const testing::MarketCandle candle = road.stream.closed_candle(minute);
    const auto found = chart.bars.find(candle.open_time_ms / 1000);
    if (road.stream.silent(minute)) {
      EXPECT_EQ(found, chart.bars.end());
      continue;
    }
    ASSERT_NE(found, chart.bars.end());
    const market_engine::CanonicalBar& bar = found->second;
    EXPECT_EQ(bar.open, scaled(candle.open, installed.price_scale));
    EXPECT_EQ(bar.high, scaled(candle.high, installed.price_scale));
    EXPECT_EQ(bar.low, scaled(candle.low, installed.price_scale));
    EXPECT_EQ(bar.close, scaled(candle.close, installed.price_scale));
    EXPECT_EQ(bar.volume, volume(candle.volume_e4));
  }
  // Nothing but the market's minutes, up to the one forming.
  const std::int64_t first_open = road.stream.closed_candle(0).open_time_ms / 1000;
  for (const auto& [open, bar] : chart.bars) {
    EXPECT_EQ((open - first_open) % 60, 0) << open;
    EXPECT_GE(open, first_open);
  }
  // The first history and the reload after the drop; a live gap reloads nothing.
  EXPECT_EQ(chart.snapshots, 2u);

  ASSERT_GE(road.stream.connections(), 2u);
  const auto first = subscriptions(road.stream.received_on(0));
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(subscriptions(road.stream.received_on(1)), first);
  for (const char* type : {R"("type":"candle")", R"("type":"trades")", R"("type":"l2Book")"}) {
    EXPECT_TRUE(std::any_of(first.begin(), first.end(), [&](const std::string& text) {
      return text.find(type) != std::string::npos;
    })) << type;
  }

  const auto started = std::chrono::steady_clock::now();
  const auto stopped = shutdown_market_engine(*road.client, {2, 0});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(stopped) << stopped.error();
  EXPECT_LT(took, 1s);
  road.client.reset();
  EXPECT_EQ(capture.take().find("malformed"), std::string::npos);
}

// A page that ends minutes before the stream's first candle, from a service
// whose pages lag its stream: the chart shows the page's bars, goes live on
// the stream and stays live, with the minutes that neither gave left out, as
// quiet ones are; the history is loaded once, not again and again.
TEST(HyperliquidEndToEndTest, APageEndingMinutesBeforeTheStreamStillGoesLive) {
  testing::LiveMarket market;
  market.history_minutes = 30;
  market.page_lag_minutes = 3;
  const int last = 34;
  Road road(market);
  ASSERT_TRUE(road.client);
  const auto selection = install_btc(road);
  ASSERT_TRUE(selection);
  const market_engine::ProviderInstrument installed = *selection;
  ASSERT_TRUE(
      road.client->select_series(CLIENT, CONSUMER, 1, minute_series(installed), market_engine::STREAM_BARS));

  ChartBars chart;
  std::optional<std::uint32_t> phase;
  ASSERT_TRUE(road.pull_until([&](const OutboxEvent& event) {
    chart.take(event);
    if (const auto* state = std::get_if<RealtimeState>(&event.payload))
      phase = state->phase;
    return road.stream.market_minute() > last + 1 && phase == SERIES_LIVE;
  })) << "market minute "
      << road.stream.market_minute() << ", phase " << phase.value_or(0);

  EXPECT_EQ(chart.snapshots, 1u);
  const auto bar_of = [&](int minute) {
    return chart.bars.find(road.stream.closed_candle(minute).open_time_ms / 1000);
  };
  for (int minute = 0; minute <= last; ++minute) {
    SCOPED_TRACE(minute);
    if (minute >= market.history_minutes - market.page_lag_minutes && minute < market.history_minutes) {
      EXPECT_EQ(bar_of(minute), chart.bars.end());
      continue;
    }
    const auto found = bar_of(minute);
    ASSERT_NE(found, chart.bars.end());
    EXPECT_EQ(found->second.close, scaled(road.stream.closed_candle(minute).close, installed.price_scale));
  }
}

}  // namespace
}  // namespace torvelane::market_runtime
