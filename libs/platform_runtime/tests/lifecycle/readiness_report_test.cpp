/*
 * Checks the readiness report as text, as a file and on its way back through the reader. The exact
 * bytes are fixed first, then extreme values make the round trip, and finally the two ways of
 * failing are told apart by their messages.
 */
#include "platform_runtime/lifecycle/readiness_report.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.hpp"

namespace torvelane::platform_runtime {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

DesktopReadinessReport sample() {
  return {2, "0123456789abcdef0123456789abcdef01234567", 23, 4242, 0, 2, true, true, true};
}

TEST(ReadinessReportTest, WritesOneCompactLineInDeclaredOrder) {
  TempDir dir;
  // The old content is longer than the report, so a write without truncation would leave a tail of
  // it.
  write_file(dir / "report.json", std::string(4096, 'x'));
  ASSERT_TRUE(write_readiness_report(dir / "report.json", sample()));
  const std::string expected =
      "{\"schema_version\":2,\"release_identity\":\"0123456789abcdef0123456789abcdef01234567\","
      "\"install_generation\":23,\"desktop_process_id\":4242,\"workspace_revision\":0,\"provider_count\":2,"
      "\"workspace_restored\":true,\"market_service_ready\":true,\"account_runtime_ready\":true}\n";
  // Truncated in place: nothing of the longer old file is left.
  EXPECT_EQ(read_file(dir / "report.json"), expected);
  // The reader accepts the closing line feed that the file form carries.
  EXPECT_EQ(read_desktop_readiness_report_document(expected).value(), sample());

  DesktopReadinessReport wide = sample();
  // A quote, a backslash and a line feed all need escaping, and the largest integers must come
  // back without any rounding.
  wide.release_identity = "a\"b\\c\n";
  wide.install_generation = UINT64_MAX;
  wide.desktop_process_id = UINT32_MAX;
  wide.market_service_ready = false;
  const std::string text = wide.to_json().value();
  EXPECT_NE(text.find("\"release_identity\":\"a\\\"b\\\\c\\n\""), std::string::npos);
  EXPECT_NE(text.find("\"install_generation\":18446744073709551615"), std::string::npos);
  EXPECT_EQ(read_desktop_readiness_report_document(text).value(), wide);
}

TEST(ReadinessReportTest, FailuresShowOnlyTheReportsOwnTexts) {
  TempDir dir;
  // The parent folder is missing and is not made. The message is a fixed text without the path or
  // the system's reason.
  auto missing_parent = write_readiness_report(dir / "absent" / "report.json", sample());
  ASSERT_FALSE(missing_parent);
  EXPECT_EQ(message(missing_parent.error()), "candidate readiness report could not be written");

  DesktopReadinessReport bad = sample();
  // The byte 0xff occurs in no valid UTF-8 text, so encoding fails. The missing file below shows
  // that this happens before the target is created.
  bad.release_identity = "\xff";
  auto unencodable = write_readiness_report(dir / "report.json", bad);
  ASSERT_FALSE(unencodable);
  EXPECT_EQ(message(unencodable.error()), "candidate readiness report could not be encoded");
  EXPECT_FALSE(std::filesystem::exists(dir / "report.json"));
}

}  // namespace
}  // namespace torvelane::platform_runtime
