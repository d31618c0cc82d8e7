/*
 * Runs command lines through the desktop start and checks the mode each one chooses, the line it
 * prints and the status the process ends with. Starts that are expected to end the process run in
 * a child, whose status and diagnostics come back to the test. A marker file in the scratch home
 * tells the parent whether the child ever asked for a random value or the engine. Accepted lines
 * go to choose_desktop_mode in the test's own process, since choosing a mode starts nothing. The
 * passing self-test runs in a second execution of this binary.
 */
#include "desktop_shell/desktop_mode.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "child_process.hpp"
#include "desktop_shell/desktop_runtime.hpp"
#include "workspace_persistence/workspace_store.hpp"

namespace torvelane::desktop_shell {
namespace {

namespace fs = std::filesystem;
using testing::ChildEnd;
using testing::DataHome;
using testing::run_in_child;
using testing::ScratchDirectory;

// Services that leave a mark on disk when anything asks for an identity or
// the market engine: a rejected command line must never get that far.
RuntimeServices marking_services(const fs::path& mark) {
  // Both functions hold the path by value, so they stay usable after the caller's argument, often
  // a temporary, is gone.
  RuntimeServices services;
  services.random = [mark]() -> foundation::Result<std::uint64_t, std::string> {
    std::ofstream(mark) << "random";
    return 7;
  };
  services.engine = [mark]() -> foundation::Result<market_runtime::MarketEngineClient, std::string> {
    std::ofstream(mark) << "engine";
    return foundation::fail(std::string("no engine in this test"));
  };
  return services;
}

TEST(DesktopMode, ARejectedCommandLinePrintsItsLineAndEndsWithStatusTwoBeforeAnyWork) {
  struct Case {
    std::string_view name;
    std::vector<std::string> arguments;
    std::string line;
  };
  // An unknown first argument is quoted back, while a known mode followed by anything more gets
  // that mode's usage line: --multi-chart with --rithmic-test prints the usage of --multi-chart.
  // The invalid byte FF comes out as the three bytes EF BF BD, the UTF-8 replacement character.
  // The literals are split before "chart" because its c is a hex digit and would otherwise join
  // the escape.
  const Case cases[] = {
      {"capital letters", {"--Multi-Chart"}, "unsupported argument: --Multi-Chart\n"},
      {"one extra character", {"--multi-charts"}, "unsupported argument: --multi-charts\n"},
      {"a trailing blank", {"--rithmic-test "}, "unsupported argument: --rithmic-test \n"},
      {"empty", {""}, "unsupported argument: \n"},
      {"readiness is not a runtime mode",
       {"--desktop-readiness", "r.json"},
       "unsupported argument: --desktop-readiness\n"},
      {"not UTF-8",
       {std::string("--multi\xFF"
                    "chart")},
       "unsupported argument: --multi\xEF\xBF\xBD"
       "chart\n"},
      {"an option after an unknown one", {"-x", "--multi-chart"}, "unsupported argument: -x\n"},
      {"two modes", {"--multi-chart", "--rithmic-test"}, "usage: torvelane_desktop --multi-chart\n"},
      {"tabs with a path", {"--workspace-tabs", "x"}, "usage: torvelane_desktop --workspace-tabs\n"},
      {"rithmic test twice",
       {"--rithmic-test", "--rithmic-test"},
       "usage: torvelane_desktop --rithmic-test\n"},
      {"an empty extra argument", {"--multi-chart", ""}, "usage: torvelane_desktop --multi-chart\n"},
  };
  ScratchDirectory home;
  DataHome data(home.path());
  // A workspace file that cannot be read: loading it would print a line of its own.
  fs::create_directories(home.path() / "Torvelane");
  std::ofstream(home.path() / "Torvelane" / "workspace-state.pb") << "not a workspace";
  const fs::path mark = home.path() / "mark";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rejection ends the process from inside the start, so a direct call would take the whole
    // test binary down with it.
    const ChildEnd end =
        run_in_child([&] { (void)start_desktop_runtime(c.arguments, marking_services(mark)); });
    EXPECT_EQ(end.status, 2);
    EXPECT_EQ(end.diagnostics, c.line);
    // A flag in memory would be set only in the child's copy; a file is visible from here.
    EXPECT_FALSE(fs::exists(mark));
  }
  // Nothing was written beside the unreadable file.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(home.path()))
    ++entries;
  // The recursive walk counts directories too, so the two entries are the Torvelane folder and the
  // state file in it.
  EXPECT_EQ(entries, 2U);
}

TEST(DesktopMode, AcceptedCommandLinesChooseTheirModeAndHandSelfTestArgumentsOn) {
  struct Case {
    std::vector<std::string> arguments;
    DesktopMode mode;
    std::vector<std::string> self_test_arguments;
  };
  // Self-test arguments are those after the option, kept as text: "+5" is handed on with its sign
  // and not read as a number here.
  const Case cases[] = {
      {{}, DesktopMode::RestoredWorkspace, {}},
      {{"--workspace-tabs"}, DesktopMode::RestoredWorkspace, {}},
      {{"--multi-chart"}, DesktopMode::MultiChart, {}},
      {{"--rithmic-test"}, DesktopMode::RithmicTest, {}},
      // The self-test judges its own argument count.
      {{"--desktop-conformance"}, DesktopMode::DesktopConformance, {}},
      {{"--desktop-conformance", "a", "b"}, DesktopMode::DesktopConformance, {"a", "b"}},
      {{"--desktop-endurance", "r.json", "+5"}, DesktopMode::DesktopEndurance, {"r.json", "+5"}},
  };
  for (const Case& c : cases) {
    // Calling front() on an empty vector is undefined, so the case without arguments needs a name
    // of its own.
    SCOPED_TRACE(c.arguments.empty() ? "no argument" : c.arguments.front());
    auto choice = choose_desktop_mode(c.arguments);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->mode, c.mode);
    EXPECT_EQ(choice->self_test_arguments, c.self_test_arguments);
  }
}

TEST(DesktopMode, AFailedSelfTestEndsWithItsOwnLineAndStatus) {
  struct Case {
    std::vector<std::string> arguments;
    std::string line;
  };
  // The mode choice accepts these lines and the self-test itself refuses them, hence status 101
  // and not 2. A duration of -5 is answered with the usage line, while 0 gets as far as the range
  // check and is answered with the allowed range.
  const Case cases[] = {
      {{"--desktop-conformance"},
       "desktop burst conformance passes: \"usage: torvelane_desktop --desktop-conformance "
       "<report-path>\"\n"},
      {{"--desktop-endurance", "report.json", "-5"},
       "desktop endurance conformance passes: \"usage: torvelane_desktop --desktop-endurance <report-path> "
       "<duration-seconds>\"\n"},
      {{"--desktop-endurance", "report.json", "0"},
       "desktop endurance conformance passes: \"desktop endurance duration must be between one nanosecond "
       "and "
       "eight hours\"\n"},
  };
  ScratchDirectory home;
  DataHome data(home.path());
  const fs::path mark = home.path() / "mark";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const ChildEnd end =
        run_in_child([&] { (void)start_desktop_runtime(c.arguments, marking_services(mark)); });
    EXPECT_EQ(end.status, 101);
    EXPECT_EQ(end.diagnostics, c.line);
    EXPECT_FALSE(fs::exists(mark));
  }
}

// The run opens an application of its own, which a process holds only one
// of at a time; the other tests of this binary keep theirs, so the run goes
// to a fresh copy of this binary that runs this test alone.
constexpr const char* CONFORMANCE_CHILD_VARIABLE = "TORVELANE_TEST_CONFORMANCE_HOME";

// The body plays two parts. Without the variable it is the parent, which makes the scratch home
// and executes this binary again; with it, it is the child that does the run and returns before it
// could start another child.
TEST(DesktopMode, APassedConformanceRunFinishesWithItsReport) {
  if (const char* child_home = std::getenv(CONFORMANCE_CHILD_VARIABLE)) {
    const fs::path home(child_home);
    DataHome data(home);
    const std::vector<std::string> arguments{"--desktop-conformance", (home / "conformance.json").string()};
    const DesktopRuntimeOutcome outcome = start_desktop_runtime(arguments, marking_services(home / "mark"));
    // A failed expectation makes the child exit with a nonzero status, which is how the parent
    // learns of it.
    EXPECT_TRUE(std::holds_alternative<RuntimeFinished>(outcome));
    return;
  }
  ScratchDirectory home;
  const fs::path report = home.path() / "conformance.json";
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // This must match the suite and test name above; after a rename the child would select no test
  // and write no report.
  const std::string filter = "--gtest_filter=DesktopMode.APassedConformanceRunFinishesWithItsReport";
  const ChildEnd end = run_in_child([&] {
    ::setenv(CONFORMANCE_CHILD_VARIABLE, home.path().c_str(), 1);
    char* const argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    ::execv(self.c_str(), argv);
    // Reached only when execv fails, as a successful call does not return. _Exit skips the exit
    // handlers and static destructors.
    std::_Exit(127);
  });
  EXPECT_EQ(end.status, 0) << end.diagnostics;
  EXPECT_NE(testing::read_file(report).find("\"delivered_updates\": 10000"), std::string::npos);
  EXPECT_FALSE(fs::exists(home.path() / "mark"));
}

TEST(DesktopMode, TheProcessArgumentsAreThoseAfterTheProgramPath) {
  std::vector<std::string> expected = ::testing::internal::GetArgvs();
  // GoogleTest keeps the arguments as they were before it removed its own flags, so the comparison
  // also holds under a filter. The first entry is the program path.
  ASSERT_FALSE(expected.empty());
  expected.erase(expected.begin());
  EXPECT_EQ(process_arguments(), expected);
}

}  // namespace
}  // namespace torvelane::desktop_shell
