/*
 * Opens the sign-in and profile pages in the system browser, each from a short-lived detached
 * thread so that the caller never waits for the browser. Success therefore means that the thread
 * was started; a browser that then fails to open is reported on stderr alone. Starting a sign-in
 * first asks the account service for the address and checks its length before the page is opened.
 */
#include "desktop_clients/browser_pages.hpp"

#include <cstdio>

#include "foundation/named_thread.hpp"
#include "platform_runtime/system_browser.hpp"

namespace torvelane::desktop_clients {

namespace {

using foundation::fail;

constexpr std::string_view HTTPS_PREFIX = "https://";

// Detached: nobody waits for the browser.
bool open_on_thread(std::string_view thread_name, std::string address, std::string_view failure_prefix) {
  // The closure owns the address, because the caller may be gone before the thread runs. The
  // prefix is captured as a view, so it must outlive the thread; the callers here pass string
  // literals.
  auto thread = foundation::NamedThread::spawn(
      std::string(thread_name), [address = std::move(address), failure_prefix](std::stop_token) {
        auto opened = platform_runtime::open_in_system_browser(address);
        if (!opened) {
          const std::string_view text = platform_runtime::message(opened.error());
          std::fprintf(stderr, "%.*s%.*s\n", static_cast<int>(failure_prefix.size()), failure_prefix.data(),
                       static_cast<int>(text.size()), text.data());
        }
      });
  if (!thread)
    return false;
  thread->detach();
  return true;
}

}  // namespace

std::string_view message(BrowserPageError error) {
  switch (error) {
    case BrowserPageError::InvalidAuthorizationUrl:
      return "account service returned an invalid authorization URL";
    case BrowserPageError::BrowserNotOpened:
      return "system browser could not be opened";
    case BrowserPageError::NoPageToReopen:
      return "no sign-in page to reopen; start sign-in again";
    case BrowserPageError::ProfileNotOpened:
      return "profile page could not be opened";
  }
  return "system browser could not be opened";
}

std::string profile_page_url() {
  std::string_view issuer = account_runtime::built_in_issuer();
  // The search starts behind the scheme, whose own slashes would otherwise match. What is kept is
  // the scheme and host; an issuer without a path gives npos and is kept whole.
  const std::size_t host_end = issuer.find('/', HTTPS_PREFIX.size());
  return std::string(issuer.substr(0, host_end)) + std::string(PROFILE_PAGE_PATH);
}

foundation::Result<void, BrowserPageError> open_sign_in_page(std::string address) {
  if (!open_on_thread(OPEN_BROWSER_THREAD, std::move(address), "Torvelane browser open degraded: "))
    return fail(BrowserPageError::BrowserNotOpened);
  return {};
}

foundation::Result<account_runtime::SignInStart, std::string> start_sign_in_and_open_page(
    const account_runtime::AccountService& service, std::uint64_t request_id) {
  auto started = service.start_sign_in(request_id);
  if (!started)
    return fail(std::move(started.error()));
  const std::string& address = started->authorize_url;
  if (address.empty() || address.size() > SIGN_IN_PAGE_MAX_BYTES)
    return fail(std::string(message(BrowserPageError::InvalidAuthorizationUrl)));
  // Passes a copy, because the address is also returned to the caller, who keeps it for reopening
  // the page.
  if (auto opened = open_sign_in_page(address); !opened)
    return fail(std::string(message(opened.error())));
  return std::move(*started);
}

foundation::Result<void, BrowserPageError> open_profile_page() {
  if (!open_on_thread(OPEN_PROFILE_THREAD, profile_page_url(), "Torvelane profile browser open degraded: "))
    return fail(BrowserPageError::ProfileNotOpened);
  return {};
}

}  // namespace torvelane::desktop_clients
