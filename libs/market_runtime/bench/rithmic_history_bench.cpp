// Budget of the Rithmic time-bar history: a replay of 10,000 one-minute bars
// accepted by the collector, converted at the instrument's scales, sorted,
// trimmed to the newest 300 and settled (under 1 us a bar). Each bar is copied
// in as the decoder would hand it over.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "market_runtime/rithmic_history_bars.hpp"
#include "run_counters.hpp"

namespace {

using namespace torvelane::market_runtime;
namespace rp = torvelane::rithmic_protocol;

// Only the variable's presence counts, so setting it to an empty value also selects the short run.
// That run's 100 bars stay below the 300 kept, so trimming drops nothing there.
std::int32_t bar_count() {
  return std::getenv("TORVELANE_BENCH_SMOKE") != nullptr ? 100 : 10'000;
}

// Kept on a whole minute, in seconds; the last of 10,000 markers, 599,940 s later, still fits 32
// bits.
constexpr std::int32_t FIRST_MARKER = 1'765'000'020 - 1'765'000'020 % 60;

std::vector<rp::BarMessage> minute_replay(std::int32_t bars) {
  std::vector<rp::BarMessage> messages;
  messages.reserve(static_cast<std::size_t>(bars) + 1);
  for (std::int32_t b = 0; b < bars; ++b) {
    // Opens cycle through seven prices, 6,012.25 to 6,013.75, in quarter-point steps.
    const double open = 6'012.25 + (b % 7) * 0.25;
    rp::TimeBarRecord bar{"ESZ6",
                          "CME",
                          "60",
                          rp::TimeBarUnit::Minute,
                          FIRST_MARKER + 60 * b,
                          open,
                          open + 1.0,
                          open - 0.75,
                          open + 0.5,
                          412,
                          1'337,
                          600,
                          737};
    messages.push_back(rp::BarMessage{rp::BarMessage::TimeBar{std::move(bar), true}});
  }
  // The closing message takes the extra slot reserved above and ends the replay for the collector.
  messages.push_back(rp::BarMessage{rp::BarMessage::ReplayCompleted{rp::BarKind::Time, true}});
  return messages;
}

void BM_TimeBarReplayAcceptedConvertedAndTrimmed(benchmark::State& state) {
  const std::int32_t bars = bar_count();
  const std::vector<rp::BarMessage> messages = minute_replay(bars);
  RithmicHistoryInstrument instrument;
  instrument.instrument = {25, "rithmic:CME:ESZ6", "ESZ6", "ESZ6", "CME", 2, 0};
  instrument.entitlement_id = "cme-live";
  const TimeBarSpec cadence = *rithmic_time_bar_spec(1);
  const std::int32_t start = FIRST_MARKER;
  const std::int32_t end = FIRST_MARKER + 60 * bars;
  HistoryReplayPlan plan;
  plan.forming_rule = FormingRule::LastTimeBar;
  plan.bar_budget = 10'003;
  // Widened before multiplying, because nanoseconds since the epoch overflow 32 bits.
  plan.start = std::int64_t{start} * 1'000'000'000;
  plan.end = std::int64_t{end} * 1'000'000'000;
  // One minute before the end is exactly the last bar's marker: with 100 bars, the start plus
  // 5,940 s.
  plan.forming_boundary = plan.end - 60'000'000'000;
  const rp::BarReplayRequest request{"ESZ6",  "CME", rp::ReplayKind::Time, rp::TimeBarUnit::Minute,
                                     0,       1,     plan.bar_budget,      start - 60,
                                     end + 60};
  for (auto _ : state) {
    // A collector gathers one replay, so each iteration starts a fresh one; the shared messages
    // stay const and are reused.
    rp::BarCollector collector(request);
    std::optional<rp::ReplayedBars> replayed;
    for (const rp::BarMessage& message : messages) {
      auto outcome = collector.accept(message);
      if (auto* done = std::get_if<rp::ReplayedBars>(&outcome))
        replayed = std::move(*done);
    }
    if (!replayed) {
      state.SkipWithError("replay refused");
      return;
    }
    auto converted = convert_replayed_time_bars(instrument, cadence, *replayed, start, end);
    // Sorts and trims the converted bars in place; the short circuit keeps a failed conversion
    // from being dereferenced.
    if (!converted || !order_and_trim_history_bars(*converted, RITHMIC_HISTORY_MAX_BARS)) {
      state.SkipWithError("conversion failed");
      return;
    }
    HistoryBars settled = settle_history_bars(std::move(*converted), plan);
    benchmark::DoNotOptimize(settled);
  }
  // Counting bars rather than replays makes the reported rate per bar.
  state.SetItemsProcessed(state.iterations() * bars);
  bench_counters::report(state, {});
}
// At 10,000 bars, 1 us a bar reads as 10 ms an iteration.
BENCHMARK(BM_TimeBarReplayAcceptedConvertedAndTrimmed)->Unit(benchmark::kMillisecond);

}  // namespace
