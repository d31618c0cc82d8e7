/*
 * Checks which Content-Range headers check_resume_response accepts when a download resumes at byte
 * 1000 of a 5000-byte artifact. Each row pairs a header list with the expected error text, or with
 * none when the reply must pass, and one loop runs them all. The rows show that the value is
 * compared as exact text, while the header name matches in either case.
 */
#include "launcher_commands/resume_response.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace torvelane::launcher {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(ResumeResponse, ContentRangeMustMatchExactly) {
  const std::string missing = "release resume response omitted Content-Range";
  const std::string mismatch = "release resume Content-Range does not match the artifact";
  struct Case {
    const char* name;
    Headers headers;
    std::optional<std::string> expected;  // absent: accepted
  };
  // A value holding a control or non-ASCII byte counts as omitted, so those rows expect the
  // missing text, not the mismatch.
  const Case cases[] = {
      {"exact", {{"content-range", "bytes 1000-4999/5000"}}, std::nullopt},
      {"name in other case", {{"Content-Range", "bytes 1000-4999/5000"}}, std::nullopt},
      {"first one counts",
       {{"content-range", "bytes 0-4999/5000"}, {"content-range", "bytes 1000-4999/5000"}},
       mismatch},
      {"unknown total", {{"content-range", "bytes 1000-4999/*"}}, mismatch},
      {"extra space", {{"content-range", "bytes  1000-4999/5000"}}, mismatch},
      {"space before total", {{"content-range", "bytes 1000-4999 /5000"}}, mismatch},
      {"unit in capitals", {{"content-range", "BYTES 1000-4999/5000"}}, mismatch},
      {"other start", {{"content-range", "bytes 999-4999/5000"}}, mismatch},
      {"short end", {{"content-range", "bytes 1000-4998/5000"}}, mismatch},
      {"absent", {{"content-length", "4000"}}, missing},
      {"control byte", {{"content-range", "bytes 1000-4999/5000\x01"}}, missing},
      {"high byte", {{"content-range", "bytes 1000-4999/5000\xc2\xa0"}}, missing},
  };
  for (const Case& c : cases) {
    // Offset 1000 and size 5000 allow one value: the last byte is 5000 - 1 = 4999.
    auto checked = check_resume_response(c.headers, 1000, 5000);
    if (c.expected) {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error().message(), *c.expected) << c.name;
    } else {
      EXPECT_TRUE(checked) << c.name;
    }
  }
}

}  // namespace
}  // namespace torvelane::launcher
