#include "update/launcher_process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace torvelane::update {

namespace {

using foundation::fail;

// A copy above the standard streams, so the child's dup2 calls onto 0 to 2
// never overwrite a descriptor it still needs.
OwnedDescriptor above_standard_streams(int fd) {
  return OwnedDescriptor(::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}

// Runs in the forked child of a multi-threaded process: only calls that are
// safe after fork until the execution or _exit.
[[noreturn]] void become_launcher(int program_fd, char* const* argv, int null_fd, int output_fd, int error_fd,
                                  LauncherProcessGroup group) {
  if (group == LauncherProcessGroup::Own && ::setpgid(0, 0) != 0) {
    const int failure = errno;
    [[maybe_unused]] const ssize_t written = ::write(error_fd, &failure, sizeof failure);
    ::_exit(127);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number)
    ::signal(signal_number, SIG_DFL);
  if (::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(output_fd, STDOUT_FILENO) < 0 ||
      ::dup2(null_fd, STDERR_FILENO) < 0)
    ::_exit(127);
  ::syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
  // An interpreted launcher is handed to its interpreter as /dev/fd/N, so the
  // program's descriptor must survive the execution.
  if (::fcntl(program_fd, F_SETFD, 0) != 0)
    ::_exit(127);
  ::syscall(SYS_execveat, program_fd, "", argv, environ, AT_EMPTY_PATH);
  const int failure = errno;
  [[maybe_unused]] const ssize_t written = ::write(error_fd, &failure, sizeof failure);
  ::_exit(127);
}

}  // namespace

foundation::Result<StartedLauncher, LauncherStartError> start_verified_launcher(
    const VerifiedLauncher& launcher, std::string_view argument, LauncherProcessGroup group) {
  const auto start_failed = fail(LauncherStartError::StartFailed);
  if (!launcher.descriptor.valid())
    return start_failed;
  std::string program_text = launcher.path.string();
  std::string argument_text(argument);
  std::array<char*, 3> argv{program_text.data(), argument_text.data(), nullptr};

  OwnedDescriptor program = above_standard_streams(launcher.descriptor.get());
  OwnedDescriptor null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
  std::array<int, 2> output_ends{-1, -1};
  std::array<int, 2> error_ends{-1, -1};
  if (!program.valid() || !null_device.valid() || ::pipe2(output_ends.data(), O_CLOEXEC) != 0)
    return start_failed;
  OwnedDescriptor output_read(output_ends[0]);
  OwnedDescriptor output_write(output_ends[1]);
  if (::pipe2(error_ends.data(), O_CLOEXEC) != 0)
    return start_failed;
  OwnedDescriptor error_read(error_ends[0]);
  OwnedDescriptor error_write(error_ends[1]);
  null_device = above_standard_streams(null_device.get());
  output_write = above_standard_streams(output_write.get());
  error_write = above_standard_streams(error_write.get());
  if (!null_device.valid() || !output_write.valid() || !error_write.valid())
    return start_failed;
  // The output is read only after the launcher has exited, so the pipe must
  // hold all of it meanwhile.
  (void)::fcntl(output_read.get(), F_SETPIPE_SZ, LAUNCHER_PIPE_BYTES);

  const pid_t pid = ::fork();
  if (pid < 0)
    return start_failed;
  if (pid == 0)
    become_launcher(program.get(), argv.data(), null_device.get(), output_write.get(), error_write.get(),
                    group);

  error_write.reset();
  output_write.reset();
  int failure = 0;
  ssize_t got = 0;
  do {
    got = ::read(error_read.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got != 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return start_failed;
  }
  return StartedLauncher{pid, std::move(output_read)};
}

}  // namespace torvelane::update
