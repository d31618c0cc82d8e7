// The terminal program itself, run as a child: what only the whole process
// shows (its command line as the system hands it over, its exit statuses,
// the readiness report on disk and the launcher it starts beside itself).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "foundation/deadline.hpp"
#include "platform_runtime/build_identity.hpp"
#include "platform_runtime/lifecycle/readiness_report.hpp"
#include "program_run.hpp"
#include "workspace_persistence/workspace_store.hpp"

namespace torvelane::desktop_shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ProgramEnd;
using testing::ProgramRun;
using testing::read_file;
using testing::ScratchDirectory;

// A copy of the program (a hard link where the file system allows) in a
// release folder of its own, with a data home of its own beside it.
class DesktopProgramTest : public ::testing::Test {
 protected:
  DesktopProgramTest() {
    fs::create_directories(release());
    fs::create_directories(data());
    std::error_code linked;
    fs::create_hard_link(TORVELANE_DESKTOP_PROGRAM, program(), linked);
    if (linked)
      fs::copy_file(TORVELANE_DESKTOP_PROGRAM, program());
  }

  fs::path release() const { return scratch_.path() / "release"; }
  fs::path data() const { return scratch_.path() / "data"; }
  fs::path program() const { return release() / "torvelane_desktop"; }
  fs::path launcher() const { return release() / "torvelane_launcher"; }
  fs::path launcher_record() const { return scratch_.path() / "launcher-arguments"; }

  ProgramEnd run(std::vector<std::string> arguments, std::chrono::milliseconds deadline = 60s,
                 std::function<bool(const std::string&)> stop = {}) {
    // Headless, with the workspace in the test's data home.
    return testing::run_program(
        ProgramRun{program(),
                   std::move(arguments),
                   {"XDG_DATA_HOME=" + data().string(), "DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER",
                    "TORVELANE_LAUNCHER_RECORD=" + launcher_record().string()},
                   deadline,
                   std::move(stop)});
  }

  // A stand-in launcher that writes its arguments, one a line.
  void install_recording_launcher(const fs::path& where) {
    std::ofstream(where)
        << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$TORVELANE_LAUNCHER_RECORD\"\n";
    fs::permissions(where, fs::perms::owner_all);
  }

  bool data_home_empty() const { return fs::is_empty(data()); }

  ScratchDirectory scratch_;
};

TEST_F(DesktopProgramTest, ARejectedCommandLineEndsWithItsLineBeforeAnythingStarts) {
  install_recording_launcher(launcher());
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string line;
  };
  const Case cases[] = {
      {{"--Workspace-tabs"}, 2, "unsupported argument: --Workspace-tabs\n"},
      {{"--workspace-tabs "}, 2, "unsupported argument: --workspace-tabs \n"},
      {{""}, 2, "unsupported argument: \n"},
      {{"--multi-chart\xff"}, 2, "unsupported argument: --multi-chart\xef\xbf\xbd\n"},
      {{"--workspace-tabs", "extra"}, 2, "usage: torvelane_desktop --workspace-tabs\n"},
      {{"--rithmic-test", "--desktop-readiness"}, 2, "usage: torvelane_desktop --rithmic-test\n"},
      // Written in another case, the readiness option is just another argument.
      {{"--Desktop-readiness", "report.json"}, 2, "unsupported argument: --Desktop-readiness\n"},
      {{"--desktop-readiness"},
       1,
       "Torvelane desktop readiness failed: usage: torvelane_desktop --desktop-readiness <report-path>\n"},
      {{"--desktop-readiness", "a.json", "b.json"},
       1,
       "Torvelane desktop readiness failed: usage: torvelane_desktop --desktop-readiness <report-path>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ProgramEnd end = run(c.arguments);
    EXPECT_EQ(end.status, c.status);
    EXPECT_EQ(end.diagnostics, c.line);
    // No workspace, no keyring entry, no launcher: nothing was started.
    EXPECT_TRUE(data_home_empty());
  }
  EXPECT_FALSE(fs::exists(launcher_record()));
}

TEST_F(DesktopProgramTest, TheReadinessReportIsOneJsonLineAfterTheEngineStopped) {
  workspace_persistence::WorkspaceState saved = workspace_persistence::default_workspace_state();
  saved.workspace_revision = 41;
  ASSERT_TRUE(
      workspace_persistence::save_workspace_state(saved, data() / "Torvelane" / "workspace-state.pb"));
  struct Case {
    const char* name;
    std::string workspace;  // replaces the saved file; empty keeps it
    std::uint64_t revision;
    std::string line_start;  // of the one line on standard error; none when empty
  };
  // The store's own line says why the default stands in for a bad file.
  const Case cases[] = {
      {"the saved workspace", "", 41, ""},
      {"a corrupt workspace file", "not a workspace", 1, "Torvelane workspace restore skipped: "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.workspace.empty())
      std::ofstream(data() / "Torvelane" / "workspace-state.pb", std::ios::binary | std::ios::trunc)
          << c.workspace;
    const fs::path report = scratch_.path() / "readiness-report.json";
    const auto began = std::chrono::steady_clock::now();
    const ProgramEnd end = run({"--desktop-readiness", report.string()});
    EXPECT_EQ(end.status, 0);
    if (c.line_start.empty()) {
      EXPECT_EQ(end.diagnostics, "");
    } else {
      EXPECT_TRUE(end.diagnostics.starts_with(c.line_start)) << end.diagnostics;
      EXPECT_EQ(end.diagnostics.find('\n'), end.diagnostics.size() - 1);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
    const std::string bytes = read_file(report);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.find('\n'), bytes.size() - 1);
    auto read = platform_runtime::read_desktop_readiness_report_document(bytes);
    ASSERT_TRUE(read);
    const platform_runtime::BuildIdentity build = platform_runtime::build_revision();
    platform_runtime::DesktopReadinessReport expected;
    expected.schema_version = 2;
    expected.release_identity = build.release_identity;
    expected.install_generation = build.install_generation;
    expected.desktop_process_id = static_cast<std::uint32_t>(end.pid);
    expected.workspace_revision = c.revision;
    expected.provider_count = 2;
    expected.workspace_restored = expected.market_service_ready = expected.account_runtime_ready = true;
    EXPECT_EQ(*read, expected);
    fs::remove(report);
  }
}

TEST_F(DesktopProgramTest, AReportPathThatCannotBeWrittenFailsWithoutAReport) {
  const fs::path directory = scratch_.path() / "a-directory";
  fs::create_directories(directory);
  for (const fs::path& report : {scratch_.path() / "missing" / "readiness-report.json", directory}) {
    SCOPED_TRACE(report.string());
    const ProgramEnd end = run({"--desktop-readiness", report.string()});
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.diagnostics,
              "Torvelane desktop readiness failed: candidate readiness report could not be written\n");
  }
  EXPECT_FALSE(fs::exists(scratch_.path() / "missing"));
}

TEST_F(DesktopProgramTest, AStartWithoutArgumentsAsksTheLauncherBesideItToPromoteItself) {
  const fs::path elsewhere = scratch_.path() / "elsewhere-launcher";
  install_recording_launcher(elsewhere);
  struct Case {
    const char* name;
    std::function<void()> place;
    bool recorded;
    std::string line;
  };
  const std::string invalid = "Torvelane launcher promotion deferred: versioned launcher is invalid\n";
  const Case cases[] = {
      {"a launcher", [&] { install_recording_launcher(launcher()); }, true, ""},
      {"none", [] {}, false, ""},
      {"a directory", [&] { fs::create_directory(launcher()); }, false, invalid},
      {"a link to a launcher", [&] { fs::create_symlink(elsewhere, launcher()); }, false, invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(launcher());
    fs::remove(launcher_record());
    c.place();
    // The start goes on into the onboarding window, which stays: the child
    // is ended once the promotion has shown itself, or after a while.
    const ProgramEnd end = run({}, 3s, [&](const std::string& diagnostics) {
      return fs::exists(launcher_record()) || diagnostics.find('\n') != std::string::npos;
    });
    EXPECT_TRUE(end.killed);
    if (c.recorded) {
      ASSERT_TRUE(foundation::poll_until(foundation::Deadline::after(5s),
                                         [&] { return read_file(launcher_record()) != ""; }));
      EXPECT_EQ(read_file(launcher_record()), "--promote-stable-launcher\n");
    } else {
      EXPECT_FALSE(fs::exists(launcher_record()));
    }
    EXPECT_EQ(end.diagnostics, c.line);
  }

  // With any argument there is no promotion.
  install_recording_launcher(launcher());
  fs::remove(launcher_record());
  const ProgramEnd with_argument = run({"--workspace-tabs"}, 2s);
  EXPECT_TRUE(with_argument.killed);
  EXPECT_FALSE(fs::exists(launcher_record()));
}

}  // namespace
}  // namespace torvelane::desktop_shell
