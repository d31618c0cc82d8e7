// Full depth snapshots of a 4096-level BTC book (Hyperliquid prices at scale
// 8, a 1-dollar grid around 80,429) applied to the runtime order book and
// pulled by the two consumers watching the instrument (one-minute and
// five-minute series) as order-book events: straight into the depth
// application, or as Hyperliquid live events through the provider-event
// intake and the engine's live event handling. Arg is the number of
// snapshots between two pulls: their events coalesce into one per consumer.
// Each snapshot moves the market by up to two levels and changes a tenth of
// the sizes, as a busy book does between two frames. Building and sending the
// live events is the provider thread's work and is not timed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "book_engine.hpp"
#include "foundation/channel.hpp"
#include "market_runtime/engine_services.hpp"
#include "market_runtime/order_book_updates.hpp"
#include "run_counters.hpp"

namespace torvelane::market_runtime {
namespace {

constexpr std::uint64_t GENERATION = book_bench::BOOK_GENERATION;
constexpr std::int64_t SCALE = 100'000'000;
constexpr std::int64_t MID = 80'429 * SCALE;
constexpr std::int64_t START_NANOS = 1'791'480'444'439'000'000;
constexpr std::size_t VARIANTS = 32;

std::vector<market_engine::DepthUpdate> snapshots() {
  std::mt19937_64 random(36);
  std::vector<std::int64_t> bid_sizes(RUNTIME_ORDER_BOOK_LEVELS);
  std::vector<std::int64_t> ask_sizes(RUNTIME_ORDER_BOOK_LEVELS);
  // Between 0.00011 and 3 BTC.
  const auto size = [&] { return static_cast<std::int64_t>(11'000 + random() % 300'000'000); };
  for (std::size_t i = 0; i < RUNTIME_ORDER_BOOK_LEVELS; ++i) {
    bid_sizes[i] = size();
    ask_sizes[i] = size();
  }
  std::vector<market_engine::DepthUpdate> out;
  std::int64_t best_bid = MID;
  for (std::size_t variant = 0; variant < VARIANTS; ++variant) {
    best_bid += (static_cast<std::int64_t>(random() % 5) - 2) * SCALE;
    for (std::size_t i = 0; i < RUNTIME_ORDER_BOOK_LEVELS / 10; ++i) {
      bid_sizes[random() % RUNTIME_ORDER_BOOK_LEVELS] = size();
      ask_sizes[random() % RUNTIME_ORDER_BOOK_LEVELS] = size();
    }
    market_engine::DepthUpdate snapshot;
    snapshot.metadata = {"hyperliquid", "BTC", "hyperliquid-public", 0, GENERATION,
                         START_NANOS,   {},    START_NANOS};
    snapshot.bids.reserve(RUNTIME_ORDER_BOOK_LEVELS);
    snapshot.asks.reserve(RUNTIME_ORDER_BOOK_LEVELS);
    for (std::size_t i = 0; i < RUNTIME_ORDER_BOOK_LEVELS; ++i) {
      const auto away = static_cast<std::int64_t>(i) * SCALE;
      snapshot.bids.push_back({static_cast<std::uint32_t>(1 + i % 7), best_bid - away, bid_sizes[i]});
      snapshot.asks.push_back({static_cast<std::uint32_t>(1 + i % 5), best_bid + SCALE + away, ask_sizes[i]});
    }
    out.push_back(std::move(snapshot));
  }
  return out;
}

// The coordinator with the BTC book and its two consumers.
struct BookRoad : book_bench::BookEngine {
  BookRoad() : BookEngine("BTC") {}

  // The next snapshot, numbered and timed 50 ms after the one before.
  market_engine::DepthUpdate& next() {
    market_engine::DepthUpdate& snapshot = frames[sequence % VARIANTS];
    ++sequence;
    snapshot.metadata.source_sequence = sequence;
    snapshot.metadata.received_unix_nanos = START_NANOS + static_cast<std::int64_t>(sequence) * 50'000'000;
    return snapshot;
  }

  void pull() {
    for (auto& [consumer, outbox] : coordinator.outboxes) {
      while (auto event = outbox.take_next()) {
        ++pulled;
        pulled_levels = std::get<OrderBookEvent>(event->payload).book->bids.size();
      }
    }
  }

  void report(benchmark::State& state, std::uint64_t snapshots) {
    if (!ready)
      state.SkipWithError("engine set-up refused");
    else if (pulled_levels != RUNTIME_ORDER_BOOK_LEVELS)
      state.SkipWithError("the pulled book is not the full book");
    state.SetItemsProcessed(static_cast<std::int64_t>(snapshots));
    bench_counters::report(state, {.pulled = bench_counters::per(pulled, snapshots)});
  }

  std::vector<market_engine::DepthUpdate> frames = snapshots();
  std::uint64_t sequence = 0;
  std::uint64_t pulled = 0;
  std::size_t pulled_levels = 0;
};

void BM_DepthSnapshotsToPulledOrderBooks(benchmark::State& state) {
  BookRoad road;
  const auto per_pull = static_cast<std::uint64_t>(state.range(0));
  const auto round = [&] {
    for (std::uint64_t i = 0; i < per_pull; ++i)
      apply_depth_snapshot(road.coordinator, "hyperliquid", GENERATION, road.next());
    road.pull();
  };
  for (int i = 0; i < 64; ++i)
    round();
  road.pulled = 0;
  std::uint64_t rounds = 0;
  for (auto _ : state) {
    round();
    ++rounds;
  }
  road.report(state, rounds * per_pull);
}
BENCHMARK(BM_DepthSnapshotsToPulledOrderBooks)->ArgName("snapshots_per_pull")->Arg(1)->Arg(16);

void BM_DepthEventsThroughIntakeToPulledOrderBooks(benchmark::State& state) {
  BookRoad road;
  const auto per_pull = static_cast<std::uint64_t>(state.range(0));
  const auto send = [&] {
    for (std::uint64_t i = 0; i < per_pull; ++i) {
      (void)road.queue.first.try_send(ProviderEvent{
          HyperliquidLiveEvent{HyperliquidLiveEventKind::Depth, GENERATION, LivePayload{road.next()}}});
    }
  };
  const auto take = [&] {
    while (road.coordinator.handle_provider_events() != 0) {
    }
    road.pull();
  };
  for (int i = 0; i < 64; ++i) {
    send();
    take();
  }
  road.pulled = 0;
  std::uint64_t rounds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    send();
    state.ResumeTiming();
    take();
    ++rounds;
  }
  road.report(state, rounds * per_pull);
}
BENCHMARK(BM_DepthEventsThroughIntakeToPulledOrderBooks)->ArgName("snapshots_per_pull")->Arg(1)->Arg(16);

}  // namespace
}  // namespace torvelane::market_runtime
