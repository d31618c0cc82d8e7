// The onboarding run: while nobody is signed in (or the account client could
// not start), the application opens the onboarding window instead of the
// terminal, and builds the terminal inside that same window once a sign-in
// lets the desktop runtime start. UI thread only.
#pragma once

#include <memory>
#include <string_view>

#include "desktop_shell/desktop_runtime.hpp"
#include "desktop_shell/onboarding_app.hpp"
#include "desktop_shell/terminal_launch.hpp"
#include "foundation/result.hpp"
#include "terminal_chrome/account_access.hpp"
#include "ui_framework/entity.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::desktop_shell {

inline constexpr std::string_view ONBOARDING_WINDOW_FAILURE = "the Torvelane onboarding window opens";

struct OnboardingWindow {
  ui::UiWindow* window = nullptr;
  ui::Entity<OnboardingApp> app;
  // The observer that quits the application when its last window closed
  // before the hand-off; registered while this lives.
  ui::Task closed_observer;
};

// Opens the window with the terminal window's options at its centred place
// and a new OnboardingApp as its root, and registers the window-closed
// observer; the first render starts the watch.
foundation::Result<OnboardingWindow, ui::PlatformError> open_onboarding_window(
    ui::UiApp& app, std::shared_ptr<const OnboardingServices> services);

// The account client of the process, the runtime start over the process's
// own arguments with `runtime`, and the terminal start inside the window,
// whose observers go to `observers` when given (else they stay for the
// application's life) and whose views read `account`, which must outlive
// the services. A terminal that cannot start ends the process with status 1.
std::shared_ptr<const OnboardingServices> production_onboarding_services(
    RuntimeServices runtime, TerminalObservers* observers = nullptr,
    const terminal_chrome::AccountAccess& account = terminal_chrome::installed_account());

// The onboarding application's run closure: the application services, the
// onboarding window (its observer kept for the life of the process), then
// the application brought to the front. A window that cannot open ends the
// process with status 1.
void launch_onboarding_ui(ui::UiApp& app, RuntimeServices runtime);

}  // namespace torvelane::desktop_shell
