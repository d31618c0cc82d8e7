// Starting and watching the other Torvelane programs: a child started with an
// argument vector (never a shell), its standard streams on the null device (or
// its output on a pipe of the caller's) and none of the caller's other
// descriptors, in a process group of its own that ends with it and tied to
// the caller's life when asked; a detached start whose process is reaped by
// the system rather than by the caller; and scans of the process list by
// program file. Reentrant; nothing is shared between calls.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/deadline.hpp"
#include "foundation/result.hpp"

namespace torvelane::platform_runtime {

enum class ProcessError : std::uint8_t { StartFailed, WaitFailed, TimedOut };
std::string_view message(ProcessError error);

// How a child ended: its exit code, or the signal that ended it.
struct ProcessExit {
  bool signalled = false;
  int code = 0;  // the exit code, or the signal number when signalled
  bool succeeded() const { return !signalled && code == 0; }
};

// Shared: the child stays in the caller's process group. Own: it leads a
// group of its own, and whatever it starts there is ended (SIGKILL) together
// with it: as soon as the child is seen to have ended, when it is killed and
// when it is dropped. The group is ended before the child is reaped, so its
// id cannot have passed to another group meanwhile.
enum class ChildGroup : std::uint8_t { Shared, Own };

// Kill: the child is killed (SIGKILL) when the thread that started it ends,
// however it ends, the stand-in for a job object that closes with its
// owner; a caller that is already gone by the time the child asks for it is
// seen as well, and the child then ends before it runs the program.
enum class ParentDeath : std::uint8_t { Outlive, Kill };

// A started child owned by the caller. Dropping one that still runs kills it
// (SIGKILL) and waits for it, so no child outlives its owner unnoticed and no
// zombie is left.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid, ChildGroup group = ChildGroup::Shared) : pid_(pid), group_(group) {}
  ChildProcess(ChildProcess&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), group_(other.group_), exit_(other.exit_) {}
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // Asks without blocking (waitpid with WNOHANG); the exit once it has ended.
  foundation::Result<std::optional<ProcessExit>, ProcessError> poll_exit();

  // SIGKILL (to the whole group of a child that leads one), then waits until
  // the child has ended and been reaped.
  foundation::Result<ProcessExit, ProcessError> kill_and_wait();

  // Gives the child up without ending it, for an owner that takes over its
  // process id; nothing is done to it when this object is dropped.
  pid_t release();

 private:
  pid_t pid_ = -1;
  ChildGroup group_ = ChildGroup::Shared;
  std::optional<ProcessExit> exit_;
};

// What spawn_child starts. The program is executed by its path, or from
// `program_descriptor` when that is an open descriptor of the file (the very
// file checked through it, whatever has since been put at the path; the path
// is then only the first argument). Extra environment entries ("NAME=value")
// are added to the inherited ones; an entry of the same name replaces the
// inherited one. Standard input and error are the null device; standard
// output too, unless `output_descriptor` names where it goes.
struct ChildLaunch {
  std::filesystem::path program{};
  std::vector<std::string> arguments{};
  ChildGroup group = ChildGroup::Shared;
  ParentDeath parent_death = ParentDeath::Outlive;
  std::vector<std::string> extra_environment{};
  int program_descriptor = -1;
  int output_descriptor = -1;
};

// Returns once the child has executed the program, with clean signal state
// and none of the caller's other descriptors; a program that cannot be
// executed is StartFailed and leaves no child behind.
foundation::Result<ChildProcess, ProcessError> spawn_child(const ChildLaunch& launch);

// A child of the caller's group, its standard streams on the null device.
foundation::Result<ChildProcess, ProcessError> spawn_with_null_stdio(
    const std::filesystem::path& program, const std::vector<std::string>& arguments = {},
    const std::vector<std::string>& extra_environment = {});

// What a child wrote to its standard output before it ended, and how it ended.
struct CapturedRun {
  ProcessExit exit;
  // At most the caller's bound; the rest was read and dropped.
  std::string output;
  bool output_truncated = false;
};

// Runs `program` (looked up on PATH when the name holds no slash) with the
// arguments, its standard input and standard error on the null device and
// its standard output read into memory, and waits for it. A child still
// running or holding its output open at the deadline is killed and reaped:
// TimedOut. A program that cannot be found or executed is StartFailed.
foundation::Result<CapturedRun, ProcessError> run_with_output(const std::string& program,
                                                              const std::vector<std::string>& arguments,
                                                              std::size_t max_output_bytes,
                                                              std::chrono::milliseconds deadline);

// Starts the program with the given arguments, in a session of its own and out
// of the caller's process tree, its standard streams on the null device, and
// returns once it has been executed: a program that cannot be executed is
// StartFailed. The caller learns nothing of its exit.
// With FinalLink::Refuse a program path whose last entry is a symbolic link
// is StartFailed, judged by the exec itself, so that a link put in place
// after the caller looked at the entry is refused too.
enum class FinalLink : std::uint8_t { Follow, Refuse };
foundation::Result<void, ProcessError> spawn_detached(const std::filesystem::path& program,
                                                      const std::vector<std::string>& arguments = {},
                                                      FinalLink final_link = FinalLink::Follow);

// The program files of the processes this user may look at, from one fresh
// pass over /proc. A file removed since the process started is reported under
// its old path. Processes whose program cannot be read are left out.
std::vector<std::filesystem::path> running_program_paths();

// Whether some process runs the given program file, compared component by
// component exactly as written (letter case counts; nothing is resolved).
bool program_running(const std::filesystem::path& program);

// Kills (SIGKILL) every process this user may signal whose program file lies
// inside `directory` (compared after resolving the directory's links, as the
// system reports program files), a removed file included, and waits until
// none runs from there any more: TimedOut when one still does at the
// deadline. Each process is signalled through a handle taken before its
// program file is read, so a process id passed to another process in between
// is never hit.
foundation::Result<void, ProcessError> end_processes_running_from(const std::filesystem::path& directory,
                                                                  foundation::Duration deadline);

// This process's own program file.
std::optional<std::filesystem::path> own_program_path();

}  // namespace torvelane::platform_runtime
