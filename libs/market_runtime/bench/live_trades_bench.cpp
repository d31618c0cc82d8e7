// Live trades through the running engine and its own services, the road
// coordinator_throughput_bench takes with stand-ins: a Rithmic runtime thread
// sends trades of four instruments through send_live_provider_event; the
// coordinator checks each against the stored price alerts, folds it into the
// bars of the eight live series (one-minute and five-minute bars of each
// instrument), stores the bars and fans them out to 16 consumers, two per
// series; the bench thread pulls through the client until every trade was
// handled and every outbox is empty. The engine is started with
// start_market_engine and a history provider that answers each series' first
// request with 120 bars; setting up and one warming batch are not timed.
// Allocations are counted over every thread while the timed batches run,
// per trade and per pull.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../tests/test_runtimes.hpp"
#include "alloc_counter.hpp"
#include "foundation/deadline.hpp"
#include "market_runtime/consumer_history.hpp"
#include "market_runtime/engine_services.hpp"
#include "market_runtime/engine_shutdown.hpp"
#include "market_runtime/engine_start.hpp"
#include "rithmic_trades.hpp"
#include "run_counters.hpp"

namespace torvelane::market_runtime {
namespace {

using namespace std::chrono_literals;

constexpr market_engine::ClientId kClient = 1;
constexpr std::uint64_t kSession = 1;
constexpr std::size_t kConsumers = 16;
constexpr std::uint64_t kPullCredit = 64;
constexpr std::int64_t kStartSeconds = 1'765'800'000;  // 2025-12-15 12:00 UTC, a five-minute boundary.
// Each instrument trades every 50 ms: a new one-minute bar every 1200 of its trades.
constexpr std::int64_t kTradeStepNanos = 12'500'000;
constexpr std::int64_t kHistoryBars = 120;
// Heap allocations every pull makes, its reply channel and its copy of the
// credits, and the one more of a pull that carries anything: its list of
// events, sized once.
constexpr std::uint64_t PULL_ALLOCATIONS = 2;
constexpr std::uint64_t CARRYING_PULL_ALLOCATIONS = 1;
const char* const kInstruments[] = {"ESZ6", "NQZ6", "CLZ6", "GCZ6"};
constexpr std::uint32_t kCadences[] = {60, 300};

market_engine::ProviderInstrument instrument(const std::string& id) {
  market_engine::ProviderInstrument out;
  out.provider = "rithmic";
  out.instrument_id = id;
  out.provider_symbol = id;
  out.display_symbol = id;
  out.venue_id = "CME";
  out.entitlement_id = "rithmic-cme";
  out.session_generation = kSession;
  out.selection_generation = 1;
  out.price_scale = 2;
  return out;
}

std::vector<market_engine::SeriesDefinition> all_series() {
  std::vector<market_engine::SeriesDefinition> out;
  for (const char* id : kInstruments) {
    for (std::uint32_t seconds : kCadences)
      out.push_back({"rithmic", id, "rithmic-cme", {market_engine::BarCadenceKind::Seconds, seconds}, 1});
  }
  return out;
}

// The `sequence`-th trade of the feed, the instruments taking turns.
ProviderEvent trade(std::uint64_t sequence) {
  return bench_trades::rithmic_trade(kInstruments[sequence % std::size(kInstruments)], sequence,
                                     kStartSeconds * market_engine::NANOS_PER_SECOND +
                                         static_cast<std::int64_t>(sequence) * kTradeStepNanos);
}

// Bars the trades numbered first..last open in the eight series, each
// series counted once more for the bar its first trade lands in.
std::uint64_t bars_opened(std::uint64_t first, std::uint64_t last) {
  std::uint64_t opened = 0;
  for (std::uint32_t seconds : kCadences) {
    const std::int64_t cadence = static_cast<std::int64_t>(seconds) * market_engine::NANOS_PER_SECOND;
    const auto period = [&](std::uint64_t sequence) {
      return (static_cast<std::int64_t>(sequence) * kTradeStepNanos) / cadence;
    };
    opened += std::size(kInstruments) * static_cast<std::uint64_t>(period(last) - period(first) + 1);
  }
  return opened;
}

// Batches the bench asks the runtime thread for.
struct Feed {
  std::mutex mutex;
  std::condition_variable wanted;
  std::uint64_t batch = 0;
  std::uint64_t batches_wanted = 0;
};

// Announces a streaming session, then sends the trades of each batch asked
// for; ends when the engine stops it.
class TradeRuntime final : public RithmicRuntime {
 public:
  explicit TradeRuntime(std::shared_ptr<Feed> feed) : feed_(std::move(feed)) {}

  void run(RithmicRuntimeQueues& queues, EngineCommandSender& commands,
           market_engine::ReconnectDelay) override {
    const std::atomic<bool> never{false};
    for (auto kind : {RithmicLiveEventKind::SessionStarted, RithmicLiveEventKind::SessionStreaming})
      (void)send_live_provider_event(queues.live_events,
                                     RithmicLiveEvent{kind, NO_FAILURE_CLASS, kSession, {}}, never, commands);
    std::uint64_t sequence = 0;
    std::uint64_t batches_sent = 0;
    for (;;) {
      // Subscription lists are taken and dropped; the stop ends the run.
      for (;;) {
        auto request = queues.live_requests.try_recv();
        if (!request) {
          if (request.error() == foundation::TryRecvError::Disconnected)
            return;
          break;
        }
        if (std::holds_alternative<LiveStop>(*request))
          return;
      }
      std::uint64_t batch = 0;
      {
        std::unique_lock lock(feed_->mutex);
        if (!feed_->wanted.wait_for(lock, 1ms, [&] { return feed_->batches_wanted > batches_sent; }))
          continue;
        batch = feed_->batch;
      }
      for (std::uint64_t i = 0; i < batch; ++i)
        (void)send_live_provider_event(queues.live_events, trade(++sequence), never, commands);
      ++batches_sent;
    }
  }

 private:
  std::shared_ptr<Feed> feed_;
};

// 120 completed bars of the series' cadence, the newest just before the feed's first trade.
class StoredHistory final : public HistoryProvider {
 public:
  HistoryFetchResult fetch_history(const HistoryRequest& request) const override {
    HistoryBatch batch;
    batch.price_precision = 2;
    const std::int64_t step = request.series.cadence.count;
    for (std::int64_t i = 0; i < kHistoryBars; ++i) {
      const std::int64_t open = kStartSeconds - (kHistoryBars - i) * step;
      batch.bars.push_back({static_cast<std::uint64_t>(i + 1), open, open * market_engine::NANOS_PER_SECOND,
                            602'500, 602'900, 602'400, 602'700, 40});
    }
    return batch;
  }
};

// The engine's own services, counting the Rithmic events they handled.
class CountingServices final : public EngineServices {
 public:
  explicit CountingServices(std::shared_ptr<std::atomic<std::uint64_t>> handled)
      : handled_(std::move(handled)) {}

  void handle_rithmic_live_event(EngineCoordinator& coordinator, RithmicLiveEvent event) override {
    EngineServices::handle_rithmic_live_event(coordinator, std::move(event));
    handled_->fetch_add(1, std::memory_order_release);
  }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> handled_;
};

struct Road {
  explicit Road(benchmark::State& state) {
    EngineProvider rithmic;
    rithmic.history = std::make_unique<StoredHistory>();
    rithmic.runtimes.rithmic = std::make_unique<TradeRuntime>(feed);
    auto started = start_market_engine(std::move(rithmic), testing::idle_hyperliquid(), spawn_worker_thread,
                                       std::make_unique<CountingServices>(handled));
    if (!started) {
      state.SkipWithError(started.error().c_str());
      return;
    }
    client.emplace(std::move(started).value());
    if (const char* failed = set_up()) {
      state.SkipWithError(failed);
      stop();
    }
  }
  ~Road() { stop(); }

  void stop() {
    if (client)
      (void)shutdown_market_engine(*client, {5, 0});
    client.reset();
  }

  // Installs the instruments, selects each series for two consumers, sets
  // one price alert that never fires and waits until every consumer is live.
  const char* set_up() {
    if (!client->attach_client(kClient))
      return "attach refused";
    const bool streaming = foundation::poll_until(
        foundation::Deadline::after(5s),
        [&] {
          const auto states = client->provider_states();
          return states && !states->providers.empty() && states->providers.front().session_state == 2;
        },
        1ms);
    if (!streaming)
      return "the Rithmic session did not stream";
    for (const char* id : kInstruments) {
      if (!client->install_provider_instrument(instrument(id)))
        return "install refused";
    }
    const auto series = all_series();
    for (market_engine::ConsumerId consumer = 1; consumer <= kConsumers; ++consumer) {
      credits.push_back({consumer, kPullCredit});
      if (!client->register_consumer(kClient, 1, consumer) ||
          !client->select_series(kClient, consumer, 1, series[(consumer - 1) % series.size()],
                                 market_engine::STREAM_BARS))
        return "selection refused";
    }
    PriceAlert far{instrument(kInstruments[0]), "far above", 99'999'999, PriceAlertFrequency::EveryTime,
                   PriceAlertCondition::CrossingUp};
    if (!client->replace_price_alerts(kClient, 1, {far}))
      return "alert refused";
    std::set<market_engine::ConsumerId> live;
    const auto deadline = foundation::Deadline::after(10s);
    while (live.size() < kConsumers) {
      if (deadline.expired())
        return "the series did not go live";
      auto pulled = client->pull_pushed_events(kClient, credits);
      if (!pulled)
        return "pull refused";
      for (const PushedMarketEvent& event : pulled.value()) {
        const auto* state = std::get_if<RealtimeState>(&event.event.payload);
        if (state != nullptr && state->phase == SERIES_LIVE)
          live.insert(event.consumer);
      }
      if (pulled.value().empty())
        std::this_thread::sleep_for(1ms);
    }
    return nullptr;
  }

  // Asks for one batch and pulls until every trade of it was handled and a
  // pull sent after that came back empty; the events pulled.
  std::uint64_t run_batch(std::uint64_t& pulls, std::uint64_t& carrying_pulls) {
    std::uint64_t pulled = 0;
    {
      std::lock_guard lock(feed->mutex);
      target += feed->batch;
      ++feed->batches_wanted;
    }
    feed->wanted.notify_one();
    for (;;) {
      // Read first: a pull dispatched after the last trade was handled sees its bars published.
      const bool all_handled = handled->load(std::memory_order_acquire) >= target;
      auto reply = client->pull_pushed_events(kClient, credits);
      if (!reply)
        std::abort();
      ++pulls;
      carrying_pulls += reply.value().empty() ? 0 : 1;
      pulled += reply.value().size();
      if (all_handled && reply.value().empty())
        return pulled;
    }
  }

  std::shared_ptr<Feed> feed = std::make_shared<Feed>();
  std::shared_ptr<std::atomic<std::uint64_t>> handled = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::optional<MarketEngineClient> client;
  std::vector<ConsumerCredit> credits;
  // Rithmic events the services must have handled: the session's two, then the trades asked for.
  std::uint64_t target = 2;
};

void BM_LiveTradesThroughEngineServices(benchmark::State& state) {
  const auto batch = static_cast<std::uint64_t>(state.range(0));
  Road road(state);
  if (!road.client)
    return;
  {
    std::lock_guard lock(road.feed->mutex);
    road.feed->batch = batch;
  }
  std::uint64_t pulls = 0;
  std::uint64_t carrying_pulls = 0;
  (void)road.run_batch(pulls, carrying_pulls);
  pulls = 0;
  carrying_pulls = 0;
  std::uint64_t pulled = 0;
  std::uint64_t trades = 0;
  const std::uint64_t before = bench::heap_allocations();
  for (auto _ : state) {
    pulled += road.run_batch(pulls, carrying_pulls);
    trades += batch;
  }
  const std::uint64_t allocations = bench::heap_allocations() - before;
  state.SetItemsProcessed(static_cast<std::int64_t>(trades));
  // The pulls' own allocations, and a completed bar may grow its series'
  // store. The trades themselves must allocate nothing, so anything past that
  // grows with them.
  const std::uint64_t allowed = pulls * PULL_ALLOCATIONS + carrying_pulls * CARRYING_PULL_ALLOCATIONS +
                                bars_opened(batch + 1, batch + trades);
  bench_counters::report(state, {.allocs = bench_counters::per(allocations, trades),
                                 .pulled = bench_counters::per(pulled, trades),
                                 .pulls = bench_counters::per(pulls, trades),
                                 .allocs_per_pull = bench_counters::per(allocations, pulls)});
  if (allocations > allowed) {
    const std::string failed =
        "the trades allocated beyond the pulls' and the bars' own: " + std::to_string(allocations) +
        " allocations, " + std::to_string(allowed) + " allowed";
    state.SkipWithError(failed.c_str());
  }
}

BENCHMARK(BM_LiveTradesThroughEngineServices)->Arg(65'536)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace torvelane::market_runtime
