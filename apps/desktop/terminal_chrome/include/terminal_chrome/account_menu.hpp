// The account menu that drops down from the title bar's profile control:
// the sign-in state in a header and the actions that fit it (sign in, reopen
// or cancel a browser sign-in, manage the profile, sign out, About), chosen
// by the account client's title label and rebuilt from its labels every
// frame, so that the menu follows a sign-in while it is open.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_clients/account_client.hpp"
#include "terminal_chrome/account_access.hpp"
#include "terminal_ui/desktop_theme.hpp"
#include "ui_assets/embedded_assets.hpp"
#include "ui_framework/geometry.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::terminal_chrome {

inline constexpr float ACCOUNT_MENU_WIDTH = 260.0F;
// Where the menu hangs without an anchor, and the highest its top goes.
inline constexpr ui::Point ACCOUNT_MENU_DEFAULT_ANCHOR{8.0F, 46.0F};
inline constexpr float ACCOUNT_MENU_LOWEST_TOP = 50.0F;
inline constexpr float ACCOUNT_MENU_ANCHOR_GAP = 4.0F;

enum class AccountMenuAction : std::uint8_t {
  SignIn = 0,
  CancelSignIn = 1,
  SignOut = 2,
  ReopenSignInPage = 3,
  ManageProfile = 4,
  About = 5,
};

// A row, or a divider line when `divider` is set.
struct AccountMenuEntry {
  std::string_view id;
  std::string_view label;
  AccountMenuAction action = AccountMenuAction::About;
  bool destructive = false;
  bool divider = false;
};

// The entries of a title label: "Account", "Waiting for browser", else the
// signed-out list.
std::vector<AccountMenuEntry> account_menu_entries(std::string_view title);
ui_assets::UiIcon account_menu_icon(AccountMenuAction action) noexcept;
// Profile and About always; the others while no request is queued.
bool account_menu_action_enabled(AccountMenuAction action, bool request_queued) noexcept;

enum class AccountMenuHeader : std::uint8_t { None, Avatar, Status };
AccountMenuHeader account_menu_header(const desktop_clients::AccountMenuLabels& labels) noexcept;

// The menu's top-left corner: at the anchor's x and 4 px under it, never
// above 50 px, kept 8 px inside the window for the height the labels give.
ui::Point account_menu_origin(std::optional<ui::Point> anchor,
                              const desktop_clients::AccountMenuLabels& labels, ui::Size window) noexcept;
float account_menu_assumed_height(const desktop_clients::AccountMenuLabels& labels) noexcept;

struct AccountMenuListeners {
  std::function<void(ui::UiWindow&)> dismiss;
  // A click on an enabled entry.
  std::function<void(AccountMenuAction, ui::UiWindow&)> apply;
};

// What one frame of the menu reads of the account client.
struct AccountMenuInput {
  desktop_clients::AccountMenuLabels labels;
  std::optional<std::string> last_request_message;
  std::optional<ui::Point> anchor;

  static AccountMenuInput read(const AccountAccess& account, std::optional<ui::Point> anchor);
};

ui::AnyElement render_account_menu(const AccountMenuInput& input, ui::Size window,
                                   const terminal_ui::DesktopTheme& theme,
                                   const AccountMenuListeners& listeners);

}  // namespace torvelane::terminal_chrome
