#include <utility>

#include "desktop_shell/onboarding_launch.hpp"

namespace torvelane::desktop_shell {

ui::WindowOptions onboarding_window_options() {
  ui::WindowOptions options;
  options.title = "Torvelane";
  options.size = {1280.0F, 820.0F};
  options.placement = ui::WindowPlacement{true, {}};
  options.titlebar.appears_transparent = true;
  options.titlebar.traffic_light_position = {9.0F, 9.0F};
  options.focus = true;
  options.show = true;
  options.movable = true;
  options.resizable = true;
  options.minimizable = true;
  return options;
}

foundation::Result<OnboardingWindow, ui::PlatformError> open_onboarding_window(
    ui::UiApp& app, std::shared_ptr<const OnboardingServices> services) {
  auto handed_off = std::make_shared<bool>(false);
  ui::Entity<OnboardingApp> view = app.entities().create<OnboardingApp>(std::move(services), handed_off);
  auto opened =
      app.open_window(onboarding_window_options(), [view](ui::UiWindow&) { return ui::AnyView(view); });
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
