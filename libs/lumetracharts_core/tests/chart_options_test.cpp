/*
 * Tests how the chart options record is written to JSON and read back. Writing emits every field
 * in a fixed order. Reading fills absent keys from defaults and ignores unknown ones, but a single
 * known key with an unsuitable value fails the whole read with an error that names the kind of
 * problem. The groups can also be read on their own, with the same handling of defaults.
 */
#include "lumetracharts_core/chart_options.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "options_test_support.hpp"

namespace lumetracharts::core {
namespace {

using testing::compact;
using testing::compact_text;
using testing::parse_json;

// Every built-in value, in the order the writer emits them.
constexpr std::string_view kBuiltInDocument = R"json({
  "layout": {
    "background": {"type": "solid", "color": "#141414", "topColor": "#141414", "bottomColor": "#141414"},
    "textColor": "#f0f0f0",
    "mutedTextColor": "#b7b7b7",
    "fontSize": 12.0,
    "fontFamily": "-apple-system, BlinkMacSystemFont, 'Trebuchet MS', Roboto, Ubuntu, sans-serif",
    "attributionLogo": true,
    "panes": {"separatorColor": "", "separatorHoverColor": "#262626"}
  },
  "grid": {
    "vertLines": {"color": "#262626", "style": 2, "visible": true},
    "horzLines": {"color": "#262626", "style": 2, "visible": true}
  },
  "crosshair": {
    "vertLine": {"color": "#262626", "width": 1.0, "style": 2, "visible": true, "labelVisible": true,
                 "labelBackgroundColor": "#262626"},
    "horzLine": {"color": "#262626", "width": 1.0, "style": 2, "visible": true, "labelVisible": true,
                 "labelBackgroundColor": "#262626"},
    "mode": 0,
    "doNotSnapToHiddenSeriesIndices": false
  },
  "watermark": {
    "visible": false, "text": "", "color": "rgba(0, 0, 0, 0)", "fontSize": 48.0,
    "fontFamily": "-apple-system, BlinkMacSystemFont, 'Trebuchet MS', Roboto, Ubuntu, sans-serif",
    "fontStyle": "", "horzAlign": "center", "vertAlign": "center"
  },
  "leftPriceScale": {"visible": false, "borderVisible": true, "borderColor": "#262626", "alignLabels": true,
                     "ticksVisible": false, "entireTextOnly": false, "minimumWidth": 0.0, "textColor": null},
  "rightPriceScale": {"visible": true, "borderVisible": true, "borderColor": "#262626", "alignLabels": true,
                      "ticksVisible": false, "entireTextOnly": false, "minimumWidth": 0.0, "textColor": null},
  "timeScale": {"borderVisible": true, "borderColor": "#262626"},
  "autoSize": false,
  "hoveredSeriesOnTop": true
})json";

TEST(ChartOptions, BuiltInRecordWritesEveryValueInDeclarationOrder) {
  // The comparison is on compact text, so key order and number form both count: a font size must
  // print as 12.0, while a line style prints as 2.
  EXPECT_EQ(compact(ChartOptions{}.to_json()), compact_text(kBuiltInDocument));
  EXPECT_EQ(DEFAULT_CHART_FONT_FAMILY.size(), 77U);
}

// Each field set here differs from its default, so one that the writer or the reader dropped would
// come back as the default and break the equality.
TEST(ChartOptions, WrittenRecordReadsBackEqual) {
  ChartOptions options;
  options.layout.background.type = "gradient";
  // Sizes are not clamped or rejected for being negative.
  options.layout.font_size = -3.5;
  // 255 is the highest style code that reads; 256 is among the failing cases below.
  options.grid.horz_lines.style = 255;
  options.crosshair.mode = 7;
  options.crosshair.vert_line.width = 5.0;
  // The quote, backslash and newline must be escaped on writing and restored on reading.
  options.watermark.text = "quote \" and \\ and \n";
  options.left_price_scale.visible = true;
  options.right_price_scale.text_color = "#f0f0f0";
  options.time_scale.border_visible = false;
  options.auto_size = true;
  // Going through text rather than handing the JSON value straight over also covers number
  // printing and parsing.
  const auto read = ChartOptions::from_json(parse_json(compact(options.to_json())));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, options);
}

TEST(ChartOptions, AbsentKeysTakeDefaultsAndAGroupWithoutVisibleShowsTheLeftAxis) {
  const auto read =
      ChartOptions::from_json(parse_json(R"({"autoSize":true,"leftPriceScale":{"borderColor":"#515151"}})"));
  ASSERT_TRUE(read);
  ChartOptions expected;
  expected.auto_size = true;
  expected.left_price_scale.border_color = "#515151";
  // The built-in record hides the left scale, but a group that is present without "visible" takes
  // the group's own default, which is true. Patching a partial group into a full document
  // therefore gives a different result from reading the partial group alone.
  expected.left_price_scale.visible = true;
  EXPECT_EQ(*read, expected);
}

TEST(ChartOptions, NumbersOfEveryKindAndUnknownKeysAreTakenAsTheGroupsDefine) {
  // The unknown keys hold an array, a null and strings, in the root as well as inside groups, to
  // show that their values are never checked. The known number fields are given as integers, which
  // floating-point fields accept.
  const auto read = ChartOptions::from_json(parse_json(R"({
    "foo": [1, {"x": null}],
    "layout": {"fontSize": 14, "bar": null, "panes": {"separatorHoverColor": "#fff"}},
    "crosshair": {"mode": 7, "vertLine": {"width": 5}},
    "rightPriceScale": {"minimumWidth": -2, "textColor": null, "boldRoundLabels": "x"},
    "timeScale": {"barSpacing": "wide", "rightOffset": null, "borderColor": ""}
  })"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->layout.font_size, 14.0);
  // The panes group names only the hover colour, so its sibling comes from the defaults.
  EXPECT_EQ(read->layout.panes.separator_color, "");
  EXPECT_EQ(read->layout.panes.separator_hover_color, "#fff");
  EXPECT_EQ(read->crosshair.mode, 7);
  EXPECT_EQ(read->crosshair.vert_line.width, 5.0);
  EXPECT_EQ(read->right_price_scale.minimum_width, -2.0);
  // Null is allowed here because this colour is optional; for the layout's text colour it is an
  // error.
  EXPECT_EQ(read->right_price_scale.text_color, std::nullopt);
  EXPECT_EQ(read->time_scale.border_color, "");
  // The width came in as the integer 5 and is written as 5.0, so a read and a write can change the
  // number's form.
  EXPECT_NE(compact(read->crosshair.vert_line.to_json()).find(R"("width":5.0)"), std::string::npos);
}

TEST(ChartOptions, AnyValueOfTheWrongKindFailsTheWholeRead) {
  struct Case {
    std::string_view json;
    OptionsReadError expected;
  };
  // NotAnObject is for a root or group that is no object, WrongKind for a leaf of another JSON
  // type, and CodeOutOfRange for a number that is no integer code from 0 to 255. The last also
  // covers 2.0 and -0, although they equal valid codes. Booleans are not taken from 0, 1 or
  // strings, and numbers are not taken from strings.
  constexpr Case kCases[] = {
      {"null", OptionsReadError::NotAnObject},
      {"[]", OptionsReadError::NotAnObject},
      {R"("layout")", OptionsReadError::NotAnObject},
      {R"({"autoSize":1})", OptionsReadError::WrongKind},
      {R"({"autoSize":null})", OptionsReadError::WrongKind},
      {R"({"hoveredSeriesOnTop":"false"})", OptionsReadError::WrongKind},
      {R"({"watermark":null})", OptionsReadError::NotAnObject},
      {R"({"layout":{"background":"solid"}})", OptionsReadError::NotAnObject},
      {R"({"layout":{"textColor":null}})", OptionsReadError::WrongKind},
      {R"({"layout":{"fontSize":"14"}})", OptionsReadError::WrongKind},
      {R"({"layout":{"attributionLogo":1}})", OptionsReadError::WrongKind},
      {R"({"layout":{"panes":{"separatorColor":0}}})", OptionsReadError::WrongKind},
      {R"({"watermark":{"fontStyle":["bold"]}})", OptionsReadError::WrongKind},
      {R"({"grid":{"vertLines":{"style":2.0}}})", OptionsReadError::CodeOutOfRange},
      {R"({"grid":{"vertLines":{"style":256}}})", OptionsReadError::CodeOutOfRange},
      {R"({"grid":{"vertLines":{"style":-1}}})", OptionsReadError::CodeOutOfRange},
      {R"({"grid":{"vertLines":{"style":-0}}})", OptionsReadError::CodeOutOfRange},
      {R"({"grid":{"horzLines":{"style":"dashed"}}})", OptionsReadError::WrongKind},
      {R"({"grid":{"horzLines":{"style":null}}})", OptionsReadError::WrongKind},
      {R"({"grid":{"horzLines":true}})", OptionsReadError::NotAnObject},
      {R"({"crosshair":{"mode":256}})", OptionsReadError::CodeOutOfRange},
      {R"({"crosshair":{"doNotSnapToHiddenSeriesIndices":1}})", OptionsReadError::WrongKind},
      {R"({"crosshair":{"doNotSnapToHiddenSeriesIndices":"true"}})", OptionsReadError::WrongKind},
      {R"({"crosshair":{"horzLine":{"width":"1"}}})", OptionsReadError::WrongKind},
      {R"({"rightPriceScale":{"textColor":0}})", OptionsReadError::WrongKind},
      {R"({"leftPriceScale":{"minimumWidth":null}})", OptionsReadError::WrongKind},
      {R"({"timeScale":{"borderVisible":"yes"}})", OptionsReadError::WrongKind},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    const auto read = ChartOptions::from_json(parse_json(c.json));
    // Stops the test before error() is asked of a read that succeeded.
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.expected);
  }
}

// Each group has its own reader, so a caller can read a part without wrapping it in a full chart
// document.
TEST(ChartOptions, GroupsReadAloneFillTheirOwnDefaults) {
  const auto grid = GridOptions::from_json(parse_json(R"({"vertLines":{"visible":false}})"));
  ASSERT_TRUE(grid);
  GridOptions expected_grid;
  expected_grid.vert_lines.visible = false;
  // The comparison covers the untouched horizontal lines too, so a missing subgroup must also be
  // filled in.
  EXPECT_EQ(*grid, expected_grid);

  const auto layout = LayoutOptions::from_json(parse_json(R"({"fontSize":14})"));
  ASSERT_TRUE(layout);
  LayoutOptions expected_layout;
  expected_layout.font_size = 14.0;
  EXPECT_EQ(*layout, expected_layout);

  const auto background =
      BackgroundOptions::from_json(parse_json(R"({"type":"gradient","topColor":"#fff"})"));
  ASSERT_TRUE(background);
  EXPECT_TRUE(background->is_gradient());
  // Giving only the top colour does not carry over to the bottom one.
  EXPECT_EQ(background->bottom_color, "#141414");
  // The type is compared with case. Another spelling still reads without error, since any string
  // is accepted, but it does not count as a gradient.
  EXPECT_FALSE(BackgroundOptions::from_json(parse_json(R"({"type":"Gradient"})"))->is_gradient());

  EXPECT_EQ(*CrosshairOptions::from_json(parse_json("{}")), CrosshairOptions{});
  EXPECT_EQ(*WatermarkOptions::from_json(parse_json("{}")), WatermarkOptions{});
  // An empty object must equal a default-constructed group, which ties the reader's defaults to
  // those of the type.
  EXPECT_EQ(*PriceAxisOptions::from_json(parse_json("{}")), PriceAxisOptions{});
}

}  // namespace
}  // namespace lumetracharts::core
