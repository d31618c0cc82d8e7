// Budgets of the market worker's hot paths. The mailbox: at least 2,000,000
// messages a second pushed by one thread and drained 64 at a time by another,
// with no allocation of the mailbox's own per message once warm (the
// messages are the tail updates production posts, built before the clock
// starts; the drainer drains only when the mailbox wakes it, as the UI does). The snapshot conversion: a
// 32,769-bar engine snapshot into a chart publication in under 2 ms, with one
// allocation for the bar list and a few for the series' texts, however many
// bars there are; the round also drops the publication, as its reader will.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "alloc_counter.hpp"
#include "market_worker/engine_publications.hpp"
#include "market_worker/presentation_mailbox.hpp"

namespace {

using namespace torvelane;
using market_engine::CanonicalBar;

market_engine::SeriesDefinition series() {
  return {"rithmic",
          "instrument:rithmic:CME:MNQ",
          "rithmic-test:CME:MNQ",
          {market_engine::BarCadenceKind::Seconds, 60},
          1};
}

// Bars of a real shape: a random walk of prices, volumes of every size.
std::vector<CanonicalBar> walk(std::size_t count) {
  std::mt19937_64 random(7);
  std::vector<CanonicalBar> bars;
  bars.reserve(count);
  std::int64_t price = 2'150'000;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t open = price;
    price += static_cast<std::int64_t>(random() % 201) - 100;
    const std::int64_t high = std::max(open, price) + static_cast<std::int64_t>(random() % 50);
    const std::int64_t low = std::min(open, price) - static_cast<std::int64_t>(random() % 50);
    const std::int64_t t = 1'700'000'000 + static_cast<std::int64_t>(i) * 60;
    bars.push_back(
        {i + 1, t, t * 1'000'000'000, open, high, low, price, static_cast<std::int64_t>(random() % 100'000)});
  }
  return bars;
}

market_worker::PresentationMessage tail_message(const CanonicalBar& bar) {
  auto replay = market_worker::replay_bar_from_engine_bar(series(), 3, 21, 5, bar, 1);
  return {market_worker::ChartFeedMessage{
      chart_integration::ReplayUpdate{std::move(replay), bar.source_sequence, 1, true},
      market_worker::RITHMIC_CONSUMER_LABEL, market_worker::RITHMIC_DISPLAY_NAME, bar.source_sequence, 0,
      bar.source_sequence, bar.source_sequence, std::nullopt}};
}

// Argument 0: the chart tail updates production posts; 1: selection-applied
// messages, which own no heap memory, to show the mailbox's own share.
void BM_MailboxPushAndDrain64(benchmark::State& state) {
  const std::size_t per_round = std::getenv("TORVELANE_BENCH_SMOKE") != nullptr ? 4096 : 65'536;
  const bool tails = state.range(0) == 0;
  const auto bars = walk(per_round);
  std::uint64_t messages = 0;
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<market_worker::PresentationMessage> prepared;
    prepared.reserve(per_round);
    for (const auto& bar : bars)
      prepared.push_back(tails ? tail_message(bar)
                               : market_worker::PresentationMessage{
                                     market_worker::SelectionAppliedMessage{bar.source_sequence}});
    auto [producer, consumer] =
        market_worker::PresentationMailbox::make(market_worker::MARKET_SESSION_MAILBOX_CAPACITY);
    // The pane's waker asks for a frame, as the UI's does; the drainer plays
    // the UI thread: it sleeps until woken, then drains one frame of 64. A
    // mailbox with more left queued wakes it again.
    std::atomic<std::uint32_t> woken{0};
    consumer.set_waker(std::make_shared<const std::function<void()>>([&woken] {
      woken.store(1, std::memory_order_release);
      woken.notify_one();
    }));
    std::vector<market_worker::PresentationMessage> frame;
    frame.reserve(64);
    std::atomic<bool> go{false};
    std::thread drainer([&consumer, &frame, &go, &woken, per_round] {
      while (!go.load(std::memory_order_acquire)) {
      }
      std::size_t drained = 0;
      while (drained < per_round) {
        woken.wait(0, std::memory_order_acquire);
        woken.store(0, std::memory_order_relaxed);
        (void)consumer.drain_into(frame, 64);
        drained += frame.size();
        frame.clear();
      }
    });
    const std::uint64_t before = bench::heap_allocations();
    state.ResumeTiming();
    go.store(true, std::memory_order_release);
    // As the worker does: read the free room once, then post that many.
    std::size_t next = 0;
    while (next < per_round) {
      const auto room = producer.counters();
      std::size_t credit = room.capacity > room.queued ? room.capacity - room.queued : 0;
      // The worker idles without credit rather than spin; giving up the CPU
      // here keeps a busy producer from starving the drainer it waits for.
      if (credit == 0)
        std::this_thread::yield();
      for (; credit > 0 && next < per_round; --credit, ++next) {
        if (producer.push(std::move(prepared[next])) != market_worker::MailboxPushResult::Accepted)
          state.SkipWithError("a message within the credit was refused");
      }
    }
    drainer.join();
    state.PauseTiming();
    allocations += bench::heap_allocations() - before;
    messages += per_round;
    state.ResumeTiming();
  }
  state.counters["messages_per_s"] =
      benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
  state.counters["allocs_per_message"] = static_cast<double>(allocations) / static_cast<double>(messages);
}
BENCHMARK(BM_MailboxPushAndDrain64)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SnapshotToPublication(benchmark::State& state) {
  auto snapshot = std::make_shared<market_engine::SeriesSnapshot>();
  snapshot->definition = series();
  snapshot->generation = 3;
  snapshot->bars =
      std::make_shared<const std::vector<CanonicalBar>>(walk(static_cast<std::size_t>(state.range(0))));
  snapshot->price_precision = 2;
  const market_engine::SnapshotPublication event{21, 5, snapshot, 9};
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t before = bench::heap_allocations();
    auto publication = market_worker::chart_publication_from_snapshot(event);
    allocations += bench::heap_allocations() - before;
    if (!publication)
      state.SkipWithError(publication.error().c_str());
    benchmark::DoNotOptimize(publication);
  }
  state.counters["allocs_per_snapshot"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
// The largest snapshot, and a small one to show the allocations do not grow
// with the bars.
BENCHMARK(BM_SnapshotToPublication)
    ->Arg(static_cast<std::int64_t>(chart_integration::MAX_STREAM_ITEMS))
    ->Arg(64)
    ->Unit(benchmark::kMillisecond);

}  // namespace
