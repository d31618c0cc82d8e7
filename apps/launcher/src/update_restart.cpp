/*
 * Reports whether a newer release exists and carries out an update that ends with the desktop
 * started again. The status path turns a channel check into one line of JSON. The restart path
 * checks the channel and the active desktop program, writes the ready line, waits for that program
 * to close, then recovers any pending transaction, updates and launches. If recovery or update
 * fails, it prints the reason to stderr, tries recovery again and launches whichever release is
 * active.
 */
#include "launcher_commands/update_restart.hpp"

#include <sys/stat.h>

#include <charconv>
#include <thread>

#include "foundation/deadline.hpp"
#include "foundation/json/write.hpp"
#include "launcher_commands/desktop_launch.hpp"
#include "launcher_commands/recovery.hpp"
#include "launcher_commands/release_channel.hpp"
#include "platform_runtime/lifecycle/release_store.hpp"

namespace torvelane::launcher {

namespace {

using foundation::fail;
namespace fs = std::filesystem;

// 20 digits hold the largest 64-bit value, 18446744073709551615, so to_chars cannot run out of
// room and ec needs no check.
void append_number(std::string& out, std::uint64_t value) {
  char digits[20];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

std::string text_of(const LauncherFailure& failure) {
  return std::string(failure.message());
}

std::string text_of(platform_runtime::LifecycleError error) {
  return std::string(platform_runtime::message(error));
}

void print_update_deferred(const std::string& error) {
  const std::string line = "Torvelane update deferred: " + error + "\n";
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

// Appends to out without clearing it. Only the version strings need escaping, so only they pass
// through append_quoted.
void write_update_check_json(const LauncherUpdateCheck& check, std::string& out) {
  out += "{\"schema_version\":";
  append_number(out, check.schema_version);
  out += ",\"current_generation\":";
  append_number(out, check.current_generation);
  out += ",\"latest_generation\":";
  append_number(out, check.latest_generation);
  out += ",\"current_version\":";
  foundation::json::append_quoted(out, check.current_version);
  out += ",\"latest_version\":";
  foundation::json::append_quoted(out, check.latest_version);
  out += ",\"update_available\":";
  out += check.update_available ? "true" : "false";
  out += '}';
}

LauncherResult<void> print_update_status(const platform_runtime::InstallLayout& layout,
                                         const ReleaseServiceConfig& service, std::FILE* out) {
  auto checked = check_release_channel(layout, service);
  if (!checked)
    return fail(checked.error());
  LauncherUpdateCheck check;
  // No active release counts as generation 0, so a pointer at generation 30 then reports an
  // available update.
  check.current_generation = checked.value().active ? checked.value().active->install_generation : 0;
  check.latest_generation = checked.value().pointer.generation;
  // Taken from the layout's identity, not from the active release that supplies the generation.
  check.current_version = layout.identity().launcher_version;
  check.latest_version = checked.value().pointer.version;
  check.update_available = check.latest_generation > check.current_generation;
  std::string text;
  text.reserve(256);
  write_update_check_json(check, text);
  text += '\n';
  // A buffered stream may report a write error only when flushed, so both results are checked.
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0)
    return fail(LauncherError::NativeOperationFailed);
  return {};
}

foundation::Result<void, std::string> update_and_restart(const platform_runtime::InstallLayout& layout,
                                                         const ReleaseServiceConfig& service,
                                                         const fs::path& install_root,
                                                         const LifecycleWaits& waits, std::FILE* out) {
  auto checked = check_release_channel(layout, service);
  if (!checked)
    return fail(text_of(checked.error()));
  const auto& active = checked.value().active;
  if (!active)
    return fail(text_of(LauncherError::NoActiveRelease));
  if (active->install_generation == checked.value().pointer.generation)
    return fail(text_of(LauncherError::NoNewerUpdate));
  auto directory = platform_runtime::versions_dir(layout, *active);
  if (!directory)
    return fail(text_of(directory.error()));
  // The path is fixed before the update, which may remove this release's directory; the wait below
  // looks for processes of this very program.
  const fs::path program = directory.value() / DESKTOP_PROGRAM_NAME;
  struct stat meta {};
  if (::lstat(program.c_str(), &meta) != 0)
    return fail(text_of(LauncherError::ActiveDesktopUnavailable));
  if (S_ISDIR(meta.st_mode) || S_ISLNK(meta.st_mode))
    return fail(text_of(LauncherError::ActiveDesktopInvalid));

  // One write of the whole line, so the terminal never reads half of it.
  if (std::fflush(out) != 0 ||
      std::fwrite(UPDATE_RESTART_READY_LINE.data(), 1, UPDATE_RESTART_READY_LINE.size(), out) !=
          UPDATE_RESTART_READY_LINE.size() ||
      std::fflush(out) != 0)
    return fail(text_of(LauncherError::AcknowledgementWriteFailed));

  // A timeout returns before the update has changed anything, and without a launch.
  if (!foundation::poll_until(
          foundation::Deadline::after(waits.restart_close), [&] { return !desktop_process_running(program); },
          PROCESS_POLL_INTERVAL))
    return fail(text_of(LauncherError::DesktopDidNotCloseForRestart));

  std::string update_error;
  // Recovery goes first because run_update does not settle a pending transaction itself.
  if (auto recovered = recover_pending_transaction(layout, install_root, waits); !recovered) {
    update_error = text_of(recovered.error());
  } else if (auto updated = run_update(layout, service, install_root, waits); !updated) {
    update_error = text_of(updated.error());
  } else {
    // The update is complete here, so a failed launch is returned at once rather than treated as a
    // deferred update.
    if (auto launched = launch_desktop(layout); !launched)
      return fail(text_of(launched.error()));
    return {};
  }

  print_update_deferred(update_error);
  auto recovered = recover_pending_transaction(layout, install_root, waits);
  const std::string suffix = recovery_failure_suffix(
      recovered ? std::nullopt : std::optional<platform_runtime::LifecycleError>(recovered.error()));
  // Read afresh, since run_update can fail after activation, for instance when the download cache
  // cannot be removed; the new release is then the one to launch.
  auto again = platform_runtime::read_active_signed_release(layout);
  if (!again)
    return fail(update_error + "; active release audit failed: " + text_of(again.error()) + suffix);
  if (!again.value())
    return fail(update_error + "; no verified Torvelane release is active" + suffix);
  if (auto launched = launch_desktop(layout); !launched)
    return fail(text_of(launched.error()));
  // The deferred update is visible only on stderr; the caller gets success because the desktop was
  // launched.
  return {};
}

}  // namespace torvelane::launcher
