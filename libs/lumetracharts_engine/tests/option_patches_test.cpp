// The price-scale and series option writers and their patches.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_test_support.hpp"
#include "lumetracharts_engine/chart_engine.hpp"
#include "lumetracharts_engine/price_scale_options.hpp"

namespace lumetracharts::engine {
namespace {

constexpr auto kRight = PriceScaleKind::Right;
constexpr auto kLeft = PriceScaleKind::Left;
constexpr auto kDefault = PriceScaleKind::Default;
constexpr auto kOverlay = PriceScaleKind::Overlay;

std::string scale_json(const ChartEngine& e, std::uint64_t pane = 0, PriceScaleKind kind = kRight,
                       std::uint32_t overlay = 0) {
  // A refused write becomes a marker that is no JSON, so a comparison fails with readable text
  // where value() would throw.
  return PriceScaleOptions::to_json(e, pane, kind, overlay).value_or("<none>");
}

void add_overlay(ChartEngine& e, std::uint64_t pane, std::uint32_t id, const char* name) {
  OverlayScale overlay;
  overlay.id = id;
  overlay.name = name;
  overlay.visible = true;
  // Pushes straight into the pane's list, so the pane must already exist and nothing here checks
  // whether the id is taken.
  e.panes[pane].overlays.push_back(std::move(overlay));
}

void expect_contains(const std::string& text, const std::vector<std::string>& parts) {
  for (const auto& part : parts)
    EXPECT_NE(text.find(part), std::string::npos) << part << " not in " << text;
}

TEST(PriceScaleOptions, WriterGivesEveryKeyInOrder) {
  ChartEngine e(1024, 640, 1);
  // The exact text pins both key order and number forms: mode is written as an integer, while a
  // minimum_width of zero is written 0.0.
  EXPECT_EQ(scale_json(e),
            R"({"mode":0,"auto_scale":true,"invert_scale":false,"scale_margins":{"top":0.2,"bottom":0.1},)"
            R"("align_labels":true,"ticks_visible":false,"entire_text_only":false,"minimum_width":0.0,)"
            R"("text_color":null,"bold_round_labels":true,"visible":true})");
  expect_contains(scale_json(e, 0, kLeft), {R"("visible":false})"});
  expect_contains(scale_json(e, 0, kDefault),
                  {R"("scale_margins":{"top":0.8,"bottom":0.0})", R"("visible":false})"});
  add_overlay(e, 0, 4, "vol");
  expect_contains(scale_json(e, 0, kOverlay, 4), {R"("visible":true})"});
  // No text is given when the target is absent: overlay 5 was not added, pane 1 does not exist and
  // 9 is no scale kind.
  EXPECT_EQ(PriceScaleOptions::to_json(e, 0, kOverlay, 5), std::nullopt);
  EXPECT_EQ(PriceScaleOptions::to_json(e, 1, kRight, 0), std::nullopt);
  EXPECT_EQ(PriceScaleOptions::to_json(e, 0, static_cast<PriceScaleKind>(9), 0), std::nullopt);
}

TEST(PriceScaleOptions, PatchAppliesAcceptedKeysAndSkipsTheRest) {
  struct Case {
    const char* setup;  // applied first, when set
    const char* patch;
    // Tells whether the patch as a whole was taken, not whether a key had an effect. An object
    // whose keys are all unusable still counts as applied.
    bool applied;
    std::vector<std::string> expected;
  };
  // A stored mode of 2 patched with 7 becomes 0, so a bad mode resets instead of being skipped.
  // Margins are judged as a pair with the missing or unusable side filled from the current value:
  // 0.6 + 0.5 = 1.1 exceeds 1 and is refused, 1 + -0.0 passes, and bottom 0.3 alone joins the
  // current top 0.2. For text_color, both an empty string and null clear it, but a number leaves
  // it as it was.
  const Case cases[] = {
      {nullptr, R"({"mode":1})", true, {R"("mode":1)"}},
      {R"({"mode":2})", R"({"mode":7})", true, {R"("mode":0)"}},
      {nullptr, R"({"mode":1.0})", true, {R"("mode":0)"}},
      {nullptr, R"({"mode":-1})", true, {R"("mode":0)"}},
      {nullptr, R"({"scale_margins":{"top":0.6,"bottom":0.5}})", true, {R"({"top":0.2,"bottom":0.1})"}},
      {nullptr, R"({"scale_margins":{"bottom":0.3}})", true, {R"({"top":0.2,"bottom":0.3})"}},
      {nullptr, R"({"scale_margins":{"top":"x","bottom":0.5}})", true, {R"({"top":0.2,"bottom":0.5})"}},
      {nullptr, R"({"scale_margins":{"top":-0.1}})", true, {R"({"top":0.2,"bottom":0.1})"}},
      {nullptr, R"({"scale_margins":{"top":1,"bottom":-0.0}})", true, {R"({"top":1.0,"bottom":-0.0})"}},
      {nullptr, R"({"scale_margins":[0.1,0.1]})", true, {R"({"top":0.2,"bottom":0.1})"}},
      {R"({"text_color":"#fff"})", R"({"text_color":""})", true, {R"("text_color":null)"}},
      {R"({"text_color":"#fff"})", R"({"text_color":null})", true, {R"("text_color":null)"}},
      {R"({"text_color":"#fff"})", R"({"text_color":5})", true, {R"("text_color":"#fff")"}},
      {nullptr,
       R"({"minimum_width":-1,"invert_scale":"yes"})",
       true,
       {R"("minimum_width":0.0)", R"("invert_scale":false)"}},
      {nullptr,
       R"({"minimum_width":42,"invert_scale":true,"ticks_visible":true,"bold_round_labels":false})",
       true,
       {R"("minimum_width":42.0)", R"("invert_scale":true)", R"("ticks_visible":true)",
        R"("bold_round_labels":false)"}},
      {nullptr,
       R"({"align_labels":false,"entire_text_only":true,"unknown":1})",
       true,
       {R"("align_labels":false)", R"("entire_text_only":true)"}},
      {nullptr, R"([])", false, {R"("mode":0)"}},
      {nullptr, R"(not json)", false, {R"("mode":0)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patch);
    ChartEngine e(1024, 640, 1);
    if (c.setup != nullptr) {
      ASSERT_TRUE(e.apply_price_scale_options(0, kRight, 0, c.setup));
    }
    EXPECT_EQ(e.apply_price_scale_options(0, kRight, 0, c.patch), c.applied);
    expect_contains(scale_json(e), c.expected);
  }
}

TEST(PriceScaleOptions, AutoScaleOnEndsAManualGesture) {
  ChartEngine e(1024, 640, 1);
  core::PriceScale& s = e.panes[0].right_scale;
  s.set_auto_scale(false);
  s.set_height(100);
  s.set_range({1.0, 2.0});
  s.begin_scale_drag(50);
  // Confirms that the drag left its anchors behind; otherwise the checks after the patch would
  // pass without anything having been cleared.
  ASSERT_TRUE(s.pan_anchor() && s.gesture_start_range());
  EXPECT_TRUE(e.apply_price_scale_options(0, kRight, 0, R"({"auto_scale":true})"));
  EXPECT_TRUE(s.auto_scale());
  EXPECT_FALSE(s.pan_anchor() || s.gesture_start_range() || s.axis_drag_anchor());
  // Already on: the anchors still go.
  s.set_axis_drag_anchor(10);
  // Set while auto scale is already on, so the clearing checked below cannot depend on the flag
  // changing.
  ASSERT_TRUE(s.axis_drag_anchor());
  EXPECT_TRUE(e.apply_price_scale_options(0, kRight, 0, R"({"auto_scale":true})"));
  EXPECT_FALSE(s.axis_drag_anchor() || s.gesture_start_range());
}

TEST(PriceScaleOptions, VisibilityComesFirstAndIsChartWideForTheSides) {
  ChartEngine e(1024, 640, 1);
  ASSERT_TRUE(e.add_pane(false));
  // Showing the default scale is refused before any other key applies.
  EXPECT_FALSE(e.apply_price_scale_options(0, kDefault, 0, R"({"visible":true,"invert_scale":true})"));
  EXPECT_FALSE(e.panes[0].default_scale.invert_scale());
  EXPECT_TRUE(e.apply_price_scale_options(0, kDefault, 0, R"({"visible":false,"invert_scale":true})"));
  EXPECT_TRUE(e.panes[0].default_scale.invert_scale());

  EXPECT_TRUE(e.apply_price_scale_options(0, kRight, 0, R"({"visible":false})"));
  // Hidden through pane 0 but read through pane 1: the visibility of a side scale is shared by the
  // panes.
  expect_contains(scale_json(e, 1, kRight), {R"("visible":false})"});
  // A pane past the list fails the patch, after the chart-wide change.
  EXPECT_FALSE(e.apply_price_scale_options(7, kLeft, 0, R"({"visible":true,"mode":1})"));
  expect_contains(scale_json(e, 1, kLeft), {R"("mode":0)", R"("visible":true})"});

  add_overlay(e, 1, 3, "vol");
  EXPECT_FALSE(e.apply_price_scale_options(1, kOverlay, 9, R"({"visible":false})"));
  EXPECT_TRUE(e.apply_price_scale_options(1, kOverlay, 3, R"({"visible":false})"));
  EXPECT_FALSE(e.panes[1].overlays[0].visible);
}

TEST(PriceScaleOptions, WriterTextAppliedBackChangesNoField) {
  struct Case {
    PriceScaleKind kind;
    bool engine_revision_moves;
  };
  // Writing the same text back moves the engine's revision for the right, left and overlay scales
  // though no field differs; for the default scale it stays. Code that watches the revision may
  // therefore see a change without a new value.
  for (const Case c : {Case{kRight, true}, Case{kLeft, true}, Case{kDefault, false}, Case{kOverlay, true}}) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    ChartEngine e(1024, 640, 1);
    add_overlay(e, 0, 2, "x");
    ASSERT_TRUE(e.apply_price_scale_options(
        0, c.kind, 2,
        R"({"mode":1,"scale_margins":{"top":0.1,"bottom":0.3},"minimum_width":3.5,"text_color":"#abc"})"));
    const std::string before = scale_json(e, 0, c.kind, 2);
    const core::PriceScale& s = e.panes[0].price_scale(c.kind, 2);
    // The scale's own revision is stricter than the engine's: it must stay put when the patch
    // holds the values already stored.
    const std::uint64_t scale_revision = s.revision();
    const std::uint64_t engine_revision = e.revision();
    EXPECT_TRUE(e.apply_price_scale_options(0, c.kind, 2, before));
    EXPECT_EQ(scale_json(e, 0, c.kind, 2), before);
    EXPECT_EQ(s.revision(), scale_revision);
    EXPECT_EQ(e.revision() != engine_revision, c.engine_revision_moves);
  }
}

// Expected text for a series with untouched options, compared as a whole, so a new, renamed or
// moved key in the writer has to be matched here. Unset numbers such as baseline_value are null
// and unset colours are empty strings. PatchRulesPerKey uses it as well, to show that color,
// visible, line_width and pane are written but not changed by a patch.
constexpr const char* kFreshSeries =
    R"({"color":"#2196f3","up_color":"","down_color":"","wick_up_color":"","wick_down_color":"",)"
    R"("border_up_color":"","border_down_color":"","wick_visible":true,"border_visible":true,"line_width":3.0,)"
    R"("line_type":"simple","line_style":0,"line_visible":true,"area_top_color":"","area_bottom_color":"",)"
    R"("invert_filled_area":false,"histogram_updown":false,"base":0.0,"baseline_value":null,)"
    R"("top_fill_color1":"","top_fill_color2":"","top_line_color":"","top_line_width":null,"top_line_style":0,)"
    R"("bottom_fill_color1":"","bottom_fill_color2":"","bottom_line_color":"","bottom_line_width":null,)"
    R"("bottom_line_style":0,"open_visible":true,"thin_bars":true,"point_markers":false,)"
    R"("point_markers_radius":null,"crosshair_marker_visible":false,"crosshair_marker_radius":4.0,)"
    R"("crosshair_marker_border_color":"","crosshair_marker_background_color":"",)"
    R"("crosshair_marker_border_width":2.0,"last_value_visible":true,"title":"","title_visible":true,)"
    R"("countdown_visible":true,"price_line_visible":true,"price_line_source":0,"price_line_extent":"partial",)"
    R"("price_line_width":1.0,"price_line_color":"","price_line_style":1,"bid_ask_visible":false,)"
    R"("bid_color":"#3e63dd","ask_color":"#f7525f","bid_ask_line_width":1.0,"bid_ask_line_style":1,)"
    R"("bid":null,"ask":null,"last_price_animation":false,"visible":true,"price_scale_id":"right","pane":0,)"
    R"("price_format":{"type":"price","precision":2,"min_move":0.01}})";

std::string series_json(const ChartEngine& e, SeriesId id) {
  return SeriesOptions::to_json(e, id).value_or("<none>");
}

TEST(SeriesOptions, WriterGivesAllKeysOfAFreshSeriesInOrder) {
  ChartEngine e(1024, 640, 1);
  EXPECT_EQ(series_json(e, e.add_series(SeriesType::Line)), kFreshSeries);
  // The main series gives the same text as a new line series, so the series type does not show in
  // the options.
  EXPECT_EQ(series_json(e, 0), kFreshSeries);
}

TEST(SeriesOptions, ScaleIdFollowsTheBindingAndTheLivePane) {
  ChartEngine e(1024, 640, 1);
  add_overlay(e, 0, 6, "vol");
  struct Case {
    PriceScaleKind kind;
    std::uint32_t overlay;
    std::uint64_t pane;
    std::string expected;
  };
  // An overlay binding is resolved by id to the overlay's name, and an unknown id such as 8 gives
  // "right". The default scale gives an empty id in a live pane but "right" in the missing pane 7,
  // although the pane number is still written as 7.
  const Case cases[] = {
      {kLeft, 0, 0, R"("price_scale_id":"left","pane":0)"},
      {kDefault, 0, 0, R"("price_scale_id":"","pane":0)"},
      {kOverlay, 6, 0, R"("price_scale_id":"vol","pane":0)"},
      {kOverlay, 8, 0, R"("price_scale_id":"right","pane":0)"},
      {kDefault, 0, 7, R"("price_scale_id":"right","pane":7)"},
  };
  for (const auto& c : cases) {
    SeriesRecord& main = ChartEngineTestPeer::record(e, 0);
    main.price_scale = {c.kind, c.overlay};
    main.pane = c.pane;
    expect_contains(series_json(e, 0), {c.expected});
  }
  const SeriesId gone = e.add_series(SeriesType::Line);
  e.remove_series(gone);
  EXPECT_EQ(SeriesOptions::to_json(e, gone), std::nullopt);
  EXPECT_EQ(SeriesOptions::to_json(e, 99), std::nullopt);
}

TEST(SeriesOptions, PatchRulesPerKey) {
  struct Case {
    const char* setup;
    // Applied to a fresh line series, after setup where there is one. A setup value differs from
    // the initial one, which tells a key that resets from a key that keeps what it had.
    const char* patch;
    std::vector<std::string> expected;
  };
  // Zero is treated key by key: price_line_width refuses 0 and keeps 1.0, crosshair_marker_radius
  // takes it, and -0.0 passes for the marker border but not for bid_ask_line_width. For
  // top_line_width, 0 keeps the stored 2 while null clears it. An empty bid_color brings back the
  // initial colour, but an empty price_line_color is stored as empty. Line styles reach 4, and 5,
  // -1 or the non-integer 2.0 end up as 0. Colour text is not checked, and of two equal keys the
  // last one wins.
  const Case cases[] = {
      {nullptr, R"({"line_style":2.0})", {R"("line_style":0)"}},
      {nullptr, R"({"line_style":2})", {R"("line_style":2)"}},
      {nullptr,
       R"({"line_style":5,"top_line_style":4,"bottom_line_style":-1})",
       {R"("line_style":0)", R"("top_line_style":4)", R"("bottom_line_style":0)"}},
      {nullptr, R"({"price_line_source":1})", {R"("price_line_source":1)"}},
      {nullptr, R"({"price_line_source":2})", {R"("price_line_source":0)"}},
      {nullptr,
       R"({"price_line_width":0,"crosshair_marker_radius":0})",
       {R"("price_line_width":1.0)", R"("crosshair_marker_radius":0.0)"}},
      {nullptr,
       R"({"crosshair_marker_border_width":-0.0,"bid_ask_line_width":-0.0})",
       {R"("crosshair_marker_border_width":-0.0)", R"("bid_ask_line_width":1.0)"}},
      {R"({"top_line_width":2})", R"({"top_line_width":0})", {R"("top_line_width":2.0)"}},
      {R"({"top_line_width":2})", R"({"top_line_width":null})", {R"("top_line_width":null)"}},
      {nullptr,
       R"({"bottom_line_width":"2","point_markers_radius":1.5})",
       {R"("bottom_line_width":null)", R"("point_markers_radius":1.5)"}},
      {R"({"bid_color":"#000"})", R"({"bid_color":""})", {R"("bid_color":"#3e63dd")"}},
      {nullptr, R"({"ask_color":"nonsense"})", {R"("ask_color":"nonsense")"}},
      {R"({"price_line_color":"#123"})", R"({"price_line_color":""})", {R"("price_line_color":"")"}},
      {nullptr,
       R"({"top_fill_color2":"#abcdef","bottom_line_color":"red"})",
       {R"("top_fill_color2":"#abcdef")", R"("bottom_line_color":"red")"}},
      {R"({"top_fill_color2":"#abcdef"})", R"({"top_fill_color2":""})", {R"("top_fill_color2":"")"}},
      {R"({"bid":101.5})", R"({"bid":null})", {R"("bid":null)"}},
      {nullptr, R"({"bid":"101.5","ask":99})", {R"("bid":null)", R"("ask":99.0)"}},
      {nullptr, R"({"color":"#3e63dd","visible":false,"line_width":1,"pane":3})", {kFreshSeries}},
      {nullptr, R"({"price_line_extent":"Full"})", {R"("price_line_extent":"partial")"}},
      {nullptr, R"({"price_line_extent":"full"})", {R"("price_line_extent":"full")"}},
      {nullptr,
       R"({"title":"RSI 14","title_visible":false,"title_visible":true})",
       {R"("title":"RSI 14")", R"("title_visible":true)"}},
      {R"({"title":"x"})", R"({"title":""})", {R"("title":"")"}},
      {nullptr,
       R"({"base":-3,"line_visible":false,"invert_filled_area":true,"open_visible":false})",
       {R"("base":-3.0)", R"("line_visible":false)", R"("invert_filled_area":true)",
        R"("open_visible":false)"}},
      {nullptr,
       R"({"last_value_visible":false,"title_visible":false,"price_line_visible":false})",
       {R"("last_value_visible":false)", R"("title_visible":false)", R"("price_line_visible":false)"}},
      {nullptr,
       R"({"price_format":null})",
       {R"("price_format":{"type":"price","precision":2,"min_move":0.01})"}},
      {nullptr,
       R"({"price_format":{"type":"price","precision":4,"min_move":0.0001},"bid_ask_visible":true})",
       {R"("bid_ask_visible":true)", R"("price_format":{"type":"price","precision":4,"min_move":0.0001})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patch);
    ChartEngine e(1024, 640, 1);
    const SeriesId id = e.add_series(SeriesType::Line);
    if (c.setup != nullptr) {
      ASSERT_TRUE(e.apply_series_options(id, c.setup));
    }
    // An object for a live series is accepted even when its keys are refused, so the effect shows
    // only in the written text.
    EXPECT_TRUE(e.apply_series_options(id, c.patch));
    expect_contains(series_json(e, id), c.expected);
  }
}

TEST(SeriesOptions, RevisionMovesBeforeThePatchIsRead) {
  ChartEngine e(1024, 640, 1);
  for (const char* refused : {"[]", "1", "{"}) {
    SCOPED_TRACE(refused);
    const std::uint64_t revision = e.revision();
    const std::uint64_t ordering = e.ordering_generation();
    EXPECT_FALSE(e.apply_series_options(0, refused));
    // The revision and the layout generation move although the patch is refused and no option
    // changes, so a caller cannot take an unmoved revision as the sign of a failure. The ordering
    // generation stays, because the text is no object.
    EXPECT_NE(e.revision(), revision);
    EXPECT_EQ(e.generations().layout_generation, e.revision());
    EXPECT_EQ(e.ordering_generation(), ordering);
    EXPECT_EQ(series_json(e, 0), kFreshSeries);
  }
  // An object moves the series-table revision too, even for an unknown id.
  const std::uint64_t ordering = e.ordering_generation();
  EXPECT_FALSE(e.apply_series_options(42, R"({"title":"x"})"));
  EXPECT_NE(e.ordering_generation(), ordering);
}

TEST(SeriesOptions, WriterTextAppliedBackChangesNoField) {
  ChartEngine e(1024, 640, 1);
  const SeriesId id = e.add_series(SeriesType::Baseline);
  // Values that are easily lost on the way through text: a negative zero, a quote inside the title
  // and a format type other than price. Comparing the texts also catches a lost sign, since -0.0
  // == 0.0 holds for numbers.
  ASSERT_TRUE(e.apply_series_options(
      id, R"({"top_line_width":1.5,"bid":3,"crosshair_marker_radius":-0.0,"price_line_color":"#fff",)"
          R"("title":"a\"b","price_line_extent":"full","price_format":{"type":"volume"}})"));
  const std::string before = series_json(e, id);
  EXPECT_TRUE(e.apply_series_options(id, before));
  EXPECT_EQ(series_json(e, id), before);
}

TEST(PriceFormatPatch, TypeIsRequiredAndOtherMembersAreLenient) {
  struct Case {
    const char* text;
    bool stored;
    core::PriceFormatType type;
    std::uint32_t precision;
    double min_move;
  };
  using T = core::PriceFormatType;
  // Without a type of exactly the right spelling nothing is stored. With one, bad members fall
  // back singly: precision 40 is cut to 15 and a min_move of 0 becomes 0.01. minMove is read only
  // when min_move is absent, so an unusable min_move hides a good minMove and gives 0.01 instead
  // of 0.25.
  const Case cases[] = {
      {R"({"type":"volume","precision":3})", true, T::volume, 3, 0.01},
      {R"({"precision":3})", false, T::price, 2, 0.01},
      {R"({"type":"Price"})", false, T::price, 2, 0.01},
      {R"({"type":"price","precision":40})", true, T::price, 15, 0.01},
      {R"({"type":"price","precision":2.0})", true, T::price, 2, 0.01},
      {R"({"type":"price","min_move":0})", true, T::price, 2, 0.01},
      {R"({"type":"price","minMove":0.25})", true, T::price, 2, 0.25},
      {R"({"type":"price","min_move":"x","minMove":0.25})", true, T::price, 2, 0.01},
      {R"(["type"])", false, T::price, 2, 0.01},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ChartEngine e(1024, 640, 1);
    const std::uint64_t revision = e.revision();
    EXPECT_EQ(e.parse_price_format(0, c.text), c.stored);
    const auto& f = e.series()[0].options.price_format;
    EXPECT_EQ(f.type, c.type);
    EXPECT_EQ(f.precision, c.precision);
    EXPECT_EQ(f.min_move, c.min_move);
    // Unlike apply_series_options, a refused format leaves the revision where it was.
    EXPECT_EQ(e.revision() != revision, c.stored);
  }
  ChartEngine e(1024, 640, 1);
  testing::edit_options(e, 0, [](SeriesOptions& o) {
    o.price_format.custom_formatter = [](double) { return std::optional<std::string>("x"); };
  });
  // Text cannot carry a formatter function, so a patch to type custom keeps the one already set,
  // while a patch to price drops it.
  EXPECT_TRUE(e.parse_price_format(0, R"({"type":"custom"})"));
  EXPECT_TRUE(e.series()[0].options.price_format.custom_formatter);
  EXPECT_TRUE(e.parse_price_format(0, R"({"type":"price"})"));
  EXPECT_FALSE(e.series()[0].options.price_format.custom_formatter);
  EXPECT_FALSE(e.parse_price_format(5, R"({"type":"price"})"));
}

}  // namespace
}  // namespace lumetracharts::engine
