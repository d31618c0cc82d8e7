// Reading a 500-candle "candleSnapshot" page and a 100-trade "trades"
// message shaped like the service's own (field order, key set, text lengths
// of the recordings), and the heap allocations each read costs. The global
// allocator is replaced to count calls: a warm page read allocates only the
// list of completed bars; a warm trades read allocates the result vector and
// the texts each trade owns (its instrument, entitlement and trade id),
// nothing for the values read.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "alloc_counter.hpp"
#include "hyperliquid_market/candles.hpp"
#include "hyperliquid_market/trades.hpp"

namespace {

using namespace torvelane::hyperliquid_market;
using torvelane::market_engine::BarCadence;
using torvelane::market_engine::BarCadenceKind;

std::string price(std::int64_t tenths_of_milli) {
  std::string digits = std::to_string(tenths_of_milli);
  return digits.substr(0, digits.size() - 4) + "." + digits.substr(digits.size() - 4);
}

// 500 one-minute BTC candles, keys in the service's alphabetical order.
std::string candle_page() {
  std::string out = "[";
  const std::int64_t start = 1'791'450'000'000;
  for (int i = 0; i < 500; ++i) {
    const std::int64_t open = 804'290'000 + (i * 7919 % 4000) * 10;
    const std::int64_t close = open + (i % 7 - 3) * 1000;
    const std::int64_t t = start + i * 60'000;
    if (i)
      out += ',';
    out += R"({"T":)" + std::to_string(t + 59'999) + R"(,"c":")" + price(close) + R"(","h":")" +
           price(std::max(open, close) + 2500) + R"(","i":"1m","l":")" + price(std::min(open, close) - 1700) +
           R"(","n":)" + std::to_string(180 + i % 90) + R"(,"o":")" + price(open) + R"(","s":"BTC","t":)" +
           std::to_string(t) + R"(,"v":")" + std::to_string(12 + i % 40) + "." +
           std::to_string(10'000 + i * 37) + "\"}";
  }
  return out + "]";
}

// 100 BTC trades with hashes, trade ids and both users, as recorded.
std::string trades_message() {
  std::string out = "[";
  for (int i = 0; i < 100; ++i) {
    if (i)
      out += ',';
    out +=
        R"({"coin":"BTC","side":")" + std::string(i % 3 ? "A" : "B") + R"(","px":")" +
        price(806'000'000 + (i % 11) * 10'000) + R"(","sz":"0.)" + std::to_string(10'000 + i * 131) +
        R"(","time":)" + std::to_string(1'791'480'516'231 + i * 3) +
        R"(,"hash":"0x33062daa8fe10fcd347f0446200d470206e300902ae42e9fd6ced8fd4ee4e9b7","tid":)" +
        std::to_string(717'978'735'161'105 + i) +
        R"(,"users":["0x654086857e1fad6dcf05cf6695cce51ea3984268","0xa168f51d1ec7f7a4cd38e9b6a461b05f64acfac8"]})";
  }
  return out + "]";
}

void report(benchmark::State& state, std::size_t bytes, std::uint64_t allocations, double values) {
  const auto reads = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
  state.counters["doc_bytes"] = static_cast<double>(bytes);
  state.counters["allocs_per_read"] = static_cast<double>(allocations) / reads;
  state.counters["values_per_read"] = values;
}

void BM_CandlePage500(benchmark::State& state) {
  const std::string text = candle_page();
  const BarCadence minute{BarCadenceKind::Seconds, 60};
  for (int warm = 0; warm < 3; ++warm) {
    if (!parse_hyperliquid_candle_page(text, minute, 8, 8, 1'800'000'000'000))
      state.SkipWithError("page does not read");
  }
  const std::uint64_t before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    auto page = parse_hyperliquid_candle_page(text, minute, 8, 8, 1'800'000'000'000);
    benchmark::DoNotOptimize(page);
  }
  const std::uint64_t allocations = torvelane::bench::heap_allocations() - before;
  report(state, text.size(), allocations, 500 * 5);
  // The completed list is the page's one allocation.
  if (allocations != static_cast<std::uint64_t>(state.iterations()))
    state.SkipWithError("a warm page read allocated more than its completed list");
}
BENCHMARK(BM_CandlePage500);

void BM_Trades100(benchmark::State& state) {
  const std::string text = trades_message();
  const TradeBatchContext context{"BTC", "hyperliquid:perp:BTC",    "hyperliquid-public",
                                  1,     1'791'480'516'300'000'000, 1};
  for (int warm = 0; warm < 3; ++warm) {
    if (!parse_hyperliquid_trades(text, context))
      state.SkipWithError("trades do not read");
  }
  const std::uint64_t before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    auto trades = parse_hyperliquid_trades(text, context);
    benchmark::DoNotOptimize(trades);
  }
  const std::uint64_t allocations = torvelane::bench::heap_allocations() - before;
  report(state, text.size(), allocations, 100 * 2);
  // The vector, then per trade its entitlement id, longer than a string's
  // inline buffer; the instrument and trade ids are held in the trade.
  if (allocations != static_cast<std::uint64_t>(state.iterations()) * (1 + 100))
    state.SkipWithError("a warm trades read allocated beyond its output");
}
BENCHMARK(BM_Trades100);

}  // namespace
