// The terminal's start inside a running UI application: the services every
// window of the process needs (the image HTTP client, the application
// identity, the two embedded fonts), then the terminal windows themselves,
// with the global key bindings and the quit and last-window observers. UI
// thread only, once the application has finished launching.
//
// A failure here marks a broken build or runtime (fonts the text system
// refuses, a window the platform will not open, a restored runtime without
// its session channel): it is returned, and the program ends on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop_shell/desktop_runtime.hpp"
#include "foundation/result.hpp"
#include "terminal_chrome/account_access.hpp"
#include "ui_framework/application.hpp"
#include "ui_framework/executor.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::desktop_shell {

inline constexpr std::string_view IMAGE_USER_AGENT = "Torvelane/0.2.2";
inline constexpr std::string_view IMAGE_NETWORKING_DEGRADED_PREFIX = "Torvelane image networking degraded: ";
inline constexpr std::string_view TERMINAL_WINDOW_TITLE = "Torvelane";
inline constexpr ui::Size TERMINAL_WINDOW_SIZE{1280.0F, 820.0F};
// Every per-session window after the first sits this far right of and below
// the centred one (all by the same step, not further each time).
inline constexpr float SESSION_WINDOW_STEP = 48.0F;

enum class TerminalStartError : std::uint8_t {
  FontsRejected,
  KeyBindingsBroken,
  TerminalWindowFailed,
  WorkspaceWindowFailed,
  NoMarketWorkspaceFactory,
};
// "the bundled HK Grotesk fonts are valid", "the terminal key bindings are
// valid", "the Torvelane terminal window opens", "the Torvelane workspace
// window opens", "workspace layout has a market workspace factory".
std::string_view message(TerminalStartError error);

// The options every terminal window opens with: 1280 x 820, centred on the
// primary display and moved by `offset`, titled "Torvelane", with the
// content under a transparent title bar and the window controls at (9, 9).
ui::WindowOptions terminal_window_options(ui::Point offset = {});

// The application's image client names itself with `user_agent`; the text
// of the failure otherwise, the previous client staying in place.
foundation::Result<void, std::string> install_image_http_client(std::string user_agent);

// The image HTTP client ("Torvelane/0.2.2"; a failure is printed as
// "Torvelane image networking degraded: {}" and the start goes on), the
// application identity, then both embedded fonts in one registration. The
// onboarding run installs the same.
foundation::Result<void, TerminalStartError> install_application_services(ui::UiApp& app);

// The application's quit hook and last-window observer, while they are held
// here; a start that is handed none keeps them for the application's life.
struct TerminalObservers {
  ui::Task quit_hook;
  ui::Task window_closed;
};

// The window-closed observer's body: quits through the quit sequence once no
// window is left open, does nothing otherwise.
void quit_when_last_window_closes(const workspace_surface::SharedState& shared, ui::Application& app);

// Binds the keys, registers the quit observers and builds the terminal:
// inside `window` when one is given (the root view built there is returned),
// otherwise in windows of its own (none is returned). The restored workspace
// opens one centred window; fixed sessions open one window each, the first
// in `window` when given. With `observers` the quit hook and the last-window
// observer are handed there and last while it holds them; otherwise they
// stay for the application's life. The windows read `account`, the
// process's account client unless another is handed in.
foundation::Result<std::optional<ui::AnyView>, TerminalStartError> start_terminal_app(
    DesktopRuntime runtime, workspace_surface::SharedState shared, ui::UiWindow* window, ui::UiApp& app,
    TerminalObservers* observers = nullptr,
    const terminal_chrome::AccountAccess& account = terminal_chrome::installed_account());

// The terminal's run closure: the services above, then start_terminal_app
// with no window of its own.
foundation::Result<void, TerminalStartError> launch_terminal_ui(
    DesktopRuntime runtime, workspace_surface::SharedState shared, ui::UiApp& app,
    const terminal_chrome::AccountAccess& account = terminal_chrome::installed_account());

}  // namespace torvelane::desktop_shell
