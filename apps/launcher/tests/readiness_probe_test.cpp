#include "launcher_commands/readiness_probe.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "launcher_commands/desktop_launch.hpp"
#include "platform_runtime/process.hpp"
#include "process_groups.hpp"
#include "test_support.hpp"

namespace torvelane::launcher {
namespace {

using namespace std::chrono_literals;
using foundation::MonotonicClock;
using platform_runtime::ActiveRelease;
using platform_runtime::testing::read_file;
using platform_runtime::testing::TempDir;
using platform_runtime::testing::write_file;
namespace fs = std::filesystem;

// Success becomes nullopt, so a single EXPECT_EQ covers both outcomes and a mismatch prints the
// text. The message is copied into a string because callers pass a temporary result.
std::optional<std::string> error_text(const LauncherResult<void>& result) {
  if (result)
    return std::nullopt;
  return std::string(result.error().message());
}

// A report that passes, with the named values replaced (raw JSON), a key
// dropped (empty value) or added.
std::string report_json(const std::map<std::string, std::string>& changes = {}) {
  // The values are raw JSON, so strings carry their own quotes. Identity and generation have to
  // equal those of the fixture's candidate_, or the unchanged report would stop passing.
  std::map<std::string, std::string> values = {
      {"schema_version", "2"},          {"release_identity", "\"candidate-build-0001\""},
      {"install_generation", "31"},     {"desktop_process_id", "4242"},
      {"workspace_revision", "0"},      {"provider_count", "3"},
      {"workspace_restored", "true"},   {"market_service_ready", "true"},
      {"account_runtime_ready", "true"}};
  // Assigning by key both replaces and adds: {"extra", "1"} gives the report a tenth key, while an
  // empty value marks its key to be left out below.
  for (const auto& [key, value] : changes)
    values[key] = value;
  std::string text = "{";
  for (const auto& [key, value] : values) {
    if (value.empty())
      continue;
    // The text is longer than "{" only once a member has been written, so the comma stays right
    // even when the first key is dropped. The map is ordered by key, so equal values give equal
    // text, which a later comparison of whole files relies on.
    text += (text.size() > 1 ? ",\"" : "\"") + key + "\":" + value;
  }
  return text + "}";
}

// The candidate release's directory holds the stand-in terminal; each case
// tells it through the environment what to do.
class ReadinessProbeTest : public ::testing::Test {
 protected:
  // The paths used in the body are built from root_ and candidate_, which are both constructed by
  // then. The parent directory has to exist before copy_file can place the program in it.
  ReadinessProbeTest() : candidate_(ActiveRelease::of("candidate-build-0001", 31)) {
    fs::create_directories(program().parent_path());
    fs::copy_file(TORVELANE_READINESS_CANDIDATE, program());
  }
  // Whatever a case left running from the release (a candidate, a helper it
  // started) ends with it, also when a step failed.
  ~ReadinessProbeTest() override {
    // This has to come before root_ is destroyed, which happens after this body: the processes are
    // found by their path under that directory. The variables are cleared because the next test in
    // the same process would otherwise inherit them.
    EXPECT_TRUE(platform_runtime::end_processes_running_from(root_.path(), 5s));
    for (const char* name :
         {"TORVELANE_CANDIDATE_MODE", "TORVELANE_CANDIDATE_REPORT", "TORVELANE_CANDIDATE_PAD_TO",
          "TORVELANE_CANDIDATE_EXIT", "TORVELANE_CANDIDATE_LINK_TARGET", "TORVELANE_CANDIDATE_GRANDCHILD"})
      ::unsetenv(name);
  }

  fs::path program() const { return release_executable_path(root_.path(), candidate_.directory_name); }
  fs::path report() const { return readiness_report_path(root_.path(), candidate_); }

  TempDir root_;
  ActiveRelease candidate_;
};

TEST_F(ReadinessProbeTest, OutcomesOfTheCandidateAndItsReport) {
  struct Case {
    const char* name;
    std::string mode;
    std::string report;
    std::optional<std::string> error;
    // Defaulted so that only the two size cases need to name it.
    std::string pad_to = "";
  };
  // The two texts mark two stages. A report that cannot be read in the expected shape gives the
  // first, while one that is well formed but holds a value that is not accepted gives the second.
  const std::string lifecycle_input = "signed lifecycle input is invalid";
  const std::string report_invalid = "candidate desktop readiness report is invalid";
  // The size cases sit on both sides of the bound: 1048576 bytes pass and 1048577 do not. The
  // value 4294967296 is 2^32, one more than 32 unsigned bits hold, and counts as a fault of shape,
  // whereas process id 0 fits and is refused by value. The good array has nine elements, the short
  // one eight.
  const Case cases[] = {
      {"good object", "report", report_json(), std::nullopt},
      {"good array", "report", "[2,\"candidate-build-0001\",31,1,9,1,true,true,true]\n", std::nullopt},
      {"exactly the bound", "report", report_json(), std::nullopt, "1048576"},
      {"one byte past the bound", "report", report_json(), lifecycle_input, "1048577"},
      {"exit 3", "exit", report_json(), "candidate desktop readiness probe failed"},
      {"no report", "none", "", "native Torvelane lifecycle operation failed"},
      {"a link", "link", "", lifecycle_input},
      {"extra key", "report", report_json({{"extra", "1"}}), lifecycle_input},
      {"missing key", "report", report_json({{"workspace_revision", ""}}), lifecycle_input},
      {"wrong type", "report", report_json({{"provider_count", "\"3\""}}), lifecycle_input},
      {"too wide", "report", report_json({{"desktop_process_id", "4294967296"}}), lifecycle_input},
      {"a second value", "report", report_json() + " {}", lifecycle_input},
      {"short array", "report", "[2,\"candidate-build-0001\",31,1,9,1,true,true]", lifecycle_input},
      {"schema 1", "report", report_json({{"schema_version", "1"}}), report_invalid},
      {"no providers", "report", report_json({{"provider_count", "0"}}), report_invalid},
      {"account runtime down", "report", report_json({{"account_runtime_ready", "false"}}), report_invalid},
      {"market service down", "report", report_json({{"market_service_ready", "false"}}), report_invalid},
      {"workspace not restored", "report", report_json({{"workspace_restored", "false"}}), report_invalid},
      {"process id 0", "report", report_json({{"desktop_process_id", "0"}}), report_invalid},
      {"another generation", "report", report_json({{"install_generation", "32"}}), report_invalid},
      {"another identity", "report", report_json({{"release_identity", "\"candidate-build-0002\""}}),
       report_invalid},
  };
  // The link's target holds a report that would pass, so the refusal in the link case must come
  // from the link itself and not from what it leads to.
  write_file(root_ / "elsewhere.json", report_json());
  // The cases share one root and one candidate. All five variables are overwritten on every turn,
  // so no case runs with a setting left by the one before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("TORVELANE_CANDIDATE_MODE", c.mode.c_str(), 1);
    ::setenv("TORVELANE_CANDIDATE_REPORT", c.report.c_str(), 1);
    ::setenv("TORVELANE_CANDIDATE_PAD_TO", c.pad_to.c_str(), 1);
    ::setenv("TORVELANE_CANDIDATE_EXIT", "3", 1);
    ::setenv("TORVELANE_CANDIDATE_LINK_TARGET", (root_ / "elsewhere.json").c_str(), 1);
    EXPECT_EQ(error_text(probe_candidate_readiness(root_.path(), candidate_)), c.error);
    // symlink_status looks at the entry itself, so a link left behind would be seen even if its
    // target were gone. The report has to be removed after failures as well as after success.
    EXPECT_FALSE(fs::exists(fs::symlink_status(report())));
  }
  // Removing the report must remove the link and leave the file it points to as it was.
  EXPECT_EQ(read_file(root_ / "elsewhere.json"), report_json());
}

TEST_F(ReadinessProbeTest, AStaleReportIsNeverTaken) {
  // This report matches the candidate in full, so reading it would make the probe succeed. The
  // candidate writes none of its own, and the outcome must be the same as with no report at all.
  write_file(report(), report_json());
  ::setenv("TORVELANE_CANDIDATE_MODE", "none", 1);
  EXPECT_EQ(error_text(probe_candidate_readiness(root_.path(), candidate_)),
            "native Torvelane lifecycle operation failed");
  EXPECT_FALSE(fs::exists(report()));
}

TEST_F(ReadinessProbeTest, AHangingCandidateIsEndedBeforeTheProbeReturns) {
  ::setenv("TORVELANE_CANDIDATE_MODE", "hang", 1);
  const auto start = MonotonicClock::now();
  EXPECT_EQ(error_text(probe_candidate_readiness(root_.path(), candidate_, {.deadline = 300ms})),
            "candidate desktop readiness probe timed out");
  // The lower bound shows that the candidate was given its whole 300 ms and that the error did not
  // come from an earlier failure.
  EXPECT_GE(MonotonicClock::now() - start, 300ms);
  // Checked once, without polling: the program must already be gone when the probe returns.
  EXPECT_FALSE(platform_runtime::program_running(program()));
}

// The candidate leaves a process of its own behind in its group, as a
// terminal's helper would be: whatever the probe's outcome, the group has
// ended when it returns, and a passing report still counts.
TEST_F(ReadinessProbeTest, TheCandidatesGroupEndsWithTheProbe) {
  struct Case {
    const char* mode;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"report", std::nullopt},
      {"exit", "candidate desktop readiness probe failed"},
      {"hang", "candidate desktop readiness probe timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // A file per mode, so the ids read below cannot be those of an earlier case.
    const fs::path pids = root_ / (std::string(c.mode) + ".pids");
    ::setenv("TORVELANE_CANDIDATE_MODE", c.mode, 1);
    ::setenv("TORVELANE_CANDIDATE_REPORT", report_json().c_str(), 1);
    ::setenv("TORVELANE_CANDIDATE_EXIT", "3", 1);
    ::setenv("TORVELANE_CANDIDATE_GRANDCHILD", pids.c_str(), 1);
    // Two seconds leave the other modes time to finish, while the hang case uses up the whole
    // deadline.
    EXPECT_EQ(error_text(probe_candidate_readiness(root_.path(), candidate_, {.deadline = 2s})), c.error);
    // If the file is missing, the reads leave these zeros in place and the assertion below reports
    // it.
    pid_t candidate = 0;
    pid_t group = 0;
    pid_t grandchild = 0;
    std::ifstream(pids) >> candidate >> group >> grandchild;
    // This must stop the test before the kill at the end of the loop, since kill with pid 0
    // signals the caller's own process group, which is the test's.
    ASSERT_GT(grandchild, 0);
    EXPECT_EQ(group, candidate) << "the candidate leads a group of its own";
    // The test is not the grandchild's parent and cannot wait on it, so its end is polled for up
    // to a second. The group is checked too, in case another member is still alive.
    EXPECT_TRUE(foundation::poll_until(foundation::Deadline::after(1s), [&] {
      return platform_runtime::testing::process_ended(grandchild) &&
             platform_runtime::testing::live_group_members(group).empty();
    })) << "a process of the candidate's group outlived the probe";
    // Only reached with a live process when the expectation above has failed; it keeps that
    // process from running on into the next mode.
    if (!platform_runtime::testing::process_ended(grandchild))
      ::kill(grandchild, SIGKILL);
  }
}

TEST_F(ReadinessProbeTest, ACandidateThatCannotStartIsANativeFailure) {
  // With the program gone there is nothing to start, and the caller sees the same text as for a
  // candidate that leaves no report.
  fs::remove(program());
  EXPECT_EQ(error_text(probe_candidate_readiness(root_.path(), candidate_)),
            "native Torvelane lifecycle operation failed");
}

TEST_F(ReadinessProbeTest, WaitingForTheActiveTerminalToClose) {
  // Without an active release there is no terminal to wait for, so even a zero deadline succeeds.
  EXPECT_EQ(error_text(wait_for_desktop_close(root_.path(), std::nullopt, 0s)), std::nullopt);

  // The mode is handed to this one child rather than set with setenv, so the test's own
  // environment stays unchanged.
  auto lingering = platform_runtime::spawn_with_null_stdio(
      program(), {}, {"TORVELANE_CANDIDATE_MODE=sleep", "TORVELANE_CANDIDATE_SLEEP_MS=10000"});
  ASSERT_TRUE(lingering);
  // The terminal must be seen running first. Otherwise the wait below could find no process yet
  // and report success too early.
  ASSERT_TRUE(foundation::poll_until(foundation::Deadline::after(5s),
                                     [&] { return desktop_process_running(program()); }));
  EXPECT_EQ(error_text(wait_for_desktop_close(root_.path(), candidate_, 200ms)),
            "active Torvelane desktop must close before update");
  // Both terminals run from the same path, so the first has to be gone or the second wait would be
  // held up by its ten-second sleep.
  ASSERT_TRUE(lingering->kill_and_wait());

  auto closing = platform_runtime::spawn_with_null_stdio(
      program(), {}, {"TORVELANE_CANDIDATE_MODE=sleep", "TORVELANE_CANDIDATE_SLEEP_MS=400"});
  ASSERT_TRUE(closing);
  ASSERT_TRUE(foundation::poll_until(foundation::Deadline::after(5s),
                                     [&] { return desktop_process_running(program()); }));
  const auto start = MonotonicClock::now();
  // The terminal closes by itself after about 400 ms. Returning in under five seconds shows that
  // the wait ends with the close.
  EXPECT_EQ(error_text(wait_for_desktop_close(root_.path(), candidate_)), std::nullopt);
  EXPECT_LT(MonotonicClock::now() - start, 5s);
}

}  // namespace
}  // namespace torvelane::launcher
