/*
 * Checks how child processes are started, watched, ended and found by program path, using real
 * programs such as sh and sleep. Starts that return a child handle are polled or killed through
 * it; detached starts have no handle and are found by their path or by a file they write. Helpers
 * turn a script into an exit result, hold a temporary folder and read a pid that a child reports.
 * The long-lived children sleep for 30 seconds, far beyond the limits waited for here, so a child
 * that is gone was ended and did not just finish.
 */
#include "platform_runtime/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "process_groups.hpp"

namespace torvelane::platform_runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::live_group_members;

// Polls every 5 ms and sets no limit of its own, so the child must end by itself. A failed poll is
// reported as signalled with code -1, which neither a success check nor a comparison with a real
// exit code accepts.
ProcessExit wait_for_exit(ChildProcess& child) {
  for (;;) {
    auto polled = child.poll_exit();
    EXPECT_TRUE(polled);
    // A successful poll holding an empty optional means the child still runs; an error or a filled
    // optional ends the loop.
    if (!polled || polled.value())
      return polled ? *polled.value() : ProcessExit{true, -1};
    std::this_thread::sleep_for(5ms);
  }
}

// The entries of environment have the form NAME=value. A failed start gives the same signalled -1
// result as a failed poll, so callers need one check for both.
ProcessExit run_shell(const std::string& script, const std::vector<std::string>& environment = {}) {
  auto child = spawn_with_null_stdio("/bin/sh", {"-c", script}, environment);
  EXPECT_TRUE(child);
  if (!child)
    return {true, -1};
  return wait_for_exit(child.value());
}

TEST(Process, ExitCodesEnvironmentAndStreams) {
  EXPECT_TRUE(run_shell("exit 0").succeeded());
  const ProcessExit three = run_shell("exit 3");
  EXPECT_FALSE(three.signalled);
  EXPECT_EQ(three.code, 3);

  ::setenv("TORVELANE_PROCESS_TEST_INHERITED", "kept", 1);
  ::setenv("TORVELANE_PROCESS_TEST_REPLACED", "old", 1);
  // The grep count must be 1: had the new value been added beside the old one, the child would
  // hold two entries of that name and the count would be 2.
  EXPECT_TRUE(run_shell(R"sh(test "$TORVELANE_PROCESS_TEST_INHERITED" = kept &&
                          test "$TORVELANE_PROCESS_TEST_REPLACED" = new &&
                          test "$(env | grep -c '^TORVELANE_PROCESS_TEST_REPLACED=')" = 1)sh",
                        {"TORVELANE_PROCESS_TEST_REPLACED=new"})
                  .succeeded());

  // A descriptor the caller left inheritable does not reach the child.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  // The shell expands $$ to its own pid even inside a command substitution, so readlink inspects
  // the shell's descriptors and not its own, whose output is a pipe. The last test decides the
  // exit code.
  EXPECT_TRUE(run_shell("for s in 0 1 2; do test \"$(readlink /proc/$$/fd/$s)\" = /dev/null || exit 1; done; "
                        "test ! -e /proc/$$/fd/" +
                        std::to_string(leaked))
                  .succeeded());
  ::close(leaked);
}

TEST(Process, KillAndWaitEndsARunningChildAndPollSeesNothingBefore) {
  auto child = spawn_with_null_stdio("/bin/sleep", {"30"});
  ASSERT_TRUE(child);
  auto first = child.value().poll_exit();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first.value().has_value());
  const pid_t pid = child.value().pid();
  // For a signalled child the code field holds the signal number, not an exit status.
  auto ended = child.value().kill_and_wait();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended.value().signalled);
  EXPECT_EQ(ended.value().code, SIGKILL);
  // Reaped: the pid is gone, not a zombie.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

TEST(Process, DroppingARunningChildReapsIt) {
  // Kept outside the block because the handle is gone once the block ends, and the pid is still
  // needed to look the process up.
  pid_t pid = -1;
  {
    auto child = spawn_with_null_stdio("/bin/sleep", {"30"});
    ASSERT_TRUE(child);
    pid = child.value().pid();
  }
  // Checked without waiting: a zombie keeps its /proc entry, so the entry is gone only if the
  // destructor also reaped the child.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

// A fresh folder of its own, removed with what is left in it; whatever a
// case started from it ends first, also when a step of the case failed.
class Scratch {
 public:
  // mkdtemp overwrites the six X characters in place, hence the mutable string. On failure path_
  // stays empty and the destructor has no folder to clear.
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "torvelane-process-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr)
      path_ = pattern;
  }
  // A copy would end the processes and remove the folder while the first object still uses them.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    if (!path_.empty()) {
      EXPECT_TRUE(end_processes_running_from(path_, 5s));
    }
    // The overload taking an error code reports a failed removal there instead of throwing out of
    // a destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Returns 0 if no pid turns up within 5 seconds, so callers check for a positive value. The file
// is opened anew on each poll, and a missing or empty one leaves pid at 0.
pid_t pid_in(const fs::path& file) {
  pid_t pid = 0;
  EXPECT_TRUE(foundation::poll_until(foundation::Deadline::after(5s), [&] {
    std::ifstream(file) >> pid;
    return pid > 0;
  }));
  return pid;
}

// The shell starts a background sleep, the grandchild, and writes its pid to a file. The shell
// then exits, is killed or is dropped, and in each case its whole group must be empty soon after.
TEST(Process, AChildOfItsOwnGroupTakesWhatItStartedWithIt) {
  enum class End { Exits, Killed, Dropped };
  struct Case {
    const char* name;
    // Shell text run once the pid file is in place. With exec the shell becomes the sleep and
    // keeps its pid, so the handle still refers to the running process.
    const char* after_start;
    End end;
  };
  const Case cases[] = {
      {"exits, leaving a grandchild", "exit 0", End::Exits},
      {"killed while it runs", "exec sleep 30", End::Killed},
      {"dropped while it runs", "exec sleep 30", End::Dropped},
  };
  const Scratch scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = scratch / c.name;
    // The first argument after the script becomes $0, here the file path; it is quoted in the
    // script because case names contain spaces. Writing to a .tmp name and renaming it means that
    // pid_in never reads half a pid.
    auto child = spawn_child(ChildLaunch{
        .program = "/bin/sh",
        .arguments = {"-c",
                      "sleep 30 & echo $! > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; " + std::string(c.after_start),
                      file.string()},
        .group = ChildGroup::Own});
    ASSERT_TRUE(child);
    const pid_t group = child->pid();
    const pid_t grandchild = pid_in(file);
    ASSERT_GT(grandchild, 0);
    // The group id is the pid of the shell that leads it, and it stays valid for the grandchild
    // even after the shell has exited.
    EXPECT_EQ(::getpgid(grandchild), group);
    switch (c.end) {
      case End::Exits: {
        std::optional<ProcessExit> exit;
        ASSERT_TRUE(foundation::poll_until(foundation::Deadline::after(5s), [&] {
          exit = *child->poll_exit();
          return exit.has_value();
        }));
        EXPECT_TRUE(exit->succeeded());
        break;
      }
      case End::Killed:
        EXPECT_TRUE(child->kill_and_wait());
        break;
      case End::Dropped:
        // Assigning an error replaces the held ChildProcess, which runs its destructor while the
        // shell's process is still running.
        child = foundation::fail(ProcessError::StartFailed);
        break;
    }
    // One second is far less than the grandchild's 30, so it cannot pass by finishing on its own.
    EXPECT_TRUE(foundation::poll_until(foundation::Deadline::after(1s),
                                       [&] { return live_group_members(group).empty(); }));
  }
}

TEST(Process, AChildTiedToItsParentEndsWithIt) {
  std::array<int, 2> ends{-1, -1};
  ASSERT_EQ(::pipe(ends.data()), 0);
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    // The stand-in starter: starts the child, says which it is, and ends
    // the way a killed launcher does.
    auto child = spawn_child(ChildLaunch{.program = "/bin/sleep",
                                         .arguments = {"30"},
                                         .group = ChildGroup::Own,
                                         .parent_death = ParentDeath::Kill});
    // A failed start sends -1, which the parent's check for a positive pid turns into a test
    // failure.
    const pid_t pid = child ? child->release() : -1;
    [[maybe_unused]] const ssize_t written = ::write(ends[1], &pid, sizeof pid);
    ::raise(SIGKILL);
  }
  ::close(ends[1]);
  pid_t child = -1;
  // The parent has closed its write end by now, so its own copy cannot keep this read waiting if
  // the starter ends without writing.
  ASSERT_EQ(::read(ends[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ::close(ends[0]);
  int status = 0;
  // Waiting here makes sure the starter is dead before the second allowed for the child begins.
  ASSERT_EQ(::waitpid(parent, &status, 0), parent);
  // Must come before the final kill: a pid of -1 there would signal every process this user may
  // signal.
  ASSERT_GT(child, 0);
  EXPECT_TRUE(foundation::poll_until(foundation::Deadline::after(1s), [&] {
    return live_group_members(child).empty();
  })) << "the child outlived the process that started it";
  ::kill(child, SIGKILL);
}

// The starter is killed at any moment while it starts children, also
// between a child's fork and its request for the death signal: a child whose
// starter was already gone by then ends as well, before it runs the program.
TEST(Process, AChildWhoseStarterDiesWhileItStartsEndsToo) {
  const Scratch scratch;
  // A copy under its own path lets program_running tell these children from any other sleep on the
  // machine.
  const fs::path program = scratch / "torvelane_desktop";
  fs::copy_file("/bin/sleep", program);
  constexpr int STARTERS = 40;
  // The delay before the kill runs from 500 to 4499 microseconds and differs in each round: round
  // 0 waits 500, round 1 waits 500 + 3919 = 4419, round 2 waits 4338.
  for (int round = 0; round < STARTERS; ++round) {
    const pid_t starter = ::fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
      // The forked starter never leaves this loop, so it cannot return into the test framework and
      // run the remaining tests a second time.
      for (;;) {
        auto child = spawn_child(ChildLaunch{.program = program,
                                             .arguments = {"30"},
                                             .group = ChildGroup::Own,
                                             .parent_death = ParentDeath::Kill});
        if (child)
          (void)child->release();  // left to the death signal alone
      }
    }
    // Spread over the starts, which take a few milliseconds each.
    std::this_thread::sleep_for(std::chrono::microseconds(500 + (round * 7919) % 4000));
    ::kill(starter, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(starter, &status, 0), starter);
  }
  // One check after the last round is enough, since a survivor of an early round would still be
  // sleeping.
  EXPECT_TRUE(foundation::poll_until(foundation::Deadline::after(1s), [&] {
    return !program_running(program);
  })) << "a child outlived the starter that died while starting it";
}

TEST(Process, EndsEveryProcessRunningFromAFolderAndNoOther) {
  const Scratch scratch;
  const fs::path program = scratch / "release" / "torvelane_desktop";
  fs::create_directories(program.parent_path());
  fs::copy_file("/bin/sleep", program);
  // Three processes: one with a handle and one detached, both from the folder, and a control
  // running from elsewhere that must survive.
  auto own = spawn_with_null_stdio(program, {"30"});
  ASSERT_TRUE(own);
  ASSERT_TRUE(spawn_detached(program, {"30"}));
  auto outside = spawn_with_null_stdio("/bin/sleep", {"30"});
  ASSERT_TRUE(outside);
  // Waits until both copies show the new program path, so that neither can be missed by the ending
  // step below.
  ASSERT_TRUE(foundation::poll_until(foundation::Deadline::after(5s), [&] {
    const auto programs = running_program_paths();
    return std::count(programs.begin(), programs.end(), program) == 2;
  }));
  // A removed program file still counts.
  fs::remove(program);
  // Named through a link, as a caller may hold the folder.
  fs::create_directory_symlink(scratch / "release", scratch / "link");
  EXPECT_TRUE(end_processes_running_from(scratch / "link", 5s));
  EXPECT_FALSE(program_running(program));
  // The handle must still be able to collect a child that something else has already ended.
  auto ended = own->kill_and_wait();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->signalled);
  auto still = outside->poll_exit();
  ASSERT_TRUE(still);
  EXPECT_FALSE(still->has_value()) << "a process running from elsewhere was ended";
  EXPECT_FALSE(end_processes_running_from("/", 1s)) << "a whole file system is no release folder";
}

TEST(Process, MissingProgramIsAStartFailure) {
  EXPECT_FALSE(spawn_with_null_stdio("/nonexistent/torvelane_desktop"));
  // A detached start gives no handle, yet a program that cannot be executed must still come back
  // as an error to the caller.
  auto detached = spawn_detached("/nonexistent/torvelane_desktop");
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error(), ProcessError::StartFailed);
}

TEST(Process, DetachedProgramRunsInASessionOfItsOwn) {
  const fs::path scratch = fs::temp_directory_path() / ("torvelane-process-" + std::to_string(::getpid()));
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  const fs::path marker = scratch / "marker";
  const fs::path program = scratch / "torvelane_desktop";
  {
    std::ofstream script(program);
    // Writes the argument count, first argument, session id, own pid and parent pid on one line,
    // such as "1 --promote-stable-launcher 4100 4101 1". The rename at the end means that an
    // existing marker is a complete one.
    script << "#!/bin/sh\necho \"$# $1 $(ps -o sid= -p $$) $$ $(ps -o ppid= -p $$)\" > " << marker.string()
           << ".tmp\n"
           << "mv " << marker.string() << ".tmp " << marker.string() << "\n";
  }
  fs::permissions(program, fs::perms::owner_all);
  ASSERT_TRUE(spawn_detached(program, {"--promote-stable-launcher"}));
  for (int i = 0; i < 500 && !fs::exists(marker); ++i)
    std::this_thread::sleep_for(10ms);
  std::ifstream report(marker);
  // Starts at -1 so that a missing marker fails the comparison with 1.
  int argument_count = -1;
  std::string argument;
  pid_t session = 0;
  pid_t self = 0;
  pid_t parent = 0;
  report >> argument_count >> argument >> session >> self >> parent;
  EXPECT_EQ(argument_count, 1);
  EXPECT_EQ(argument, "--promote-stable-launcher");
  EXPECT_NE(session, ::getsid(0));
  // The program must not be a direct child of the test process, which holds no handle to reap it
  // with.
  EXPECT_NE(parent, ::getpid());
  fs::remove_all(scratch);
}

TEST(Process, ADetachedStartThatRefusesAFinalLinkNeverRunsThroughOne) {
  const Scratch scratch;
  // A program that stays running: a detached start returns once it has been
  // executed, so whether it runs can be read the moment the start returns.
  const fs::path program = scratch / "launcher";
  fs::copy_file("/bin/sleep", program);
  fs::permissions(program, fs::perms::owner_all);
  const fs::path link = scratch / "torvelane_launcher";
  fs::create_symlink(program, link);
  auto refused = spawn_detached(link, {"30"}, FinalLink::Refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ProcessError::StartFailed);
  EXPECT_FALSE(program_running(program));
  // The program itself, and the link when links are followed, do run.
  for (const fs::path& started : {program, link}) {
    ASSERT_TRUE(spawn_detached(started, {"30"}, started == program ? FinalLink::Refuse : FinalLink::Follow));
    EXPECT_TRUE(program_running(program)) << started;
    // Ended before the next round, so that the second check cannot be satisfied by the process
    // from the first.
    ASSERT_TRUE(end_processes_running_from(scratch.path(), 5s));
    EXPECT_FALSE(program_running(program));
  }
}

TEST(Process, ProgramRunningComparesComponentsExactly) {
  const auto own = own_program_path();
  ASSERT_TRUE(own);
  EXPECT_TRUE(program_running(*own));
  const std::string text = own->string();
  // Doubled slashes and a "." component do not change which file is named, so this spelling must
  // match too.
  EXPECT_TRUE(program_running(own->parent_path().string() + "//./" + own->filename().string()));

  // Swaps the case of each letter, so "/tmp/Ab" becomes "/TMP/aB". The casts are needed because
  // the character functions are undefined for negative char values.
  std::string other_case = text;
  for (char& c : other_case)
    c = static_cast<char>(std::isupper(static_cast<unsigned char>(c))
                              ? std::tolower(static_cast<unsigned char>(c))
                              : std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(program_running(other_case));
  // Neither a longer name, the parent folder, a relative path nor a path below the program may
  // match.
  EXPECT_FALSE(program_running(text + "x"));
  EXPECT_FALSE(program_running(own->parent_path()));
  EXPECT_FALSE(program_running(own->relative_path()));
  EXPECT_FALSE(program_running(*own / "more"));
}

TEST(Process, RemovedProgramFileStillCountsUnderItsPath) {
  const fs::path scratch = fs::temp_directory_path() / ("torvelane-process-rm-" + std::to_string(::getpid()));
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  const fs::path program = scratch / "torvelane_launcher";
  fs::copy_file("/bin/sleep", program);
  auto child = spawn_with_null_stdio(program, {"30"});
  ASSERT_TRUE(child);
  // Allows up to 200 times 5 ms, one second, for the program to show under its path.
  for (int i = 0; i < 200 && !program_running(program); ++i)
    std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(program_running(program));
  fs::remove(program);
  EXPECT_TRUE(program_running(program));
  ASSERT_TRUE(child.value().kill_and_wait());
  EXPECT_FALSE(program_running(program));
  fs::remove_all(scratch);
}

TEST(Process, RunWithOutputCapturesStandardOutputOnly) {
  struct Case {
    const char* name;
    std::string script;
    // The largest number of output bytes kept.
    std::size_t bound;
    std::string output;
    bool truncated;
    int code;
  };
  // The second case writes 100000 bytes against a bound of 10: ten are kept and truncated is set.
  // Exit code 0 shows that the rest was still read, since tr would otherwise die writing to a
  // closed pipe. In the third, cat ends at once on an empty input.
  const Case cases[] = {
      {"output and exit code", "printf 'one\\ntwo'; echo noise >&2; exit 4", 1024, "one\ntwo", false, 4},
      {"bounded output read to the end", "head -c 100000 /dev/zero | tr '\\0' x", 10, "xxxxxxxxxx", true, 0},
      {"standard input is the null device", "cat", 16, "", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = run_with_output("sh", {"-c", c.script}, c.bound, 10s);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->output, c.output);
    EXPECT_EQ(run->output_truncated, c.truncated);
    EXPECT_EQ(run->exit.code, c.code);
    EXPECT_FALSE(run->exit.signalled);
  }
}

TEST(Process, RunWithOutputKillsAChildPastItsDeadline) {
  const auto started = std::chrono::steady_clock::now();
  auto held = run_with_output("sh", {"-c", "exec sleep 30"}, 16, 200ms);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), ProcessError::TimedOut);
  // Closing standard output gives the reader its end of output at once while the process runs on,
  // so the deadline must also cover the wait for the exit.
  auto closed_early = run_with_output("sh", {"-c", "exec >&-; exec sleep 30"}, 16, 200ms);
  ASSERT_FALSE(closed_early);
  EXPECT_EQ(closed_early.error(), ProcessError::TimedOut);
  // Two runs of 200 ms fit easily; waiting for even one sleep to finish would not.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  auto missing = run_with_output("torvelane-no-such-program", {}, 16, 1s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ProcessError::StartFailed);
}

}  // namespace
}  // namespace torvelane::platform_runtime
