/*
 * Checks the dark and light theme documents and what results when they are applied to a
 * ChartOptionsStore. The documents are compared as JSON text first, then their keys are checked
 * against the built-in options. The remaining tests apply patches in the chart's order and compare
 * whole option records, so that an unintended change to another field is caught too.
 */
#include "lumetracharts_core/default_chart_options.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "lumetracharts_core/chart_options_store.hpp"

#include "options_test_support.hpp"

namespace lumetracharts::core {
namespace {

using testing::compact;
using testing::compact_text;
using testing::parse_json;
namespace json = torvelane::foundation::json;

// Walks down through objects and adds one path for each value that is not an object, such as
// "/grid/vertLines/color". An array counts as one leaf, and an object without members adds
// nothing.
void leaf_paths(const json::Value& value, const std::string& prefix, std::vector<std::string>& out) {
  if (const auto* object = value.if_object()) {
    for (const auto& member : *object)
      leaf_paths(member.value(), prefix + "/" + std::string(member.key()), out);
  } else {
    out.push_back(prefix);
  }
}

// The chart view's sequence: a new store, the theme document, the font override.
ChartOptionsStore themed_store(bool dark) {
  // A fresh store for each call keeps the themes from mixing and makes the revision count
  // predictable.
  ChartOptionsStore store;
  store.apply_patch(default_chart_options_json(dark));
  store.apply_patch(parse_json(DEFAULT_CHART_FONT_OPTIONS_JSON));
  return store;
}

TEST(DefaultChartOptions, ThemeDocumentsHoldThePalettesUnderTheSameKeys) {
  // Both sides go through the compacting helpers, so the indentation and line breaks of the
  // literal do not matter.
  EXPECT_EQ(compact(default_chart_options_json(true)), compact_text(R"({
    "layout": {"background": {"type": "solid", "color": "#141414", "topColor": "#141414", "bottomColor": "#141414"},
               "textColor": "#f0f0f0", "mutedTextColor": "#b7b7b7",
               "panes": {"separatorColor": "#262626", "separatorHoverColor": "#262626"}},
    "grid": {"vertLines": {"color": "#262626"}, "horzLines": {"color": "#262626"}},
    "crosshair": {"vertLine": {"color": "#262626", "labelBackgroundColor": "#262626"},
                  "horzLine": {"color": "#262626", "labelBackgroundColor": "#262626"}},
    "leftPriceScale": {"borderColor": "#262626", "textColor": "#f0f0f0"},
    "rightPriceScale": {"borderColor": "#262626", "textColor": "#f0f0f0"},
    "timeScale": {"borderColor": "#262626"}
  })"));
  EXPECT_EQ(compact(default_chart_options_json(false)), compact_text(R"({
    "layout": {"background": {"type": "solid", "color": "#ffffff", "topColor": "#ffffff", "bottomColor": "#ffffff"},
               "textColor": "#141414", "mutedTextColor": "#515151",
               "panes": {"separatorColor": "#f1f1f1", "separatorHoverColor": "#f7f7f7"}},
    "grid": {"vertLines": {"color": "#f1f1f1"}, "horzLines": {"color": "#f1f1f1"}},
    "crosshair": {"vertLine": {"color": "#141414", "labelBackgroundColor": "#141414"},
                  "horzLine": {"color": "#141414", "labelBackgroundColor": "#141414"}},
    "leftPriceScale": {"borderColor": "#f1f1f1", "textColor": "#141414"},
    "rightPriceScale": {"borderColor": "#f1f1f1", "textColor": "#141414"},
    "timeScale": {"borderColor": "#f1f1f1"}
  })"));
}

TEST(DefaultChartOptions, ThemeKeysAreKeysOfTheBuiltInDocument) {
  std::vector<std::string> built_in;
  leaf_paths(ChartOptions{}.to_json(), "", built_in);
  // The fixed counts make a key that is added or lost show up here. The theme's 19 are eight under
  // layout, two under grid, four under crosshair, four on the price scales and one on the time
  // scale.
  EXPECT_EQ(built_in.size(), 59U);
  for (const bool dark : {true, false}) {
    std::vector<std::string> theme;
    leaf_paths(default_chart_options_json(dark), "", theme);
    EXPECT_EQ(theme.size(), 19U);
    for (const auto& path : theme) {
      SCOPED_TRACE(path);
      // A theme path that the built-in document lacks, for instance through a misspelt key, fails
      // here and is named by the trace.
      EXPECT_NE(std::find(built_in.begin(), built_in.end(), path), built_in.end());
    }
  }
}

TEST(DefaultChartOptions, DarkThemeChangesOnlyTheValuesTheBuiltInRecordLacks) {
  ChartOptionsStore store;
  store.apply_patch(default_chart_options_json(true));
  // Comparing against the default record with three fields changed also pins the other sixteen
  // dark values as equal to the built-in ones. A change to either the theme or the defaults has to
  // keep the two in step.
  ChartOptions expected;
  expected.layout.panes.separator_color = "#262626";
  expected.left_price_scale.text_color = "#f0f0f0";
  expected.right_price_scale.text_color = "#f0f0f0";
  EXPECT_EQ(store.options(), expected);
}

TEST(DefaultChartOptions, ChartViewSequenceGivesThemedRecordsWithTheFontOverride) {
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark);
    const auto store = themed_store(dark);
    const auto& options = store.options();
    EXPECT_EQ(options.layout.font_family, "HK Grotesk, sans-serif");
    // The override reaches the layout font only; the watermark keeps the default family.
    EXPECT_EQ(options.watermark.font_family, DEFAULT_CHART_FONT_FAMILY);
    EXPECT_FALSE(options.left_price_scale.visible);
    // Each of the two patches raises the revision by one.
    EXPECT_EQ(store.revision(), 2U);
  }
  // The light theme replaces many more built-in values, so its expected record is spelled out
  // field by field. Fields not named here must keep their defaults.
  ChartOptions light;
  // Set by position: type, color, then the top and bottom colours. Reordering the struct's members
  // would change what these lines mean.
  light.layout.background = {"solid", "#ffffff", "#ffffff", "#ffffff"};
  light.layout.text_color = "#141414";
  light.layout.muted_text_color = "#515151";
  light.layout.font_family = "HK Grotesk, sans-serif";
  light.layout.panes = {"#f1f1f1", "#f7f7f7"};
  light.grid.vert_lines.color = light.grid.horz_lines.color = "#f1f1f1";
  for (auto* line : {&light.crosshair.vert_line, &light.crosshair.horz_line})
    line->color = line->label_background_color = "#141414";
  for (auto* axis : {&light.left_price_scale, &light.right_price_scale}) {
    axis->border_color = "#f1f1f1";
    axis->text_color = "#141414";
  }
  light.time_scale.border_color = "#f1f1f1";
  EXPECT_EQ(themed_store(false).options(), light);
}

TEST(DefaultChartOptions, ThemeChangeKeepsValuesOtherPatchesSet) {
  auto store = themed_store(true);
  store.apply_patch(parse_json(R"({"grid":{"vertLines":{"visible":false}}})"));
  // Patches merge down to single members. The new theme changes the colour of vertLines while its
  // visible flag, set by the patch before, stays false, and so does the font from the earlier
  // override.
  store.apply_patch(default_chart_options_json(false));
  EXPECT_FALSE(store.options().grid.vert_lines.visible);
  EXPECT_EQ(store.options().grid.vert_lines.color, "#f1f1f1");
  EXPECT_EQ(store.options().layout.font_family, "HK Grotesk, sans-serif");
}

}  // namespace
}  // namespace lumetracharts::core
