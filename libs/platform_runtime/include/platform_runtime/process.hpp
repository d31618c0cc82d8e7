// Starting and watching the other Torvelane programs: a child started with an
// argument vector (never a shell), its standard streams on the null device and
// none of the caller's other descriptors; a detached start whose process is
// reaped by the system rather than by the caller; and a scan of the process
// list by program file. Reentrant; nothing is shared between calls.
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

// A started child owned by the caller. Dropping one that still runs kills it
// (SIGKILL) and waits for it, so no child outlives its owner unnoticed and no
// zombie is left.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)), exit_(other.exit_) {}
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // Asks without blocking (waitpid with WNOHANG); the exit once it has ended.
  foundation::Result<std::optional<ProcessExit>, ProcessError> poll_exit();

  // SIGKILL, then waits until the child has ended and been reaped.
  foundation::Result<ProcessExit, ProcessError> kill_and_wait();

 private:
  pid_t pid_ = -1;
  std::optional<ProcessExit> exit_;
};

// Extra environment entries ("NAME=value") are added to the inherited ones;
// an entry of the same name replaces the inherited one.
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

// This process's own program file.
std::optional<std::filesystem::path> own_program_path();

}  // namespace torvelane::platform_runtime
