// The onboarding window's root view and the watch that carries it from the
// first start to a running terminal: a verification state while a saved
// sign-in is restored, the sign-in screen, a loading state while the desktop
// runtime starts on a background thread, a failure state with Retry, and
// then the terminal's own root view, built inside this same window. The view
// and every change of it belong to the UI thread; the watch holds only weak
// handles and ends silently once the view or its window is gone.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop_clients/account_client.hpp"
#include "desktop_shell/desktop_runtime.hpp"
#include "terminal_chrome/sign_in_screen.hpp"
#include "terminal_ui/desktop_theme.hpp"
#include "ui_framework/entity.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::desktop_shell {

inline constexpr std::string_view SIGN_IN_UNAVAILABLE_TEXT =
    "Sign-in service is unavailable. Restart Torvelane.";
inline constexpr std::string_view VERIFYING_SESSION_TITLE = "Verifying your session\xe2\x80\xa6";
inline constexpr std::string_view VERIFYING_SESSION_SUBTITLE =
    "Checking your existing Torvelane credentials.";
inline constexpr std::string_view LOADING_WORKSPACE_TEXT = "Signed in. Loading your workspace\xe2\x80\xa6";
inline constexpr std::string_view RETRY_TEXT = "Retry";
inline constexpr std::string_view RETRY_ELEMENT_ID = "retry_workspace";
inline constexpr std::chrono::milliseconds SIGN_IN_WATCH_PERIOD{100};
inline constexpr float VERIFYING_LOGO_BOX = 80.0F;
inline constexpr float VERIFYING_LOGO_SIZE = 72.0F;

// What the view and its watch reach outside themselves. Production takes the
// process's account client, the real runtime start and the terminal start;
// a test hands in its own client and stand-ins for the two starts.
struct OnboardingServices {
  // The process-wide account client slot: empty for the life of the process
  // when the client could not start.
  std::function<std::optional<desktop_clients::AccountClient>()> account =
      desktop_clients::AccountClient::installed;
  // Run once per hand-off on a background thread.
  std::function<DesktopRuntimeOutcome()> start_runtime;
  // Builds the terminal inside `window` and returns its root view.
  std::function<std::optional<ui::AnyView>(DesktopRuntime, workspace_surface::SharedState,
                                           ui::UiWindow& window, ui::UiApp&)>
      start_terminal;
  // What the sign-in screen's buttons and reopen link do.
  terminal_chrome::SignInScreenListeners sign_in = terminal_chrome::account_sign_in_listeners();
};

class OnboardingApp {
 public:
  // `handed_off` is shared with the window-closed observer of the onboarding
  // run: set once the terminal takes the window over, from when on only the
  // terminal's own observer quits the application.
  OnboardingApp(std::shared_ptr<const OnboardingServices> services, std::shared_ptr<bool> handed_off);

  // A failure shown in place of the sign-in screen.
  std::optional<std::string> error_text;
  terminal_ui::DesktopTheme theme = terminal_ui::DesktopTheme::make(terminal_ui::ThemeMode::Dark);
  // The terminal's root view, drawn as the whole window once set.
  std::optional<ui::AnyView> terminal_view;
  // A watch runs (it is cleared only by a failed hand-off, which ends it).
  bool task_started = false;
  // Signed in, and the desktop runtime is starting.
  bool workspace_loading = false;

  // Starts the watch on the first render, and again on the first render
  // after a failed start was cleared with Retry.
  ui::AnyElement render(ui::UiWindow& window, ui::EntityContext<OnboardingApp>& cx);

  // The watch, on the window's foreground executor: every 100 ms it asks the
  // account client whether the user is signed in; once signed in it starts
  // the desktop runtime in the background and, when the user is still signed
  // in then, hands the window over to the terminal. Started by the render
  // only.
  static void watch_sign_in(ui::WeakEntity<OnboardingApp> app, ui::UiWindow& window);

  // The Retry click: the failure goes, and with it the failure state.
  void clear_error_text(ui::EntityContext<OnboardingApp>& cx);

  const std::shared_ptr<const OnboardingServices>& services() const { return services_; }
  const std::shared_ptr<bool>& handed_off() const { return handed_off_; }

 private:
  ui::AnyElement render_verification(ui::UiWindow& window) const;
  ui::AnyElement render_loading() const;
  ui::AnyElement render_failure(ui::EntityContext<OnboardingApp>& cx) const;
  ui::AnyElement render_sign_in(ui::UiWindow& window,
                                const std::optional<desktop_clients::AccountClient>& account) const;

  std::shared_ptr<const OnboardingServices> services_;
  std::shared_ptr<bool> handed_off_;
};

}  // namespace torvelane::desktop_shell
