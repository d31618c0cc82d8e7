// One live trade folded into the bars of eight series of one instrument with
// different cadences, the changed bars collected for publication and handed
// to the sixteen consumers that watch them (two per series), as the
// coordinator does for every trade. Counts heap allocations per trade: the
// warm path must take none.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "market_runtime/engine_coordinator.hpp"
#include "market_runtime/live_fan_out.hpp"
#include "run_counters.hpp"

namespace torvelane::market_runtime {
namespace {

using market_engine::BarCadenceKind;

constexpr std::int64_t NANOS = market_engine::NANOS_PER_SECOND;
// Monday 2024-01-15 14:30 UTC, inside the CME day session.
constexpr std::int64_t START_SECONDS = 1'705'329'000;
constexpr std::uint64_t GENERATION = 4;
constexpr int CONSUMERS_PER_SERIES = 2;

struct Watch {
  market_engine::SharedSeriesDefinition definition;
  market_engine::ConsumerId consumer = 0;
};

void BM_TradeIntoEightSeriesToSixteenConsumers(benchmark::State& state) {
  EngineCoordinator coordinator(market_engine::MarketEngine{}, {});
  const market_engine::BarCadence cadences[] = {
      {BarCadenceKind::Seconds, 60},      {BarCadenceKind::Seconds, 300},
      {BarCadenceKind::Seconds, 900},     {BarCadenceKind::Seconds, 3600},
      {BarCadenceKind::Trades, 100},      {BarCadenceKind::SessionDays, 1},
      {BarCadenceKind::CalendarWeeks, 1}, {BarCadenceKind::CalendarMonths, 1},
  };
  std::vector<Watch> watches;
  market_engine::ConsumerId next_consumer = 1;
  for (const auto& cadence : cadences) {
    const market_engine::SeriesDefinition definition{"rithmic", "ESH7", "rithmic-cme", cadence, 1};
    RithmicLiveSeries live = *RithmicLiveSeries::make(definition, GENERATION, "CME");
    // History handed over: one forming bar at the start.
    live.window.assign(1, market_engine::CanonicalBar{1, START_SECONDS, START_SECONDS * NANOS, 478'925,
                                                      478'925, 478'925, 478'925, 1});
    live.forming_sequence = 1;
    live.handoff_watermark_nanos = START_SECONDS * NANOS;
    live.covering_history = CoveringHistory::Present;
    live.session_live = true;
    live.price_precision = 2;
    coordinator.rithmic_live_series.emplace(definition, std::move(live));
    const auto shared = std::make_shared<const market_engine::SeriesDefinition>(definition);
    for (int i = 0; i < CONSUMERS_PER_SERIES; ++i) {
      coordinator.outboxes[next_consumer];
      watches.push_back(Watch{shared, next_consumer++});
    }
  }

  market_engine::CanonicalTrade trade;
  trade.metadata.provider_id = "rithmic";
  trade.metadata.instrument_id = "ESH7";
  trade.metadata.entitlement_id = "rithmic-cme";
  trade.metadata.revision = GENERATION;
  trade.trade_id = "1705329000000123456";
  trade.quantity = 2;
  trade.aggressor = market_engine::AggressorSide::Buy;

  std::vector<LiveSeriesFailure> failures;
  failures.reserve(8);
  std::uint64_t sequence = 0;
  std::uint64_t delivery = 0;
  std::uint64_t allocations = 0;
  std::uint64_t trades = 0;
  std::uint64_t delivered = 0;
  // Four trades a second: a one-minute bar closes every 240 trades.
  const auto step = [&] {
    ++sequence;
    const std::int64_t at = START_SECONDS * NANOS + static_cast<std::int64_t>(sequence) * (NANOS / 4);
    trade.metadata.source_sequence = sequence;
    trade.metadata.exchange_unix_nanos = at;
    trade.metadata.received_unix_nanos = at;
    trade.price = 478'900 + static_cast<std::int64_t>(sequence % 50) * 25;
    fan_out_rithmic_trade(coordinator.rithmic_live_series, GENERATION, trade, failures);
    visit_pending_publications(coordinator.rithmic_live_series, [&](const PendingPublicationView& view) {
      for (const Watch& watch : watches) {
        if (*watch.definition != view.series)
          continue;
        auto& outbox = coordinator.outboxes.find(watch.consumer)->second;
        for (const auto& bar : view.bars) {
          market_engine::BarUpdate update;
          update.definition = watch.definition;
          update.consumer = watch.consumer;
          update.generation = 1;
          update.provider_generation = GENERATION;
          update.delivery_sequence = ++delivery;
          update.bar = bar;
          update.forming = true;
          outbox.push_series_update(std::move(update));
          ++delivered;
        }
        // A consumer pulls its queue between trades.
        while (outbox.take_next()) {
        }
      }
    });
  };
  // Warm: every outbox queue and bar window has taken its storage.
  for (int i = 0; i < 4096; ++i)
    step();
  delivered = 0;
  for (auto _ : state) {
    const std::uint64_t before = bench::heap_allocations();
    step();
    allocations += bench::heap_allocations() - before;
    ++trades;
  }
  if (!failures.empty())
    state.SkipWithError(failures.front().text.c_str());
  bench_counters::report(state, {.allocs = bench_counters::per(allocations, trades),
                                 .pulled = bench_counters::per(delivered, trades)});
}
BENCHMARK(BM_TradeIntoEightSeriesToSixteenConsumers);

}  // namespace
}  // namespace torvelane::market_runtime
