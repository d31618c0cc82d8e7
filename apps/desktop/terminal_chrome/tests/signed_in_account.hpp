// An account the terminal windows see as signed in, so that they show the
// workspace rather than the sign-in screen. Test and benchmark tree only.
#pragma once

#include <optional>
#include <string>

#include "desktop_clients/account_client.hpp"
#include "foundation/result.hpp"
#include "terminal_chrome/account_access.hpp"

namespace torvelane::terminal_chrome::testing {

class SignedInAccount final : public terminal_chrome::AccountAccess {
 public:
  bool exists() const override { return true; }
  bool is_signed_in() const override { return true; }
  desktop_clients::AccountMenuLabels menu_labels() const override {
    desktop_clients::AccountMenuLabels labels;
    labels.title = "Account";
    labels.status = "Signed in";
    labels.display_name = "Ada Lovelace";
    labels.email = "ada@example.com";
    return labels;
  }
  foundation::Result<void, desktop_clients::AccountClientError> request_profile_refresh() const override {
    return {};
  }
  std::optional<std::string> last_request_message() const override { return std::nullopt; }
};

}  // namespace torvelane::terminal_chrome::testing
