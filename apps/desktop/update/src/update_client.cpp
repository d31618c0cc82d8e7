/*
 * Runs the installed launcher as a child process, either to ask whether an update exists or to
 * start an update that restarts the terminal. Requests arrive on one channel and are served one
 * after another, with the results sent as events on a second channel. A check ends its launcher
 * before it returns, while a restart waits for an acknowledgement and then passes the living
 * process to an UpdateRestartHandoff. One atomic flag keeps two restarts from being under way
 * together; run_restart sets it, and its current holder clears it, first PendingGuard and then the
 * hand-off.
 */
#include "update/update_client.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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

// Asks without blocking. With WNOHANG, waitpid gives 0 while the child runs and its pid once it
// has exited. That second answer also reaps the child, so the pid must not be signalled or waited
// for afterwards.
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

// SIGKILL cannot be caught or ignored, which is why the wait below can block without a deadline.
// The wait leaves no zombie behind.
void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Reads what the exited launcher left in its output: to the end of the
// stream, or to the end of what is there, never more than `limit` bytes.
// Everything the launcher wrote is in the pipe by the time it has exited and
// its group has been ended; a process that escaped the group may still hold
// the stream open, and is not waited for.
foundation::Result<std::string, UpdateCheckError> read_output(int fd, std::size_t limit) {
  // F_SETFL replaces the whole set of status flags, so the present ones are read first and kept.
  // Without O_NONBLOCK the last read would block for as long as another process holds the write
  // end.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
    return fail(UpdateCheckError::Unreadable);
  std::string text(limit, '\0');
  std::size_t filled = 0;
  while (filled < limit) {
    const ssize_t got = ::read(fd, text.data() + filled, limit - filled);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      if (errno == EAGAIN)
        break;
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
  // The launcher and whatever it starts end with this call, on every path.
  auto started = start_verified_launcher(*launcher, CHECK_UPDATE_OPTION, LauncherLifetime::Call);
  if (!started)
    return failure(UpdateCheckError::CouldNotStart);
  OwnedDescriptor output = std::move(started->output);
  platform_runtime::ChildProcess& process = started->process;
  const Deadline deadline = Deadline::after(timings.check_deadline);
  platform_runtime::ProcessExit exit;
  // The exit is looked for before the deadline, so a launcher that finished during the last sleep
  // still counts. Its output is not read until it has exited and therefore has to fit in the pipe;
  // a launcher stuck on a full pipe runs into the deadline.
  for (;;) {
    auto looked = process.poll_exit();
    if (!looked)
      return failure(UpdateCheckError::Failed);
    if (looked.value()) {
      exit = *looked.value();
      break;
    }
    if (deadline.expired()) {
      (void)process.kill_and_wait();
      return failure(UpdateCheckError::TimedOut);
    }
    std::this_thread::sleep_for(timings.check_poll);
  }
  if (!exit.succeeded())
    return failure(UpdateCheckError::ExitedWithFailure);
  auto text = read_output(output.get(), UPDATE_CHECK_READ_LIMIT);
  output.reset();
  if (!text)
    return failure(text.error());
  // read_output stops at the limit and cannot tell whether more was waiting, so a text that fills
  // the limit exactly is refused too.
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
  // To be built only after the caller has set the flag itself; a guard made earlier would clear
  // the flag of a restart that another caller began.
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
  // Test and set are one step, so of two callers at the same moment only one gets past. The other
  // returns before a guard exists and leaves the flag alone.
  if (!pending.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
    return failure(UpdateRestartError::AlreadyPending);
  PendingGuard guard(pending);
  auto launcher = build.locate();
  if (!launcher)
    return fail(std::string(message(launcher.error())));
  // The launcher must outlive the terminal, which quits for it.
  auto started = start_verified_launcher(*launcher, UPDATE_AND_RESTART_OPTION, LauncherLifetime::Handoff);
  if (!started)
    return failure(UpdateRestartError::CouldNotStart);
  // Until the hand-off exists, leaving kills the launcher.
  platform_runtime::ChildProcess& process = started->process;
  if (!started->output.valid())
    return failure(UpdateRestartError::AcknowledgementUnavailable);

  // There is only one result, so a single slot lets the reader deliver it without waiting for this
  // thread.
  auto [acknowledgement_sender, acknowledgement_receiver] =
      foundation::bounded_channel<AcknowledgementResult>(1);
  // The thread body must be copyable; the one copy that runs takes the ends.
  struct ReaderEnds {
    foundation::Sender<AcknowledgementResult> sender;
    OwnedDescriptor pipe;
  };
  // The detached thread may outlive this call, so it owns both ends through the pointer and refers
  // to nothing on this stack.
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
  // No result came: either the deadline passed or the channel failed. A result that itself holds
  // an error is reported further down with its own text.
  if (!acknowledged) {
    return failure(acknowledged.error() == foundation::RecvError::Timeout
                       ? UpdateRestartError::AcknowledgementTimedOut
                       : UpdateRestartError::AcknowledgementFailed);
  }
  if (!*acknowledged)
    return fail(std::string(message(acknowledged->error())));

  const Deadline watch = Deadline::after(timings.alive_watch);
  // A launcher may acknowledge and still die, so it is watched a while longer. The exit is checked
  // before the expiry, so at least one look is taken however short the watch is, and a look that
  // fails counts as stopped.
  for (;;) {
    auto looked = process.poll_exit();
    if (!looked || looked.value())
      return failure(UpdateRestartError::HelperStopped);
    if (watch.expired())
      break;
    std::this_thread::sleep_for(timings.alive_poll);
  }
  // Without this the guard would clear the flag on return, and a second restart could begin while
  // this launcher is still waiting. From here on the hand-off has to clear it.
  guard.hand_over();
  return UpdateRestartHandoff(process.release(), pending);
}

}  // namespace

// The switch has no default, so a compiler can warn of an enumerator left out; the return after it
// serves values outside the enumeration. The views point to literals and stay valid.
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

// A hand-off stores the address of this flag, so the flag has to live longer than the request that
// set it. A caller that passes a flag of its own has the same duty.
std::atomic<bool>& update_restart_pending() {
  static std::atomic<bool> pending{false};
  return pending;
}

UpdateRestartHandoff::UpdateRestartHandoff(pid_t launcher, std::atomic<bool>& pending)
    : launcher_(launcher), pending_(&pending) {}

// The source is left with pid -1 and no flag, so its destructor neither kills the launcher nor
// clears the flag.
UpdateRestartHandoff::UpdateRestartHandoff(UpdateRestartHandoff&& other) noexcept
    : launcher_(std::exchange(other.launcher_, -1)),
      exited_(other.exited_),
      pending_(std::exchange(other.pending_, nullptr)),
      armed_(std::exchange(other.armed_, false)),
      released_(other.released_) {}

UpdateRestartHandoff& UpdateRestartHandoff::operator=(UpdateRestartHandoff&& other) noexcept {
  if (this != &other) {
    // What this object held is settled first; otherwise overwriting the members would leave its
    // old launcher and flag without an owner.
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

// Once an exit has been seen, the child is reaped and the system may give its pid to another
// process, so exited_ must prevent the kill. A released launcher is left running. The members are
// reset at the end, which makes a second call do nothing.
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
  // The exit is remembered because waitpid reports it only once. A failed look is treated the same
  // way, so drop does not signal a pid that may no longer be this child.
  exited_ = true;
  return LauncherState::Stopped;
}

// More than a query: the look may reap the launcher, and later calls for the same helper then
// report HelperStopped.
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
  // The locator is a function rather than a finished result, so the launcher is looked up again
  // for every check and restart.
  return UpdateClientBuild{platform_runtime::build_revision().install_generation,
                           std::string(TERMINAL_VERSION), [] { return locate_installed_launcher(); }};
}

CheckCompleted check_for_updates(const UpdateClientBuild& build, const UpdateClientTimings& timings) {
  // The label goes into the event even when the check fails.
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
  // Each request is worked to its end on this thread, so a later one has to wait. The loop ends
  // when a receive or a send fails.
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

}  // namespace torvelane::update
