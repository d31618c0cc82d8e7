// The probe against the real terminal in its readiness mode: the report it
// writes is read back and accepted for this build's own identity, refused
// for another candidate, and a probe whose limit passes first ends the
// terminal before it returns.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "launcher_commands/readiness_probe.hpp"
#include "platform_runtime/lifecycle/readiness_report.hpp"
#include "platform_runtime/process.hpp"
#include "test_support.hpp"

namespace torvelane::launcher {
namespace {

using namespace std::chrono_literals;
using platform_runtime::ActiveRelease;
using platform_runtime::testing::TempDir;
namespace fs = std::filesystem;

std::optional<std::string> error_text(const LauncherResult<void>& result) {
  if (result)
    return std::nullopt;
  return std::string(result.error().message());
}

class DesktopReadinessProbeTest : public ::testing::Test {
 protected:
  DesktopReadinessProbeTest() {
    // The terminal reads its workspace from a data home of its own.
    if (const char* old = std::getenv("XDG_DATA_HOME"))
      saved_data_home_ = old;
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }
  ~DesktopReadinessProbeTest() override {
    if (saved_data_home_)
      ::setenv("XDG_DATA_HOME", saved_data_home_->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
  }

  // The terminal as the candidate's program (a hard link where possible).
  void install(const ActiveRelease& candidate) {
    const fs::path program = release_executable_path(root_.path(), candidate.directory_name);
    fs::create_directories(program.parent_path());
    std::error_code linked;
    fs::create_hard_link(TORVELANE_DESKTOP_PROGRAM, program, linked);
    if (linked)
      fs::copy_file(TORVELANE_DESKTOP_PROGRAM, program);
  }

  // The identity the terminal was built with, from a report it wrote
  // outside any probe (a test built at another commit has another one).
  ActiveRelease own_release() const {
    const fs::path report = root_ / "own-report.json";
    auto ran =
        platform_runtime::run_with_output(TORVELANE_DESKTOP_PROGRAM, {"--desktop-readiness", report.string()},
                                          0, std::chrono::milliseconds(30000));
    EXPECT_TRUE(ran && ran->exit.succeeded());
    auto read = platform_runtime::read_desktop_readiness_report_document(
        platform_runtime::testing::read_file(report));
    EXPECT_TRUE(read);
    fs::remove(report);
    return read ? ActiveRelease::of(read->release_identity, read->install_generation)
                : ActiveRelease::of("", 0);
  }

  TempDir root_;
  std::optional<std::string> saved_data_home_;
};

TEST_F(DesktopReadinessProbeTest, TheTerminalsOwnReportPassesForItsBuildAndNoOther) {
  const ActiveRelease own = own_release();
  ASSERT_EQ(own.release_identity.size(), 40U);
  struct Case {
    const char* name;
    ActiveRelease candidate;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"its own build", own, std::nullopt},
      {"another generation", ActiveRelease::of(own.release_identity, own.install_generation + 1),
       "candidate desktop readiness report is invalid"},
      {"another identity", ActiveRelease::of(std::string(40, 'a'), own.install_generation),
       "candidate desktop readiness report is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    install(c.candidate);
    EXPECT_EQ(error_text(probe_candidate_readiness(root_.path(), c.candidate)), c.error);
    // Read back and removed, whatever the outcome.
    EXPECT_FALSE(fs::exists(fs::symlink_status(readiness_report_path(root_.path(), c.candidate))));
  }
}

TEST_F(DesktopReadinessProbeTest, ATerminalStillStartingAtTheLimitIsEndedBeforeTheProbeReturns) {
  const ActiveRelease candidate = own_release();
  install(candidate);
  EXPECT_EQ(error_text(probe_candidate_readiness(root_.path(), candidate, {.deadline = 1ms})),
            "candidate desktop readiness probe timed out");
  EXPECT_FALSE(
      platform_runtime::program_running(release_executable_path(root_.path(), candidate.directory_name)));
  EXPECT_FALSE(fs::exists(readiness_report_path(root_.path(), candidate)));
}

}  // namespace
}  // namespace torvelane::launcher
