#include "desktop_shell/application_runs.hpp"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <utility>

#include "desktop_shell/onboarding_launch.hpp"
#include "desktop_shell/terminal_launch.hpp"
#include "foundation/deadline.hpp"
#include "native_ui/shared_desktop_state.hpp"
#include "platform_runtime/process_heap.hpp"
#include "ui_assets/embedded_assets.hpp"
#include "ui_framework/application.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::desktop_shell {

namespace {

using foundation::fail;

struct RunningApplication {
  std::unique_ptr<ui::Application> platform;
  std::unique_ptr<ui::UiApp> app;
};

// The framework's loop only ever ends on a quit request: that is the
// explicit-quit mode both runs rely on.
foundation::Result<RunningApplication, std::string> create_application() {
  auto platform = ui::Application::create();
  if (!platform)
    return fail(std::string(ui::message(platform.error())));
  RunningApplication running{std::move(*platform), nullptr};
  // A diagnostic for measuring what an idle window draws.
  if (const char* stats = std::getenv("TORVELANE_FRAME_STATS"); stats != nullptr && *stats != '\0')
    running.platform->report_frame_counts(std::chrono::seconds(5));
  running.app = std::make_unique<ui::UiApp>(*running.platform);
  running.app->set_asset_source(ui_assets::EmbeddedAssets::fetch);
  return running;
}

// Windows keep views of the application's entity store alive: they close
// and are destroyed (one more turn of the loop) while the store still
// exists, then the store goes, then the platform it refers to.
void release(RunningApplication& running) {
  for (const ui::WindowId id : running.platform->windows())
    if (ui::Window* window = running.platform->window(id))
      window->close();
  int turns = 0;
  running.platform->run_until(foundation::Deadline::after(std::chrono::seconds(1)),
                              [&turns] { return ++turns > 1; });
  running.app.reset();
  running.platform.reset();
}

}  // namespace

foundation::Result<void, std::string> run_terminal_application(DesktopRuntime runtime) {
  workspace_surface::SharedState shared =
      native_ui::new_shared_desktop_state<market_worker::SessionRetirementWait,
                                          ui::WeakEntity<workspace_surface::WorkspaceSurface>>();
  auto running = create_application();
  if (!running)
    return fail(std::move(running).error());
  auto launched = launch_terminal_ui(std::move(runtime), std::move(shared), *running->app);
  if (!launched) {
    release(*running);
    return fail(std::string(message(launched.error())));
  }
  // A long session frees and allocates large buffers for hours; what the
  // heap keeps free between live objects goes back once a minute.
  ui::Task return_heap = running->platform->foreground().repeating(
      platform_runtime::HEAP_RETURN_PERIOD, [] { platform_runtime::return_free_heap(); });
  running->platform->run();
  return_heap = {};
  release(*running);
  return {};
}

foundation::Result<void, std::string> run_onboarding_application(RuntimeServices services) {
  auto running = create_application();
  if (!running)
    return fail(std::move(running).error());
  launch_onboarding_ui(*running->app, std::move(services));
  running->platform->run();
  release(*running);
  return {};
}

}  // namespace torvelane::desktop_shell
