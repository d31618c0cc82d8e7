// The sign-in screen's reopen controls: the pending sign-in page opens in the
// browser again. UI thread.
#pragma once

#include "ui_framework/ui_window.hpp"

namespace torvelane::workspace_tabs {

// Without a started account client only the windows are drawn again; a
// failure leaves one line on standard error.
void reopen_sign_in_browser(ui::UiApp& app);

}  // namespace torvelane::workspace_tabs
