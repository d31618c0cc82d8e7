/*
 * Connects the onboarding view to the real runtime and terminal start, and opens its window.
 * launch_onboarding_ui installs the application services first, because the window's text needs
 * the fonts they add. A failure there, or later when the view starts the terminal, ends the
 * process with one line on standard error.
 */
#include "desktop_shell/onboarding_launch.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "desktop_shell/terminal_launch.hpp"

namespace torvelane::desktop_shell {

namespace {

// The account client's threads may already run: nothing is unwound.
[[noreturn]] void fail_start(std::string_view text) {
  const std::string line = "Torvelane desktop could not start: " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  // _Exit need not flush stdio buffers, so every open output stream is flushed first.
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace

std::shared_ptr<const OnboardingServices> production_onboarding_services(
    RuntimeServices runtime, TerminalObservers* observers, const terminal_chrome::AccountAccess& account) {
  auto services = std::make_shared<OnboardingServices>();
  // The captured services stay inside the function, so a retry after a failed start can use them
  // again.
  services->start_runtime = [runtime = std::move(runtime)] { return start_desktop_runtime(runtime); };
  // observers is kept as a pointer and account as a reference, so both must outlive the returned
  // services.
  services->start_terminal = [observers, &account](DesktopRuntime started,
                                                   workspace_surface::SharedState shared,
                                                   ui::UiWindow& window, ui::UiApp& app) {
    auto root = start_terminal_app(std::move(started), std::move(shared), &window, app, observers, account);
    if (!root)
      fail_start(message(root.error()));
    return std::move(*root);
  };
  return services;
}

void launch_onboarding_ui(ui::UiApp& app, RuntimeServices runtime) {
  if (auto services = install_application_services(app); !services)
    fail_start(message(services.error()));
  auto opened = open_onboarding_window(app, production_onboarding_services(std::move(runtime)));
  if (!opened)
    fail_start(ONBOARDING_WINDOW_FAILURE);
  // opened ends with this function, so the observer is detached instead of being held in it.
  opened->closed_observer.detach();
  app.application().activate();
}

}  // namespace torvelane::desktop_shell
