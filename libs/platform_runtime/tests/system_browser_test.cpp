/*
 * Drives open_in_system_browser with shell scripts standing in for the desktop's opener, and
 * checks what it hands over, how it reports failure and what it does at the deadline. SetUp writes
 * the scripts and points PATH and TORVELANE_OPENER_RECORD at a scratch directory; the scripts
 * leave their findings there and the tests read them back. Both variables belong to the whole
 * process, so tests of this fixture cannot run side by side in one process.
 */
#include "platform_runtime/system_browser.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/deadline.hpp"

namespace torvelane::platform_runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Stand-in openers in a scratch directory put first on PATH. Each records
// its argument count, its arguments and whether it leads its own session.
class StandInOpeners : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "torvelane-opener.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    record_ = dir_ / "record";
    const char* path = std::getenv("PATH");
    // The old PATH stays in place behind the scratch directory, since the scripts find cut and
    // sleep through it.
    saved_path_ = path == nullptr ? "" : path;
    ::setenv("PATH", (dir_.string() + ":" + saved_path_).c_str(), 1);
    ::setenv("TORVELANE_OPENER_RECORD", record_.c_str(), 1);

    // Field 6 of /proc/<pid>/stat is the session id, which equals the shell's own process id only
    // when the shell leads the session. Splitting at spaces works because the script names hold
    // none.
    const std::string record =
        "printf '%s\\n' \"$#\" \"$1\" > \"$TORVELANE_OPENER_RECORD\"\n"
        "[ \"$(cut -d' ' -f6 /proc/$$/stat)\" = \"$$\" ] && echo own-session >> "
        "\"$TORVELANE_OPENER_RECORD\"\n";
    write_opener("xdg-open", record + "exit 0\n");
    write_opener("opener-ok", record + "exit 0\n");
    write_opener("opener-fails", record + "exit 3\n");
    // Starts a long-lived "browser" in the background, then hangs itself.
    write_opener("opener-hangs", record +
                                     "sleep 30 & echo $! > \"$TORVELANE_OPENER_RECORD.browser\"\n"
                                     "exec sleep 30\n");
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    ::unsetenv("TORVELANE_OPENER_RECORD");
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  void write_opener(const std::string& name, const std::string& body) {
    const fs::path path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
  }

  std::string recorded(const std::string& suffix = "") const {
    std::ifstream in(record_.string() + suffix);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static BrowserOpener opener(const char* program, foundation::Duration deadline = 10s) {
    return BrowserOpener{program, deadline, 25ms};
  }

  fs::path dir_;
  fs::path record_;
  std::string saved_path_;
};

TEST_F(StandInOpeners, RefusesInvalidAddressesWithoutStartingAnything) {
  // 8 bytes of scheme and 2040 of filler make 2048, a length accepted below; one byte more is
  // refused.
  const std::string longest = "https://" + std::string(2040, 'a');
  struct Case {
    const char* name;
    std::string address;
  };
  // The NUL cases give their length, as a string built from the bare literal would stop at the
  // NUL: 18 bytes of address, the NUL and 9 of "--version" make 28.
  const Case cases[] = {
      {"seven bytes", "https:/"},
      {"one byte too long", longest + "a"},
      {"plain http", "http://example.com"},
      {"upper-case scheme", "HTTPS://example.com"},
      {"space", "https://example.com/a b"},
      {"tab", "https://example.com/\tb"},
      {"carriage return at the end", "https://example.com/\r"},
      {"line feed at the end", "https://example.com/\n"},
      {"nul before an option", std::string("https://a.example/\0--version", 28)},
      {"nul at the end", std::string("https://a.example/\0", 19)},
      {"escape", "https://example.com/\x1b[2J"},
      {"unit separator", "https://example.com/\x1f"},
      {"start of heading", "https://\x01example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = open_in_system_browser(c.address, opener("opener-ok"));
    ASSERT_FALSE(opened);
    EXPECT_EQ(message(opened.error()), "authentication URL is invalid");
  }
  // An opener writes its record as soon as it runs, so no file means no refused address got as far
  // as a process. This has to come before the accepted addresses, which do create the file.
  EXPECT_FALSE(fs::exists(record_));

  for (const std::string& accepted : {std::string("https://"), longest, std::string("https://a\u00a0b")}) {
    SCOPED_TRACE(accepted.size());
    EXPECT_TRUE(open_in_system_browser(accepted, opener("opener-ok")));
  }
}

// The address is one argument of the desktop's opener, exactly as given: no
// shell sees it.
TEST_F(StandInOpeners, HandsTheAddressToXdgOpenAsOneArgumentInASessionOfItsOwn) {
  const std::string address = "https://example.com/cb?state=$(touch${IFS}x);a|b&c=`id`'\"";
  const auto started = foundation::MonotonicClock::now();
  ASSERT_TRUE(open_in_system_browser(address));
  EXPECT_LT(foundation::MonotonicClock::now() - started, 5s);
  // The first line is the argument count, so an added option or a split address would show as more
  // than 1.
  EXPECT_EQ(recorded(), "1\n" + address + "\nown-session\n");
}

TEST_F(StandInOpeners, AnOpenerThatFailsOrCannotStartIsAnOpenFailure) {
  // The first program runs and exits with 3, the second is not on PATH; the caller sees the same
  // error for both.
  for (const char* program : {"opener-fails", "opener-that-does-not-exist"}) {
    SCOPED_TRACE(program);
    auto opened = open_in_system_browser("https://example.com", opener(program));
    ASSERT_FALSE(opened);
    EXPECT_EQ(message(opened.error()), "system browser could not be opened");
  }
}

TEST_F(StandInOpeners, AnOpenerPastItsDeadlineIsKilledButWhatItStartedRuns) {
  const auto started = foundation::MonotonicClock::now();
  auto opened = open_in_system_browser("https://example.com", opener("opener-hangs", 300ms));
  const auto took = foundation::MonotonicClock::now() - started;
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), BrowserError::OpenFailed);
  // The lower bound shows the opener got its full deadline; the upper one, far below its 30 second
  // sleep, shows the call did not wait for it to finish.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 5s);

  // The shell creates the file before echo fills it, so the wait is for content and not for
  // existence.
  ASSERT_TRUE(
      foundation::poll_until(foundation::Deadline::after(5s), [&] { return !recorded(".browser").empty(); }));
  const pid_t browser = std::stoi(recorded(".browser"));
  // Signal 0 delivers nothing and only tests that the process exists.
  EXPECT_EQ(::kill(browser, 0), 0) << "the browser died with its opener";
  ::kill(browser, SIGKILL);
}

// Slow: the real defaults, with the desktop's opener hanging. The opener must
// be gone once the call returns, not left behind as a zombie.
TEST_F(StandInOpeners, TheDefaultOpenerIsGivenTenSecondsThenKilledAndReaped) {
  const BrowserOpener defaults;
  EXPECT_EQ(defaults.program, "xdg-open");
  EXPECT_EQ(defaults.poll_interval, 25ms);
  // Replaces the script from SetUp. exec keeps the process id, so the recorded number is that of
  // the sleep which has to be killed.
  write_opener("xdg-open", "echo $$ > \"$TORVELANE_OPENER_RECORD.pid\"\nexec sleep 60\n");

  const auto started = foundation::MonotonicClock::now();
  auto opened = open_in_system_browser("https://example.com/slow");
  const auto took = foundation::MonotonicClock::now() - started;
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), BrowserError::OpenFailed);
  EXPECT_GE(took, 10s);
  EXPECT_LT(took, 13s);

  const std::string pid_text = recorded(".pid");
  ASSERT_FALSE(pid_text.empty());
  const pid_t opener_pid = std::stoi(pid_text);
  errno = 0;
  // For a zombie waitpid would return its id, and for a child still running 0. Only -1 with ECHILD
  // shows that the opener has been reaped already.
  EXPECT_EQ(::waitpid(opener_pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD) << "the killed opener was not reaped";
  EXPECT_NE(::kill(opener_pid, 0), 0) << "the opener is still there";
}

}  // namespace
}  // namespace torvelane::platform_runtime
