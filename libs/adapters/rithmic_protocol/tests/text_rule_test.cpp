/*
 * Runs check_text over a table of texts and compares each outcome with the expected error, or with
 * success where the row holds nullopt.
 */
#include "rithmic_protocol/text_rule.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace torvelane::rithmic_protocol {
namespace {

using Kind = RithmicProtocolErrorKind;
using Error = RithmicProtocolError;

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t index = 0; index < times; ++index)
    out += unit;
  return out;
}

TEST(TextRule, ChecksEmptinessThenLengthThenControlCharacters) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<Error> error;
  };
  // The limit counts bytes: 128 two-byte characters make 256 and pass, 129 make 258 and fail. The
  // 300 tabs break both the length and the control character rule and must report the length,
  // which pins the order of the checks. The NUL row passes its size, 5, because a string built
  // from the bare literal would stop at the NUL and hold just "ES".
  const Case kCases[] = {
      {"one byte", "a", std::nullopt},
      {"256 bytes", repeat("a", 256), std::nullopt},
      {"256 bytes of two-byte characters", repeat("\xC3\xA9", 128), std::nullopt},
      {"no-break space U+00A0", "ES\xC2\xA0Z6", std::nullopt},
      {"first code point past the C1 range", "\xC2\xA1", std::nullopt},
      {"empty", "", Error::named(Kind::EmptyField, "symbol")},
      {"257 bytes", repeat("a", 257), Error::field_too_long("symbol", 256)},
      {"258 bytes counted in UTF-8", repeat("\xC3\xA9", 129), Error::field_too_long("symbol", 256)},
      {"over-long with a tab", repeat("\t", 300), Error::field_too_long("symbol", 256)},
      {"tab", "ES\tZ6", Error::named(Kind::ControlCharacter, "symbol")},
      {"NUL", std::string("ES\0Z6", 5), Error::named(Kind::ControlCharacter, "symbol")},
      {"unit separator U+001F", "\x1F", Error::named(Kind::ControlCharacter, "symbol")},
      {"DEL U+007F", "ES\x7F", Error::named(Kind::ControlCharacter, "symbol")},
      {"U+0080", "\xC2\x80", Error::named(Kind::ControlCharacter, "symbol")},
      {"U+009F", "ES\xC2\x9F", Error::named(Kind::ControlCharacter, "symbol")},
      {"not UTF-8", "ES\xFFZ6", Error::of(Kind::Decode)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto checked = check_text(c.text, "symbol");
    // ASSERT ends the whole test on a mismatch, so error() below is not reached for a result that
    // holds a value.
    ASSERT_EQ(checked.has_value(), !c.error.has_value());
    if (c.error) {
      EXPECT_EQ(checked.error(), *c.error);
    }
  }
}

}  // namespace
}  // namespace torvelane::rithmic_protocol
