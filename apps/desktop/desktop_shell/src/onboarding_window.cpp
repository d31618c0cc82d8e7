#include <utility>

#include "desktop_shell/onboarding_launch.hpp"
#include "desktop_shell/terminal_launch.hpp"

namespace torvelane::desktop_shell {

foundation::Result<OnboardingWindow, ui::PlatformError> open_onboarding_window(
    ui::UiApp& app, std::shared_ptr<const OnboardingServices> services) {
  auto handed_off = std::make_shared<bool>(false);
  ui::Entity<OnboardingApp> view = app.entities().create<OnboardingApp>(std::move(services), handed_off);
  auto opened =
      app.open_window(terminal_window_options(), [view](ui::UiWindow&) { return ui::AnyView(view); });
  if (!opened)
    return foundation::fail(opened.error());
  // Until the hand-off this run watches for its last window itself: the
  // application runs in its explicit-quit mode, and the terminal's own
  // observer comes only with the terminal.
  ui::Task observer =
      app.application().on_window_closed([handed_off](ui::Application& application, ui::WindowId) {
        if (!*handed_off && application.windows().empty())
          application.quit();
      });
  return OnboardingWindow{*opened, std::move(view), std::move(observer)};
}

}  // namespace torvelane::desktop_shell
