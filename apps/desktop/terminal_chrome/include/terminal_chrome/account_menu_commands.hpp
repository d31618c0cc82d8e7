// What the account menu's rows and the About dialog's close button do. The
// account rows only queue requests to the desktop account client or ask it
// to open a browser page; a request that fails is one line on standard error
// and the window stays as it was, apart from the menu closing. The client is
// reached through AccountCommandTarget, so that a window under test drives a
// client of its own. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "desktop_clients/account_client.hpp"
#include "desktop_clients/browser_pages.hpp"
#include "foundation/result.hpp"
#include "terminal_chrome/about_dialog.hpp"
#include "terminal_chrome/account_menu.hpp"
#include "terminal_chrome/terminal_window.hpp"

namespace torvelane::terminal_chrome {

inline constexpr std::string_view SIGN_IN_UNAVAILABLE_TEXT = "sign-in is unavailable";
inline constexpr std::string_view SIGN_OUT_BUSY_TEXT = "another account request is already pending";

class AccountCommandTarget {
 public:
  virtual ~AccountCommandTarget() = default;
  // False while no account client has been started.
  virtual bool started() const = 0;
  virtual bool is_busy() const = 0;
  virtual bool has_sign_in_page() const = 0;
  // One atomic step of the sign-in generation; the new value.
  virtual std::uint64_t next_sign_in_generation() const = 0;
  virtual std::uint64_t current_sign_in_generation() const = 0;
  virtual foundation::Result<void, std::string> submit(desktop_clients::AccountRequest request,
                                                       std::string_view failure_text) const = 0;
  virtual foundation::Result<void, desktop_clients::BrowserPageError> reopen_sign_in_page() const = 0;
  virtual foundation::Result<void, desktop_clients::BrowserPageError> open_profile_page() const = 0;
};

// The process-wide client, looked up at each call, and the system browser.
const AccountCommandTarget& installed_account_commands();

// One row's action; the render hands only enabled rows on.
void run_account_menu_action(workspace_tabs::TerminalApp& app, AccountMenuAction action,
                             const AccountCommandTarget& account, TerminalContext& cx);
// Closes the About dialog when it is open.
void close_about_dialog(workspace_tabs::TerminalApp& app, TerminalContext& cx);

// The menu's rows and scrim, and the About dialog's close button, scrim and
// update button (the window's own update client), bound to the record behind
// `app`; `account` must outlive them.
AccountMenuListeners account_menu_listeners(ui::WeakEntity<workspace_tabs::TerminalApp> app,
                                            const AccountCommandTarget& account);
AboutDialogListeners about_dialog_listeners(ui::WeakEntity<workspace_tabs::TerminalApp> app);

}  // namespace torvelane::terminal_chrome
