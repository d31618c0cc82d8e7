/*
 * Runs one launcher command per process and turns its outcome into exit code 0 or 1. launcher_main
 * calls run, which resolves the program path, the command and the verification key, then hands
 * over to bootstrap when there is no command or to dispatch when there is one. Errors of different
 * types are flattened into strings on the way up, so the top level has one text to print. The
 * Arguments cursor is shared along this path, and leftover operands are rejected before a command
 * starts its work.
 */
#include "launcher_commands/launcher_main.hpp"

#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "launcher_commands/desktop_launch.hpp"
#include "launcher_commands/local_data_removal.hpp"
#include "launcher_commands/recovery.hpp"
#include "launcher_commands/stable_launcher.hpp"
#include "launcher_commands/update_restart.hpp"
#include "platform_runtime/directories.hpp"
#include "platform_runtime/lifecycle/manifest_verification.hpp"
#include "platform_runtime/lifecycle/path_components.hpp"
#include "platform_runtime/lifecycle/release_store.hpp"
#include "platform_runtime/private_directory.hpp"
#include "platform_runtime/process.hpp"
#include "platform_runtime/text_checks.hpp"

namespace torvelane::launcher {

namespace {

using foundation::fail;
namespace fs = std::filesystem;

using CommandResult = foundation::Result<void, std::string>;

// The zenity error box; the text is read from the environment by this fixed
// script, so nothing in it is ever parsed as a command.
constexpr const char* POPUP_SCRIPT =
    "exec \"$1\" --error --no-markup --title=Torvelane --text=\"$TORVELANE_LAUNCH_ERROR\"";

// Overload resolution picks between the two text_of functions. A LifecycleError matches the second
// exactly, while a LauncherError converts to LauncherFailure and lands here.
std::string text_of(const LauncherFailure& failure) {
  return std::string(failure.message());
}
std::string text_of(platform_runtime::LifecycleError error) {
  return std::string(platform_runtime::message(error));
}

// Drops the success value and keeps the error as text, which lets commands with different result
// types share one return type.
template <typename R>
CommandResult as_command(const R& result) {
  if (!result)
    return fail(text_of(result.error()));
  return {};
}

// A forward cursor over argv. For "--install m b", argc is 4 and the cursor starts at 1: three
// takes move it to 4, and reject_extra finds nothing left. With one more operand argc is 5, and 4
// < 5 is reported as unexpected.
class Arguments {
 public:
  Arguments(int argc, char** argv, int first) : argc_(argc), argv_(argv), next_(first) {}
  std::optional<std::string> take() {
    if (next_ >= argc_)
      return std::nullopt;
    return std::string(argv_[next_++]);
  }
  CommandResult reject_extra() {
    const bool none = next_ >= argc_;
    next_ = argc_;
    if (!none)
      return fail(text_of(LauncherError::UnexpectedArgument));
    return {};
  }

 private:
  int argc_;
  char** argv_;
  int next_;
};

void print_line(const std::string& line) {
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
  (void)std::fflush(stderr);
}

// The settings are held by reference, so the caller's object must outlive the command.
struct Context {
  const LauncherSettings& settings;
  ReleaseServiceConfig service;
  fs::path own_path;
};

// The order matters here. The stable copy is staged first, an interrupted transaction is recovered
// before the store is read, the update is tried next, and the launch comes last so that it picks
// up whichever release is active by then.
CommandResult bootstrap(Context& context, Arguments& arguments) {
  if (auto extra = arguments.reject_extra(); !extra)
    return extra;
  auto install = platform_runtime::install_dir();
  if (!install)
    return fail(text_of(install.error()));
  const fs::path& root = install.value();
  // This returns an error code, so a true value means failure, unlike the Result checks around it.
  if (platform_runtime::create_private_directories(root))
    return fail(text_of(LauncherError::InstallRootCreateFailed));
  auto layout = platform_runtime::InstallLayout::create(root, context.service.verification_key,
                                                        platform_runtime::current_platform_identity(0));
  if (!layout)
    return fail(text_of(layout.error()));
  const fs::path stable = root / LAUNCHER_PROGRAM_NAME;
  // When the program already runs from the stable path there is nothing to copy, and source and
  // destination would be the same file.
  if (!platform_runtime::same_host_path(context.own_path, stable)) {
    if (auto staged = stage_stable_launcher_copy(context.own_path, stable); !staged)
      return fail(text_of(staged.error()));
  }
  const LifecycleWaits& waits = context.settings.waits;
  if (auto recovered = recover_pending_transaction(layout.value(), root, waits); !recovered)
    return fail(text_of(recovered.error()));
  // Read before the update, because this decides whether a failed update may be put off: with a
  // release already active the desktop can still start, on a first install it cannot.
  auto active = platform_runtime::read_active_signed_release(layout.value());
  if (!active)
    return fail(text_of(active.error()));
  if (auto updated = run_update(layout.value(), context.service, root, waits); !updated) {
    if (!active.value())
      return fail(text_of(updated.error()));
    // The failed update may have left a transaction pending, so recovery runs again before
    // anything is launched.
    if (auto recovered = recover_pending_transaction(layout.value(), root, waits); !recovered)
      return fail(text_of(recovered.error()));
    print_line("Torvelane update deferred: " + text_of(updated.error()) + "\n");
  }
  return as_command(launch_desktop(layout.value()));
}

// Promotion is handled before the layout is built, since it works from the program's own path and
// must not depend on the directory around it being an install root.
CommandResult dispatch(Context& context, const std::string& command, Arguments& arguments) {
  const LifecycleWaits& waits = context.settings.waits;
  if (command == PROMOTE_STABLE_LAUNCHER_OPTION) {
    if (auto extra = arguments.reject_extra(); !extra)
      return extra;
    return as_command(
        promote_stable_launcher(context.own_path, context.service.verification_key, waits.promotion));
  }
  // The second test catches a path such as "/", which is its own parent.
  if (!context.own_path.has_parent_path() || context.own_path.parent_path() == context.own_path)
    return fail(text_of(LauncherError::InstallRootUnavailable));
  // Named commands act on the directory that holds the program: /a/b/launcher gives /a/b.
  // bootstrap asks install_dir instead.
  const fs::path root = context.own_path.parent_path();
  auto created = platform_runtime::InstallLayout::create(root, context.service.verification_key,
                                                         platform_runtime::current_platform_identity(0));
  if (!created)
    return fail(text_of(created.error()));
  const platform_runtime::InstallLayout& layout = created.value();

  if (command == "--install") {
    auto manifest = arguments.take();
    if (!manifest)
      return fail(text_of(LauncherError::ManifestOperandMissing));
    auto bundle = arguments.take();
    if (!bundle)
      return fail(text_of(LauncherError::BundleOperandMissing));
    if (auto extra = arguments.reject_extra(); !extra)
      return extra;
    return as_command(install_from_files(layout, *manifest, *bundle, root, waits));
  }
  // An unknown name is refused before leftovers are checked, so "--foo x" prints the usage while
  // "--update x" reports an unexpected argument.
  const bool known = command == "--launch-desktop" || command == "--update" ||
                     command == "--update-and-restart" || command == "--check-update" ||
                     command == "--recover" || command == "--remove-all-local-data";
  if (!known)
    return fail(text_of(LauncherError::Usage));
  if (auto extra = arguments.reject_extra(); !extra)
    return extra;
  if (command == "--launch-desktop") {
    if (auto recovered = recover_pending_transaction(layout, root, waits); !recovered)
      return fail(text_of(recovered.error()));
    return as_command(launch_desktop(layout));
  }
  if (command == "--update") {
    if (auto recovered = recover_pending_transaction(layout, root, waits); !recovered)
      return fail(text_of(recovered.error()));
    return as_command(run_update(layout, context.service, root, waits));
  }
  if (command == "--update-and-restart")
    return update_and_restart(layout, context.service, root, waits);
  if (command == "--check-update")
    return as_command(print_update_status(layout, context.service));
  if (command == "--recover")
    return as_command(recover_pending_transaction(layout, root, waits));
  // The removal command is what falls through to this point. An option added to the known list
  // needs its own branch above, or it would delete the user's local data.
  return as_command(
      remove_all_local_data_command(context.own_path, root, context.service.verification_key, waits));
}

CommandResult run(int argc, char** argv, const LauncherSettings& settings) {
  Arguments arguments(argc, argv, 1);
  const std::optional<fs::path> own = platform_runtime::own_program_path();
  if (!own)
    return fail(text_of(LauncherError::NativeOperationFailed));
  std::optional<std::string> command;
  // A first argument that is not valid UTF-8 is consumed without becoming a command, so the run
  // continues in bootstrap. Further arguments are still rejected there.
  if (argc > 1 && platform_runtime::is_valid_utf8(argv[1]))
    command = arguments.take();
  else if (argc > 1)
    (void)arguments.take();  // counted as absent, but not as an extra argument
  const auto& key = settings.verification_key;
  if (!key)
    return fail(std::string(key.error()));
  Context context{settings,
                  ReleaseServiceConfig{settings.release_base_url, key.value(), settings.trust_anchors}, *own};
  if (!command)
    return bootstrap(context, arguments);
  return dispatch(context, *command, arguments);
}

}  // namespace

// Counts code points, not bytes, and cuts between them. With a limit of 2, "aéb" takes one byte
// for "a" and two for "é", so three bytes are returned. A text within the limit comes back whole.
std::string truncate_characters(std::string_view text, std::size_t max) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size() && count < max) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 1;
    // A sequence that is cut off by the end or malformed advances by one byte and counts as one
    // character, so the loop makes progress on broken input.
    if (i + length > text.size() || !platform_runtime::is_valid_utf8(text.substr(i, length)))
      length = 1;
    i += length;
    ++count;
  }
  return std::string(text.substr(0, i));
}

void show_launch_error_popup(std::string_view text, const std::string& program) {
  const std::string message =
      "Torvelane could not start.\n\n" + truncate_characters(text, LAUNCH_ERROR_POPUP_MAX_CHARACTERS);
  // After "-c" and the script, "sh" becomes $0 and the program becomes $1. The script uses exec,
  // so the child polled below is the box itself and not a shell around it.
  auto child = platform_runtime::spawn_with_null_stdio("/bin/sh", {"-c", POPUP_SCRIPT, "sh", program},
                                                       {std::string(LAUNCH_ERROR_VARIABLE) + "=" + message});
  // Without a box there is nothing to wait for, and the error has already gone to stderr.
  if (!child)
    return;
  // The box has no time-out: the run ends once the user has dismissed it.
  for (;;) {
    // A failed poll also ends the wait, since repeating it could loop forever.
    auto exited = child.value().poll_exit();
    if (!exited || exited.value())
      return;
    std::this_thread::sleep_for(PROCESS_POLL_INTERVAL);
  }
}

int launcher_main(int argc, char** argv, const LauncherSettings& settings) {
  auto result = run(argc, argv, settings);
  if (result)
    return 0;
  print_line("Torvelane lifecycle: " + result.error() + "\n");
  // A start with no arguments gets the box, as nobody may be watching stderr then. Named commands
  // report on stderr alone.
  if (argc == 1)
    show_launch_error_popup(result.error(), settings.message_box_program);
  return 1;
}

}  // namespace torvelane::launcher
