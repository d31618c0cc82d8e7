// Full depth snapshots of a 4096-level BTC book (Hyperliquid prices at scale
// 8, a 1-dollar grid around 80,429) applied to the runtime order book and
// pulled by the two consumers watching the instrument (one-minute and
// five-minute series) as order-book events. Arg is the number of snapshots
// between two pulls: their events coalesce into one per consumer. Each
// snapshot moves the market by up to two levels and changes a tenth of the
// sizes, as a busy book does between two frames.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "market_runtime/order_book_updates.hpp"

namespace torvelane::market_runtime {
namespace {

constexpr std::uint64_t GENERATION = 2;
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

void BM_DepthSnapshotsToPulledOrderBooks(benchmark::State& state) {
  EngineCoordinator coordinator(market_engine::MarketEngine{}, {});
  auto& engine = coordinator.engine;
  bool ready = static_cast<bool>(engine.register_provider(
      "hyperliquid",
      {"hyperliquid-public", {0, 250'000'000}, market_engine::ProviderCapabilities{true, true, 11}}));
  ready = ready && engine.providers().begin_session("hyperliquid", GENERATION);
  for (const market_engine::ConsumerId consumer : {1, 2}) {
    const market_engine::SeriesDefinition series{
        "hyperliquid",
        "BTC",
        "hyperliquid-public",
        {market_engine::BarCadenceKind::Seconds, consumer == 1 ? 60u : 300u},
        1};
    ready =
        ready && engine.register_consumer(1, 0, consumer, 0) && engine.select_series(consumer, 1, series, 11);
    coordinator.outboxes[consumer];
  }
  if (!ready) {
    state.SkipWithError("engine set-up refused");
    return;
  }
  RuntimeOrderBook book;
  book.instrument.provider = "hyperliquid";
  book.instrument.instrument_id = "BTC";
  book.instrument.entitlement_id = "hyperliquid-public";
  book.instrument.price_scale = 8;
  book.session_generation = GENERATION;
  coordinator.order_books.emplace(InstrumentKey{"hyperliquid", "BTC"}, std::move(book));

  auto frames = snapshots();
  const auto per_pull = static_cast<std::uint64_t>(state.range(0));
  std::uint64_t sequence = 0;
  std::uint64_t pulled = 0;
  std::size_t best_levels = 0;
  const auto pull = [&] {
    for (auto& [consumer, outbox] : coordinator.outboxes) {
      while (auto event = outbox.take_next()) {
        ++pulled;
        best_levels = std::get<OrderBookEvent>(event->payload).book.bids.size();
      }
    }
  };
  const auto round = [&] {
    for (std::uint64_t i = 0; i < per_pull; ++i) {
      market_engine::DepthUpdate& snapshot = frames[sequence % VARIANTS];
      ++sequence;
      snapshot.metadata.source_sequence = sequence;
      snapshot.metadata.received_unix_nanos = START_NANOS + static_cast<std::int64_t>(sequence) * 50'000'000;
      apply_depth_snapshot(coordinator, "hyperliquid", GENERATION, snapshot);
    }
    pull();
  };
  for (int i = 0; i < 64; ++i)
    round();
  pulled = 0;
  std::uint64_t rounds = 0;
  for (auto _ : state) {
    round();
    ++rounds;
  }
  if (best_levels != RUNTIME_ORDER_BOOK_LEVELS)
    state.SkipWithError("the pulled book is not the full book");
  state.SetItemsProcessed(static_cast<std::int64_t>(rounds * per_pull));
  state.counters["events_per_snapshot"] =
      static_cast<double>(pulled) / static_cast<double>(rounds * per_pull);
}
BENCHMARK(BM_DepthSnapshotsToPulledOrderBooks)->ArgName("snapshots_per_pull")->Arg(1)->Arg(16);

}  // namespace
}  // namespace torvelane::market_runtime
