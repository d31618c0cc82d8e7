/*
 * Answers questions about the account from whichever AccountClient is installed at the moment of
 * the call, with fixed answers when there is none. No client is kept between calls, so one
 * installed later is found by the next call, and two calls in a row need not see the same one.
 */
#include "terminal_chrome/account_access.hpp"

#include <optional>

#include "terminal_chrome/account_avatar.hpp"

namespace torvelane::terminal_chrome {

namespace {

using desktop_clients::AccountClient;
using desktop_clients::AccountClientError;
using desktop_clients::AccountMenuLabels;

class InstalledAccount final : public AccountAccess {
 public:
  bool exists() const override { return AccountClient::installed().has_value(); }
  bool is_signed_in() const override {
    const std::optional<AccountClient> client = AccountClient::installed();
    return client && client->is_signed_in();
  }
  AccountMenuLabels menu_labels() const override {
    const std::optional<AccountClient> client = AccountClient::installed();
    return client ? client->menu_labels() : default_account_labels();
  }
  foundation::Result<void, AccountClientError> request_profile_refresh() const override {
    const std::optional<AccountClient> client = AccountClient::installed();
    if (!client)
      return foundation::fail(AccountClientError::RefreshUnavailable);
    return client->request_profile_refresh();
  }
  std::optional<std::string> last_request_message() const override {
    const std::optional<AccountClient> client = AccountClient::installed();
    return client ? client->notice_text() : std::nullopt;
  }
};

}  // namespace

// Built on the first call, which the language makes safe across threads; the reference stays valid
// until static objects are destroyed.
const AccountAccess& installed_account() {
  static const InstalledAccount account;
  return account;
}

AccountMenuLabels default_account_labels() {
  AccountMenuLabels labels;
  labels.title = "Sign in";
  labels.status = "Sign-in unavailable";
  return labels;
}

// The title decides first: a display name is ignored unless the title is SIGNED_IN_TITLE, and an
// empty one then leaves that title alone.
std::string account_tooltip_text(const AccountMenuLabels& labels) {
  if (labels.title != SIGNED_IN_TITLE)
    return "Account \u2014 Sign in";
  if (labels.display_name.empty())
    return std::string(SIGNED_IN_TITLE);
  return "Account \u2014 " + labels.display_name;
}

}  // namespace torvelane::terminal_chrome
