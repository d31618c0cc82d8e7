// The layout persist's budget: TerminalApp::persist_workspace_layout on a
// window that has not changed since its last hand-over, under 30 us: eight
// tabs of four panes in a two-by-two grid, every pane carrying 32 price
// alerts. The render calls it every frame, so this is the cost of a frame
// with nothing to save. Panes are measured both as restored (no market data
// yet, the stored chart state kept) and live (a chart showing 300 bars,
// whose state is read from the chart view). BM_BuildAndCompareSnapshot is
// the same check done by building the whole snapshot and comparing it.
// The memo argument 0 hands over the snapshot without the panes' chart-state
// memos, so that every pane's chart state is compared in full: the cost
// without them, measured in the same run. BM_DividerDragStep is one step of
// a pane divider drag as the split container's move handler makes it: the
// ratio from the pointer, the move, and the persist of the changed tab
// (snapshot, comparison, hand-over), under 50 us for a window of one such
// tab, and measured for the window of eight too; and the same step when the
// client took the last request (the allocations of the paused-drag case).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "alloc_counter.hpp"
#include "bench_app.hpp"
#include "market_worker/market_session.hpp"
#include "native_ui/shared_desktop_state.hpp"
#include "test_bars.hpp"
#include "ui_framework/application.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_persistence/chart_chrome_settings.hpp"
#include "workspace_tabs/layout_snapshot.hpp"
#include "workspace_tabs/pane_layout_tree.hpp"
#include "workspace_tabs/terminal_app.hpp"

namespace torvelane::workspace_tabs {
namespace {

namespace ci = chart_integration;
namespace mw = market_worker;
namespace wp = workspace_persistence;
namespace ws = workspace_surface;

constexpr std::uint64_t TABS = 8;
constexpr std::uint64_t PANES_PER_TAB = 4;
constexpr std::size_t ALERTS_PER_PANE = 32;

// The process has one application, shared with the drain's benchmark.
ui::Application& application() {
  return ws::bench_support::app();
}

struct Blank {
  ui::AnyElement render(ui::UiWindow&, ui::EntityContext<Blank>&) { return ui::into_element(ui::div()); }
};

std::vector<wp::WorkspacePriceAlertState> alerts(std::uint64_t pane) {
  wp::InstallProviderInstrument instrument;
  instrument.provider = "rithmic";
  instrument.instrument_id = "instrument:rithmic:CME:MNQ";
  instrument.provider_symbol = "MNQ";
  instrument.display_symbol = "MNQ";
  instrument.venue_id = "CME";
  instrument.entitlement_id = "rithmic-test:CME:MNQ";
  instrument.session_generation = 1;
  instrument.selection_generation = 1;
  instrument.price_scale = 2;
  std::vector<wp::WorkspacePriceAlertState> out;
  for (std::size_t i = 0; i < ALERTS_PER_PANE; ++i) {
    wp::WorkspacePriceAlertState alert;
    alert.id = "price-alert-" + std::to_string(pane) + "-" + std::to_string(i) + "-5f0c2e7a9b4d4c1e8a3f";
    alert.instrument = instrument;
    alert.price = 2'100'000 + static_cast<std::int64_t>(i) * 25;
    alert.condition = static_cast<std::int32_t>(i % 5);
    alert.created_at_unix_nanos = 1'700'000'000'000'000'000 + static_cast<std::int64_t>(i);
    out.push_back(std::move(alert));
  }
  return out;
}

// A window of TABS x PANES_PER_TAB panes whose snapshot was handed over.
struct Window {
  ui::UiApp ui{application()};
  ui::Entity<Blank> blank = ui.entities().create<Blank>();
  ui::UiWindow* window = nullptr;
  ws::SharedState shared =
      native_ui::new_shared_desktop_state<mw::SessionRetirementWait, ui::WeakEntity<ws::WorkspaceSurface>>();
  TerminalApp app;
  std::optional<LayoutWakeReceiver> doorbell;
  std::vector<mw::MarketSession> workers;

  explicit Window(bool live, bool memo = true, std::uint64_t tab_count = TABS) {
    ui::WindowOptions options;
    options.size = {640, 400};
    auto opened = ui.open_window(options, [this](ui::UiWindow&) { return ui::AnyView(blank); });
    if (!opened)
      return;
    window = *opened;
    app.shared_state = shared;
    for (std::uint64_t t = 1; t <= tab_count; ++t) {
      std::vector<WorkspacePane> panes;
      for (std::uint64_t p = 0; p < PANES_PER_TAB; ++p)
        panes.push_back(pane(t, t * 10 + p, live));
      const std::uint64_t a = t * 10;
      auto layout = ci::PaneWorkspace::from_layout(
          ci::PaneSplitTree::make_split(
              0, 0.5, ci::PaneSplitTree::make_split(1, 0.4, ci::PaneSplitTree(a), ci::PaneSplitTree(a + 1)),
              ci::PaneSplitTree::make_split(1, 0.6, ci::PaneSplitTree(a + 2), ci::PaneSplitTree(a + 3))),
          PANES_PER_TAB);
      app.tabs.push_back(
          {workspace_label(t), std::move(panes), std::move(*layout), window->focus_handle(), t});
    }
    auto [wake, bell] = new_layout_wake_channel();
    app.layout_client_wake = std::move(wake);
    doorbell = std::move(bell);
    app.layout_slots = std::make_shared<LayoutSaveSlots>();
    app.persisted_tabs =
        build_workspace_state_snapshot(app.tabs, memo ? &app.persisted_chart_memos : nullptr);
    app.persisted_active_workspace_id = app.tabs[0].workspace_id;
  }

  WorkspacePane pane(std::uint64_t workspace_id, std::uint64_t pane_id, bool live) {
    auto [handle, session] =
        mw::build_market_session(workspace_id, pane_id, mw::default_rithmic_instrument("MNQ"), pane_id + 1000,
                                 1, mw::SessionViewport{1000, 2000}, 1);
    workers.push_back(std::move(session));
    auto selection = handle.take_start_descriptor();
    wp::WorkspaceChartState chart;
    chart.chart_type = "candles";
    chart.price_alerts = alerts(pane_id);
    auto surface = ws::WorkspaceSurface::make(std::move(selection), std::move(handle), shared,
                                              wp::DEFAULT_CHART_CHROME_SETTINGS, chart, *window);
    surface.update([&](ws::WorkspaceSurface& s, ws::WorkspaceSurface::Context& cx) {
      s.edit_price_alerts() = alerts(pane_id);
      if (!live)
        return;
      auto built =
          ci::build_publication(ci::testing::test_instrument(), true, ci::testing::test_bar_definition(), 1,
                                ci::testing::test_bars(1, 300));
      s.apply_market_event({mw::ChartFeedMessage{std::move(*built), mw::RITHMIC_CONSUMER_LABEL,
                                                 mw::RITHMIC_DISPLAY_NAME, 1, 300, 1, 300, std::nullopt}},
                           cx);
    });
    return {std::move(surface), pane_id, pane_id + 1000, window->focus_handle()};
  }

  bool live_panes() const {
    const ws::WorkspaceSurface& s = app.tabs[0].panes[0].surface.read();
    return s.chart_view && s.chart_view->read().market_host.has_value();
  }

  ~Window() {
    workers.clear();
    app.tabs.clear();
    if (window != nullptr) {
      const ui::WindowId id = window->id();
      window->window().close();
      application().run_until(foundation::Deadline::after(std::chrono::seconds(2)),
                              [&] { return application().window(id) == nullptr; });
    }
  }
};

void BM_PersistUnchanged(benchmark::State& state) {
  const bool live = state.range(0) != 0;
  Window w(live, state.range(1) != 0);
  if (w.window == nullptr) {
    state.SkipWithError("window did not open");
    return;
  }
  if (live != w.live_panes()) {
    state.SkipWithError("the panes are not in the state measured");
    return;
  }
  const std::uint64_t before = bench::heap_allocations();
  for (auto _ : state)
    w.app.persist_workspace_layout();
  state.counters["allocs_per_call"] =
      static_cast<double>(bench::heap_allocations() - before) / static_cast<double>(state.iterations());
  if (w.app.layout_slots->take_request() || w.app.workspace_notice)
    state.SkipWithError("an unchanged window handed a snapshot over");
}
BENCHMARK(BM_PersistUnchanged)
    ->ArgNames({"live", "memo"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void BM_BuildAndCompareSnapshot(benchmark::State& state) {
  Window w(state.range(0) != 0);
  if (w.window == nullptr) {
    state.SkipWithError("window did not open");
    return;
  }
  bool same = true;
  for (auto _ : state) {
    const std::vector<wp::WorkspaceTabState> snapshot = build_workspace_state_snapshot(w.app.tabs);
    same = same && snapshot == w.app.persisted_tabs;
    benchmark::DoNotOptimize(same);
  }
  if (!same)
    state.SkipWithError("the snapshot changed");
}
BENCHMARK(BM_BuildAndCompareSnapshot)->ArgName("live")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_DividerDragStep(benchmark::State& state) {
  Window w(true, true, static_cast<std::uint64_t>(state.range(0)));
  if (w.window == nullptr || !w.live_panes()) {
    state.SkipWithError("window did not open with live panes");
    return;
  }
  // With `taken`, the client takes every request before the next step, as
  // when the drag pauses longer than the client's quiet window: each step
  // then copies into new storage instead of the request it displaced.
  const bool taken = state.range(1) != 0;
  // The first tab's outer divider, between the two columns of its grid.
  const WorkspaceSplitDrag drag{1, 11, 12, 0};
  const ui::Bounds container{{0.0F, 0.0F}, {640.0F, 400.0F}};
  const std::uint64_t generation = w.app.tabs[0].generation;
  std::int64_t steps = 0;
  std::int64_t handed_over = 0;
  bool moved = true;
  const std::uint64_t before = bench::heap_allocations();
  for (auto _ : state) {
    // Alternate sides so that every step changes the ratio.
    const ui::Point pointer{(steps % 2 == 0) ? 192.0F : 448.0F, 100.0F};
    const std::optional<double> ratio = split_drag_ratio(drag, pointer, container);
    moved = moved && ratio && move_split_divider(w.app, drag, *ratio);
    ++steps;
    if (taken) {
      // The client's side, which runs on its own thread.
      state.PauseTiming();
      handed_over += w.app.layout_slots->take_request() ? 1 : 0;
      state.ResumeTiming();
    }
  }
  state.counters["allocs_per_step"] =
      static_cast<double>(bench::heap_allocations() - before) / static_cast<double>(state.iterations());
  if (!taken)
    handed_over = w.app.layout_slots->take_request() ? steps : 0;
  if (!moved || w.app.tabs[0].generation != generation + static_cast<std::uint64_t>(steps))
    state.SkipWithError("a step did not move the divider");
  else if (handed_over != steps)
    state.SkipWithError("a move handed no snapshot over");
}
BENCHMARK(BM_DividerDragStep)
    ->ArgNames({"tabs", "taken"})
    ->ArgsProduct({{1, TABS}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace torvelane::workspace_tabs
