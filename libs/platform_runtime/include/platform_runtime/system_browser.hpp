// Opens a plain https address in the user's default browser through the
// desktop's opener ("xdg-open"), started with an argument vector (never a
// shell) in a session of its own, with no terminal and none of the caller's
// descriptors, so a browser it starts outlives it. Blocks the calling thread
// until the opener has exited or its deadline has passed: run it on a thread
// of its own. Reentrant; nothing is shared between calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/deadline.hpp"
#include "foundation/result.hpp"

namespace torvelane::platform_runtime {

enum class BrowserError : std::uint8_t { UrlInvalid, OpenFailed };
std::string_view message(BrowserError error);

inline constexpr std::size_t BROWSER_URL_MIN_BYTES = 8;
inline constexpr std::size_t BROWSER_URL_MAX_BYTES = 2048;
inline constexpr std::string_view BROWSER_URL_PREFIX = "https://";

// How the address is handed over: the opener program (found on PATH), how
// long it may take to exit and how often it is asked whether it has.
struct BrowserOpener {
  std::string program = "xdg-open";
  foundation::Duration deadline = std::chrono::seconds(10);
  foundation::Duration poll_interval = std::chrono::milliseconds(25);
};

// 8 to 2048 bytes, starting with exactly "https://", without space and
// without C0 control characters (NUL, tab, line feed, carriage return and the
// rest of U+0000 to U+001F).
bool is_browser_url_valid(std::string_view address);

// UrlInvalid (nothing started) or OpenFailed: the opener could not start,
// exited with a non-zero code or a signal, or ran past its deadline (then it
// is killed and reaped; what it started keeps running).
foundation::Result<void, BrowserError> open_in_system_browser(std::string_view address);
foundation::Result<void, BrowserError> open_in_system_browser(std::string_view address,
                                                              const BrowserOpener& opener);

}  // namespace torvelane::platform_runtime
