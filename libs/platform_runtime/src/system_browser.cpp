/*
 * Opens a web address by running an opener program and judging it by its exit status. The address
 * is checked first, then the program is spawned in its own session and polled until it ends or the
 * deadline passes. An opener that overruns is killed, and that counts as a failure to open.
 */
#include "platform_runtime/system_browser.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "detail/spawn_setup.hpp"

extern char** environ;

namespace torvelane::platform_runtime {

namespace {

using foundation::Deadline;
using foundation::fail;
using foundation::Result;

using detail::OwnSession;
using detail::SpawnAttributes;
using detail::SpawnFileActions;

enum class ChildState : std::uint8_t { Running, Succeeded, Failed };

// Reaps the child once it has ended, so after Succeeded or Failed the pid must not be polled or
// signalled again. Exit status 0 is success; status 3 or death by a signal is failure.
ChildState poll_child(pid_t child) {
  int status = 0;
  pid_t result = 0;
  do {
    result = ::waitpid(child, &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result == 0)
    return ChildState::Running;
  if (result < 0)
    return ChildState::Failed;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ChildState::Succeeded : ChildState::Failed;
}

// The wait after the kill blocks until the child is collected, so no zombie is left.
void kill_and_reap(pid_t child) {
  ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string_view message(BrowserError error) {
  switch (error) {
    case BrowserError::UrlInvalid:
      return "authentication URL is invalid";
    case BrowserError::OpenFailed:
      return "system browser could not be opened";
  }
  return "unknown browser error";
}

// Both length limits are inclusive, and the prefix must match in case too. The cast to unsigned
// matters where char is signed: byte 0xC3 would otherwise be negative and be refused as a control.
bool is_browser_url_valid(std::string_view address) {
  if (address.size() < BROWSER_URL_MIN_BYTES || address.size() > BROWSER_URL_MAX_BYTES)
    return false;
  if (address.substr(0, BROWSER_URL_PREFIX.size()) != BROWSER_URL_PREFIX)
    return false;
  // A NUL would end the C string the opener is given, so the part after it
  // would be dropped silently; the other C0 controls have no place in an
  // address either.
  return std::none_of(address.begin(), address.end(),
                      [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
}

Result<void, BrowserError> open_in_system_browser(std::string_view address) {
  return open_in_system_browser(address, BrowserOpener{});
}

Result<void, BrowserError> open_in_system_browser(std::string_view address, const BrowserOpener& opener) {
  if (!is_browser_url_valid(address))
    return fail(BrowserError::UrlInvalid);

  SpawnAttributes attributes;
  SpawnFileActions actions;
  if (!attributes.prepare(OwnSession::yes) || !actions.prepare())
    return fail(BrowserError::OpenFailed);
  // Owned copies give argv writable, NUL-terminated text, which a string_view does not promise.
  std::string program = opener.program;
  std::string url(address);
  char* argv[] = {program.data(), url.data(), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, program.c_str(), actions.get(), attributes.get(), argv, environ) != 0)
    return fail(BrowserError::OpenFailed);

  const Deadline deadline = Deadline::after(opener.deadline);
  for (;;) {
    // Polled before the deadline is checked, so an opener that has already ended is judged by its
    // status even when time is up.
    switch (poll_child(child)) {
      case ChildState::Succeeded:
        return {};
      case ChildState::Failed:
        return fail(BrowserError::OpenFailed);
      case ChildState::Running:
        break;
    }
    if (deadline.expired()) {
      // Only the opener itself is killed: a browser it started in the
      // foreground is its child in the same new session and keeps running.
      kill_and_reap(child);
      return fail(BrowserError::OpenFailed);
    }
    std::this_thread::sleep_for(deadline.next_step(opener.poll_interval));
  }
}

}  // namespace torvelane::platform_runtime
