/*
 * Checks how a report reaches the disk, either through a temporary file that is renamed over the
 * report or by a direct write to its path. Each test works in its own scratch directory and
 * compares file contents exactly, so leftover bytes show up as well as missing ones. Failures are
 * checked for their message and for what they leave behind.
 */
#include "readiness_conformance/report_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "scratch_directory.hpp"

namespace torvelane::readiness_conformance {
namespace {

namespace fs = std::filesystem;

TEST(ReportFile, PartialNameSitsBesideTheReport) {
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(partial_report_path("out/report.json"), fs::path("out/.report.json." + pid + ".partial"));
  EXPECT_EQ(partial_report_path("report.json"), fs::path(".report.json." + pid + ".partial"));
  // None of these paths ends in a usable file name: "out/" and "/" have an empty last component,
  // and "." and ".." name directories.
  for (const char* nameless : {"out/..", "..", "/", "out/.", "out/"}) {
    SCOPED_TRACE(nameless);
    EXPECT_FALSE(partial_report_path(nameless).has_value());
  }
}

TEST(ReportFile, ReplacementMakesTheTemporaryFileNew) {
  testing::ScratchDirectory scratch;
  const fs::path report = scratch.path() / "report.json";
  const fs::path partial = *partial_report_path(report);

  // A stale temporary file from a crashed run is replaced, not appended to.
  testing::write_text(partial, std::string(100, 'x'));
  ASSERT_TRUE(replace_report_file(report, partial, "first\n"));
  EXPECT_EQ(testing::read_text(report), "first\n");
  EXPECT_FALSE(fs::exists(partial));

  // A link planted at the temporary name does not make the run write through it.
  const fs::path victim = scratch.path() / "victim";
  testing::write_text(victim, "keep me");
  fs::create_symlink(victim, partial);
  ASSERT_TRUE(replace_report_file(report, partial, "second\n"));
  EXPECT_EQ(testing::read_text(victim), "keep me");
  EXPECT_EQ(testing::read_text(report), "second\n");
  // Had the link been renamed into place instead of a new file, the report would now be a symlink
  // to the victim.
  EXPECT_FALSE(fs::is_symlink(report));
  // symlink_status looks at the name itself; plain exists follows links and would miss a leftover
  // link whose target is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));
}

TEST(ReportFile, AFailedReplacementLeavesNoTemporaryFile) {
  testing::ScratchDirectory scratch;
  // The rename cannot put a file over a directory that holds something.
  const fs::path report = scratch.path() / "report.json";
  fs::create_directories(report / "inside");
  const fs::path partial = *partial_report_path(report);
  auto replaced = replace_report_file(report, partial, "text\n");
  ASSERT_FALSE(replaced);
  EXPECT_FALSE(replaced.error().empty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));
  EXPECT_TRUE(fs::is_directory(report / "inside"));

  // The same when the temporary file cannot even be made.
  auto no_directory = replace_report_file(scratch.path() / "absent" / "r.json",
                                          scratch.path() / "absent" / ".r.json.1.partial", "text\n");
  ASSERT_FALSE(no_directory);
  // Comparing with the library's text for the error code avoids hard-coding wording that differs
  // between systems.
  EXPECT_EQ(no_directory.error(), std::make_error_code(std::errc::no_such_file_or_directory).message());
}

TEST(ReportFile, WholeWriteTruncatesAndReportsTheSystemsText) {
  testing::ScratchDirectory scratch;
  const fs::path report = scratch.path() / "report.json";
  // The old text is far longer than the new 6 bytes, so a write without truncation would leave a
  // tail of 'o'.
  testing::write_text(report, std::string(4096, 'o'));
  ASSERT_TRUE(write_report_file(report, "short\n"));
  EXPECT_EQ(testing::read_text(report), "short\n");
  auto into_directory = write_report_file(scratch.path(), "x");
  ASSERT_FALSE(into_directory);
  EXPECT_EQ(into_directory.error(), std::make_error_code(std::errc::is_a_directory).message());
}

}  // namespace
}  // namespace torvelane::readiness_conformance
