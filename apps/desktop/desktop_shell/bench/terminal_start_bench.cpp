// From application start to the first drawn terminal frame, as the program
// takes that road with the default workspace: the headless application is
// created, the embedded asset source installed, launch_terminal_ui run over
// a runtime restored from an empty data home (one tab, one chart pane, its
// worker serving a scripted engine), and the loop turned until the window's
// first frame has been drawn and the GPU has finished it. The runtime is
// started before the clock runs, as the program starts it before the
// application exists; each iteration then closes the window, retires the
// session and drops the application.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "desktop_shell/desktop_runtime.hpp"
#include "desktop_shell/terminal_launch.hpp"
#include "foundation/deadline.hpp"
#include "native_ui/shared_desktop_state.hpp"
#include "scripted_engine.hpp"
#include "signed_in_account.hpp"
#include "ui_assets/embedded_assets.hpp"
#include "ui_framework/application.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::desktop_shell {
namespace {

namespace fs = std::filesystem;

// An empty data home for the process: the default workspace is restored.
void use_scratch_data_home() {
  static const fs::path home = [] {
    std::string pattern = (fs::temp_directory_path() / "terminal-start-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      return fs::temp_directory_path();
    return fs::path(pattern);
  }();
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
}

void BM_StartToFirstTerminalFrame(benchmark::State& state) {
  use_scratch_data_home();
  market_worker::testing::ScriptedEngine engine;
  RuntimeServices services;
  auto client = engine.client();
  services.engine = [client]() -> foundation::Result<market_runtime::MarketEngineClient, std::string> {
    return client;
  };
  const terminal_chrome::testing::SignedInAccount account;
  for (auto _ : state) {
    state.PauseTiming();
    DesktopRuntimeOutcome outcome = start_desktop_runtime({}, services);
    if (!std::holds_alternative<DesktopRuntime>(outcome)) {
      state.SkipWithError("the desktop runtime did not start");
      return;
    }
    workspace_surface::SharedState shared =
        native_ui::new_shared_desktop_state<market_worker::SessionRetirementWait,
                                            ui::WeakEntity<workspace_surface::WorkspaceSurface>>();
    state.ResumeTiming();

    auto platform = ui::Application::create({ui::VideoMode::Headless, 0});
    if (!platform) {
      state.SkipWithError("no headless application");
      return;
    }
    auto app = std::make_unique<ui::UiApp>(**platform);
    app->set_asset_source(ui_assets::EmbeddedAssets::fetch);
    if (!launch_terminal_ui(std::move(std::get<DesktopRuntime>(outcome)), shared, *app, account)) {
      state.SkipWithError("the terminal did not start");
      return;
    }
    ui::Window* window = (*platform)->window((*platform)->windows().front());
    const bool drawn = (*platform)->run_until(foundation::Deadline::after(std::chrono::seconds(10)),
                                              [&] { return window->last_frame_stats().draw_calls > 0; });
    (*platform)->wait_for_gpu();
    if (!drawn) {
      state.SkipWithError("no frame was drawn");
      return;
    }

    state.PauseTiming();
    window->close();
    int turns = 0;
    (*platform)->run_until(foundation::Deadline::after(std::chrono::seconds(5)), [&] { return ++turns > 2; });
    app.reset();
    platform->reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartToFirstTerminalFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace torvelane::desktop_shell
