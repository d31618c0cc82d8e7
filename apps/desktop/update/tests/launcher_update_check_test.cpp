/*
 * Checks which launcher output is accepted as an update-check document for a given build. A helper
 * assembles the JSON text from raw pieces, so a case can break one value and leave the others
 * correct. Judging takes two steps, first reading the record and then matching it against
 * generation 23 and the terminal version. Most inputs are documents with one fault, and the
 * accepted ones mark the borders.
 */
#include "update/launcher_update_check.hpp"

#include <gtest/gtest.h>

#include <string>

namespace torvelane::update {
namespace {

// Arguments go into the text as raw JSON, so a string value has to bring its own quotes. That lets
// a case pass null, 23.0 or a quoted "true" where another type belongs.
std::string document(const std::string& latest_generation = "23", const std::string& available = "false",
                     const std::string& latest_version = "\"0.2.2\"",
                     const std::string& current_generation = "23",
                     const std::string& current_version = "\"0.2.2\"", const std::string& schema = "2") {
  return "{\"schema_version\":" + schema + ",\"current_generation\":" + current_generation +
         ",\"latest_generation\":" + latest_generation + ",\"current_version\":" + current_version +
         ",\"latest_version\":" + latest_version + ",\"update_available\":" + available + "}";
}

// "ok" for a document this build accepts, "invalid" otherwise.
std::string judged(const std::string& output) {
  // Both steps report the same word, so the table does not show whether the reader or the build
  // check refused a document.
  auto check = read_launcher_update_check(output);
  if (!check)
    return "invalid";
  return is_update_check_for_build(*check, 23, TERMINAL_VERSION) ? "ok" : "invalid";
}

TEST(LauncherUpdateCheck, ReadsTheRecordInEitherForm) {
  auto check = read_launcher_update_check(" \t" + document("24", "true", "\"0.3.0\\u0021\"") + "\r\n");
  ASSERT_TRUE(check);
  EXPECT_EQ(*check, (LauncherUpdateCheck{2, 23, 24, "0.2.2", "0.3.0!", true}));
  // The array form has no keys, so the values count by position, in the order of the record's
  // members.
  auto array = read_launcher_update_check("[2,23,24,\"0.2.2\",\"0.3.0\",true]");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->latest_version, "0.3.0");
  EXPECT_TRUE(array->update_available);
}

TEST(LauncherUpdateCheck, AcceptsOnlyDocumentsOfThisBuild) {
  const std::string long_version = "\"" + std::string(64, 'v') + "\"";
  const std::string too_long_version = "\"" + std::string(65, 'v') + "\"";
  struct Case {
    const char* name;
    std::string output;
    const char* expected;
  };
  // The availability flag must agree with the generations: 24 with true passes, while 24 with
  // false and 23 with true do not. The schema 4294967298 is 2 to the power of 32 plus 2; cut to 32
  // bits it would become the accepted 2, so it has to be refused before any narrowing. The cases
  // with an extra or repeated key cut off the closing brace and append a member.
  const Case cases[] = {
      {"no update", document("23", "false", "\"x\""), "ok"},
      {"update", document("24", "true"), "ok"},
      {"newer generation without update", document("24", "false"), "invalid"},
      {"same generation with update", document("23", "true"), "invalid"},
      {"older latest generation", document("22", "false"), "invalid"},
      {"another installed generation", document("24", "false", "\"0.2.2\"", "24"), "invalid"},
      {"another version", document("23", "false", "\"0.2.2\"", "23", "\"0.2.3\""), "invalid"},
      {"version with trailing space", document("23", "false", "\"0.2.2\"", "23", "\"0.2.2 \""), "invalid"},
      {"schema 1", document("23", "false", "\"0.2.2\"", "23", "\"0.2.2\"", "1"), "invalid"},
      {"schema 3", document("23", "false", "\"0.2.2\"", "23", "\"0.2.2\"", "3"), "invalid"},
      {"schema beyond 32 bits", document("23", "false", "\"0.2.2\"", "23", "\"0.2.2\"", "4294967298"),
       "invalid"},
      {"latest version of 64 bytes", document("23", "false", long_version), "ok"},
      {"latest version of 65 bytes", document("23", "false", too_long_version), "invalid"},
      {"empty latest version", document("23", "false", "\"\""), "invalid"},
      {"availability as a string", document("24", "\"true\""), "invalid"},
      {"generation 23.0", document("23", "false", "\"0.2.2\"", "23.0"), "invalid"},
      {"negative generation", document("-1"), "invalid"},
      {"null value", document("null"), "invalid"},
      {"extra key", document().substr(0, document().size() - 1) + ",\"channel\":\"beta\"}", "invalid"},
      {"repeated key", document().substr(0, document().size() - 1) + ",\"update_available\":false}",
       "invalid"},
      {"missing key",
       "{\"schema_version\":2,\"current_generation\":23,\"latest_generation\":23,"
       "\"current_version\":\"0.2.2\",\"latest_version\":\"x\"}",
       "invalid"},
      {"leading log line", "checking for updates\n" + document(), "invalid"},
      {"trailing text", document() + "\nok", "invalid"},
      {"empty output", "", "invalid"},
      {"array of five", "[2,23,23,\"0.2.2\",\"x\"]", "invalid"},
      {"invalid UTF-8", document("23", "false", "\"\xff\""), "invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judged(c.output), c.expected);
  }
}

}  // namespace
}  // namespace torvelane::update
