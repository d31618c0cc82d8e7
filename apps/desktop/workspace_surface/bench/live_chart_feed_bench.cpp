// The live chart feed's budget: one delta update applied to a pane whose
// chart is live, under 500 ns and without a heap allocation, on the call
// path of the mailbox drain: one update of the surface per drain, in which
// apply_market_event runs for each of up to 64 messages. The messages are
// the real presentation messages of the market worker, built before the
// clock runs; between drains the chart's queue is emptied as its render would.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <span>
#include <vector>

#include "alloc_counter.hpp"
#include "bench_app.hpp"
#include "bench_surface.hpp"
#include "test_bars.hpp"
#include "ui_framework/application.hpp"
#include "ui_framework/embedded_fonts.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::workspace_surface {
namespace {

namespace ci = chart_integration;
namespace mw = market_worker;

constexpr std::size_t MESSAGES_PER_DRAIN = 63;

using bench_support::app;
using bench_support::BenchSurface;
using bench_support::make_bench_surface;

struct Blank {
  ui::AnyElement render(ui::UiWindow&, ui::EntityContext<Blank>&) { return ui::into_element(ui::div()); }
};

mw::PresentationMessage delta(std::uint64_t sequence) {
  return {mw::ChartFeedMessage{ci::ReplayDelta{ci::testing::test_bar(sequence), sequence - 1, sequence},
                               mw::RITHMIC_CONSUMER_LABEL, mw::RITHMIC_DISPLAY_NAME, 1, sequence, 1, sequence,
                               std::nullopt}};
}

struct DrainCost {
  std::uint64_t apply_allocations = 0;
  std::uint64_t all_allocations = 0;
  std::chrono::nanoseconds time{0};
};

// One drain; the allocations of the applies and of the whole update, whose
// end delivers the notifications.
DrainCost apply_drain(ui::Entity<WorkspaceSurface>& surface, std::vector<mw::PresentationMessage>& messages) {
  DrainCost cost;
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t before = bench::heap_allocations();
  surface.update([&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
    const std::uint64_t applies = bench::heap_allocations();
    for (mw::PresentationMessage& message : messages)
      s.apply_market_event(std::move(message), cx);
    cost.apply_allocations = bench::heap_allocations() - applies;
  });
  cost.all_allocations = bench::heap_allocations() - before;
  cost.time = std::chrono::steady_clock::now() - start;
  return cost;
}

void BM_ApplyDeltaUpdate(benchmark::State& state) {
  ui::UiApp ui(app());
  auto blank = ui.entities().create<Blank>();
  ui::WindowOptions options;
  options.size = {320, 200};
  auto opened = ui.open_window(options, [&](ui::UiWindow&) { return ui::AnyView(blank); });
  if (!opened) {
    state.SkipWithError("window did not open");
    return;
  }
  {
    BenchSurface made = make_bench_surface(**opened);
    ui::Entity<WorkspaceSurface> surface = std::move(made.surface);
    auto built = ci::build_publication(ci::testing::test_instrument(), true,
                                       ci::testing::test_bar_definition(), 1, ci::testing::test_bars(1, 300));
    std::vector<mw::PresentationMessage> messages;
    messages.push_back({mw::ChartFeedMessage{std::move(*built), mw::RITHMIC_CONSUMER_LABEL,
                                             mw::RITHMIC_DISPLAY_NAME, 1, 300, 1, 300, std::nullopt}});
    messages.push_back({mw::StatusMessage{"Rithmic history/live handoff is current", 1}});
    apply_drain(surface, messages);

    std::uint64_t sequence = 301;
    auto refill = [&] {
      messages.clear();
      for (std::size_t i = 0; i < MESSAGES_PER_DRAIN; ++i)
        messages.push_back(delta(sequence++));
      surface.read().chart_view->cell()->get().market_host->pending.clear();
    };
    // Warm: the texts and queues reach the sizes they keep.
    refill();
    apply_drain(surface, messages);

    std::uint64_t apply_allocations = 0;
    std::uint64_t drain_allocations = 0;
    for (auto _ : state) {
      refill();
      const DrainCost cost = apply_drain(surface, messages);
      apply_allocations += cost.apply_allocations;
      drain_allocations += cost.all_allocations;
      state.SetIterationTime(std::chrono::duration<double>(cost.time).count());
    }
    if (surface.read().chart_status() != ChartStatus::Ready)
      state.SkipWithError("the chart did not stay live");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * MESSAGES_PER_DRAIN));
    const auto updates = static_cast<double>(state.iterations() * MESSAGES_PER_DRAIN);
    state.counters["ns_per_update"] =
        benchmark::Counter(updates, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_update"] = static_cast<double>(apply_allocations) / updates;
    state.counters["allocs_per_drain"] =
        static_cast<double>(drain_allocations) / static_cast<double>(state.iterations());
    surface.update([](WorkspaceSurface& s, WorkspaceSurface::Context&) { s.retire_market_session(); });
  }
  const ui::WindowId id = (*opened)->id();
  (*opened)->window().close();
  app().run_until(foundation::Deadline::after(std::chrono::seconds(2)),
                  [&] { return app().window(id) == nullptr; });
}
BENCHMARK(BM_ApplyDeltaUpdate)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace torvelane::workspace_surface
