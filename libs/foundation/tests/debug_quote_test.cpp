/*
 * Checks that append_debug_quoted adds to the string it is given and escapes quotes, backslashes
 * and control bytes, so that text cannot close its own quotes. UTF-8 letters pass through
 * unchanged.
 */
#include "foundation/debug_quote.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace torvelane::foundation {
namespace {

TEST(DebugQuote, EscapesWhatCouldForgeAField) {
  struct Case {
    std::string_view text;
    std::string_view quoted;
  };
  // The control-byte row states its length, since a view built from the bare literal would end at
  // the leading NUL.
  const Case cases[] = {
      {"", R"("")"},
      {"ES", R"("ES")"},
      {R"(", x: ")", R"("\", x: \"")"},
      {"a\\b", R"("a\\b")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string_view("\0\x1f\x7f", 3), R"("\u{0}\u{1f}\u{7f}")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const auto& c : cases) {
    std::string out = "prefix ";
    append_debug_quoted(out, c.text);
    EXPECT_EQ(out, "prefix " + std::string(c.quoted)) << c.text;
  }
}

}  // namespace
}  // namespace torvelane::foundation
