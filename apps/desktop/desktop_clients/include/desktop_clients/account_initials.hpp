// The initials on the account avatar: the first letter or digit of each of
// the first two words of the display name, else the first two of the e-mail
// address's local part, else "A", upper-cased by the full Unicode mapping
// (so "ß" becomes "SS"). Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace torvelane::desktop_clients {

std::string account_initials(std::string_view display_name, std::string_view email);

}  // namespace torvelane::desktop_clients
