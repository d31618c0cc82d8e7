// One full frame of the terminal window as the window builds it: the view's
// render (the per-frame upkeep, the title bar with 12 tabs, the toolbar row,
// a tab of four live chart panes of 300 bars each and the drawing toolbar;
// with argument 1 also the price-axis menu with its Labels flyout, the
// account menu and the About dialog) and its layout at the window's size.
// Before timing, 1,000 frames are built to check that the allocations a
// frame makes stop growing once the window has warmed up.
// The menus are rebuilt every frame and cache nothing, so the window's
// frame is also timed with only the price-axis menu and its tallest flyout
// open, and with the drawing toolbar, which every pane row shows, expanded.
// And one window action as the user raises it: ctrl-tab typed into a window
// of four tabs of two live panes, matched in the keymap, dispatched along
// the focus path to the root's listener and the tab switch it makes (panes
// hidden and shown on their sessions, the layout handed to its client, the
// new tab focused). BM_TabDragMove is one pointer move of a tab drag that
// changes the tab's slot, with the persist of the new order (snapshot,
// comparison, hand-over), under 20 us.
// BM_DrawnFrame is the frame as the UI loop draws it (Window::draw_now: the
// render, layout, prepaint and paint, the scene handed to GL and the swap)
// in a window on a display: the one the environment names, else an Xvfb the
// benchmark starts for itself, else SDL's offscreen GL. Argument 0 draws the
// window unchanged; argument 1 first changes the live bar of one pane, as a
// drain of the session's mailbox does; argument 2 draws the frame of a new
// second, where only the panes' bar countdowns change (each iteration waits
// for the second, untimed). The heap allocations of a frame are held to a
// budget, so the smoke run fails when a change adds some. With
// TORVELANE_ALLOC_SITES naming a file, the call stacks of the timed frames'
// allocations are written there (tools/alloc_counter/allocation-sites reads
// it). Besides the UI thread's time, a frame reports the processor time of
// the whole process (the software rasteriser's threads do most of a drawn
// frame's work) and how much of the window it painted again.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "alloc_counter.hpp"
#include "chart_integration/pane_workspace.hpp"
#include "market_worker/market_session.hpp"
#include "native_ui/shared_desktop_state.hpp"
#include "own_display.hpp"
#include "signed_in_account.hpp"
#include "terminal_chrome/account_access.hpp"
#include "terminal_chrome/drawing_toolbar.hpp"
#include "terminal_chrome/overlay_commands.hpp"
#include "terminal_chrome/price_axis_menu.hpp"
#include "terminal_chrome/render_upkeep.hpp"
#include "terminal_chrome/tab_drag_commands.hpp"
#include "terminal_chrome/terminal_overlays.hpp"
#include "terminal_chrome/terminal_window.hpp"
#include "terminal_chrome/window_actions.hpp"
#include "test_bars.hpp"
#include "ui_assets/embedded_assets.hpp"
#include "ui_framework/application.hpp"
#include "ui_framework/embedded_fonts.hpp"
#include "workspace_persistence/chart_chrome_settings.hpp"
#include "workspace_tabs/layout_save_slots.hpp"
#include "workspace_tabs/terminal_app.hpp"

namespace torvelane::terminal_chrome {
namespace {

namespace mw = market_worker;
using workspace_surface::WorkspaceSurface;
using workspace_tabs::TerminalApp;

constexpr ui::Size WINDOW{1440.0F, 900.0F};
constexpr std::size_t TABS = 12;
constexpr std::size_t ACTIVE_PANES = 4;
constexpr int WARM_UP_FRAMES = 100;
constexpr int CHECKED_FRAMES = 1000;
constexpr int SAMPLE_FRAMES = 100;

// What the windows are drawn on, for the drawn frame's label.
std::string g_display = "offscreen GL";

ui::Application& app() {
  static std::unique_ptr<ui::Application> instance = [] {
    ui::VideoMode mode = ui::VideoMode::Desktop;
    const char* named = std::getenv("DISPLAY");
    if (named != nullptr && *named != '\0') {
      g_display = std::string("display ") + named;
    } else {
      static ui::testing::OwnDisplay own;
      if (own.display().empty()) {
        std::fprintf(stderr, "no display and no Xvfb started: the windows draw with SDL's offscreen GL\n");
        mode = ui::VideoMode::Headless;
      } else {
        setenv("DISPLAY", own.display().c_str(), 1);
        g_display = "own Xvfb " + own.display();
      }
    }
    auto created = ui::Application::create({mode, 1});
    const std::span<const std::uint8_t> fonts[] = {ui::embedded::hk_grotesk_regular(),
                                                   ui::embedded::hk_grotesk_bold()};
    if (created)
      (void)(*created)->text_system().add_fonts(fonts);
    return created ? std::move(*created) : nullptr;
  }();
  return *instance;
}

namespace ci = chart_integration;

// The pane's chart gets 300 bars, the session's word that history has
// handed over to the live feed, and its connection goes live, as after the
// first snapshot of a session: the pane shows its chart, not its loader.
void show_bars(const ui::Entity<WorkspaceSurface>& surface) {
  auto built = ci::build_publication(ci::testing::test_instrument(), true, ci::testing::test_bar_definition(),
                                     1, ci::testing::test_bars(1, 300));
  if (!built)
    return;
  surface.update([&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
    s.apply_market_event(
        {mw::ChartFeedMessage{
            std::move(*built), mw::RITHMIC_CONSUMER_LABEL, mw::RITHMIC_DISPLAY_NAME, 1, 300, 1, 300, {}}},
        cx);
    s.apply_market_event({mw::StatusMessage{"Rithmic history/live handoff is current", 1}}, cx);
    s.apply_connection_status(3, "Live", cx);
  });
}

struct Window {
  ui::UiApp ui{app()};
  testing::SignedInAccount account;
  workspace_surface::SharedState shared =
      native_ui::new_shared_desktop_state<mw::SessionRetirementWait, ui::WeakEntity<WorkspaceSurface>>();
  std::vector<mw::MarketSession> workers;
  std::optional<mw::SessionChannelReceiver> sessions;
  ui::Entity<TerminalApp> terminal;
  ui::Entity<TerminalWindow> view;
  ui::UiWindow* window = nullptr;

  std::optional<workspace_tabs::LayoutWakeReceiver> doorbell;
  std::size_t tabs = TABS;
  std::size_t first_tab_panes = ACTIVE_PANES;
  std::size_t other_tab_panes = 1;

  Window() : Window(TABS, ACTIVE_PANES, 1) {}
  Window(std::size_t tab_count, std::size_t first_panes, std::size_t other_panes)
      : tabs(tab_count), first_tab_panes(first_panes), other_tab_panes(other_panes) {
    ui.set_asset_source(ui_assets::EmbeddedAssets::fetch);
    ui::WindowOptions options;
    options.size = WINDOW;
    options.titlebar.appears_transparent = true;
    auto opened = ui.open_window(options, [&](ui::UiWindow& w) {
      terminal = ui.entities().create<TerminalApp>(record(w));
      view = create_terminal_window(ui.entities(), terminal, account,
                                    terminal_overlay_commands(terminal.downgrade()));
      return ui::AnyView(view);
    });
    if (opened)
      window = *opened;
  }
  ~Window() {
    workers.clear();
    view = {};
    terminal = {};
    if (window == nullptr)
      return;
    const ui::WindowId id = window->id();
    window->window().close();
    app().run_until(foundation::Deadline::after(std::chrono::seconds(2)),
                    [&] { return app().window(id) == nullptr; });
  }

  TerminalApp record(ui::UiWindow& w) {
    TerminalApp record;
    record.shared_state = shared;
    auto channel = mw::new_market_session_channel();
    sessions.emplace(std::move(channel.second));
    record.market_workspace_runtime = workspace_tabs::MarketWorkspaceRuntime{
        std::move(channel.first), std::make_shared<std::atomic<std::uint64_t>>(100),
        std::make_shared<std::atomic<std::uint64_t>>(1000),
        std::make_shared<std::atomic<std::uint64_t>>(5000)};
    const char* const symbols[] = {"MNQ", "ES", "CL", "GC", "NQ", "RTY"};
    std::uint64_t pane_id = 1;
    for (std::size_t t = 0; t < tabs; ++t) {
      const std::uint64_t workspace_id = 10 + t;
      workspace_tabs::WorkspaceTab tab{workspace_tabs::workspace_label(workspace_id),
                                       {},
                                       chart_integration::PaneWorkspace::with_single_pane(pane_id, 4),
                                       w.focus_handle(),
                                       workspace_id};
      const std::size_t panes = t == 0 ? first_tab_panes : other_tab_panes;
      for (std::size_t p = 0; p < panes; ++p, ++pane_id) {
        if (p > 0)
          (void)tab.pane_workspace.split_pane(pane_id - 1, p % 2 == 1 ? 0 : 1, pane_id);
        auto [handle, session] = mw::build_market_session(
            workspace_id, pane_id, mw::default_rithmic_instrument(symbols[(t + p) % 6]), pane_id, 1,
            std::nullopt, 1);
        workers.push_back(std::move(session));
        auto selection = handle.take_start_descriptor();
        auto surface =
            WorkspaceSurface::make(std::move(selection), std::move(handle), shared,
                                   workspace_persistence::DEFAULT_CHART_CHROME_SETTINGS, std::nullopt, w);
        if (t == 0 || other_tab_panes > 1)
          show_bars(surface);
        tab.panes.push_back({surface, pane_id, pane_id, w.focus_handle()});
      }
      record.tabs.push_back(std::move(tab));
    }
    workspace_tabs::renumber_tab_focus_order(record.tabs);
    return record;
  }

  // The price-axis menu of the first pane's right scale, opened as the
  // window opens a pane's request, with its Labels flyout (the tallest) open.
  void open_price_axis_menu() {
    terminal.update([](TerminalApp& app, workspace_tabs::TerminalApp::Context& cx) {
      workspace_tabs::ChartMenuRequest request;
      request.target = workspace_tabs::CHART_MENU_PRICE_AXIS;
      request.workspace_id = app.tabs[0].workspace_id;
      request.pane_id = app.tabs[0].panes[0].pane_id;
      request.position = {700.0F, 300.0F};
      request.open_flyout = static_cast<std::uint8_t>(PriceAxisFlyout::Labels);
      open_chart_menu(app, request, cx);
    });
  }

  bool price_axis_labels_open() const {
    const std::optional<workspace_tabs::ChartMenuRequest>& menu = terminal.read().chart_context_menu;
    return menu && menu->target == workspace_tabs::CHART_MENU_PRICE_AXIS &&
           menu->open_flyout == static_cast<std::uint8_t>(PriceAxisFlyout::Labels);
  }

  // The price-axis menu with its flyout; the account menu and the About
  // dialog over it.
  void open_menus() {
    open_price_axis_menu();
    terminal.update([](TerminalApp& app, workspace_tabs::TerminalApp::Context&) {
      app.account_menu_open = true;
      app.about_open = true;
    });
  }

  // What a frame of the window does before painting.
  void frame() {
    ui::AnyElement root = view.update(
        [&](TerminalWindow& v, ui::EntityContext<TerminalWindow>& cx) { return v.render(*window, cx); });
    const ui::LayoutId id = window->lay_out(*root, WINDOW);
    benchmark::DoNotOptimize(window->layout().bounds(id));
  }
};

// Times the window's frame once its allocations have settled; false when
// they have not.
bool time_frames(benchmark::State& state, Window& w) {
  // One drawn frame first, as the window draws before any input.
  w.window->window().draw_now();
  if (!w.terminal.read().tabs[0].panes[0].surface.read().chart_view) {
    state.SkipWithError("the panes have no chart");
    return false;
  }
  std::uint64_t early = 0;
  std::uint64_t late = 0;
  for (int frame = 0; frame < CHECKED_FRAMES; ++frame) {
    const std::uint64_t before = bench::heap_allocations();
    w.frame();
    const std::uint64_t made = bench::heap_allocations() - before;
    if (frame >= WARM_UP_FRAMES && frame < WARM_UP_FRAMES + SAMPLE_FRAMES)
      early += made;
    if (frame >= CHECKED_FRAMES - SAMPLE_FRAMES)
      late += made;
  }
  if (late > early) {
    state.SkipWithError("allocations per frame grow after warm-up");
    return false;
  }
  const std::uint64_t before = bench::heap_allocations();
  for (auto _ : state)
    w.frame();
  state.counters["allocs_per_frame"] = benchmark::Counter(
      static_cast<double>(bench::heap_allocations() - before), benchmark::Counter::kAvgIterations);
  state.counters["late_allocs_per_frame"] = static_cast<double>(late) / SAMPLE_FRAMES;
  return true;
}

void BM_TerminalFrame(benchmark::State& state) {
  Window w;
  if (w.window == nullptr) {
    state.SkipWithError("window did not open");
    return;
  }
  if (state.range(0) == 1)
    w.open_menus();
  time_frames(state, w);
}
BENCHMARK(BM_TerminalFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The most heap allocations a drawn frame may make: unchanged, and with one
// live bar changed.
constexpr std::uint64_t UNCHANGED_FRAME_ALLOCATIONS = 100;
constexpr std::uint64_t LIVE_BAR_FRAME_ALLOCATIONS = 300;

// The newest bar of the pane's 300 again, as a live trade moves it: the
// same open time, a later exchange time within the bar's first second (a
// bar's stamp stays there), a new close inside the bar's range, the next
// sequence.
mw::PresentationMessage live_bar_update(std::uint64_t sequence) {
  ci::ReplayBar bar = ci::testing::test_bar(300);
  bar.bar.source_sequence = sequence;
  bar.provenance.provenance_sequence = sequence;
  bar.bar.exchange_timestamp += static_cast<std::int64_t>(sequence - 300);
  bar.provenance.exchange_nanos = bar.bar.exchange_timestamp;
  bar.bar.close = bar.bar.low + static_cast<std::int64_t>(sequence % 12);
  return {mw::ChartFeedMessage{ci::ReplayDelta{bar, sequence - 1, sequence}, mw::RITHMIC_CONSUMER_LABEL,
                               mw::RITHMIC_DISPLAY_NAME, 1, sequence, 1, sequence, std::nullopt}};
}

std::chrono::nanoseconds process_cpu_time() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

enum class DrawnChange : std::int64_t { None = 0, LiveBar = 1, Countdown = 2 };

void BM_DrawnFrame(benchmark::State& state) {
  const auto change = static_cast<DrawnChange>(state.range(0));
  const bool live_bar = change == DrawnChange::LiveBar;
  // The frames counted are the presented ones, but for the unchanged window.
  const bool counts_presented = change != DrawnChange::None;
  Window w;
  if (w.window == nullptr) {
    state.SkipWithError("window did not open");
    return;
  }
  ui::Window& window = w.window->window();
  window.draw_now();
  const ui::Entity<WorkspaceSurface> pane = w.terminal.read().tabs[0].panes[0].surface;
  if (!pane.read().chart_view) {
    state.SkipWithError("the panes have no chart");
    return;
  }
  std::uint64_t sequence = 301;
  bool record_sites = false;
  std::int64_t recorded = 0;
  struct Drawn {
    std::uint64_t allocations = 0;
    bool presented = false;
    std::chrono::nanoseconds process_cpu{};
    std::uint32_t redrawn_pixels = 0;
  };
  // One frame as the loop draws it, after the drain that changed the bar.
  const auto frame = [&] {
    if (live_bar)
      pane.update([&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
        s.apply_market_event(live_bar_update(sequence++), cx);
      });
    const std::uint64_t before = bench::heap_allocations();
    const std::uint64_t shown = window.frame_counts().presented;
    const auto cpu = process_cpu_time();
    bench::record_allocation_sites(record_sites);
    window.draw_now();
    bench::record_allocation_sites(false);
    recorded += record_sites ? 1 : 0;
    const bool presented = window.frame_counts().presented != shown;
    return Drawn{bench::heap_allocations() - before, presented, process_cpu_time() - cpu,
                 presented ? window.last_frame_stats().redrawn_pixels : 0};
  };
  // Warm: caches, atlases and the lists that keep their storage reach their sizes.
  for (int i = 0; i < WARM_UP_FRAMES; ++i)
    (void)frame();
  const char* sites = std::getenv("TORVELANE_ALLOC_SITES");
  record_sites = sites != nullptr;
  // Google Benchmark runs this function more than once; the file keeps the last run.
  if (record_sites)
    bench::clear_allocation_sites();
  // The countdowns of the panes' newest bars change once a second, and a
  // frame that shows a new count is presented: an unchanged frame is one
  // that was not, and the iteration that drew a count draws the unchanged
  // frame after it too. With a changed bar every frame is presented.
  std::uint64_t counted = 0;
  std::uint64_t allocations = 0;
  std::uint64_t most = 0;
  std::int64_t presented = 0;
  std::chrono::nanoseconds process_cpu{};
  double redrawn = 0;
  for (auto _ : state) {
    if (change == DrawnChange::Countdown) {
      state.PauseTiming();
      // Just past the next whole second, so the countdowns show a new count.
      const auto now = std::chrono::system_clock::now();
      const auto second = std::chrono::ceil<std::chrono::seconds>(now + std::chrono::milliseconds(1));
      std::this_thread::sleep_until(second + std::chrono::milliseconds(2));
      state.ResumeTiming();
    }
    Drawn drawn = frame();
    presented += drawn.presented ? 1 : 0;
    if (!counts_presented && drawn.presented)
      drawn = frame();
    if (drawn.presented != counts_presented)
      continue;
    ++counted;
    allocations += drawn.allocations;
    most = std::max(most, drawn.allocations);
    process_cpu += drawn.process_cpu;
    redrawn += drawn.redrawn_pixels;
  }
  if (sites != nullptr) {
    if (std::FILE* out = std::fopen(sites, "w")) {
      std::fprintf(out, "# %lld frames\n", static_cast<long long>(recorded));
      bench::write_allocation_sites(out);
      std::fclose(out);
    }
  }
  state.SetLabel(g_display);
  state.counters["presented"] =
      static_cast<double>(presented) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
  if (counted == 0) {
    state.SkipWithError(change == DrawnChange::LiveBar ? "no frame with a changed live bar was presented"
                        : change == DrawnChange::Countdown
                            ? "no frame of a new second was presented"
                            : "no frame of the unchanged window went unpresented");
    return;
  }
  const double frames = static_cast<double>(counted);
  state.counters["allocs_per_frame"] = static_cast<double>(allocations) / frames;
  state.counters["most_allocs"] = static_cast<double>(most);
  state.counters["process_cpu_us"] = std::chrono::duration<double, std::micro>(process_cpu).count() / frames;
  const ui::Size device = window.content_size();
  state.counters["redrawn_percent"] =
      redrawn / frames * 100.0 /
      (static_cast<double>(device.width * window.scale_factor()) * device.height * window.scale_factor());
  const std::uint64_t budget = counts_presented ? LIVE_BAR_FRAME_ALLOCATIONS : UNCHANGED_FRAME_ALLOCATIONS;
  if (most > budget) {
    const std::string over = "a frame made " + std::to_string(most) +
                             " heap allocations, over its budget of " + std::to_string(budget);
    state.SkipWithError(over.c_str());
  }
}
BENCHMARK(BM_DrawnFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
// A second a frame: a few are enough.
BENCHMARK(BM_DrawnFrame)
    ->Arg(static_cast<std::int64_t>(DrawnChange::Countdown))
    ->Iterations(std::getenv("TORVELANE_BENCH_SMOKE") != nullptr ? 2 : 10)
    ->Unit(benchmark::kMicrosecond);

void BM_PriceAxisMenuWithLabelsFlyout(benchmark::State& state) {
  Window w;
  if (w.window == nullptr) {
    state.SkipWithError("window did not open");
    return;
  }
  w.open_price_axis_menu();
  if (time_frames(state, w) && !w.price_axis_labels_open())
    state.SkipWithError("the frames closed the price-axis menu or its flyout");
}
BENCHMARK(BM_PriceAxisMenuWithLabelsFlyout)->Unit(benchmark::kMicrosecond);

void BM_DrawingToolbar(benchmark::State& state) {
  Window w;
  if (w.window == nullptr) {
    state.SkipWithError("window did not open");
    return;
  }
  if (w.terminal.read().drawing_toolbar_collapsed) {
    state.SkipWithError("the drawing toolbar is collapsed");
    return;
  }
  if (!time_frames(state, w))
    return;
  // Enabled tools are the toolbar as a pane with a chart shows it.
  const TerminalApp& app = w.terminal.read();
  const workspace_tabs::WorkspaceTab& tab = app.tabs[app.active_tab];
  if (!drawing_toolbar_state(tab.panes[tab.active_pane].surface.read()).tools_enabled)
    state.SkipWithError("the drawing toolbar's tools are disabled");
}
BENCHMARK(BM_DrawingToolbar)->Unit(benchmark::kMicrosecond);

void BM_KeyBoundTabSwitch(benchmark::State& state) {
  Window w(4, 2, 2);
  if (w.window == nullptr) {
    state.SkipWithError("window did not open");
    return;
  }
  // The window saves its layout through a client, as a started one does;
  // the benchmark stands in for the client and empties its slots.
  auto [wake, doorbell] = workspace_tabs::new_layout_wake_channel();
  w.doorbell = std::move(doorbell);
  w.terminal.update([&wake = wake](TerminalApp& a, ui::EntityContext<TerminalApp>&) {
    a.layout_client_wake = std::move(wake);
    a.layout_slots = std::make_shared<workspace_tabs::LayoutSaveSlots>();
  });
  std::vector<ui::KeyBinding> bindings;
  bindings.push_back(*ui::KeyBinding::make<SelectNextWorkspace>("ctrl-tab"));
  w.ui.keymap().add(std::move(bindings));
  w.window->window().draw_now();
  const ui::KeyDownEvent key{*ui::parse_keystroke("ctrl-tab"), {}, false};
  const auto drain = [&w] {
    while (w.doorbell->try_recv()) {
    }
    (void)w.terminal.read().layout_slots->take_request();
    for (mw::MarketSession& worker : w.workers)
      while (worker.commands.try_recv()) {
      }
  };
  std::size_t expected = w.terminal.read().active_tab;
  for (auto _ : state) {
    w.window->window().dispatch_input(key);
    drain();
    expected = (expected + 1) % 4;
  }
  if (w.terminal.read().active_tab != expected)
    state.SkipWithError("a key press did not switch the tab");
}
BENCHMARK(BM_KeyBoundTabSwitch)->Unit(benchmark::kMicrosecond);

void BM_TabDragMove(benchmark::State& state) {
  Window w;
  if (w.window == nullptr) {
    state.SkipWithError("window did not open");
    return;
  }
  // The layout client's doorbell stays open, so that every hand-over goes through.
  auto channel = workspace_tabs::new_layout_wake_channel();
  w.terminal.update([&](TerminalApp& app, workspace_tabs::TerminalApp::Context&) {
    app.layout_client_wake = std::move(channel.first);
    app.layout_slots = std::make_shared<workspace_tabs::LayoutSaveSlots>();
    app.persist_workspace_layout();
    (void)app.layout_slots->take_request();
    // The first tab, grabbed 20 px into it.
    app.drag_state = {workspace_tabs::TabDragPhase::Started, 0.0F, app.tabs[0].workspace_id, 20.0F, 0.0F};
  });
  const WorkspaceTabDrag drag{w.terminal.read().tabs[0].workspace_id};
  const ui::Bounds list{{0.0F, 0.0F}, {1200.0F, 42.0F}};
  std::int64_t moves = 0;
  const std::uint64_t before = bench::heap_allocations();
  for (auto _ : state) {
    // Between slots 0 and 1, so that every move changes the order.
    const ui::Point pointer{(moves % 2 == 0) ? 95.0F : 40.0F, 20.0F};
    w.terminal.update([&](TerminalApp& app, workspace_tabs::TerminalApp::Context& cx) {
      move_tab_drag(app, drag, pointer, list, cx);
    });
    ++moves;
  }
  state.counters["allocs_per_move"] =
      static_cast<double>(bench::heap_allocations() - before) / static_cast<double>(state.iterations());
  if (!w.terminal.read().layout_slots->take_request())
    state.SkipWithError("the moves handed no snapshot over");
  else if (w.terminal.read().tabs[(moves % 2 == 0) ? 0 : 1].workspace_id != drag.workspace_id)
    state.SkipWithError("the tab is not where the last move put it");
}
BENCHMARK(BM_TabDragMove)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace torvelane::terminal_chrome
