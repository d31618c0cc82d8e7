#include "platform_runtime/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace torvelane::platform_runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ProcessExit wait_for_exit(ChildProcess& child) {
  for (;;) {
    auto polled = child.poll_exit();
    EXPECT_TRUE(polled);
    if (!polled || polled.value())
      return polled ? *polled.value() : ProcessExit{true, -1};
    std::this_thread::sleep_for(5ms);
  }
}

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
  EXPECT_TRUE(run_shell(R"sh(test "$TORVELANE_PROCESS_TEST_INHERITED" = kept &&
                          test "$TORVELANE_PROCESS_TEST_REPLACED" = new &&
                          test "$(env | grep -c '^TORVELANE_PROCESS_TEST_REPLACED=')" = 1)sh",
                        {"TORVELANE_PROCESS_TEST_REPLACED=new"})
                  .succeeded());

  // A descriptor the caller left inheritable does not reach the child.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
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
  auto ended = child.value().kill_and_wait();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended.value().signalled);
  EXPECT_EQ(ended.value().code, SIGKILL);
  // Reaped: the pid is gone, not a zombie.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

TEST(Process, DroppingARunningChildReapsIt) {
  pid_t pid = -1;
  {
    auto child = spawn_with_null_stdio("/bin/sleep", {"30"});
    ASSERT_TRUE(child);
    pid = child.value().pid();
  }
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

TEST(Process, MissingProgramIsAStartFailure) {
  EXPECT_FALSE(spawn_with_null_stdio("/nonexistent/torvelane_desktop"));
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
    script << "#!/bin/sh\necho \"$# $1 $(ps -o sid= -p $$) $$ $(ps -o ppid= -p $$)\" > " << marker.string()
           << ".tmp\n"
           << "mv " << marker.string() << ".tmp " << marker.string() << "\n";
  }
  fs::permissions(program, fs::perms::owner_all);
  ASSERT_TRUE(spawn_detached(program, {"--promote-stable-launcher"}));
  for (int i = 0; i < 500 && !fs::exists(marker); ++i)
    std::this_thread::sleep_for(10ms);
  std::ifstream report(marker);
  int argument_count = -1;
  std::string argument;
  pid_t session = 0;
  pid_t self = 0;
  pid_t parent = 0;
  report >> argument_count >> argument >> session >> self >> parent;
  EXPECT_EQ(argument_count, 1);
  EXPECT_EQ(argument, "--promote-stable-launcher");
  EXPECT_NE(session, ::getsid(0));
  EXPECT_NE(parent, ::getpid());
  fs::remove_all(scratch);
}

TEST(Process, ADetachedStartThatRefusesAFinalLinkNeverRunsThroughOne) {
  const fs::path scratch = fs::temp_directory_path() / ("torvelane-link-" + std::to_string(::getpid()));
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  const fs::path marker = scratch / "marker";
  const fs::path program = scratch / "launcher";
  std::ofstream(program) << "#!/bin/sh\ntouch " << marker.string() << "\n";
  fs::permissions(program, fs::perms::owner_all);
  const fs::path link = scratch / "torvelane_launcher";
  fs::create_symlink(program, link);
  auto refused = spawn_detached(link, {}, FinalLink::Refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ProcessError::StartFailed);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(marker));
  // The program itself, and the link when links are followed, do run.
  for (const fs::path& started : {program, link}) {
    fs::remove(marker);
    ASSERT_TRUE(spawn_detached(started, {}, started == program ? FinalLink::Refuse : FinalLink::Follow));
    for (int i = 0; i < 500 && !fs::exists(marker); ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(fs::exists(marker)) << started;
  }
  fs::remove_all(scratch);
}

TEST(Process, ProgramRunningComparesComponentsExactly) {
  const auto own = own_program_path();
  ASSERT_TRUE(own);
  EXPECT_TRUE(program_running(*own));
  const std::string text = own->string();
  EXPECT_TRUE(program_running(own->parent_path().string() + "//./" + own->filename().string()));

  std::string other_case = text;
  for (char& c : other_case)
    c = static_cast<char>(std::isupper(static_cast<unsigned char>(c))
                              ? std::tolower(static_cast<unsigned char>(c))
                              : std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(program_running(other_case));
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
    std::size_t bound;
    std::string output;
    bool truncated;
    int code;
  };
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
  auto closed_early = run_with_output("sh", {"-c", "exec >&-; exec sleep 30"}, 16, 200ms);
  ASSERT_FALSE(closed_early);
  EXPECT_EQ(closed_early.error(), ProcessError::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  auto missing = run_with_output("torvelane-no-such-program", {}, 16, 1s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ProcessError::StartFailed);
}

}  // namespace
}  // namespace torvelane::platform_runtime
