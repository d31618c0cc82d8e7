// The content of the account's round avatar (the caller draws the circle):
// a signed-in account shows its initials with its picture laid over them
// when the picture's address is usable; any other state shows a neutral
// silhouette. Rebuilt from the labels on every render.
#pragma once

#include <string_view>

#include "desktop_clients/account_client.hpp"
#include "terminal_ui/desktop_theme.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::terminal_chrome {

// The title label of the signed-in states, compared byte for byte.
inline constexpr std::string_view SIGNED_IN_TITLE = "Account";

ui::AnyElement render_account_avatar(const desktop_clients::AccountMenuLabels& labels,
                                     const terminal_ui::DesktopTheme& theme);

}  // namespace torvelane::terminal_chrome
