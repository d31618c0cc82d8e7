// The onboarding run: while nobody is signed in (or the account client could
// not start), the application opens the onboarding window instead of the
// terminal, and builds the terminal inside that same window once a sign-in
// lets the desktop runtime start. UI thread only.
#pragma once

#include "ui_framework/ui_window.hpp"

namespace torvelane::desktop_shell {

// The onboarding application's run closure.
void launch_onboarding_ui(ui::UiApp& app);

}  // namespace torvelane::desktop_shell
