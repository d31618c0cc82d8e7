// The presentation drain's budget: one drain of 16 visible panes that each
// hold 64 queued messages, under 1 ms, through the drain call the next-frame
// callback makes (the account client's state given as signed in). Each pane
// has a live chart; its messages are the worker's own kinds: chart deltas,
// with a status and a session phase among them. The window has a layout
// client whose slots the benchmark keeps, so the drain's persist runs and
// finds the layout unchanged. Between drains the mailboxes are refilled and
// the charts' queues emptied, as their renders would, outside the clock.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "alloc_counter.hpp"
#include "bench_app.hpp"
#include "test_bars.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_persistence/chart_chrome_settings.hpp"
#include "workspace_tabs/layout_snapshot.hpp"
#include "workspace_tabs/presentation_drain.hpp"

namespace torvelane::workspace_tabs {
namespace {

// The machine is shared: the drain's own thread CPU time is what it costs
// the UI thread; wall time is reported beside it.
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

namespace ci = chart_integration;
namespace mw = market_worker;
using workspace_surface::WorkspaceSurface;
using workspace_surface::bench_support::app;

constexpr std::size_t PANES = 16;
constexpr std::size_t MESSAGES_PER_PANE = PANE_DRAIN_LIMIT;

struct Blank {
  ui::AnyElement render(ui::UiWindow&, ui::EntityContext<Blank>&) { return ui::into_element(ui::div()); }
};

mw::PresentationMessage delta(std::uint64_t sequence) {
  return {mw::ChartFeedMessage{ci::ReplayDelta{ci::testing::test_bar(sequence), sequence - 1, sequence},
                               mw::RITHMIC_CONSUMER_LABEL, mw::RITHMIC_DISPLAY_NAME, 1, sequence, 1, sequence,
                               std::nullopt}};
}

void BM_DrainSixteenVisiblePanes(benchmark::State& state) {
  ui::UiApp ui(app());
  auto blank = ui.entities().create<Blank>();
  ui::WindowOptions options;
  options.size = {320, 200};
  auto opened = ui.open_window(options, [&](ui::UiWindow&) { return ui::AnyView(blank); });
  if (!opened) {
    state.SkipWithError("window did not open");
    return;
  }
  ui::UiWindow& window = **opened;
  {
    auto shared =
        native_ui::new_shared_desktop_state<mw::SessionRetirementWait, ui::WeakEntity<WorkspaceSurface>>();
    std::vector<mw::MarketSession> workers;
    TerminalApp terminal;
    WorkspaceTab tab{
        workspace_label(1), {}, ci::PaneWorkspace::with_single_pane(1, PANES), window.focus_handle(), 1};
    for (std::uint64_t pane = 1; pane <= PANES; ++pane) {
      auto [handle, session] =
          mw::build_market_session(1, pane, mw::default_rithmic_instrument("MNQ"), pane, 1, std::nullopt, 1);
      workers.push_back(std::move(session));
      auto selection = handle.take_start_descriptor();
      auto surface =
          WorkspaceSurface::make(std::move(selection), std::move(handle), shared,
                                 workspace_persistence::DEFAULT_CHART_CHROME_SETTINGS, std::nullopt, window);
      tab.panes.push_back({std::move(surface), pane, pane, window.focus_handle()});
    }
    terminal.tabs.push_back(std::move(tab));
    auto [doorbell, doorbell_receiver] = new_layout_wake_channel();
    terminal.layout_client_wake = std::move(doorbell);
    terminal.layout_slots = std::make_shared<LayoutSaveSlots>();
    ui::Entity<TerminalApp> handle = ui.entities().create<TerminalApp>(std::move(terminal));
    const DrainAccount signed_in{true, false, true};

    // Each chart goes live on a snapshot of 300 bars.
    for (mw::MarketSession& worker : workers) {
      auto built =
          ci::build_publication(ci::testing::test_instrument(), true, ci::testing::test_bar_definition(), 1,
                                ci::testing::test_bars(1, 300));
      (void)worker.mailbox.push(
          {mw::ChartFeedMessage{std::move(*built), mw::RITHMIC_CONSUMER_LABEL, mw::RITHMIC_DISPLAY_NAME, 1,
                                300, 1, 300, std::nullopt}});
      (void)worker.mailbox.push({mw::StatusMessage{"Rithmic history/live handoff is current", 1}});
    }
    drain_presentation_mailboxes(handle, window, signed_in);

    std::uint64_t sequence = 301;
    auto refill = [&] {
      for (mw::MarketSession& worker : workers) {
        std::uint64_t pane_sequence = sequence;
        for (std::size_t i = 0; i < MESSAGES_PER_PANE; ++i) {
          if (i == 20)
            (void)worker.mailbox.push({mw::StatusMessage{"Rithmic history/live handoff is current", 1}});
          else if (i == 40)
            (void)worker.mailbox.push({mw::SessionPhaseMessage{std::uint64_t{12}, "Live", 3}});
          else
            (void)worker.mailbox.push(delta(pane_sequence++));
        }
      }
      sequence += MESSAGES_PER_PANE - 2;
      for (const WorkspacePane& pane : handle.read().tabs[0].panes)
        pane.surface.read().chart_view->cell()->get().market_host->pending.clear();
    };
    // Warm: texts, queues and the persisted snapshot reach the sizes they keep.
    refill();
    drain_presentation_mailboxes(handle, window, signed_in);
    (void)handle.read().layout_slots->take_request();

    std::uint64_t allocations = 0;
    double wall_seconds = 0.0;
    for (auto _ : state) {
      refill();
      const std::uint64_t before = bench::heap_allocations();
      const auto start = std::chrono::steady_clock::now();
      const double cpu_start = thread_cpu_seconds();
      drain_presentation_mailboxes(handle, window, signed_in);
      const double cpu = thread_cpu_seconds() - cpu_start;
      wall_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      allocations += bench::heap_allocations() - before;
      state.SetIterationTime(cpu);
    }
    for (const WorkspacePane& pane : handle.read().tabs[0].panes) {
      const WorkspaceSurface& s = pane.surface.read();
      if (s.chart_status() != workspace_surface::ChartStatus::Ready ||
          workers[&pane - handle.read().tabs[0].panes.data()].mailbox.counters().queued != 0)
        state.SkipWithError("a pane did not stay live or kept messages");
    }
    if (handle.read().layout_slots->take_request())
      state.SkipWithError("an unchanged layout was sent");
    const auto drains = static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * PANES * MESSAGES_PER_PANE));
    state.counters["allocs_per_drain"] = static_cast<double>(allocations) / drains;
    state.counters["wall_us_per_drain"] = wall_seconds * 1e6 / drains;
    workers.clear();
    retire_all_pane_sessions(handle.read().tabs);
  }
  const ui::WindowId id = window.id();
  window.window().close();
  app().run_until(foundation::Deadline::after(std::chrono::seconds(2)),
                  [&] { return app().window(id) == nullptr; });
}
BENCHMARK(BM_DrainSixteenVisiblePanes)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace torvelane::workspace_tabs
