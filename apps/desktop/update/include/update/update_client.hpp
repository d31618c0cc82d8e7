// The terminal's side of the update protocol with its launcher: the thread
// "torvelane-update-client" takes one request at a time, runs the verified
// stable launcher for it and answers with exactly one event. A restart that
// succeeds hands the still-running launcher to the UI, which quits so that
// the launcher can replace the terminal.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "foundation/channel.hpp"
#include "foundation/deadline.hpp"
#include "foundation/result.hpp"
#include "update/launcher_location.hpp"
#include "update/launcher_update_check.hpp"

namespace torvelane::update {

inline constexpr std::string_view UPDATE_CLIENT_THREAD = "torvelane-update-client";
inline constexpr std::string_view CHECK_UPDATE_OPTION = "--check-update";
inline constexpr std::string_view UPDATE_AND_RESTART_OPTION = "--update-and-restart";
inline constexpr std::size_t UPDATE_CLIENT_CHANNEL_CAPACITY = 1;
inline constexpr std::size_t UPDATE_CHECK_READ_LIMIT = UPDATE_CHECK_MAX_DOCUMENT_BYTES + 1;

// Decided by the lowest bit of the byte.
enum class UpdateClientRequest : std::uint8_t { CheckForUpdates = 0, UpdateAndRestart = 1 };

enum class UpdateCheckError : std::uint8_t {
  CouldNotStart,
  TimedOut,
  Failed,
  ExitedWithFailure,
  Unreadable,
  TooLarge,
  Invalid,
};
std::string_view message(UpdateCheckError error);

enum class UpdateRestartError : std::uint8_t {
  AlreadyPending,
  CouldNotStart,
  AcknowledgementUnavailable,
  AcknowledgementUnmonitored,
  AcknowledgementTimedOut,
  AcknowledgementFailed,
  HelperStopped,
  HelperUnavailable,
};
std::string_view message(UpdateRestartError error);

// At most one update restart is in preparation or handed off at a time.
std::atomic<bool>& update_restart_pending();

// The running launcher of a prepared restart. Dropping it while it is not
// released kills the launcher and waits for it; dropping it while armed
// clears the pending flag, so a new restart may be asked for.
class UpdateRestartHandoff {
 public:
  enum class LauncherState : std::uint8_t { Running, Stopped, NoLauncher };

  UpdateRestartHandoff(pid_t launcher, std::atomic<bool>& pending);
  UpdateRestartHandoff(UpdateRestartHandoff&& other) noexcept;
  UpdateRestartHandoff& operator=(UpdateRestartHandoff&& other) noexcept;
  UpdateRestartHandoff(const UpdateRestartHandoff&) = delete;
  UpdateRestartHandoff& operator=(const UpdateRestartHandoff&) = delete;
  ~UpdateRestartHandoff();

  // Asks without waiting.
  LauncherState launcher_state();
  void release() { released_ = true; }
  void disarm() { armed_ = false; }
  bool armed() const { return armed_; }
  bool released() const { return released_; }
  pid_t launcher_pid() const { return launcher_; }

 private:
  void drop();

  pid_t launcher_ = -1;
  bool exited_ = false;
  std::atomic<bool>* pending_ = nullptr;
  bool armed_ = true;
  bool released_ = false;
};

// Whether the launcher of a hand-off still runs, asked without waiting:
// HelperUnavailable when the hand-off holds no launcher, HelperStopped when
// the launcher has ended or the system could not say.
foundation::Result<void, UpdateRestartError> check_restart_helper(UpdateRestartHandoff& helper);

struct CheckCompleted {
  std::string system_label;
  foundation::Result<LauncherUpdateCheck, std::string> result;
};

struct RestartPrepared {
  foundation::Result<UpdateRestartHandoff, std::string> result;
};

using UpdateClientEvent = std::variant<CheckCompleted, RestartPrepared>;

// The waits of the protocol; tests shorten them.
struct UpdateClientTimings {
  foundation::Duration check_deadline = std::chrono::seconds(20);
  foundation::Duration check_poll = std::chrono::milliseconds(20);
  foundation::Duration acknowledgement_deadline = std::chrono::seconds(20);
  foundation::Duration alive_watch = std::chrono::milliseconds(150);
  foundation::Duration alive_poll = std::chrono::milliseconds(10);
};

// The build the launcher's answers are judged against, and how the launcher
// is found.
struct UpdateClientBuild {
  std::uint64_t install_generation = 0;
  std::string version;
  std::function<foundation::Result<VerifiedLauncher, LauncherLocationFailure>()> locate;
};

// This build: its own generation and version, the installed launcher.
UpdateClientBuild this_build();

CheckCompleted check_for_updates(const UpdateClientBuild& build, const UpdateClientTimings& timings = {});
RestartPrepared prepare_update_restart(const UpdateClientBuild& build, std::atomic<bool>& pending,
                                       const UpdateClientTimings& timings = {});

// The thread's body: returns when every request sender is gone or the event
// receiver is; drops the request receiver first, then the event sender.
void run_update_client(foundation::Receiver<UpdateClientRequest> requests,
                       foundation::Sender<UpdateClientEvent> events, const UpdateClientBuild& build,
                       std::atomic<bool>& pending, const UpdateClientTimings& timings = {});

}  // namespace torvelane::update
