/*
 * Checks has_control_characters and is_valid_utf8 against tables of literals chosen at the edges
 * of the ranges they test.
 */
#include "platform_runtime/text_checks.hpp"

#include <gtest/gtest.h>

#include <string>

namespace torvelane::platform_runtime {
namespace {

TEST(TextChecks, ControlCharactersAreTheC0AndC1RangesAndDelete) {
  struct Case {
    std::string_view text;
    bool control;
  };
  // C1 controls count as characters, not bytes: the Cyrillic word holds the bytes 8E and 87 as
  // second halves of letters and must pass. U+00A0 is the first character past the range.
  const Case cases[] = {
      {"", true},
      {"account-refresh-default-v1", false},
      {"tab\there", true},
      {"\x1f", true},
      {"end\x7f", true},
      {"next\u0085line", true},
      {"\u0080", true},
      {"\u009f", true},
      {"no-break\u00a0space", false},
      {"ключ", false},
      {" leading space", false},
      {std::string_view("nul\0byte", 8), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(has_control_characters(c.text), c.control);
  }
}

TEST(TextChecks, Utf8ValidityRefusesMalformedSequences) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  // Several refused sequences would decode to a number if only the bit layout were followed: E0 80
  // AF to 2F, ED A0 80 to D800, and F4 90 80 80 to 110000, one past the last code point.
  const Case cases[] = {
      {"plain", true},
      {"\u20ac and \U0001d11e", true},
      {"\xff", false},
      {"\xc0\x80", false},          // overlong NUL
      {"\xe0\x80\xaf", false},      // overlong slash
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\xe2\x82", false},          // cut short
      {"\x80", false},              // lone continuation
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
  }
}

}  // namespace
}  // namespace torvelane::platform_runtime
