// The Hyperliquid road from the stream server to the consumer: a running
// engine with the real history, catalogue and live runtimes on loopback
// servers, a one-minute BTC series already live, then candle frames of new
// minutes written by the stream server and measured until the consumer has
// pulled the bar update of the last one. Arg 1 is the latency of one frame,
// arg 64 a burst. Setting up (catalogue load, install, history) is not timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../tests/hyperliquid_road.hpp"
#include "hyperliquid_testing/info_test_server.hpp"
#include "market_runtime/engine_shutdown.hpp"
#include "net_testing/test_certificate_authority.hpp"
#include "net_testing/test_peers.hpp"

namespace torvelane::market_runtime {
namespace {

using namespace std::chrono_literals;

// Inside the minute that opens at MINUTE_ZERO; live candles start one later.
constexpr std::int64_t NOW_MILLIS = 1'791'480'444'439;
constexpr std::int64_t MINUTE_ZERO_SECONDS = 1'791'480'420;
constexpr market_engine::ClientId CLIENT = 1;
constexpr market_engine::ConsumerId CONSUMER = 1;

std::string candle_frame(std::int64_t open_seconds, int close_tenths) {
  const std::int64_t open_millis = open_seconds * 1000;
  const std::string close = std::to_string(close_tenths / 10) + "." + std::to_string(close_tenths % 10);
  return R"({"channel":"candle","data":{"t":)" + std::to_string(open_millis) + R"(,"T":)" +
         std::to_string(open_millis + 59'999) + R"(,"s":"BTC","i":"1m","o":"80429.0","c":")" + close +
         R"(","h":"80470.0","l":"80416.0","v":"30.8389","n":241}})";
}

// A stream server that acknowledges subscriptions until the candle one, then
// writes the candle frames it is asked for.
class CandleStream {
 public:
  CandleStream()
      : server_(net::testing::WebSocketServerOptions{authority_.issue_localhost(), true,
                                                     net::testing::HandshakeMode::Accept},
                [this](net::testing::ServerConnection& connection) { serve(connection); }) {}
  ~CandleStream() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
  }

  std::string url() const { return server_.url(); }
  const net::TrustAnchors& anchors() const { return anchors_; }

  // Queues the frames of `count` new minutes; the last one's open time.
  std::int64_t write(int count, int close_tenths) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < count; ++i)
      frames_.push_back(candle_frame(++minute_ * 60 + MINUTE_ZERO_SECONDS, close_tenths));
    wake_.notify_all();
    return minute_ * 60 + MINUTE_ZERO_SECONDS;
  }

 private:
  void serve(net::testing::ServerConnection& connection) {
    if (!connection.send_text("Websocket connection established."))
      return;
    for (;;) {
      const auto message = connection.read_message();
      if (!message)
        return;
      if (message->find(R"("subscribe")") == std::string::npos)
        continue;
      if (!connection.send_text(R"({"channel":"subscriptionResponse","data":)" + *message + "}"))
        return;
      if (message->find(R"("candle")") != std::string::npos)
        break;
    }
    std::vector<std::string> batch;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !frames_.empty(); });
        if (stopping_)
          return;
        batch.swap(frames_);
      }
      for (const auto& frame : batch) {
        if (!connection.send_text(frame))
          return;
      }
      batch.clear();
    }
  }

  net::testing::TestCertificateAuthority authority_{"hyperliquid road bench root"};
  net::TrustAnchors anchors_ = authority_.anchors();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::string> frames_;
  std::int64_t minute_ = 0;
  bool stopping_ = false;
  net::testing::WebSocketTestServer server_;
};

// Pulls until `done` holds for an event; the number of events pulled, or
// nothing after 10 s.
template <typename Done>
std::optional<std::size_t> pull_until(MarketEngineClient& client, Done done) {
  const auto deadline = foundation::Deadline::after(10s);
  std::size_t pulled_events = 0;
  while (!deadline.expired()) {
    auto pulled = client.pull_pushed_events(CLIENT, {ConsumerCredit{CONSUMER, 256}});
    if (!pulled)
      return std::nullopt;
    bool met = false;
    for (const auto& event : pulled.value())
      met = done(event.event) || met;
    pulled_events += pulled.value().size();
    if (met)
      return pulled_events;
    if (pulled.value().empty())
      std::this_thread::yield();
  }
  return std::nullopt;
}

void BM_HyperliquidCandleFramesToPulledBarUpdates(benchmark::State& state) {
  const int burst = static_cast<int>(state.range(0));
  hyperliquid_market::testing::InfoTestServer info;
  CandleStream stream;
  auto started = testing::start_hyperliquid_engine(info.url(), info.anchors(), stream.url(), stream.anchors(),
                                                   [] { return NOW_MILLIS * 1'000'000; });
  if (!started) {
    state.SkipWithError(started.error().c_str());
    return;
  }
  MarketEngineClient client = std::move(started).value();
  const auto fail = [&](const char* step) {
    state.SkipWithError(step);
    (void)shutdown_market_engine(client, {5, 0});
  };

  // Search, select and install BTC, then select its one-minute series and wait until it is live.
  if (!client.register_consumer(CLIENT, 1, CONSUMER) ||
      !client.search_provider_instruments(CLIENT, {"hyperliquid", "BTC", CONSUMER, 1, 20}))
    return fail("search refused");
  std::optional<market_engine::ProviderInstrument> btc;
  if (!pull_until(client,
                  [&](const OutboxEvent& event) {
                    if (const auto* found = std::get_if<InstrumentSearchResult>(&event.payload)) {
                      for (const auto& instrument : found->instruments)
                        if (instrument.provider_symbol == "BTC")
                          btc = instrument;
                      return true;
                    }
                    return false;
                  }) ||
      !btc)
    return fail("no BTC in the catalogue");
  if (!client.select_provider_instrument(
          CLIENT, {"hyperliquid", btc->instrument_id, btc->provider_symbol, btc->venue_id, CONSUMER, 2, 7}) ||
      !pull_until(client, [](const OutboxEvent& event) {
        return std::holds_alternative<InstrumentSelectionAccepted>(event.payload);
      }))
    return fail("selection not installed");
  const market_engine::SeriesDefinition series{"hyperliquid",
                                               btc->instrument_id,
                                               btc->entitlement_id,
                                               {market_engine::BarCadenceKind::Seconds, 60},
                                               1};
  if (!client.select_series(CLIENT, CONSUMER, 1, series, market_engine::STREAM_BARS) ||
      !pull_until(client, [](const OutboxEvent& event) {
        const auto* live = std::get_if<RealtimeState>(&event.payload);
        return live != nullptr && live->phase == SERIES_LIVE;
      }))
    return fail("series did not go live");

  std::int64_t frames = 0;
  std::int64_t events = 0;
  int close_tenths = 804'590;
  for (auto _ : state) {
    ++close_tenths;
    const std::int64_t last_open = stream.write(burst, close_tenths);
    const auto pulled = pull_until(client, [&](const OutboxEvent& event) {
      const auto* update = std::get_if<market_engine::BarUpdate>(&event.payload);
      return update != nullptr && update->bar.open_time == last_open;
    });
    if (!pulled)
      return fail("bar update not pulled");
    frames += burst;
    events += static_cast<std::int64_t>(*pulled);
  }
  state.SetItemsProcessed(frames);
  state.counters["pulled_per_frame"] =
      benchmark::Counter(static_cast<double>(events) / static_cast<double>(frames ? frames : 1));
  (void)shutdown_market_engine(client, {5, 0});
}
// Fixed iterations keep the series far below its compaction size.
BENCHMARK(BM_HyperliquidCandleFramesToPulledBarUpdates)
    ->Arg(1)
    ->Arg(64)
    ->Iterations(64)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
}  // namespace torvelane::market_runtime
