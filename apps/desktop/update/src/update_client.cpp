#include "update/update_client.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <memory>
#include <thread>

#include "foundation/named_thread.hpp"
#include "platform_runtime/build_identity.hpp"
#include "update/launcher_process.hpp"
#include "update/restart_acknowledgement.hpp"
#include "update/system_label.hpp"

namespace torvelane::update {

namespace {

using foundation::Deadline;
using foundation::fail;

enum class Look : std::uint8_t { Running, Exited, Failed };

struct LookResult {
  Look look = Look::Failed;
  int status = 0;
};

LookResult look_at(pid_t pid) {
  int status = 0;
  pid_t result = 0;
  do {
    result = ::waitpid(pid, &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result < 0)
    return {Look::Failed, 0};
  if (result == 0)
    return {Look::Running, 0};
  return {Look::Exited, status};
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// The launcher of a check: killed and reaped on every path that leaves it.
class CheckLauncher {
 public:
  explicit CheckLauncher(pid_t pid) : pid_(pid) {}
  CheckLauncher(const CheckLauncher&) = delete;
  CheckLauncher& operator=(const CheckLauncher&) = delete;
  ~CheckLauncher() {
    if (!reaped_)
      kill_and_reap(pid_);
  }
  LookResult look() {
    LookResult result = look_at(pid_);
    if (result.look == Look::Exited)
      reaped_ = true;
    return result;
  }
  // The hand-off owns the launcher from here.
  void disown() { reaped_ = true; }
  // For a launcher that leads its own process group: whatever it started
  // ends with it, so nothing it left behind holds the output open.
  void end_group() {
    ::kill(-pid_, SIGKILL);
    if (!reaped_)
      kill_and_reap(pid_);
    reaped_ = true;
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
};

// The next poll's wait: what is left of the deadline in whole milliseconds,
// rounded up so that a poll never wakes just before it.
int poll_milliseconds(const Deadline& deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline.remaining()).count();
  return static_cast<int>(std::min<std::int64_t>(left, std::numeric_limits<int>::max()));
}

// Reads to the end of the stream, never more than `limit` bytes, and only
// until the deadline: a process the launcher started may hold the stream open
// long after the launcher has exited. The deadline is checked before every
// read, so a trickle of bytes cannot stretch it either.
foundation::Result<std::string, UpdateCheckError> read_output(int fd, std::size_t limit,
                                                              const Deadline& deadline) {
  std::string text(limit, '\0');
  std::size_t filled = 0;
  while (filled < limit) {
    if (deadline.expired())
      return fail(UpdateCheckError::TimedOut);
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, poll_milliseconds(deadline));
    if (polled < 0) {
      if (errno == EINTR)
        continue;
      return fail(UpdateCheckError::Unreadable);
    }
    if (polled == 0)
      continue;
    const ssize_t got = ::read(fd, text.data() + filled, limit - filled);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return fail(UpdateCheckError::Unreadable);
    }
    if (got == 0)
      break;
    filled += static_cast<std::size_t>(got);
  }
  text.resize(filled);
  return text;
}

foundation::Result<LauncherUpdateCheck, std::string> run_check(const UpdateClientBuild& build,
                                                               const UpdateClientTimings& timings) {
  const auto failure = [](UpdateCheckError error) { return fail(std::string(message(error))); };
  auto launcher = build.locate();
  if (!launcher)
    return fail(std::string(message(launcher.error())));
  auto started = start_verified_launcher(*launcher, CHECK_UPDATE_OPTION, LauncherProcessGroup::Own);
  if (!started)
    return failure(UpdateCheckError::CouldNotStart);
  OwnedDescriptor output = std::move(started->output);
  CheckLauncher process(started->pid);
  const Deadline deadline = Deadline::after(timings.check_deadline);
  LookResult looked;
  for (;;) {
    looked = process.look();
    if (looked.look == Look::Failed)
      return failure(UpdateCheckError::Failed);
    if (looked.look == Look::Exited)
      break;
    if (deadline.expired()) {
      process.end_group();
      return failure(UpdateCheckError::TimedOut);
    }
    std::this_thread::sleep_for(timings.check_poll);
  }
  if (!WIFEXITED(looked.status) || WEXITSTATUS(looked.status) != 0)
    return failure(UpdateCheckError::ExitedWithFailure);
  // The read shares the wait's deadline: the whole check ends within it.
  auto text = read_output(output.get(), UPDATE_CHECK_READ_LIMIT, deadline);
  output.reset();
  if (!text) {
    if (text.error() == UpdateCheckError::TimedOut)
      process.end_group();
    return failure(text.error());
  }
  if (text->size() >= UPDATE_CHECK_READ_LIMIT)
    return failure(UpdateCheckError::TooLarge);
  auto check = read_launcher_update_check(*text);
  if (!check || !is_update_check_for_build(*check, build.install_generation, build.version))
    return failure(UpdateCheckError::Invalid);
  return std::move(*check);
}

// Holds the pending flag from the moment it is set; clears it unless the
// hand-off took it over.
class PendingGuard {
 public:
  explicit PendingGuard(std::atomic<bool>& pending) : pending_(&pending) {}
  PendingGuard(const PendingGuard&) = delete;
  PendingGuard& operator=(const PendingGuard&) = delete;
  ~PendingGuard() {
    if (pending_ != nullptr)
      pending_->store(false, std::memory_order_release);
  }
  void hand_over() { pending_ = nullptr; }

 private:
  std::atomic<bool>* pending_;
};

foundation::Result<UpdateRestartHandoff, std::string> run_restart(const UpdateClientBuild& build,
                                                                  std::atomic<bool>& pending,
                                                                  const UpdateClientTimings& timings) {
  const auto failure = [](UpdateRestartError error) { return fail(std::string(message(error))); };
  bool expected = false;
  if (!pending.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
    return failure(UpdateRestartError::AlreadyPending);
  PendingGuard guard(pending);
  auto launcher = build.locate();
  if (!launcher)
    return fail(std::string(message(launcher.error())));
  auto started = start_verified_launcher(*launcher, UPDATE_AND_RESTART_OPTION);
  if (!started)
    return failure(UpdateRestartError::CouldNotStart);
  const pid_t pid = started->pid;
  // Until the hand-off exists, leaving kills the launcher.
  CheckLauncher process(pid);
  if (!started->output.valid())
    return failure(UpdateRestartError::AcknowledgementUnavailable);

  auto [acknowledgement_sender, acknowledgement_receiver] =
      foundation::bounded_channel<AcknowledgementResult>(1);
  // The thread body must be copyable; the one copy that runs takes the ends.
  struct ReaderEnds {
    foundation::Sender<AcknowledgementResult> sender;
    OwnedDescriptor pipe;
  };
  auto ends =
      std::make_shared<ReaderEnds>(ReaderEnds{std::move(acknowledgement_sender), std::move(started->output)});
  auto reader =
      foundation::NamedThread::spawn(std::string(RESTART_ACKNOWLEDGEMENT_THREAD), [ends](std::stop_token) {
        read_restart_acknowledgement(std::move(ends->sender), std::move(ends->pipe));
      });
  if (!reader)
    return failure(UpdateRestartError::AcknowledgementUnmonitored);
  // The reader ends by itself once the pipe ends; nobody waits for it.
  reader->detach();
  auto acknowledged = acknowledgement_receiver.recv_until(Deadline::after(timings.acknowledgement_deadline));
  if (!acknowledged) {
    return failure(acknowledged.error() == foundation::RecvError::Timeout
                       ? UpdateRestartError::AcknowledgementTimedOut
                       : UpdateRestartError::AcknowledgementFailed);
  }
  if (!*acknowledged)
    return fail(std::string(message(acknowledged->error())));

  const Deadline watch = Deadline::after(timings.alive_watch);
  for (;;) {
    const LookResult looked = process.look();
    if (looked.look != Look::Running)
      return failure(UpdateRestartError::HelperStopped);
    if (watch.expired())
      break;
    std::this_thread::sleep_for(timings.alive_poll);
  }
  process.disown();
  guard.hand_over();
  return UpdateRestartHandoff(pid, pending);
}

}  // namespace

std::string_view message(UpdateCheckError error) {
  switch (error) {
    case UpdateCheckError::CouldNotStart:
      return "update check could not start";
    case UpdateCheckError::TimedOut:
      return "update check timed out";
    case UpdateCheckError::Failed:
      return "update check failed";
    case UpdateCheckError::ExitedWithFailure:
      return "updates could not be checked right now";
    case UpdateCheckError::Unreadable:
      return "update status could not be read";
    case UpdateCheckError::TooLarge:
      return "update status exceeded its size bound";
    case UpdateCheckError::Invalid:
      return "update status was invalid";
  }
  return "update check failed";
}

std::string_view message(UpdateRestartError error) {
  switch (error) {
    case UpdateRestartError::AlreadyPending:
      return "update restart is already pending";
    case UpdateRestartError::CouldNotStart:
      return "update restart could not start";
    case UpdateRestartError::AcknowledgementUnavailable:
      return "update restart acknowledgement is unavailable";
    case UpdateRestartError::AcknowledgementUnmonitored:
      return "update restart acknowledgement could not be monitored";
    case UpdateRestartError::AcknowledgementTimedOut:
      return "update restart acknowledgement timed out";
    case UpdateRestartError::AcknowledgementFailed:
      return "update restart acknowledgement failed";
    case UpdateRestartError::HelperStopped:
      return "update restart helper stopped before shutdown";
    case UpdateRestartError::HelperUnavailable:
      return "update restart helper is unavailable";
  }
  return "update restart acknowledgement failed";
}

std::atomic<bool>& update_restart_pending() {
  static std::atomic<bool> pending{false};
  return pending;
}

UpdateRestartHandoff::UpdateRestartHandoff(pid_t launcher, std::atomic<bool>& pending)
    : launcher_(launcher), pending_(&pending) {}

UpdateRestartHandoff::UpdateRestartHandoff(UpdateRestartHandoff&& other) noexcept
    : launcher_(std::exchange(other.launcher_, -1)),
      exited_(other.exited_),
      pending_(std::exchange(other.pending_, nullptr)),
      armed_(std::exchange(other.armed_, false)),
      released_(other.released_) {}

UpdateRestartHandoff& UpdateRestartHandoff::operator=(UpdateRestartHandoff&& other) noexcept {
  if (this != &other) {
    drop();
    launcher_ = std::exchange(other.launcher_, -1);
    exited_ = other.exited_;
    pending_ = std::exchange(other.pending_, nullptr);
    armed_ = std::exchange(other.armed_, false);
    released_ = other.released_;
  }
  return *this;
}

UpdateRestartHandoff::~UpdateRestartHandoff() {
  drop();
}

void UpdateRestartHandoff::drop() {
  if (launcher_ > 0 && !released_ && !exited_)
    kill_and_reap(launcher_);
  launcher_ = -1;
  if (armed_ && pending_ != nullptr)
    pending_->store(false, std::memory_order_release);
  armed_ = false;
  pending_ = nullptr;
}

UpdateRestartHandoff::LauncherState UpdateRestartHandoff::launcher_state() {
  if (launcher_ <= 0)
    return LauncherState::NoLauncher;
  if (exited_)
    return LauncherState::Stopped;
  const LookResult looked = look_at(launcher_);
  if (looked.look == Look::Running)
    return LauncherState::Running;
  exited_ = true;
  return LauncherState::Stopped;
}

foundation::Result<void, UpdateRestartError> check_restart_helper(UpdateRestartHandoff& helper) {
  switch (helper.launcher_state()) {
    case UpdateRestartHandoff::LauncherState::Running:
      return {};
    case UpdateRestartHandoff::LauncherState::Stopped:
      return fail(UpdateRestartError::HelperStopped);
    case UpdateRestartHandoff::LauncherState::NoLauncher:
      return fail(UpdateRestartError::HelperUnavailable);
  }
  return fail(UpdateRestartError::HelperStopped);
}

UpdateClientBuild this_build() {
  return UpdateClientBuild{platform_runtime::build_revision().install_generation,
                           std::string(TERMINAL_VERSION), [] { return locate_installed_launcher(); }};
}

CheckCompleted check_for_updates(const UpdateClientBuild& build, const UpdateClientTimings& timings) {
  std::string label = system_label();
  return CheckCompleted{std::move(label), run_check(build, timings)};
}

RestartPrepared prepare_update_restart(const UpdateClientBuild& build, std::atomic<bool>& pending,
                                       const UpdateClientTimings& timings) {
  return RestartPrepared{run_restart(build, pending, timings)};
}

void run_update_client(foundation::Receiver<UpdateClientRequest> requests,
                       foundation::Sender<UpdateClientEvent> events, const UpdateClientBuild& build,
                       std::atomic<bool>& pending, const UpdateClientTimings& timings) {
  for (;;) {
    auto request = requests.recv();
    if (!request)
      break;
    UpdateClientEvent event = (static_cast<std::uint8_t>(*request) & 1U) == 0
                                  ? UpdateClientEvent(check_for_updates(build, timings))
                                  : UpdateClientEvent(prepare_update_restart(build, pending, timings));
    if (!events.send(std::move(event)))
      break;
  }
  // The UI sees the event channel disconnected only after the request
  // channel has lost its receiver.
  { [[maybe_unused]] auto dropped_requests = std::move(requests); }
  { [[maybe_unused]] auto dropped_events = std::move(events); }
}

void run_update_client(foundation::Receiver<UpdateClientRequest> requests,
                       foundation::Sender<UpdateClientEvent> events) {
  run_update_client(std::move(requests), std::move(events), this_build(), update_restart_pending());
}

}  // namespace torvelane::update
