// Live trades through price alert evaluation with the engine's full load of
// 4096 active alerts: 128 consumers with 32 alerts each, spread over 64 CME
// futures (64 alerts an instrument, trades taking the instruments in turn) or
// all on one (every trade evaluates all 4096). Alert prices sit within 32
// ticks of the market under all five conditions and repeat, so trades that
// walk a tick at a time keep firing some; the consumers' alert queues are
// pulled every 256 trades. Counts heap allocations per trade.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "market_runtime/price_alert_evaluation.hpp"
#include "run_counters.hpp"

namespace torvelane::market_runtime {
namespace {

constexpr std::uint64_t GENERATION = 4;
constexpr market_engine::ConsumerId CONSUMERS = 128;
// Monday 2024-01-15 14:30 UTC, inside the CME day session.
constexpr std::int64_t START_NANOS = 1'705'329'000'000'000'000;

struct Root {
  const char* symbol;
  // Mantissas at scale 2: the price of early 2024 and one tick.
  std::int64_t price;
  std::int64_t tick;
};
constexpr std::array<Root, 16> ROOTS{{
    {"ES", 478'925, 25},
    {"NQ", 1'685'050, 25},
    {"YM", 3'759'600, 100},
    {"RTY", 196'430, 10},
    {"CL", 7'268, 1},
    {"NG", 318, 1},
    {"GC", 205'410, 10},
    {"SI", 2'331, 1},
    {"HG", 375, 1},
    {"ZN", 11'168, 2},
    {"ZB", 12'259, 3},
    {"ZC", 44'625, 25},
    {"ZS", 120'450, 25},
    {"6E", 109, 1},
    {"MES", 478'925, 25},
    {"MNQ", 1'685'050, 25},
}};
constexpr std::array<const char*, 4> MONTHS{"H4", "M4", "U4", "Z4"};

struct Instrument {
  market_engine::ProviderInstrument record;
  std::int64_t price;
  std::int64_t tick;
};

std::vector<Instrument> instruments(std::size_t count) {
  std::vector<Instrument> out;
  for (std::size_t i = 0; i < count; ++i) {
    const Root& root = ROOTS[i % ROOTS.size()];
    market_engine::ProviderInstrument record;
    record.provider = "rithmic";
    record.instrument_id = std::string(root.symbol) + MONTHS[i / ROOTS.size()];
    record.provider_symbol = record.instrument_id;
    record.entitlement_id = "rithmic-cme";
    record.venue_id = "CME";
    record.price_scale = 2;
    record.session_generation = GENERATION;
    out.push_back({std::move(record), root.price, root.tick});
  }
  return out;
}

void BM_TradesThroughFourThousandAlerts(benchmark::State& state) {
  const auto alerted = instruments(static_cast<std::size_t>(state.range(0)));
  EngineCoordinator coordinator(market_engine::MarketEngine{}, {});
  std::mt19937_64 random(36);
  std::size_t next_instrument = 0;
  for (market_engine::ConsumerId consumer = 1; consumer <= CONSUMERS; ++consumer) {
    coordinator.outboxes[consumer];
    std::vector<PriceAlert> alerts;
    for (int i = 0; i < static_cast<int>(PRICE_ALERTS_PER_CONSUMER_MAX); ++i) {
      const Instrument& on = alerted[next_instrument++ % alerted.size()];
      const auto offset = static_cast<std::int64_t>(random() % 65) - 32;
      alerts.push_back(PriceAlert{on.record, "alert-" + std::to_string(consumer) + "-" + std::to_string(i),
                                  on.price + offset * on.tick, PriceAlertFrequency::EveryTime,
                                  static_cast<PriceAlertCondition>(random() % 5), 1});
    }
    if (!PriceAlerts::replace(coordinator.price_alert_index, coordinator.price_alert_last_prices, consumer,
                              std::move(alerts))) {
      state.SkipWithError("alerts refused");
      return;
    }
  }

  std::vector<market_engine::CanonicalTrade> trades;
  std::vector<std::int64_t> prices;
  for (const Instrument& on : alerted) {
    market_engine::CanonicalTrade trade;
    trade.metadata = {"rithmic", on.record.instrument_id, "rithmic-cme", 0, GENERATION, {}, {}, START_NANOS};
    trade.trade_id = "1705329000000123456";
    trade.quantity = 2;
    trade.aggressor = market_engine::AggressorSide::Buy;
    trades.push_back(std::move(trade));
    prices.push_back(on.price);
  }
  std::uint64_t sequence = 0;
  std::uint64_t fired = 0;
  const auto step = [&] {
    const std::size_t at = sequence % trades.size();
    market_engine::CanonicalTrade& trade = trades[at];
    ++sequence;
    // A random walk of one tick, held within 40 ticks of the opening price.
    const std::int64_t tick = alerted[at].tick;
    const std::int64_t drift = prices[at] - alerted[at].price;
    const bool up = drift < -40 * tick ? true : drift > 40 * tick ? false : (random() & 1) != 0;
    prices[at] += up ? tick : -tick;
    trade.price = prices[at];
    trade.metadata.source_sequence = sequence;
    trade.metadata.exchange_unix_nanos = START_NANOS + static_cast<std::int64_t>(sequence) * 250'000;
    check_price_alerts(coordinator, trade);
    if (sequence % 256 == 0) {
      for (auto& [consumer, outbox] : coordinator.outboxes) {
        while (outbox.take_next())
          ++fired;
      }
    }
  };
  for (int i = 0; i < 4096; ++i)
    step();
  fired = 0;
  std::uint64_t allocations = 0;
  std::uint64_t measured = 0;
  for (auto _ : state) {
    const std::uint64_t before = bench::heap_allocations();
    step();
    allocations += bench::heap_allocations() - before;
    ++measured;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(measured));
  bench_counters::report(state, {.allocs = bench_counters::per(allocations, measured),
                                 .pulled = bench_counters::per(fired, measured)});
}
BENCHMARK(BM_TradesThroughFourThousandAlerts)->ArgName("instruments")->Arg(64)->Arg(1);

}  // namespace
}  // namespace torvelane::market_runtime
