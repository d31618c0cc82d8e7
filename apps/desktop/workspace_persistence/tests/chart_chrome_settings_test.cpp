/*
 * Tests how chart chrome settings, packed into one 32-bit number, are parsed from key=value text
 * and kept in a file. The parsing test runs on strings alone. The file tests share a fixture that
 * points XDG_DATA_HOME at a temporary directory, then write, read and damage the file there. They
 * also cover folder permissions, the message for each failing step, leftover temporaries and
 * concurrent writers. Several of them change process-wide state such as the environment, the umask
 * or a resource limit, and put it back before they end.
 */
#include "workspace_persistence/chart_chrome_settings.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace torvelane::workspace_persistence {
namespace {

namespace fs = std::filesystem;
using platform_runtime::testing::HeldFile;
using platform_runtime::testing::names_in;
using platform_runtime::testing::read_file;
using platform_runtime::testing::TempDir;
using platform_runtime::testing::write_file;

// From the low byte up the packed number holds name labels, value labels, price lines and chart
// type. An empty text gives 0x00010101: the three switches on and chart type 0.
TEST(ChartChromeSettingsTest, ReadsKeysLineByLine) {
  struct Case {
    const char* name;
    std::string text;
    std::uint32_t packed;
  };
  // A label's own key beats indicator_labels in either order, while among repeats of one key the
  // last wins. Price lines go off only for a value that is exactly 0 once trimmed. Values are
  // trimmed but keys are not, and case counts: "line" is 2 and "Line" is 3. In the carriage return
  // case name labels and price lines are off, value labels keep their default and baseline is 4,
  // hence 0x04000100.
  const Case cases[] = {
      {"empty", "", 0x00010101},
      {"both labels off", "indicator_labels=0", 0x00010000},
      {"name label, then both", "indicator_name_labels=1\nindicator_labels=0\n", 0x00010001},
      {"both, then name label", "indicator_labels=0\nindicator_name_labels=1\n", 0x00010001},
      {"value label wins too", "indicator_value_labels=1\nindicator_labels=0", 0x00010100},
      {"price lines 0 between spaces", "indicator_price_lines= 0 ", 0x00000101},
      {"price lines false", "indicator_price_lines=false", 0x00010101},
      {"price lines empty", "indicator_price_lines=", 0x00010101},
      {"price lines 00", "indicator_price_lines=00", 0x00010101},
      {"price lines 0 in ideographic spaces", "indicator_price_lines=\u30000\u3000", 0x00000101},
      {"chart type Line", "chart_type=area\nchart_type=Line", 0x03010101},
      {"chart type line between spaces", "chart_type= line ", 0x02010101},
      {"chart type line after a space", " chart_type=line", 0x00010101},
      {"key in capitals", "CHART_TYPE=line\nIndicator_price_lines=0", 0x00010101},
      {"later line wins", "chart_type=bars\nchart_type=brushable_area", 0x05010101},
      {"carriage returns", "indicator_name_labels=0\r\nindicator_price_lines=0\r\nchart_type=baseline\r\n",
       0x04000100},
      {"a key without its equals sign", "indicator_price_lines 0\nindicator_labels0", 0x00010101},
      {"other lines", "# note\n\n=0\nindicator_name_labels=0", 0x00010100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_chart_chrome_settings(c.text), c.packed);
  }
}

class ChartChromeFileTest : public ::testing::Test {
 protected:
  ChartChromeFileTest() {
    // Copied into a string before setenv replaces the variable, since the pointer from getenv need
    // not survive that.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"))
      saved_xdg_ = xdg;
    ::setenv("XDG_DATA_HOME", root_.path().c_str(), 1);
  }
  ~ChartChromeFileTest() override {
    if (saved_xdg_)
      ::setenv("XDG_DATA_HOME", saved_xdg_->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
  }
  fs::path directory() const { return root_.path() / "Torvelane" / "desktop"; }
  fs::path file() const { return directory() / "chart-chrome"; }

  // Declared ahead of any use in the constructor body, which needs its path; members are built
  // before that body runs.
  TempDir root_;
  // Empty means the variable was not set at all, in which case the destructor unsets it instead of
  // leaving an empty value behind.
  std::optional<std::string> saved_xdg_;
};

TEST_F(ChartChromeFileTest, WritesFourLinesAndReadsThemBack) {
  // Nothing has been written yet, so a missing file reads as the defaults.
  EXPECT_EQ(read_chart_chrome_settings(), 0x00010101u);
  // 0x02000100 is chart type 2, price lines off, value labels on and name labels off, which the
  // four lines below spell out.
  ASSERT_TRUE(write_chart_chrome_file(0x02000100));
  EXPECT_EQ(read_file(file()),
            "indicator_name_labels=0\nindicator_value_labels=1\nindicator_price_lines=0\nchart_type=line\n");
  EXPECT_EQ(read_chart_chrome_settings(), 0x02000100u);
  // A single entry shows that the write left no temporary beside the file.
  EXPECT_EQ(std::distance(fs::directory_iterator(directory()), fs::directory_iterator()), 1);

  // One byte that is not UTF-8 discards the whole text: even the intact price line setting is
  // ignored and the defaults come back.
  write_file(file(), "indicator_price_lines=0\nchart_type=bars\xff\n");
  EXPECT_EQ(read_chart_chrome_settings(), 0x00010101u);
  // The last line is valid by itself, but in a text this long it does not count.
  write_file(file(), std::string(70'000, '\n') + "chart_type=bars");
  EXPECT_EQ(read_chart_chrome_settings(), 0x00010101u);
}

TEST_F(ChartChromeFileTest, UnderAnOpenUmaskTheFoldersAWriteMakesArePrivate) {
  // With the usual umask, folders made with open permissions could still come out restricted. At 0
  // the mode asked for is the mode they get.
  const mode_t saved = ::umask(0);
  // Kept in a variable so that the umask is restored before an assertion can leave the test.
  const bool written = write_chart_chrome_file(0x00010101).has_value();
  ::umask(saved);
  ASSERT_TRUE(written);
  EXPECT_EQ(fs::status(directory().parent_path()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(directory()).permissions(), fs::perms::owner_all);
}

TEST_F(ChartChromeFileTest, EachFailingStepHasItsOwnText) {
  const auto failure = [](std::uint32_t packed) -> std::string {
    auto written = write_chart_chrome_file(packed);
    return written ? "written" : std::string(message(written.error()));
  };
  // A plain file where the folder should be makes creating the folder fail. It is removed
  // afterwards so that the next step gets past this point.
  fs::create_directories(directory().parent_path());
  write_file(directory(), "not a directory");
  EXPECT_EQ(failure(0), "desktop chart chrome directory could not be created");
  fs::remove(directory());

  {
    // A file size limit of one byte fails the temporary's write, even for root.
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // Writing beyond the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // the write return an error instead.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = before;
    // Only the soft limit is lowered, because an unprivileged process may raise that again up to
    // the hard limit.
    tiny.rlim_cur = 1;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    // The result is checked only after the limit is back, as the limit also covers whatever else
    // this process writes to files.
    const std::string written = failure(0);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(written, "desktop chart chrome could not be written");
    EXPECT_TRUE(fs::is_empty(directory())) << "the failed write took its temporary away";
  }

  // A folder with content under the file's own name can't be replaced by a rename, so this attempt
  // gets as far as the last step.
  fs::create_directories(file() / "child");
  EXPECT_EQ(failure(0), "desktop chart chrome could not be replaced");
  fs::remove_all(file());

  ::unsetenv("XDG_DATA_HOME");
  // HOME has to go as well, because either variable can lead to a data directory. This test
  // restores it itself; the fixture looks after XDG_DATA_HOME only.
  const std::optional<std::string> home =
      std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
  ::unsetenv("HOME");
  EXPECT_EQ(failure(0), "desktop chart chrome directory is unavailable");
  EXPECT_EQ(read_chart_chrome_settings(), 0x00010101u);
  if (home)
    ::setenv("HOME", home->c_str(), 1);
}

// The start clears the temporary of a save that was killed, but not the one
// another terminal is still writing.
TEST_F(ChartChromeFileTest, TheReadAtStartRemovesStaleTemporariesButNotHeldOnes) {
  ASSERT_TRUE(write_chart_chrome_file(0x02000100));
  write_file(directory() / "chart-chrome.tmp.Ab3xYz", "chart_type=bars\n");
  write_file(directory() / "chart-chrome.tmp.held00", "chart_type=area\n");
  const HeldFile writer(directory() / "chart-chrome.tmp.held00");
  ASSERT_TRUE(writer.held());
  // The settings come from the real file, not from a temporary, and the removal is a side effect
  // of this same call.
  EXPECT_EQ(read_chart_chrome_settings(), 0x02000100u);
  EXPECT_EQ(names_in(directory()), (std::vector<std::string>{"chart-chrome", "chart-chrome.tmp.held00"}));
}

TEST_F(ChartChromeFileTest, OverlappingWritersLeaveOneWholeText) {
  // The chart type byte differs in all four values, so their texts are distinct.
  const std::vector<std::uint32_t> values = {0x00000000, 0x01010101, 0x02000100, 0x05010001};
  std::vector<std::thread> writers;
  for (const std::uint32_t packed : values) {
    writers.emplace_back([packed] {
      for (int i = 0; i < 25; ++i)
        EXPECT_TRUE(write_chart_chrome_file(packed));
    });
  }
  for (std::thread& writer : writers)
    writer.join();
  const std::string text = read_file(file());
  // Which writer finishes last is not fixed, so any of the four texts will do; a mixture or a
  // truncated text matches none.
  bool one_of_them = false;
  for (const std::uint32_t packed : values)
    one_of_them = one_of_them || text == format_chart_chrome_settings(packed);
  EXPECT_TRUE(one_of_them) << text;
}

}  // namespace
}  // namespace torvelane::workspace_persistence
