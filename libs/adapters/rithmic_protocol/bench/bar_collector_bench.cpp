// Budget of the trade-bar collection: a replay of 10,000 trade bars of 10
// data-bar keys each, reaching the limit of 100,000 keys, accepted and closed
// (under 100 ms). Each bar is copied in as the decoder would hand it over.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "rithmic_protocol/bar_collector.hpp"

namespace {

using namespace torvelane::rithmic_protocol;

// The variable's presence alone, even with an empty value, selects the short run of 100 bars,
// which is 1,000 keys.
std::size_t bar_count() {
  return std::getenv("TORVELANE_BENCH_SMOKE") != nullptr ? 100 : 10'000;
}

std::vector<BarMessage> trade_replay(std::size_t bars) {
  std::vector<BarMessage> messages;
  // The extra slot is for the completion message that ends the replay.
  messages.reserve(bars + 1);
  std::int32_t second = 1'765'000'000;
  std::uint64_t sequence = 88'000'000;
  for (std::size_t b = 0; b < bars; ++b) {
    TickBarRecord bar;
    bar.symbol = "ESZ6";
    bar.exchange = "CME";
    bar.type_specifier = "100";
    // The time advances at k = 0, 3, 6 and 9, so by four seconds a bar. Over 10,000 bars that is
    // 40,000 seconds, ending at 1,765,040,000, still between the last two numbers of the request.
    // Sequence numbers rise with every key and never repeat.
    for (int k = 0; k < 10; ++k)
      bar.keys.push_back(TickBarKey{std::to_string(++sequence), second += (k % 3 == 0), 1'000U * k});
    bar.open = 6'012.25;
    bar.high = 6'013.0;
    bar.low = 6'011.75;
    bar.close = 6'012.5;
    bar.num_trades = 100;
    bar.volume = 137;
    messages.push_back(BarMessage{BarMessage::TickBar{std::move(bar), true}});
  }
  messages.push_back(BarMessage{BarMessage::ReplayCompleted{BarKind::Tick, true}});
  return messages;
}

void BM_TradeReplayToAHundredThousandKeys(benchmark::State& state) {
  const std::vector<BarMessage> messages = trade_replay(bar_count());
  BarReplayRequest request{"ESZ6", "CME",  ReplayKind::Trades, TimeBarUnit::Minute, 100,
                           0,      10'000, 1'764'000'000,      1'766'000'000};
  for (auto _ : state) {
    // A collector gathers bars as it accepts them, so each iteration needs a fresh one.
    BarCollector collector(request);
    for (const BarMessage& message : messages) {
      auto outcome = collector.accept(message);
      if (std::holds_alternative<BarCollector::Rejected>(outcome)) {
        state.SkipWithError("bar rejected");
        return;
      }
      benchmark::DoNotOptimize(outcome);
    }
  }
  // Keys per replay, not summed over the iterations.
  state.counters["keys"] = static_cast<double>(bar_count() * 10);
}
BENCHMARK(BM_TradeReplayToAHundredThousandKeys)->Unit(benchmark::kMillisecond);

}  // namespace
