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

#include "../tests/hyperliquid_engine.hpp"
#include "hyperliquid_testing/info_test_server.hpp"
#include "market_runtime/consumer_history.hpp"
#include "market_runtime/engine_shutdown.hpp"
#include "net_testing/test_certificate_authority.hpp"
#include "net_testing/test_peers.hpp"
#include "run_counters.hpp"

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

// A 20x20 BTC book whose best bid is `bid_tenths` / 10, at `millis`.
std::string book_frame(std::int64_t millis, int bid_tenths) {
  const auto level = [](int tenths, int count) {
    return R"({"px":")" + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) +
           R"(","sz":"0.04211","n":)" + std::to_string(count) + "}";
  };
  std::string bids;
  std::string asks;
  for (int i = 0; i < 20; ++i) {
    bids += (i ? "," : "") + level(bid_tenths - 10 * i, i + 1);
    asks += (i ? "," : "") + level(bid_tenths + 10 * (i + 1), i + 2);
  }
  return R"({"channel":"l2Book","data":{"coin":"BTC","time":)" + std::to_string(millis) + R"(,"levels":[[)" +
         bids + "],[" + asks + "]]}}";
}

// A stream server that acknowledges subscriptions until it has seen the
// candle one (and the book one, when asked to), then writes the frames it is
// asked for.
class RoadStream {
 public:
  explicit RoadStream(bool with_book)
      : with_book_(with_book),
        server_(net::testing::WebSocketServerOptions{authority_.issue_localhost(), true,
                                                     net::testing::HandshakeMode::Accept},
                [this](net::testing::ServerConnection& connection) { serve(connection); }) {}
  ~RoadStream() {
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
  // Queues `count` books, the last one's best bid at `bid_tenths`.
  void write_books(int count, int bid_tenths) {
    std::lock_guard lock(mutex_);
    for (int i = count - 1; i >= 0; --i)
      frames_.push_back(book_frame(NOW_MILLIS + ++book_millis_, bid_tenths - i));
    wake_.notify_all();
  }

 private:
  void serve(net::testing::ServerConnection& connection) {
    if (!connection.send_text("Websocket connection established."))
      return;
    bool candle = false;
    bool book = false;
    for (;;) {
      const auto message = connection.read_message();
      if (!message)
        return;
      if (message->find(R"("subscribe")") == std::string::npos)
        continue;
      if (!connection.send_text(R"({"channel":"subscriptionResponse","data":)" + *message + "}"))
        return;
      candle = candle || message->find(R"("candle")") != std::string::npos;
      book = book || message->find(R"("l2Book")") != std::string::npos;
      if (candle && (book || !with_book_))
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
  std::int64_t book_millis_ = 0;
  bool stopping_ = false;
  bool with_book_;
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

// Searches, selects and installs BTC, selects its one-minute series with
// `streams` and waits until the series is live: nothing, or the failed step.
const char* set_up(MarketEngineClient& client, market_engine::StreamSet streams,
                   std::optional<market_engine::ProviderInstrument>& btc) {
  if (!client.attach_client(CLIENT) || !client.register_consumer(CLIENT, 1, CONSUMER) ||
      !client.search_provider_instruments(CLIENT, {"hyperliquid", "BTC", CONSUMER, 1, 20}))
    return "search refused";
  std::optional<rithmic_protocol::RithmicSearchResult> hit;
  if (!pull_until(client,
                  [&](const OutboxEvent& event) {
                    if (const auto* found = std::get_if<InstrumentSearchResult>(&event.payload)) {
                      for (const auto& candidate : found->hits)
                        if (candidate.symbol == "BTC")
                          hit = candidate;
                      return true;
                    }
                    return false;
                  }) ||
      !hit)
    return "no BTC in the catalogue";
  if (!client.select_provider_instrument(
          CLIENT, {"hyperliquid", "hyperliquid:perp:BTC", hit->symbol, hit->exchange, CONSUMER, 2, 7}) ||
      !pull_until(client, [&](const OutboxEvent& event) {
        if (const auto* accepted = std::get_if<InstrumentSelectionAccepted>(&event.payload)) {
          btc = accepted->instrument;
          return true;
        }
        return false;
      }))
    return "selection not installed";
  const market_engine::SeriesDefinition series{"hyperliquid",
                                               btc->instrument_id,
                                               btc->entitlement_id,
                                               {market_engine::BarCadenceKind::Seconds, 60},
                                               1};
  if (!client.select_series(CLIENT, CONSUMER, 1, series, streams) ||
      !pull_until(client, [](const OutboxEvent& event) {
        const auto* live = std::get_if<RealtimeState>(&event.payload);
        return live != nullptr && live->phase == SERIES_LIVE;
      }))
    return "series did not go live";
  return nullptr;
}

// The engine on the two loopback servers with BTC's series live.
struct LiveRoad {
  LiveRoad(benchmark::State& state, bool with_book) : stream(with_book) {
    auto started = testing::start_hyperliquid_engine(info.url(), info.anchors(), stream.url(),
                                                     stream.anchors(), [] { return NOW_MILLIS * 1'000'000; });
    if (!started) {
      state.SkipWithError(started.error().c_str());
      return;
    }
    client.emplace(std::move(started).value());
    const market_engine::StreamSet streams =
        with_book ? market_engine::STREAM_BARS | market_engine::STREAM_DEPTH : market_engine::STREAM_BARS;
    if (const char* failed = set_up(*client, streams, btc)) {
      state.SkipWithError(failed);
      stop();
    }
  }
  ~LiveRoad() { stop(); }
  void stop() {
    if (client)
      (void)shutdown_market_engine(*client, {5, 0});
    client.reset();
  }

  hyperliquid_market::testing::InfoTestServer info;
  RoadStream stream;
  std::optional<MarketEngineClient> client;
  std::optional<market_engine::ProviderInstrument> btc;
};

void BM_HyperliquidCandleFramesToPulledBarUpdates(benchmark::State& state) {
  const int burst = static_cast<int>(state.range(0));
  LiveRoad road(state, false);
  if (!road.client)
    return;
  std::int64_t frames = 0;
  std::int64_t events = 0;
  int close_tenths = 804'590;
  for (auto _ : state) {
    ++close_tenths;
    const std::int64_t last_open = road.stream.write(burst, close_tenths);
    const auto pulled = pull_until(*road.client, [&](const OutboxEvent& event) {
      const auto* update = std::get_if<market_engine::BarUpdate>(&event.payload);
      return update != nullptr && update->bar.open_time == last_open;
    });
    if (!pulled) {
      state.SkipWithError("bar update not pulled");
      return;
    }
    frames += burst;
    events += static_cast<std::int64_t>(*pulled);
  }
  state.SetItemsProcessed(frames);
  bench_counters::report(state, {.pulled = bench_counters::per(static_cast<std::uint64_t>(events),
                                                               static_cast<std::uint64_t>(frames))});
}
// Fixed iterations keep the series far below its compaction size.
BENCHMARK(BM_HyperliquidCandleFramesToPulledBarUpdates)
    ->Arg(1)
    ->Arg(64)
    ->Iterations(64)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// 20x20 book frames until the consumer has pulled the book of the last one;
// the book's slot keeps only the newest, so a burst is pulled once.
void BM_HyperliquidBookFramesToPulledBook(benchmark::State& state) {
  const int burst = static_cast<int>(state.range(0));
  LiveRoad road(state, true);
  if (!road.client)
    return;
  std::int64_t unit = 1;
  for (std::uint32_t i = 1; i < road.btc->price_scale; ++i)
    unit *= 10;
  std::int64_t frames = 0;
  int bid_tenths = 804'590;
  for (auto _ : state) {
    bid_tenths += burst;
    road.stream.write_books(burst, bid_tenths);
    const std::int64_t bid = static_cast<std::int64_t>(bid_tenths) * unit;
    const auto pulled = pull_until(*road.client, [&](const OutboxEvent& event) {
      const auto* book = std::get_if<OrderBookEvent>(&event.payload);
      return book != nullptr && book->book->best_bid && book->book->best_bid->price == bid;
    });
    if (!pulled) {
      state.SkipWithError("book not pulled");
      return;
    }
    frames += burst;
  }
  state.SetItemsProcessed(frames);
  bench_counters::report(state, {});
}
BENCHMARK(BM_HyperliquidBookFramesToPulledBook)
    ->Arg(1)
    ->Arg(64)
    ->Iterations(64)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
}  // namespace torvelane::market_runtime
