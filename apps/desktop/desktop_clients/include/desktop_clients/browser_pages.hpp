// Opening the account's web pages in the system browser without making
// anyone wait for it: every opening runs on a short-lived named thread of its
// own that owns its copy of the address, and a browser that fails to open is
// only reported on standard error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "account_runtime/account_service.hpp"
#include "foundation/result.hpp"

namespace torvelane::desktop_clients {

inline constexpr std::size_t SIGN_IN_PAGE_MAX_BYTES = 2048;
inline constexpr std::string_view OPEN_BROWSER_THREAD = "torvelane-open-browser";
inline constexpr std::string_view OPEN_PROFILE_THREAD = "torvelane-open-profile";
inline constexpr std::string_view PROFILE_PAGE_PATH = "/account?section=profile";

enum class BrowserPageError : std::uint8_t {
  InvalidAuthorizationUrl,
  BrowserNotOpened,
  NoPageToReopen,
  ProfileNotOpened
};
std::string_view message(BrowserPageError error);

// The built-in account host with the profile path; it does not follow an
// issuer override.
std::string profile_page_url();

// Opens the address on a new "torvelane-open-browser" thread.
foundation::Result<void, BrowserPageError> open_sign_in_page(std::string address);

// Starts the service's browser sign-in and opens its page. A failed start
// gives the service's text unchanged.
foundation::Result<account_runtime::SignInStart, std::string> start_sign_in_and_open_page(
    const account_runtime::AccountService& service, std::uint64_t request_id);

foundation::Result<void, BrowserPageError> open_profile_page();

}  // namespace torvelane::desktop_clients
