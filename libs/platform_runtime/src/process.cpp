#include "platform_runtime/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "detail/spawn_setup.hpp"
#include "platform_runtime/lifecycle/path_components.hpp"

extern char** environ;

namespace torvelane::platform_runtime {

namespace {

using foundation::fail;
using foundation::Result;

constexpr std::string_view DELETED_SUFFIX = " (deleted)";

ProcessExit exit_of(int status) {
  if (WIFSIGNALED(status))
    return {true, WTERMSIG(status)};
  return {false, WEXITSTATUS(status)};
}

using detail::OwnSession;
using detail::SpawnAttributes;
using detail::SpawnFileActions;

std::string_view entry_name(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> merged;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view inherited(*entry);
    bool replaced = false;
    for (const std::string& added : extra)
      replaced = replaced || entry_name(added) == entry_name(inherited);
    if (!replaced)
      merged.emplace_back(inherited);
  }
  merged.insert(merged.end(), extra.begin(), extra.end());
  return merged;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts)
    pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

struct FdCloser {
  int fd = -1;
  FdCloser() = default;
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  ~FdCloser() {
    if (fd >= 0)
      ::close(fd);
  }
};

pid_t wait_retrying(pid_t pid, int* status, int options) {
  pid_t result = 0;
  do {
    result = ::waitpid(pid, status, options);
  } while (result < 0 && errno == EINTR);
  return result;
}

// Runs in the forked child of a multi-threaded process: only calls that are
// safe after fork until execve or _exit.
[[noreturn]] void become_detached_program(const char* program, char* const* argv, int null_fd, int error_fd,
                                          FinalLink final_link) {
  if (::setsid() < 0)
    ::_exit(127);
  const pid_t grandchild = ::fork();
  if (grandchild != 0)
    ::_exit(grandchild < 0 ? 127 : 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number)
    ::signal(signal_number, SIG_DFL);
  if (::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(null_fd, STDOUT_FILENO) < 0 ||
      ::dup2(null_fd, STDERR_FILENO) < 0)
    ::_exit(127);
  // Every other descriptor closes at execve; the error pipe stays open until
  // then so a failed execve can still be reported.
  ::syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
  if (final_link == FinalLink::Refuse)
    ::syscall(SYS_execveat, AT_FDCWD, program, argv, environ, AT_SYMLINK_NOFOLLOW);
  else
    ::execve(program, argv, environ);
  const int failure = errno;
  [[maybe_unused]] const ssize_t written = ::write(error_fd, &failure, sizeof failure);
  ::_exit(127);
}

}  // namespace

std::string_view message(ProcessError error) {
  switch (error) {
    case ProcessError::StartFailed:
      return "process could not be started";
    case ProcessError::WaitFailed:
      return "process state could not be read";
    case ProcessError::TimedOut:
      return "process did not finish before its deadline";
  }
  return "process state could not be read";
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0 && !exit_)
      (void)kill_and_wait();
    pid_ = std::exchange(other.pid_, -1);
    group_ = other.group_;
    exit_ = other.exit_;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !exit_)
    (void)kill_and_wait();
}

Result<std::optional<ProcessExit>, ProcessError> ChildProcess::poll_exit() {
  if (exit_)
    return exit_;
  if (pid_ <= 0)
    return fail(ProcessError::WaitFailed);
  if (group_ == ChildGroup::Own) {
    // Looked at without reaping: while the ended leader is not reaped its
    // group id stays its own, so the group can be ended safely first.
    siginfo_t info{};
    int looked = 0;
    do {
      looked = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (looked < 0 && errno == EINTR);
    if (looked < 0)
      return fail(ProcessError::WaitFailed);
    if (info.si_pid == 0)
      return std::optional<ProcessExit>{};
    ::kill(-pid_, SIGKILL);
  }
  int status = 0;
  const pid_t result = wait_retrying(pid_, &status, WNOHANG);
  if (result < 0)
    return fail(ProcessError::WaitFailed);
  if (result == 0)
    return std::optional<ProcessExit>{};
  exit_ = exit_of(status);
  return exit_;
}

Result<ProcessExit, ProcessError> ChildProcess::kill_and_wait() {
  if (exit_)
    return *exit_;
  if (pid_ <= 0)
    return fail(ProcessError::WaitFailed);
  ::kill(group_ == ChildGroup::Own ? -pid_ : pid_, SIGKILL);
  int status = 0;
  if (wait_retrying(pid_, &status, 0) < 0)
    return fail(ProcessError::WaitFailed);
  exit_ = exit_of(status);
  return *exit_;
}

pid_t ChildProcess::release() {
  exit_.reset();
  return std::exchange(pid_, -1);
}

namespace {

// A copy above the standard streams, so the child's dup2 calls onto 0 to 2
// never overwrite a descriptor it still needs.
int above_standard_streams(int fd) {
  return ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
}

struct ChildPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int program_fd = -1;
  int null_fd = -1;
  int output_fd = -1;
  int error_fd = -1;
  ChildGroup group = ChildGroup::Shared;
  ParentDeath parent_death = ParentDeath::Outlive;
  pid_t parent = -1;
};

[[noreturn]] void report_and_exit(int error_fd) {
  const int failure = errno;
  [[maybe_unused]] const ssize_t written = ::write(error_fd, &failure, sizeof failure);
  ::_exit(127);
}

// Runs in the forked child of a multi-threaded process: only calls that are
// safe after fork until execve or _exit.
[[noreturn]] void become_child(const ChildPlan& plan) {
  if (plan.group == ChildGroup::Own && ::setpgid(0, 0) != 0)
    report_and_exit(plan.error_fd);
  if (plan.parent_death == ParentDeath::Kill) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
      report_and_exit(plan.error_fd);
    // A parent gone before the request leaves a child that no death signal
    // will reach: it is reparented, so its parent is no longer the starter.
    if (::getppid() != plan.parent)
      ::_exit(127);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number)
    ::signal(signal_number, SIG_DFL);
  if (::dup2(plan.null_fd, STDIN_FILENO) < 0 ||
      ::dup2(plan.output_fd >= 0 ? plan.output_fd : plan.null_fd, STDOUT_FILENO) < 0 ||
      ::dup2(plan.null_fd, STDERR_FILENO) < 0)
    report_and_exit(plan.error_fd);
  // Every other descriptor closes at execve; the error pipe stays open until
  // then so a failed execve can still be reported.
  ::syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
  if (plan.program_fd >= 0) {
    // An interpreted program is handed to its interpreter as /dev/fd/N, so
    // the program's descriptor must survive the execution.
    if (::fcntl(plan.program_fd, F_SETFD, 0) != 0)
      report_and_exit(plan.error_fd);
    ::syscall(SYS_execveat, plan.program_fd, "", plan.argv, plan.envp, AT_EMPTY_PATH);
  } else {
    ::execve(plan.program, plan.argv, plan.envp);
  }
  report_and_exit(plan.error_fd);
}

}  // namespace

Result<ChildProcess, ProcessError> spawn_child(const ChildLaunch& launch) {
  const auto start_failed = fail(ProcessError::StartFailed);
  std::vector<std::string> argv_texts{launch.program.string()};
  argv_texts.insert(argv_texts.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<std::string> environment = merged_environment(launch.extra_environment);
  std::vector<char*> argv = pointers_to(argv_texts);
  std::vector<char*> envp = pointers_to(environment);

  FdCloser null_device;
  null_device.fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_device.fd < 0)
    return start_failed;
  FdCloser null_copy;
  null_copy.fd = above_standard_streams(null_device.fd);
  FdCloser program_copy;
  if (launch.program_descriptor >= 0)
    program_copy.fd = above_standard_streams(launch.program_descriptor);
  FdCloser output_copy;
  if (launch.output_descriptor >= 0)
    output_copy.fd = above_standard_streams(launch.output_descriptor);
  std::array<int, 2> error_ends{-1, -1};
  if (null_copy.fd < 0 || (launch.program_descriptor >= 0 && program_copy.fd < 0) ||
      (launch.output_descriptor >= 0 && output_copy.fd < 0) || ::pipe2(error_ends.data(), O_CLOEXEC) != 0)
    return start_failed;
  FdCloser error_read;
  error_read.fd = error_ends[0];
  FdCloser error_write;
  error_write.fd = above_standard_streams(error_ends[1]);
  ::close(error_ends[1]);
  if (error_write.fd < 0)
    return start_failed;

  const ChildPlan plan{launch.program.c_str(), argv.data(),    envp.data(),    program_copy.fd,
                       null_copy.fd,           output_copy.fd, error_write.fd, launch.group,
                       launch.parent_death,    ::getpid()};
  const pid_t pid = ::fork();
  if (pid < 0)
    return start_failed;
  if (pid == 0)
    become_child(plan);
  // Set on both sides, so the group exists whichever runs first; the child's
  // own call decides, and this one fails harmlessly once it has executed.
  if (launch.group == ChildGroup::Own)
    (void)::setpgid(pid, pid);
  ChildProcess child(pid, launch.group);
  ::close(std::exchange(error_write.fd, -1));
  // End of file once the program has been executed (the write end closes
  // there); an errno first when it could not be.
  int failure = 0;
  ssize_t got = 0;
  do {
    got = ::read(error_read.fd, &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got != 0)
    return start_failed;  // the child is reaped as it is dropped
  return child;
}

Result<ChildProcess, ProcessError> spawn_with_null_stdio(const std::filesystem::path& program,
                                                         const std::vector<std::string>& arguments,
                                                         const std::vector<std::string>& extra_environment) {
  return spawn_child(ChildLaunch{.program = program,
                                 .arguments = arguments,
                                 .group = ChildGroup::Shared,
                                 .parent_death = ParentDeath::Outlive,
                                 .extra_environment = extra_environment});
}

Result<CapturedRun, ProcessError> run_with_output(const std::string& program,
                                                  const std::vector<std::string>& arguments,
                                                  std::size_t max_output_bytes,
                                                  std::chrono::milliseconds deadline) {
  const auto give_up_at = std::chrono::steady_clock::now() + deadline;
  std::array<int, 2> pipe_ends{-1, -1};
  if (::pipe2(pipe_ends.data(), O_CLOEXEC) != 0)
    return fail(ProcessError::StartFailed);
  FdCloser read_end;
  read_end.fd = pipe_ends[0];
  FdCloser write_end;
  write_end.fd = pipe_ends[1];
  SpawnAttributes attributes;
  SpawnFileActions actions;
  if (!attributes.prepare(OwnSession::no) || !actions.prepare_with_output(write_end.fd))
    return fail(ProcessError::StartFailed);
  std::vector<std::string> argv_texts{program};
  argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = pointers_to(argv_texts);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ) != 0)
    return fail(ProcessError::StartFailed);
  ChildProcess child(pid);
  ::close(std::exchange(write_end.fd, -1));

  CapturedRun run;
  std::array<char, 4096> buffer{};
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(give_up_at - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return fail(ProcessError::TimedOut);
    pollfd ready{read_end.fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    if (polled < 0 && errno != EINTR)
      return fail(ProcessError::WaitFailed);
    if (polled <= 0)
      continue;
    const ssize_t got = ::read(read_end.fd, buffer.data(), buffer.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (got < 0)
      return fail(ProcessError::WaitFailed);
    if (got == 0)
      break;
    const std::size_t room = max_output_bytes - run.output.size();
    const std::size_t kept = std::min(room, static_cast<std::size_t>(got));
    run.output.append(buffer.data(), kept);
    run.output_truncated = run.output_truncated || kept < static_cast<std::size_t>(got);
  }
  // The output is closed; the child ends right after, unless it closed its
  // output early and kept running.
  for (;;) {
    auto polled = child.poll_exit();
    if (!polled)
      return fail(polled.error());
    if (polled.value()) {
      run.exit = *polled.value();
      return run;
    }
    if (std::chrono::steady_clock::now() >= give_up_at)
      return fail(ProcessError::TimedOut);
    ::usleep(1000);
  }
}

Result<void, ProcessError> spawn_detached(const std::filesystem::path& program,
                                          const std::vector<std::string>& arguments, FinalLink final_link) {
  const std::string program_text = program.string();
  std::vector<std::string> argv_texts{program_text};
  argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = pointers_to(argv_texts);
  FdCloser null_device;
  null_device.fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  std::array<int, 2> pipe_ends{-1, -1};
  if (null_device.fd < 0 || ::pipe2(pipe_ends.data(), O_CLOEXEC) != 0)
    return fail(ProcessError::StartFailed);
  FdCloser read_end;
  read_end.fd = pipe_ends[0];
  FdCloser write_end;
  write_end.fd = pipe_ends[1];

  const pid_t child = ::fork();
  if (child < 0)
    return fail(ProcessError::StartFailed);
  if (child == 0)
    become_detached_program(program_text.c_str(), argv.data(), null_device.fd, write_end.fd, final_link);
  ::close(std::exchange(write_end.fd, -1));
  int status = 0;
  const bool intermediate_ok =
      wait_retrying(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // The pipe reaches end of file once the program has been executed (the
  // write end closes there) or has failed to be (an errno arrives first).
  int failure = 0;
  ssize_t got = 0;
  do {
    got = ::read(read_end.fd, &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (!intermediate_ok || got != 0)
    return fail(ProcessError::StartFailed);
  return {};
}

namespace {

// Reads the program file of the process whose /proc entry is `name` into
// `target`; a removed file is reported under its old path. Empty when it
// cannot be read (another user's process, one that has ended, a kernel
// thread).
std::string_view program_path_of(int proc_fd, std::string_view name, std::array<char, 4096>& target) {
  std::array<char, 32> link{};
  if (name.empty() || name.size() > 20 || name.find_first_not_of("0123456789") != std::string_view::npos)
    return {};
  std::memcpy(link.data(), name.data(), name.size());
  std::memcpy(link.data() + name.size(), "/exe", 5);
  const ssize_t length = ::readlinkat(proc_fd, link.data(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
    return {};
  std::string_view path(target.data(), static_cast<std::size_t>(length));
  if (path.ends_with(DELETED_SUFFIX))
    path.remove_suffix(DELETED_SUFFIX.size());
  return path;
}

// Calls `visit` with the /proc entry name and the program file of every
// process this user may look at, until it returns true; one pass over
// /proc, nothing allocated per process. Returns whether a visit returned
// true.
template <typename Visit>
bool visit_program_paths(Visit&& visit) {
  const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
  if (!proc)
    return false;
  const int proc_fd = ::dirfd(proc.get());
  std::array<char, 4096> target{};
  while (const dirent* entry = ::readdir(proc.get())) {
    const std::string_view name(entry->d_name);
    const std::string_view path = program_path_of(proc_fd, name, target);
    if (!path.empty() && visit(proc_fd, name, path))
      return true;
  }
  return false;
}

enum class ComponentMatch : std::uint8_t { Whole, Inside };

// Whether `text` has exactly these components (Whole) or these and more
// (Inside), by the rules of host_components, without building them.
bool has_components(std::string_view text, const std::vector<std::string>& components,
                    ComponentMatch match = ComponentMatch::Whole) {
  std::size_t next = 0;
  if (text.starts_with('/')) {
    if (components.empty() || components[0] != "/")
      return false;
    next = 1;
  }
  while (!text.empty()) {
    const std::size_t end = text.find('/');
    const std::string_view part = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (part.empty() || part == ".")
      continue;
    if (next == components.size())
      return match == ComponentMatch::Inside;
    if (components[next] != part)
      return false;
    ++next;
  }
  return match == ComponentMatch::Whole && next == components.size();
}

pid_t pid_of_entry(std::string_view name) {
  pid_t pid = -1;
  std::from_chars(name.data(), name.data() + name.size(), pid);
  return pid;
}

// Kills the process of /proc entry `name` if, looked at through a handle
// taken first, it still runs a program inside the directory.
void kill_if_inside(int proc_fd, std::string_view name, const std::vector<std::string>& directory) {
  const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid_of_entry(name), 0));
  if (handle < 0)
    return;
  std::array<char, 4096> target{};
  if (has_components(program_path_of(proc_fd, name, target), directory, ComponentMatch::Inside))
    (void)::syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0);
  ::close(handle);
}

}  // namespace

std::vector<std::filesystem::path> running_program_paths() {
  std::vector<std::filesystem::path> programs;
  visit_program_paths([&](int, std::string_view, std::string_view path) {
    programs.emplace_back(path);
    return false;
  });
  return programs;
}

bool program_running(const std::filesystem::path& program) {
  // Called every 20 ms by waits: the wanted components are built once.
  const std::vector<std::string> wanted = host_components(program);
  return visit_program_paths(
      [&](int, std::string_view, std::string_view path) { return has_components(path, wanted); });
}

Result<void, ProcessError> end_processes_running_from(const std::filesystem::path& directory,
                                                      foundation::Duration deadline) {
  // The system names program files by their resolved paths.
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(directory, error);
  if (error)
    resolved = directory;
  const std::vector<std::string> wanted = host_components(resolved);
  if (wanted.size() < 2)
    return fail(ProcessError::WaitFailed);  // never every process of the user
  const foundation::Deadline until = foundation::Deadline::after(deadline);
  for (;;) {
    bool found = false;
    visit_program_paths([&](int proc_fd, std::string_view name, std::string_view path) {
      if (has_components(path, wanted, ComponentMatch::Inside) && pid_of_entry(name) != ::getpid()) {
        found = true;
        kill_if_inside(proc_fd, name, wanted);
      }
      return false;
    });
    if (!found)
      return {};
    if (until.expired())
      return fail(ProcessError::TimedOut);
    std::this_thread::sleep_for(until.next_step(std::chrono::milliseconds(5)));
  }
}

std::optional<std::filesystem::path> own_program_path() {
  std::array<char, 4096> target{};
  const ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
    return std::nullopt;
  return std::filesystem::path(std::string(target.data(), static_cast<std::size_t>(length)));
}

}  // namespace torvelane::platform_runtime
