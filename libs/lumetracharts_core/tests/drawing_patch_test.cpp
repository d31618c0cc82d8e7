/*
 * Checks how JSON text becomes a drawing patch and what that patch does to a style. Text goes
 * through parse_drawing_patch, which yields either an error code or a patch that
 * apply_drawing_patch then writes into a DrawingStyle. Malformed JSON, a repeated field or a wrong
 * JSON type rejects the whole text, while a value of the right type that its field cannot use is
 * skipped and the other fields still apply. The last tests go the other way, writing a style as an
 * object and reading it back.
 */
#include "lumetracharts_core/drawing_patch.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "lumetracharts_core/drawing_style.hpp"

#include "options_test_support.hpp"

namespace lumetracharts::core {
namespace {

using testing::compact;

// The style is a copy, so callers can reuse one start for several texts. A text that fails to
// parse records a failure and returns the start unchanged, and the caller's own checks still run.
DrawingStyle patched(std::string_view text,
                     DrawingStyle style = default_drawing_style(DrawingKind::trend_line)) {
  auto patch = parse_drawing_patch(text);
  EXPECT_TRUE(patch) << text << ": " << (patch ? "" : patch.error().display());
  if (patch)
    apply_drawing_patch(style, std::move(*patch));
  return style;
}

TEST(DrawingPatch, RejectedTextsNameTheirFault) {
  struct Case {
    std::string_view text;
    DrawingPatchErrorCode expected;
  };
  // A field counts as met under any of its names and even when null, so fill_color:null followed
  // by fillColor is a repeat. text_weight takes only a plain unsigned integer: 700.0, 7e2 and -0
  // are refused like -1, and 70000 is too large, whereas 950 parses and is merely skipped. 1e400
  // is valid JSON, so under color it is a wrong type and not a syntax error.
  constexpr Case kCases[] = {
      {"", DrawingPatchErrorCode::InvalidJson},
      {"{", DrawingPatchErrorCode::InvalidJson},
      {R"({"text":"a"} x)", DrawingPatchErrorCode::InvalidJson},
      {R"({"text":"a"}})", DrawingPatchErrorCode::InvalidJson},
      {"null", DrawingPatchErrorCode::NotAnObject},
      {R"("text")", DrawingPatchErrorCode::NotAnObject},
      {"12", DrawingPatchErrorCode::NotAnObject},
      {"[]", DrawingPatchErrorCode::NotAnObject},
      {R"({"fillColor":"#fff","fill_color":"#000"})", DrawingPatchErrorCode::FieldRepeated},
      {R"({"fill_color":null,"fillColor":"#000"})", DrawingPatchErrorCode::FieldRepeated},
      {R"({"textHorzAlign":"left","text_h_align":"right"})", DrawingPatchErrorCode::FieldRepeated},
      {R"({"style":1,"lineStyle":2})", DrawingPatchErrorCode::FieldRepeated},
      {R"({"text":"a","text":null})", DrawingPatchErrorCode::FieldRepeated},
      {R"({"color":"#fff","x":1,"x":2,"color":"#fff"})", DrawingPatchErrorCode::FieldRepeated},
      {R"({"x":{"a":1,"a":2},"width":1,"width":1})", DrawingPatchErrorCode::FieldRepeated},
      {R"({"width":"2"})", DrawingPatchErrorCode::WrongType},
      {R"({"color":1})", DrawingPatchErrorCode::WrongType},
      {R"({"border_visible":1})", DrawingPatchErrorCode::WrongType},
      {R"({"textBold":"true"})", DrawingPatchErrorCode::WrongType},
      {R"({"text_weight":700.0})", DrawingPatchErrorCode::WrongType},
      {R"({"text_weight":7e2})", DrawingPatchErrorCode::WrongType},
      {R"({"text_weight":-1})", DrawingPatchErrorCode::WrongType},
      {R"({"text_weight":-0})", DrawingPatchErrorCode::WrongType},
      {R"({"text_weight":70000})", DrawingPatchErrorCode::WrongType},
      {R"({"text_weight":18446744073709551616})", DrawingPatchErrorCode::WrongType},
      {R"({"text_weight":1e400})", DrawingPatchErrorCode::WrongType},
      {R"({"color":1e400})", DrawingPatchErrorCode::WrongType},
      {R"({"text":["a"]})", DrawingPatchErrorCode::WrongType},
      {R"({"boxBorderWidth":{}})", DrawingPatchErrorCode::WrongType},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto patch = parse_drawing_patch(c.text);
    // Asserted because the next lines read error(), which needs a failed parse. It also ends the
    // test at the first text that is wrongly accepted, leaving later cases unrun.
    ASSERT_FALSE(patch);
    EXPECT_EQ(patch.error().code, c.expected);
    EXPECT_FALSE(patch.error().display().empty());
  }
}

// Whitespace on either side of the object is allowed, and an unknown key may hold nested values.
// Null is accepted for text and text_size, although other wrong types are refused.
TEST(DrawingPatch, AcceptedTextsAroundTheObject) {
  for (const auto text : {"{}", " \t{}", "{} \n", R"({"unknown":{"a":[1,null,{"b":[]}]},"text":"x"})",
                          R"({"text":null,"text_size":null})"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(parse_drawing_patch(text));
  }
  EXPECT_EQ(patched(R"({"unknown":{"a":[1,null]},"text":"x"})").text, "x");
  EXPECT_EQ(patched(R"({"text":null})"), default_drawing_style(DrawingKind::trend_line));
}

TEST(DrawingPatch, NumbersBeyondTheDoubleRange) {
  // This is 10^400 + 1, in 401 digits. 10^400 is a multiple of 256, so the lowest byte is 1, which
  // is why the line style below ends as dotted.
  const std::string huge_integer = "1" + std::string(399, '0') + "1";
  // Skipped with the rest of an unrecognised key's value, whatever it holds.
  for (const std::string& text : {std::string(R"({"foo":1e400,"text":"a"})"),
                                  R"({"foo":[-1e400,1e-400,)" + huge_integer + R"(],"text":"a"})",
                                  R"({"foo":{"bar":)" + huge_integer + R"(},"text":"a"})"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(patched(text).text, "a");
  }
  // Under recognised keys they read as the nearest double, an infinity that
  // no size accepts, or as the integer the line style folds.
  DrawingStyle start = default_drawing_style(DrawingKind::text);
  // Set so that the refused -1e400 can be seen to leave it alone; width and box_border_width show
  // the same with their defaults of 2 and 1.
  start.text_size = 12.0;
  const auto style = patched(
      R"({"width":1e400,"text_size":-1e400,"box_border_width":1e400,"style":)" + huge_integer + "}", start);
  EXPECT_EQ(style.width, 2.0);
  EXPECT_EQ(style.text_size, 12.0);
  EXPECT_EQ(style.box_border_width, 1.0);
  EXPECT_EQ(style.style, DrawingLineStyle::dotted);
  // Still well-formed JSON only.
  EXPECT_FALSE(parse_drawing_patch(R"({"foo":1e400,})"));
  // The closing brace is missing here; skipping an oversized number must not hide the broken text
  // around it.
  EXPECT_FALSE(parse_drawing_patch(R"({"foo":1e400)"));
}

// Keys match by exact case, so Text and TEXT are unrecognised and cannot collide with text.
TEST(DrawingPatch, UnrecognisedKeysMayRepeatAndHoldRepeats) {
  // Each sets the text to "a" beside unrecognised keys that repeat.
  for (const auto text : {R"({"x":1,"text":"a","x":[2]})", R"({"x":1,"x":1,"x":null,"text":"a"})",
                          R"({"x":{"text":"b","text":"c"},"text":"a"})",
                          R"({"x":[{"p":1,"p":{"q":0,"q":0}}],"x":0,"text":"a"})",
                          R"({"Text":"b","text":"a","TEXT":"c","Text":"d"})"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(patched(text).text, "a");
  }
  // The line style keeps any value; repeats inside it are not a field met twice.
  DrawingStyle dotted = default_drawing_style(DrawingKind::path);
  dotted.style = DrawingLineStyle::dotted;
  const auto style = patched(R"({"style":{"a":1,"a":2},"text":"a"})", dotted);
  EXPECT_EQ(style.style, DrawingLineStyle::dotted);
  EXPECT_EQ(style.text, "a");
}

TEST(DrawingPatch, EveryAliasReadsIntoItsField) {
  // Each value differs from the trend line default, such as left against right or border_visible
  // false against true, so an alias that was ignored would show. The colours also differ from one
  // another, so two aliases that swapped fields would show as well.
  const auto style = patched(R"({"priceScaleId":"left","lineStyle":"dashed","fillColor":"#111",
      "previewFillColor":"#222","borderVisible":false,"showLabels":true,"axisBandsVisible":true,
      "labelColor":"#333","labelTextColor":"#444","snapTimeToData":true,"textColor":"#555","textSize":14,
      "textWeight":300,"textItalic":true,"textVertAlign":"bottom","textHorzAlign":"right","boxColor":"#666",
      "boxBorderColor":"#777","boxBorderWidth":3})");
  EXPECT_EQ(style.price_scale_id, DrawingPriceScale::left);
  EXPECT_EQ(style.style, DrawingLineStyle::dashed);
  EXPECT_EQ(style.fill_color, "#111");
  EXPECT_EQ(style.preview_fill_color, "#222");
  EXPECT_FALSE(style.border_visible);
  EXPECT_TRUE(style.show_labels);
  EXPECT_TRUE(style.axis_bands_visible);
  EXPECT_EQ(style.label_color, "#333");
  EXPECT_EQ(style.label_text_color, "#444");
  EXPECT_TRUE(style.snap_time_to_data);
  EXPECT_EQ(style.text_color, "#555");
  EXPECT_EQ(style.text_size, 14.0);
  EXPECT_EQ(style.text_weight, 300);
  EXPECT_TRUE(style.text_italic);
  EXPECT_EQ(style.text_h_align, TextHAlign::right);
  EXPECT_EQ(style.text_v_align, TextVAlign::bottom);
  EXPECT_EQ(style.box_color, "#666");
  EXPECT_EQ(style.box_border_color, "#777");
  EXPECT_EQ(style.box_border_width, 3.0);
  EXPECT_EQ(patched(R"({"text_horz_align":"left","text_vert_align":"top"})").text_h_align, TextHAlign::left);
  EXPECT_EQ(patched(R"({"text_vert_align":"top"})").text_v_align, TextVAlign::top);
}

// An unsigned integer is cut to its lowest byte and then folded: 257 becomes 1, dotted, and 2^64 -
// 1 becomes 255, solid. A string that names no known style gives solid, even Dotted with a
// capital. Small numbers with a sign, fraction or exponent, and other JSON types, leave the style
// alone; -0 shows it, since 0 would give solid.
TEST(DrawingPatch, LineStyleValues) {
  struct Case {
    // Raw JSON spliced in as the value, so string cases carry their own quotes.
    std::string_view style;
    DrawingLineStyle expected;
  };
  // From dotted, so that "left unchanged" shows.
  constexpr Case kCases[] = {
      {"0", DrawingLineStyle::solid},
      {"1", DrawingLineStyle::dotted},
      {"2", DrawingLineStyle::dashed},
      {"3", DrawingLineStyle::dashed},
      {"4", DrawingLineStyle::dotted},
      {"7", DrawingLineStyle::solid},
      {"256", DrawingLineStyle::solid},
      {"257", DrawingLineStyle::dotted},
      {"18446744073709551615", DrawingLineStyle::solid},
      // Past 64 bits the same lowest-byte rule: 2^64 + 1, + 2 and + 4.
      {"18446744073709551617", DrawingLineStyle::dotted},
      {"18446744073709551618", DrawingLineStyle::dashed},
      {"18446744073709551620", DrawingLineStyle::dotted},
      {"-18446744073709551617", DrawingLineStyle::dotted},
      {"1e400", DrawingLineStyle::dotted},
      {"1e2", DrawingLineStyle::dotted},
      {R"("dotted")", DrawingLineStyle::dotted},
      {R"("sparse_dotted")", DrawingLineStyle::dotted},
      {R"("dashed")", DrawingLineStyle::dashed},
      {R"("large_dashed")", DrawingLineStyle::dashed},
      {R"("solid")", DrawingLineStyle::solid},
      {R"("Dotted")", DrawingLineStyle::solid},
      {R"("")", DrawingLineStyle::solid},
      {"2.0", DrawingLineStyle::dotted},
      {"-1", DrawingLineStyle::dotted},
      {"-0", DrawingLineStyle::dotted},
      {"1e0", DrawingLineStyle::dotted},
      {"true", DrawingLineStyle::dotted},
      {"[2]", DrawingLineStyle::dotted},
      {R"({"a":2})", DrawingLineStyle::dotted},
      {"null", DrawingLineStyle::dotted},
  };
  DrawingStyle dotted = default_drawing_style(DrawingKind::path);
  dotted.style = DrawingLineStyle::dotted;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.style);
    EXPECT_EQ(patched(R"({"style":)" + std::string(c.style) + "}", dotted).style, c.expected);
  }
}

TEST(DrawingPatch, UnusableValuesAreSkippedFieldByField) {
  DrawingStyle start = default_drawing_style(DrawingKind::text);
  start.fill_color = "#abc";
  start.text_size = 12.0;
  start.text_weight = 500;
  start.price_scale_id = DrawingPriceScale::left;

  // Every value here has a JSON type its field accepts, so the text parses, and each unusable one
  // is dropped alone while text is still set. Width 0 keeps 2.0, text_size -1 keeps 12.0, and
  // Right with a capital keeps left.
  const auto style = patched(R"({"fill_color":"","color":"","width":0,"text_size":-1,"box_border_width":-2,
      "price_scale_id":"Right","text_h_align":"Left","text_v_align":"center","text_weight":950,"text_bold":true,
      "label_color":"  ","box_color":"red","text":"kept"})",
                             start);
  EXPECT_EQ(style.fill_color, std::nullopt);
  EXPECT_EQ(style.color, "#3e63dd");
  EXPECT_EQ(style.width, 2.0);
  EXPECT_EQ(style.text_size, 12.0);
  EXPECT_EQ(style.box_border_width, 1.0);
  EXPECT_EQ(style.price_scale_id, DrawingPriceScale::left);
  EXPECT_EQ(style.text_h_align, TextHAlign::center);
  EXPECT_EQ(style.text_v_align, TextVAlign::middle);
  // 950 is out of range and skipped, and text_bold beside it does not step in: the weight stays
  // 500 and does not become 700.
  EXPECT_EQ(style.text_weight, 500);
  EXPECT_EQ(style.label_color, std::nullopt);
  EXPECT_EQ(style.box_color, std::nullopt);
  EXPECT_EQ(style.text, "kept");

  EXPECT_EQ(patched(R"({"price_scale_id":""})", start).price_scale_id, DrawingPriceScale::overlay);
  EXPECT_EQ(patched(R"({"text_weight":50})", start).text_weight, 500);
  EXPECT_EQ(patched(R"({"text_bold":true})", start).text_weight, 700);
  EXPECT_EQ(patched(R"({"text_bold":false})", start).text_weight, std::nullopt);
  // A null weight counts as absent, so text_bold decides here, unlike beside an unusable number.
  EXPECT_EQ(patched(R"({"text_weight":null,"text_bold":true})").text_weight, 700);
  EXPECT_EQ(patched(R"({"text":""})", start).text, "");
  // A colour the parser accepts is stored as it stands, spaces included.
  EXPECT_EQ(patched(R"({"label_color":" rgb(1,2,3) "})").label_color, " rgb(1,2,3) ");
  EXPECT_EQ(patched(R"({"color":"transparent"})").color, "transparent");
}

TEST(DrawingStyleObject, DefaultStyleWritesEveryKeyUnderItsFirstName) {
  // The whole text is compared, so the order of the keys matters, as do 2.0 for a whole double and
  // null for an unset size or weight.
  EXPECT_EQ(
      compact(drawing_style_object(default_drawing_style(DrawingKind::trend_line))),
      R"({"price_scale_id":"right","color":"#3e63dd","width":2.0,"style":"solid","fill_color":"",)"
      R"("preview_fill_color":"","border_visible":true,"show_labels":false,"axis_bands_visible":false,)"
      R"("label_color":"","label_text_color":"","snap_time_to_data":false,"text":"","text_color":"",)"
      R"("text_size":null,"text_weight":null,"text_italic":false,"text_bold":false,"text_h_align":"center",)"
      R"("text_v_align":"middle","box_color":"","box_border_color":"","box_border_width":1.0})");
  EXPECT_EQ(default_drawing_style(DrawingKind::rectangle).width, 1.0);
}

TEST(DrawingStyleObject, AppliedToTheKindsDefaultItGivesTheStyleBack) {
  DrawingStyle full = default_drawing_style(DrawingKind::rectangle);
  full.price_scale_id = DrawingPriceScale::overlay;
  full.color = " rgba(1, 2, 3, 0.5)";
  full.width = 0.25;
  full.style = DrawingLineStyle::dashed;
  // Colours of four, eight and three hex digits are used from here on; each must be one the parser
  // accepts, or the patch would drop it and the comparison would fail.
  full.fill_color = "#1234";
  full.preview_fill_color = "#12345678";
  full.border_visible = false;
  full.show_labels = full.axis_bands_visible = full.snap_time_to_data = full.text_italic = true;
  full.label_color = full.label_text_color = full.text_color = "transparent";
  full.box_color = full.box_border_color = "#fff";
  // The newline, quotes and backslash have to be escaped in the JSON and restored on reading; the
  // last character lies outside ASCII.
  full.text = "line\nwith \"quotes\" \\ and \u00e9";
  full.text_size = 13.5;
  full.text_weight = 650;
  full.text_h_align = TextHAlign::left;
  full.text_v_align = TextVAlign::bottom;
  full.box_border_width = 4.0;

  DrawingStyle light = default_drawing_style(DrawingKind::text);
  // The written object holds both text_weight and text_bold. The weight has to win, for 400 here
  // and 650 above, because text_bold alone would give 700 or unset it.
  light.text_weight = 400;

  for (const auto& [kind, style] :
       {std::pair{DrawingKind::rectangle, full}, std::pair{DrawingKind::text, light},
        std::pair{DrawingKind::brush, default_drawing_style(DrawingKind::brush)}}) {
    SCOPED_TRACE(compact(drawing_style_object(style)));
    EXPECT_EQ(patched(compact(drawing_style_object(style)), default_drawing_style(kind)), style);
  }
}

}  // namespace
}  // namespace lumetracharts::core
