// What the terminal window asks of the account client: whether one exists
// and is signed in, the labels the profile control shows, and the profile
// refresh the window requests when the user comes back to it. The window
// reads the process-wide client through this at every frame (it may be
// installed after the window opens); a window under test is handed its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop_clients/account_client.hpp"
#include "foundation/result.hpp"

namespace torvelane::terminal_chrome {

class AccountAccess {
 public:
  virtual ~AccountAccess() = default;
  virtual bool exists() const = 0;
  virtual bool is_signed_in() const = 0;
  virtual desktop_clients::AccountMenuLabels menu_labels() const = 0;
  virtual foundation::Result<void, desktop_clients::AccountClientError> request_profile_refresh() const = 0;
  // What the last account request left to say (a refusal, a timeout); none
  // without a client.
  virtual std::optional<std::string> last_request_message() const = 0;
};

// The process-wide client, looked up at each call.
const AccountAccess& installed_account();

// The labels shown while no account client exists: "Sign in" over
// "Sign-in unavailable", no name and no pending sign-in page.
desktop_clients::AccountMenuLabels default_account_labels();

// The profile control's tooltip: "Account — " and the display name while the
// title is "Account" (just "Account" without a name), else "Account — Sign in".
std::string account_tooltip_text(const desktop_clients::AccountMenuLabels& labels);

}  // namespace torvelane::terminal_chrome
