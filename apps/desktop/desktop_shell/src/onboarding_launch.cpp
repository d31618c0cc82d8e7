#include "desktop_shell/onboarding_launch.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "desktop_shell/terminal_launch.hpp"

namespace torvelane::desktop_shell {

std::shared_ptr<const OnboardingServices> production_onboarding_services(RuntimeServices runtime) {
  auto services = std::make_shared<OnboardingServices>();
  services->start_runtime = [runtime = std::move(runtime)] { return start_desktop_runtime(runtime); };
  services->start_terminal = [](DesktopRuntime started, workspace_surface::SharedState shared,
                                ui::UiWindow& window, ui::UiApp& app) {
    return start_terminal_app(std::move(started), std::move(shared), &window, app);
  };
  return services;
}

void launch_onboarding_ui(ui::UiApp& app, RuntimeServices runtime) {
  install_application_services(app);
  auto opened = open_onboarding_window(app, production_onboarding_services(std::move(runtime)));
  if (!opened) {
    const std::string line =
        "Torvelane desktop could not start: " + std::string(ONBOARDING_WINDOW_FAILURE) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(nullptr);
    // The account client's threads may already run: nothing is unwound.
    std::_Exit(1);
  }
  opened->closed_observer.detach();
  app.application().activate();
}

}  // namespace torvelane::desktop_shell
