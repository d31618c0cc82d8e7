// The two UI applications the terminal process can run, each set up the same
// way: the platform and the application, the embedded asset source, and the
// explicit-quit mode, in which closing the last window does not end the loop
// by itself (the terminal's last-window observer quits through the quit
// sequence instead). Each returns when its event loop has ended. Main
// thread, which becomes the UI thread.
#pragma once

#include <string_view>

#include "desktop_shell/desktop_runtime.hpp"
#include "foundation/result.hpp"

namespace torvelane::desktop_shell {

inline constexpr std::string_view UI_COULD_NOT_START_PREFIX = "Torvelane desktop could not start: ";

// The terminal: the shared desktop state, then the application run with the
// terminal's run closure over `runtime`. The failure is the line's text when
// the platform or the terminal's start failed; the loop did not run then.
foundation::Result<void, std::string> run_terminal_application(DesktopRuntime runtime);

// The onboarding window, which starts the desktop runtime on `services` and
// hands over to the terminal in the same window once the account is signed in.
foundation::Result<void, std::string> run_onboarding_application(RuntimeServices services);

}  // namespace torvelane::desktop_shell
