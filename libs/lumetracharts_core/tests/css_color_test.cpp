/*
 * Table-driven checks of parse_css_color, which turns a CSS colour text into a packed RRGGBBAA
 * number or gives no value. One table pins the accepted spellings with their exact result, the
 * other the refused ones, and a last test covers trimming of multi-byte white space.
 */
#include "lumetracharts_core/css_color.hpp"

#include <optional>
#include <string_view>

#include <gtest/gtest.h>

namespace lumetracharts::core {
namespace {

TEST(CssColor, AcceptedTextsGiveTheirPackedColour) {
  struct Case {
    std::string_view text;
    PackedColor expected;
  };
  // Channels are clamped to 0..255 and halves round up: 127.5 gives 0x80, 2.5 gives 3, and an
  // alpha of 0.5 gives 0x80. NaN counts as 0, and 1e400 clamps to 255 like infinity. A plus sign
  // may stand in for the first digit of the six and eight digit forms, so "#+12345" reads as 01 23
  // 45.
  constexpr Case kCases[] = {
      {"#FFF", 0xFFFFFFFF},
      {"#abc", 0xAABBCCFF},
      {"#abcd", 0xAABBCCDD},
      {"#112233", 0x112233FF},
      {"#11223344", 0x11223344},
      {"#AbCdEf", 0xABCDEFFF},
      {"  #fff  ", 0xFFFFFFFF},
      {"\t\n#fff\r", 0xFFFFFFFF},
      {"\u00A0#fff\u3000", 0xFFFFFFFF},
      {"\u2028#fff\u200A\u0085", 0xFFFFFFFF},
      {"#+12345", 0x012345FF},
      {"#+1234567", 0x01234567},
      {"rgb(255, 0, 0)", 0xFF0000FF},
      {"RGB(255, 0, 0)", 0xFF0000FF},
      {"rgba(0, 0, 0, 0.5)", 0x00000080},
      {"rgb(1,2,3,1)", 0x010203FF},
      {"rgba(1,2,3)", 0x010203FF},
      {"rgb(300, -5, 127.5)", 0xFF0080FF},
      {"rgb(nan, inf, 1e2)", 0x00FF64FF},
      {"rgb(NaN, INFINITY, -inf)", 0x00FF00FF},
      {"rgb( +1 , .5e1 , 2. )", 0x010502FF},
      {"rgb(1e400, 1e-400, 0)", 0xFF0000FF},
      {"rgba(0, 0, 0, 2)", 0x000000FF},
      {"rgba(0, 0, 0, -1)", 0x00000000},
      {"rgb(0.5, 1.5, 2.5)", 0x010203FF},
      {"transparent", 0x00000000},
      {"TransParent", 0x00000000},
      {" transparent\t", 0x00000000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // The expected value is wrapped in an optional so that transparent, which packs to 0, stays
    // distinct from a refused text.
    EXPECT_EQ(parse_css_color(c.text), std::optional<PackedColor>(c.expected));
  }
}

TEST(CssColor, OtherTextsGiveNone) {
  constexpr std::string_view kCases[] = {
      "",
      "   ",
      "\u3000",
      "#",
      "#ff",
      "#fffff",
      "#1234567890",
      "#ggg",
      "#12345g",
      "#+ab",
      "#+abc",
      "#++12345",
      "#-12345",
      "# fff",
      "rgb(1,2)",
      "rgb(1,2,3,4,5)",
      "rgb(1,2,3",
      "rgb()",
      "rgb(1,,3)",
      "rgb(1,2,3,)",
      "rgb(50%,0,0)",
      "rgb (1,2,3)",
      "rgb(1e,2,3)",
      "rgb(.,2,3)",
      "rgb(0x10,2,3)",
      "rgb(1 2,3,4)",
      "hsl(0,0,0)",
      "red",
      "transparentx",
      // U+001F is a control character, not white space.
      "\x1f#fff",
  };
  for (const auto text : kCases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_css_color(text), std::nullopt);
  }
}

TEST(CssColor, TrailingSpaceIsNotFoundInsideAnotherCharacter) {
  // U+20A0 ends in the bytes 82 A0, the tail of U+00A0's encoding C2 A0.
  EXPECT_EQ(parse_css_color("#fff\u20A0"), std::nullopt);
  // The same final byte A0 is trimmed here because it completes a real U+00A0.
  EXPECT_EQ(parse_css_color("#fff\u00A0"), std::optional<PackedColor>(0xFFFFFFFF));
}

}  // namespace
}  // namespace lumetracharts::core
