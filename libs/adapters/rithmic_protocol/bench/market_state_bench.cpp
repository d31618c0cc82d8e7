// Budgets of the market state and the callback queue: a last trade and a best
// bid and offer applied with their validation (under 1 us each), a batch of 10
// depth-by-order changes on a book of 10,000 orders over 2,000 levels a side,
// applied and the whole book published (under 150 us), and one push and pop
// of the callback queue without contention (under 300 ns). The market-state
// iterations also copy the decoded message they consume, as the decoder would
// build it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "rithmic_protocol/callback_sink.hpp"
#include "rithmic_protocol/market_state.hpp"

namespace {

using namespace torvelane::rithmic_protocol;
namespace me = torvelane::market_engine;

RithmicInstrumentEntry es_entry() {
  RithmicInstrumentEntry e;
  e.instrument = {25, "CME:ESZ6", "ESZ6", "ES Dec 26", "CME", 2, 0};
  e.entitlement_id = "cme-realtime";
  e.last_trades = e.best_bid_offer = e.order_book = true;
  return e;
}

// Two more subscriptions ahead of the measured one, as a chart workspace has.
RithmicMarketState market_state() {
  RithmicInstrumentEntry nq = es_entry();
  nq.instrument.instrument_id = "CME:NQZ6";
  nq.instrument.provider_symbol = "NQZ6";
  RithmicInstrumentEntry cl = es_entry();
  cl.instrument.instrument_id = "NYMEX:CLF7";
  cl.instrument.provider_symbol = "CLF7";
  cl.instrument.venue_id = "NYMEX";
  return new_market_state(std::vector{nq, cl, es_entry()}, 3);
}

void BM_ApplyLastTrade(benchmark::State& state) {
  RithmicMarketState market = market_state();
  const RithmicTrade trade{"ESZ6", "CME", 6'012.25, {1'765'000'000, 250}, 3, false, TradeAggressor::Buy};
  std::uint64_t ordinal = 0;
  for (auto _ : state) {
    auto outcome = apply_market_message(market, {RithmicTrade(trade)}, ++ordinal, 1'765'000'000'000'000'000);
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_ApplyLastTrade);

void BM_ApplyBestBidOffer(benchmark::State& state) {
  RithmicMarketState market = market_state();
  const RithmicQuote quote{"ESZ6",
                           "CME",
                           {QuoteSideUpdate::Updated{6'012.0, 12, 4}},
                           {QuoteSideUpdate::Updated{6'012.25, 9, 3}},
                           {1'765'000'000, 250},
                           false};
  std::uint64_t ordinal = 0;
  for (auto _ : state) {
    auto outcome = apply_market_message(market, {RithmicQuote(quote)}, ++ordinal, 1'765'000'000'000'000'000);
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_ApplyBestBidOffer);

std::string order_id(int i) {
  return "6" + std::to_string(1'000'000'000 + i);
}

void BM_ApplyDepthByOrderBatch(benchmark::State& state) {
  RithmicMarketState market = market_state();
  std::uint64_t ordinal = 0;
  // 2,000 levels a side, 2 or 3 orders each: 10,000 orders.
  for (int side = 0; side < 2; ++side) {
    for (int level = 0; level < 2'000; ++level) {
      const double price = side == 0 ? 6'000.0 - level * 0.25 : 6'000.25 + level * 0.25;
      RithmicDepthSnapshot::Orders part{"ESZ6", "CME", 900, static_cast<std::uint8_t>(side), price, {}};
      const int orders = level % 2 == 0 ? 2 : 3;
      for (int k = 0; k < orders; ++k) {
        const int index = side * 5'000 + level * 5 / 2 + k;
        part.orders.push_back({order_id(index), static_cast<std::uint64_t>(index), 5});
      }
      (void)apply_market_message(market, {RithmicDepthSnapshot{part}}, ++ordinal, 1);
    }
  }
  (void)apply_market_message(
      market,
      {RithmicDepthSnapshot{RithmicDepthSnapshot::End{true, RithmicSymbolExchange{"ESZ6", "CME"}, 900}}},
      ++ordinal, 1);
  const DepthByOrderBook& book = market.order_books.at("CME:ESZ6");
  if (book.orders.size() != 10'000) {
    state.SkipWithError("book not built");
    return;
  }
  // Ten size changes near the top of the bid side, resized back and forth.
  std::vector<std::pair<std::string, double>> targets;
  for (auto it = book.orders.begin(); targets.size() < 10; ++it) {
    if (it->second.side == OrderSide::Bid)
      targets.emplace_back(it->first, static_cast<double>(it->second.price) / 100.0);
  }
  std::uint64_t sequence = 900;
  std::uint32_t size = 5;
  for (auto _ : state) {
    size = size == 5 ? 7 : 5;
    RithmicDepthByOrder batch{"ESZ6", "CME", {}, ++sequence, RithmicTimestamp{1'765'000'000, 250}};
    batch.entries.reserve(targets.size());
    for (const auto& [id, price] : targets)
      batch.entries.push_back({1, 0, price, price, size, 1, id});
    auto outcome = apply_market_message(market, {std::move(batch)}, ++ordinal, 1);
    if (outcome.index() != 1) {
      state.SkipWithError("batch not published");
      return;
    }
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_ApplyDepthByOrderBatch)->Unit(benchmark::kMicrosecond);

void BM_SinkPushPop(benchmark::State& state) {
  auto sink = CallbackSink::create({256, 8 * 1024 * 1024, 4'096, 1});
  const me::CanonicalTrade trade{
      {"rithmic", "CME:ESZ6", "cme-realtime", 1, 3, std::nullopt, 1'765'000'000'000'250'000, 1},
      "rithmic-local-3-1",
      601'225,
      3,
      me::AggressorSide::Buy};
  // The popped event is pushed again, so nothing is copied in the loop.
  ProviderCallbackEvent event{MarketDataCallback{trade, 3, 3}};
  for (auto _ : state) {
    if (!validate_provider_callback(3, *sink, std::move(event))) {
      state.SkipWithError("refused");
      return;
    }
    auto popped = sink->pop_callback_event();
    if (!popped) {
      state.SkipWithError("lost");
      return;
    }
    event = std::move(popped->event);
  }
}
BENCHMARK(BM_SinkPushPop);

}  // namespace
