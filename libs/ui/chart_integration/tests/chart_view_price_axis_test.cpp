/*
 * Exercises price-axis control of a chart view through packed integers. A 16-bit command goes to
 * one side of one pane through apply_price_axis_command, price_axis_state packs that side's
 * settings into a 64-bit word, and restore_price_axis replays such a word onto another view. The
 * tests compare the word with the series records and scales behind it, and use view_revision to
 * tell accepted commands from refused ones. The last test draws a real window and measures the ink
 * in the axis bands.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "chart_integration/chart_view.hpp"
#include "chart_window.hpp"
#include "lumetracharts_engine/price_scale_options.hpp"

namespace torvelane::chart_integration {
namespace {

using lumetracharts::engine::PriceScaleKind;
using lumetracharts::engine::PriceScaleOptions;
using lumetracharts::engine::SeriesRecord;
using lumetracharts::engine::SeriesType;

constexpr bool RIGHT = false;
constexpr bool LEFT = true;
// Flags start at bit 16 of the state word, so flag 6 sits at bit 22.
constexpr std::uint64_t AUTO_SCALE_FLAG = std::uint64_t{1} << (16 + 6);

// Packs the command number into the low byte and its argument into the high byte: command(1, 8) is
// 0x0801 and command(13, 2) is 0x020D.
std::uint16_t command(std::uint8_t low, std::uint8_t argument = 0) {
  return static_cast<std::uint16_t>(low | (argument << 8U));
}

const SeriesRecord& record(const LumetraChartView& view, SeriesId id) {
  const SeriesRecord* found = view.engine.find_series(id);
  EXPECT_NE(found, nullptr);
  return *found;
}

std::string scale_json(const LumetraChartView& view, bool left) {
  return PriceScaleOptions::to_json(view.engine, 0, left ? PriceScaleKind::Left : PriceScaleKind::Right, 0)
      .value_or("");
}

bool scale_visible(const LumetraChartView& view, bool left) {
  const std::string json = scale_json(view, left);
  // The lookup returns everything from the value to the end of the JSON, not the value alone, so
  // the caller has to test a prefix instead of comparing for equality.
  const auto value = find_json_value_text(json, "visible");
  return value && value->starts_with("true");
}

// The search wants the key in quotes and matched whole, skips whitespace before the value, and
// also finds keys inside nested objects. What it returns still carries the text that follows the
// value.
TEST(ChartViewPriceAxis, FindsTheTextAfterAKey) {
  struct Case {
    std::string_view json, key;
    std::optional<std::string_view> expected;
  };
  // The third case puts a no-break space and a line separator, as UTF-8 bytes, before the value.
  // Its literal is split because a hex escape takes in all hex digits after it, so the 1 would
  // otherwise join \xA8.
  const Case cases[] = {
      {R"({"mode":2,"align_labels":false})", "mode", R"(2,"align_labels":false})"},
      {R"({"mode": 	 3})", "mode", "3}"},
      {"{\"mode\":\xC2\xA0\xE2\x80\xA8"
       "1}",
       "mode", "1}"},
      {R"({"modes":1})", "mode", std::nullopt},
      {R"({mode:1})", "mode", std::nullopt},
      {R"({"a":{"mode":4}})", "mode", "4}}"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(find_json_value_text(c.json, c.key), c.expected) << c.json;
}

TEST(ChartViewPriceAxis, AnAxisWithoutSeriesHasNoStateAndRefusesEveryCommand) {
  LumetraChartView view = LumetraChartView::make(true);
  // The left side of an existing pane reads 256 above the constant, while a pane that does not
  // exist gives the bare constant. The low byte is the same in both, which is why the window test
  // further down compares that byte only.
  EXPECT_EQ(view.price_axis_state(0, LEFT), NO_PRICE_AXIS_STATE + 256U);
  EXPECT_EQ(view.price_axis_state(7, RIGHT), NO_PRICE_AXIS_STATE);
  // Goes through each command number the tests use, 0 to 14, on an empty side and on an absent
  // pane. A refusal must also leave view_revision untouched.
  for (std::uint8_t low = 0; low <= 14; ++low) {
    EXPECT_FALSE(view.apply_price_axis_command(0, LEFT, command(low, 1))) << int{low};
    EXPECT_FALSE(view.apply_price_axis_command(3, RIGHT, command(low, 1))) << int{low};
  }
  EXPECT_EQ(view.view_revision, 0U);
  EXPECT_TRUE(view.layout_dirty);
}

TEST(ChartViewPriceAxis, TheRightAxisOfANewViewReadsItsDefaults) {
  LumetraChartView view = LumetraChartView::make(true);
  const std::uint64_t state = view.price_axis_state(0, RIGHT);
  // Fields of the word from the bottom up: bits 0 to 15 the precision override in command form, 16
  // to 31 the flags, 32 to 39 the side (1 for left), 40 to 47 the scale mode. The bits above are
  // zero.
  EXPECT_EQ(state & 0xFFFFU, 0U);
  EXPECT_EQ((state >> 32) & 0xFFU, 0U);
  EXPECT_EQ((state >> 40) & 0xFFU, 0U);
  EXPECT_EQ(state >> 48, 0U);
  const SeriesRecord& primary = record(view, 0);
  // These three flags mirror the primary series' own options, so they are compared with the record
  // and not with fixed values. The label flags below concern the other series.
  EXPECT_EQ(price_axis_flag(state, PRICE_LINE_SHOWN), primary.options.price_line_visible);
  EXPECT_EQ(price_axis_flag(state, COUNTDOWN_SHOWN), primary.options.countdown_visible);
  EXPECT_EQ(price_axis_flag(state, BID_ASK_SHOWN), primary.options.bid_ask_visible);
  EXPECT_TRUE(price_axis_flag(state, TITLE_LABELS_SHOWN));
  EXPECT_TRUE(price_axis_flag(state, LAST_VALUE_LABELS_SHOWN));
  EXPECT_TRUE(price_axis_flag(state, PRICE_LINE_LABELS_SHOWN));
  EXPECT_EQ(price_axis_flag(state, AUTO_SCALE), view.engine.panes[0].right_scale.auto_scale());
  EXPECT_EQ(price_axis_flag(state, ALIGN_LABELS), view.engine.panes[0].right_scale.align_labels());
  // Bits 11 to 15 of the flag field are unused and have to stay zero.
  EXPECT_EQ((state >> 16) & 0xF800U, 0U);
}

TEST(ChartViewPriceAxis, PrecisionCommandsSetTheFormatOfThePrimaryScale) {
  LumetraChartView view = LumetraChartView::make(true);
  EXPECT_EQ(record(view, 0).options.price_format.precision, 2U);
  EXPECT_DOUBLE_EQ(record(view, 0).options.price_format.min_move, 0.01);

  // The argument is the number of decimals, and the smallest price step follows as a power of ten:
  // 8 gives 1e-8, and 0 further down gives 1.0.
  ASSERT_TRUE(view.apply_price_axis_command(0, RIGHT, command(1, 8)));
  EXPECT_EQ(record(view, 0).options.price_format.precision, 8U);
  EXPECT_DOUBLE_EQ(record(view, 0).options.price_format.min_move, 1e-8);
  // The override is stored as the very command that sets it: 1 in the low byte, 8 in the high one.
  EXPECT_EQ(view.price_axis_state(0, RIGHT) & 0xFFFFU, 0x0801U);
  EXPECT_EQ(view.view_revision, 1U);
  EXPECT_TRUE(view.frame_cache.panes.empty());

  // Accepted precisions are not a plain range: 8 is taken, yet 7 and 9 are refused. A refusal
  // keeps the earlier override of 8.
  for (const std::uint8_t refused : {7, 9, 255})
    EXPECT_FALSE(view.apply_price_axis_command(0, RIGHT, command(1, refused))) << int{refused};
  EXPECT_EQ(view.precision_override, std::optional<std::uint8_t>(8));

  ASSERT_TRUE(view.apply_price_axis_command(0, RIGHT, command(1, 0)));
  EXPECT_EQ(record(view, 0).options.price_format.precision, 0U);
  EXPECT_DOUBLE_EQ(record(view, 0).options.price_format.min_move, 1.0);

  // Command 0 removes the override, which differs from command 1 with argument 0, an override of
  // zero decimals. The series falls back to its precision of 2.
  ASSERT_TRUE(view.apply_price_axis_command(0, RIGHT, command(0)));
  EXPECT_FALSE(view.precision_override.has_value());
  EXPECT_EQ(record(view, 0).options.price_format.precision, 2U);
  EXPECT_EQ(view.price_axis_state(0, RIGHT) & 0xFFFFU, 0U);
  // Three commands were accepted; the three refused ones did not count.
  EXPECT_EQ(view.view_revision, 3U);
}

TEST(ChartViewPriceAxis, ToggleCommandsFlipTheirFlagAndBackAgain) {
  struct Case {
    std::uint8_t low;
    PriceAxisFlag flag;
  };
  const Case cases[] = {
      {2, PRICE_LINE_SHOWN},
      {3, LAST_VALUE_SHOWN},
      {4, TITLE_SHOWN},
      {5, COUNTDOWN_SHOWN},
      {6, TITLE_LABELS_SHOWN},
      {7, LAST_VALUE_LABELS_SHOWN},
      {8, PRICE_LINE_LABELS_SHOWN},
      {9, BID_ASK_SHOWN},
      {10, ALIGN_LABELS},
      {11, AUTO_SCALE},
      {12, INVERT_SCALE},
  };
  for (const Case& c : cases) {
    // A fresh view for each case keeps one toggle from affecting the next.
    LumetraChartView view = LumetraChartView::make(true);
    const std::uint64_t before = view.price_axis_state(0, RIGHT);
    ASSERT_TRUE(view.apply_price_axis_command(0, RIGHT, command(c.low))) << int{c.low};
    const std::uint64_t flipped = view.price_axis_state(0, RIGHT);
    // XOR leaves just the bits that changed, so this also fails if a toggle disturbs another flag
    // or field. For command 11 the result must be bit 22 alone.
    EXPECT_EQ(flipped ^ before, std::uint64_t{1} << (16U + c.flag)) << int{c.low};
    ASSERT_TRUE(view.apply_price_axis_command(0, RIGHT, command(c.low))) << int{c.low};
    EXPECT_EQ(view.price_axis_state(0, RIGHT), before) << int{c.low};
    EXPECT_EQ(view.view_revision, 2U) << int{c.low};
  }
}

TEST(ChartViewPriceAxis, LabelSwitchesReachEverySeriesButThePrimaryAndAHiddenVolume) {
  LumetraChartView view = LumetraChartView::make(true);
  const SeriesId line = view.engine.add_series(SeriesType::Line);
  // Command 6 switches the titles of the other series on the axis, whereas command 4 switches the
  // title of the target series itself. The primary and the volume series therefore keep theirs
  // here.
  ASSERT_TRUE(view.apply_price_axis_command(0, RIGHT, command(6)));
  EXPECT_FALSE(record(view, line).options.title_visible);
  EXPECT_TRUE(record(view, line).options.last_value_visible);
  EXPECT_TRUE(record(view, 0).options.title_visible);
  EXPECT_TRUE(record(view, view.volume_series).options.title_visible);
  ASSERT_TRUE(view.apply_price_axis_command(0, RIGHT, command(8)));
  EXPECT_FALSE(record(view, line).options.price_line_visible);
  EXPECT_TRUE(record(view, 0).options.price_line_visible);
  // Switching titles back on must not bring back the price lines that command 8 turned off, as the
  // two switches are independent.
  ASSERT_TRUE(view.apply_price_axis_command(0, RIGHT, command(6)));
  EXPECT_TRUE(record(view, line).options.title_visible);
  EXPECT_FALSE(record(view, line).options.price_line_visible);
}

TEST(ChartViewPriceAxis, ModeCommandWritesTheScaleModeAndRefusesUnknownModes) {
  LumetraChartView view = LumetraChartView::make(true);
  // Mode 0 comes last because a new view already has it; placed first, it would pass even if
  // nothing were written.
  for (const std::uint8_t mode : {1, 2, 3, 0}) {
    ASSERT_TRUE(view.apply_price_axis_command(0, RIGHT, command(13, mode)));
    EXPECT_EQ((view.price_axis_state(0, RIGHT) >> 40) & 0xFFU, mode);
  }
  EXPECT_FALSE(view.apply_price_axis_command(0, RIGHT, command(13, 4)));
  EXPECT_EQ(view.view_revision, 4U);
}

TEST(ChartViewPriceAxis, MovingEverySeriesCarriesTheScaleOptionsAndHidesTheOldSide) {
  LumetraChartView view = LumetraChartView::make(true);
  const SeriesId line = view.engine.add_series(SeriesType::Line);
  // Mode and label alignment are changed before the move, so finding the same values on the left
  // shows that they travelled with the series.
  ASSERT_TRUE(view.apply_price_axis_command(0, RIGHT, command(13, 2)));
  ASSERT_TRUE(view.apply_price_axis_command(0, RIGHT, command(10)));
  ASSERT_TRUE(scale_visible(view, RIGHT));

  // Argument 0 means right and 1 means left. Moving to the side already in use is accepted and
  // leaves the series where it was.
  ASSERT_TRUE(view.apply_price_axis_command(0, RIGHT, command(14, 0)));
  EXPECT_EQ(record(view, 0).price_scale.kind, PriceScaleKind::Right);

  ASSERT_TRUE(view.apply_price_axis_command(0, RIGHT, command(14, 1)));
  EXPECT_EQ(record(view, 0).price_scale.kind, PriceScaleKind::Left);
  EXPECT_EQ(record(view, line).price_scale.kind, PriceScaleKind::Left);
  // The volume series is not on the moved scale and keeps its default placement.
  EXPECT_EQ(record(view, view.volume_series).price_scale.kind, PriceScaleKind::Default);
  EXPECT_TRUE(scale_visible(view, LEFT));
  EXPECT_FALSE(scale_visible(view, RIGHT));
  const std::uint64_t left_state = view.price_axis_state(0, LEFT);
  EXPECT_EQ((left_state >> 32) & 0xFFU, 1U);
  EXPECT_EQ((left_state >> 40) & 0xFFU, 2U);
  EXPECT_FALSE(price_axis_flag(left_state, ALIGN_LABELS));
  EXPECT_EQ(view.price_axis_state(0, RIGHT), NO_PRICE_AXIS_STATE);
}

TEST(ChartViewPriceAxis, TheTargetIsThePrimaryElseTheFirstVisibleSeriesOfTheAxis) {
  LumetraChartView view = LumetraChartView::make(true);
  // The hidden series is added first, so choosing by order alone would pick the wrong target on
  // the left.
  const SeriesId hidden = view.engine.add_series(SeriesType::Line);
  const SeriesId shown = view.engine.add_series(SeriesType::Line);
  view.engine.move_series_to_scale(hidden, PriceScaleKind::Left, 0);
  view.engine.move_series_to_scale(shown, PriceScaleKind::Left, 0);
  // Options are replaced as a whole set, so the current ones are copied, changed in one field and
  // handed back.
  auto hidden_options = view.engine.find_series(hidden)->options;
  hidden_options.visible = false;
  ASSERT_TRUE(view.engine.set_series_options(hidden, std::move(hidden_options)));
  EXPECT_EQ(view.price_axis_target(0, RIGHT), std::optional<SeriesId>(0));
  EXPECT_EQ(view.price_axis_target(0, LEFT), std::optional<SeriesId>(shown));
  ASSERT_TRUE(view.apply_price_axis_command(0, LEFT, command(4)));
  EXPECT_FALSE(record(view, shown).options.title_visible);
  EXPECT_TRUE(record(view, hidden).options.title_visible);
  EXPECT_TRUE(record(view, 0).options.title_visible);
}

TEST(ChartViewPriceAxis, RestoreReplaysASavedLeftAxisOntoAChartOnTheRight) {
  LumetraChartView saved = LumetraChartView::make(true);
  // The move has to come first: the steps below address the left side, which refuses commands
  // while it holds no series.
  ASSERT_TRUE(saved.apply_price_axis_command(0, RIGHT, command(14, 1)));
  for (const std::uint16_t step :
       {command(13, 1), command(1, 4), command(4), command(7), command(12), command(11)})
    ASSERT_TRUE(saved.apply_price_axis_command(0, LEFT, step)) << step;
  const std::uint64_t state = saved.price_axis_state(0, LEFT);

  LumetraChartView view = LumetraChartView::make(true);
  ASSERT_TRUE(view.restore_price_axis(state));
  EXPECT_EQ(record(view, 0).price_scale.kind, PriceScaleKind::Left);
  // Everything but the manual scale, whose range the state does not hold.
  EXPECT_EQ(view.price_axis_state(0, LEFT), state | AUTO_SCALE_FLAG);
  EXPECT_EQ(view.precision_override, std::optional<std::uint8_t>(4));
  EXPECT_EQ(record(view, 0).options.price_format.precision, 4U);
  EXPECT_TRUE(view.last_value_labels_hidden);

  // A state already in place issues no command.
  const std::uint64_t revision = view.view_revision;
  // The saved word has auto scale off while this view has it on, yet that difference alone must
  // not trigger a command, or each restore would bump the revision.
  ASSERT_TRUE(view.restore_price_axis(state));
  EXPECT_EQ(view.view_revision, revision);
}

// A dragged axis is saved as "auto scale off" without the range the drag
// set; replayed as such, the new chart has no range to draw in and stays
// blank. It starts auto-scaled instead, with the rest of the state.
TEST(ChartViewPriceAxis, ARestoredManualScaleStartsAutoScaled) {
  LumetraChartView saved = LumetraChartView::make(true);
  ASSERT_TRUE(saved.apply_price_axis_command(0, RIGHT, command(11)));
  ASSERT_TRUE(saved.apply_price_axis_command(0, RIGHT, command(12)));
  const std::uint64_t state = saved.price_axis_state(0, RIGHT);
  // Guards the premise: unless the saved word really says manual, the checks below would prove
  // nothing.
  ASSERT_EQ(state & AUTO_SCALE_FLAG, 0U);

  LumetraChartView view = LumetraChartView::make(true);
  ASSERT_TRUE(view.restore_price_axis(state));
  const auto& scale = view.engine.panes[0].price_scale(PriceScaleKind::Right, 0);
  EXPECT_TRUE(scale.auto_scale());
  EXPECT_TRUE(scale.invert_scale());
  EXPECT_EQ(view.price_axis_state(0, RIGHT), state | AUTO_SCALE_FLAG);
}

TEST(ChartViewPriceAxis, RestoreWithoutAnyAxisStateFails) {
  LumetraChartView view = LumetraChartView::make(true);
  (void)view.engine.remove_series(0);
  // By the field layout, zero reads as a right axis in mode 0 with no override. The restore fails
  // because the chart has lost its primary series.
  EXPECT_FALSE(view.restore_price_axis(0));
}

// Pixels of the band whose colour differs from the band's first pixel: an
// axis with its labels inks a few percent of it, an empty band none.
double inked_share(const ui::RgbaImage& image, double x0, double x1, double y0, double y1) {
  // Clamped before the cast, since converting a negative double to an unsigned integer is
  // undefined. Fractions are cut off, so the band starts on a whole pixel.
  const auto left = static_cast<std::uint32_t>(std::max(x0, 0.0));
  const auto right = static_cast<std::uint32_t>(std::min(x1, static_cast<double>(image.width)));
  const auto top = static_cast<std::uint32_t>(std::max(y0, 0.0));
  const auto bottom = static_cast<std::uint32_t>(std::min(y1, static_cast<double>(image.height)));
  // Catches a band of no width or height, or one wholly outside the image, before a pixel is read
  // or the area divides.
  if (right <= left || bottom <= top)
    return 0.0;
  const ui::Rgba8 background = image.pixel(left, top);
  std::size_t inked = 0;
  for (std::uint32_t y = top; y < bottom; ++y)
    for (std::uint32_t x = left; x < right; ++x)
      inked += ui::testing::channel_distance(image.pixel(x, y), background) > 40 ? 1 : 0;
  // A band of 60 by 200 pixels has 12000, so the 0.005 used below asks for more than 60 inked
  // ones.
  return static_cast<double>(inked) / static_cast<double>((right - left) * (bottom - top));
}

TEST(ChartViewPriceAxis, EveryPaneShowsItsScaleOnTheChosenSideAndANewIndicatorPaneFollows) {
  testing::ChartWindow w(testing::fixture_chart());
  const auto change = [&w](auto&& f) {
    w.view.update([&](LumetraChartView& v, ui::EntityContext<LumetraChartView>& cx) {
      f(v);
      cx.notify();
    });
    // Axis widths and the screenshot are read after this helper returns, so the change has to be
    // drawn first.
    w.frame();
    w.frame();
  };
  change([](LumetraChartView& v) {
    ASSERT_TRUE(v.add_indicator(LumetraChartView::parse_indicator_kind("rsi")));
  });
  // Left from the price pane's menu, then one more indicator pane.
  change([](LumetraChartView& v) {
    // The move precedes the third pane on purpose: that pane has to take up the left side by
    // itself when it is created.
    ASSERT_TRUE(v.apply_price_axis_command(0, RIGHT, command(14, 1)));
    ASSERT_TRUE(v.add_indicator(LumetraChartView::parse_indicator_kind("atr")));
  });
  // Held by reference, so the checks after the later move read the updated chart.
  LumetraChartView& chart = w.chart();
  // A failed ASSERT inside the lambdas leaves only the lambda, so this one stops the test before
  // panes that may not exist are indexed. Price, rsi and atr make three.
  ASSERT_EQ(chart.engine.panes.size(), 3U);
  EXPECT_GT(chart.engine.left_axis_width, 0.0);
  EXPECT_EQ(chart.engine.right_axis_width, 0.0);
  const ui::RgbaImage left_shot = ui::testing::screenshot(w.window->window(), "price_axis_left_every_pane");
  for (std::uint64_t pane = 0; pane < 3; ++pane) {
    SCOPED_TRACE(pane);
    EXPECT_NE(chart.price_axis_state(pane, LEFT) & 0xFFU, NO_PRICE_AXIS_STATE & 0xFFU);
    EXPECT_EQ(chart.price_axis_state(pane, RIGHT) & 0xFFU, NO_PRICE_AXIS_STATE & 0xFFU);
    const auto& band = chart.engine.panes[pane];
    // Pane positions are relative to the chart, so the chart's offset in the window is added. The
    // 4 pixels cut from each end keep the pane's edges out of the count: a pane at 100 with height
    // 80 is measured from 104 to 176.
    const double top = testing::CHART_TOP + band.top + 4.0;
    const double bottom = testing::CHART_TOP + band.top + band.height - 4.0;
    EXPECT_GT(inked_share(left_shot, testing::CHART_LEFT,
                          testing::CHART_LEFT + chart.engine.left_axis_width - 1.0, top, bottom),
              0.005);
  }

  // Back to the right from the indicator pane's own menu: all panes again.
  change([](LumetraChartView& v) { ASSERT_TRUE(v.apply_price_axis_command(2, LEFT, command(14, 0))); });
  // The command went to pane 2 on its left side, where the scale then was. A left width of zero
  // shows that the other panes moved along with it.
  EXPECT_EQ(chart.engine.left_axis_width, 0.0);
  EXPECT_GT(chart.engine.right_axis_width, 0.0);
  for (std::uint64_t pane = 0; pane < 3; ++pane)
    EXPECT_NE(chart.price_axis_state(pane, RIGHT) & 0xFFU, NO_PRICE_AXIS_STATE & 0xFFU) << pane;
}

}  // namespace
}  // namespace torvelane::chart_integration
