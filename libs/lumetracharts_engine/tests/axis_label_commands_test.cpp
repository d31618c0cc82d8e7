/*
 * Checks how axis labels are placed and turned into drawing commands. push_line_price_label works
 * from a price, a scale and the ranges already occupied on the axis, and appends at most one
 * AxisLabel in layout units; push_text_command then scales such a label by the pixel ratio into a
 * render Text. The line label reads plot edges and price ranges from the engine, so
 * compute_host_layout has to run before it and again after a series changes scale.
 */
#include "lumetracharts_engine/axis_label_commands.hpp"

#include <gtest/gtest.h>

#include "engine_test_support.hpp"
#include "fixed_advance_measure.hpp"
#include "lumetracharts_engine/host_layout.hpp"

namespace lumetracharts::engine {
namespace {

using testing::FixedAdvanceMeasure;

// Labels and commands number their alignments differently: 1 becomes 2, 2 becomes 1, and an
// unknown value such as 9 falls back to 0. Position and size are multiplied by the ratio without
// rounding to whole pixels, so a size of 11 at ratio 1.5 gives 16.5. Bold changes only the weight.
TEST(AxisLabelCommands, TextCommandScalesAndAligns) {
  core::ChartOptions options;
  options.layout.font_family = "Inter";
  struct Case {
    std::uint8_t align;
    std::uint8_t bold;
    double ratio;
    std::uint8_t command_align;
    std::uint16_t weight;
    float size;
  };
  const Case cases[] = {
      {0, 0, 1.0, 0, 400, 11.0f},
      {1, 1, 2.0, 2, 700, 22.0f},
      {2, 0, 1.5, 1, 400, 16.5f},
      {9, 0, 1.0, 0, 400, 11.0f},
  };
  for (const Case& c : cases) {
    AxisLabel label;
    label.text = "101.25";
    label.text_x = 10.5;
    label.text_y = 20.25;
    label.align = c.align;
    label.bold = c.bold;
    label.text_color = 0x112233FFu;
    std::vector<render::RenderCommand> commands;
    push_text_command(c.ratio, options, label, commands);
    ASSERT_EQ(commands.size(), 1u);
    const auto* text = commands[0].get_if<render::Text>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text, "101.25");
    EXPECT_EQ(text->font_family, "Inter");
    EXPECT_EQ(text->x, static_cast<float>(10.5 * c.ratio));
    EXPECT_EQ(text->y, static_cast<float>(20.25 * c.ratio));
    EXPECT_FLOAT_EQ(text->size, c.size);
    EXPECT_EQ(text->weight, c.weight);
    EXPECT_EQ(text->align, c.command_align);
    EXPECT_EQ(text->color, 0x112233FFu);
    EXPECT_EQ(text->italic, 0);
  }
}

struct LineLabelChart {
  LineLabelChart() : engine(800, 400, 1.0) {
    testing::load(engine, 30);
    // The left scale is shown before the layout runs, so the layout reserves room for it and
    // plot_left lies at its inner edge.
    EXPECT_TRUE(engine.apply_options(R"({"leftPriceScale":{"visible":true}})").has_value());
    compute_host_layout(engine, measure, measure);
  }
  std::vector<AxisLabel> push(PriceScaleKind kind, double price, std::uint32_t color, bool filled,
                              bool outline, std::vector<OccupiedPriceRange> occupied = {},
                              std::uint64_t pane = 0) {
    std::vector<AxisLabel> labels;
    // The label is written into labels through the context, and the last field is the colour that
    // fills an outlined box. The text is fixed at six characters whatever the price, so the box
    // width does not depend on the price under test.
    LineLabelContext context{engine, measure, 11.0, occupied, labels, 0x141414FFu};
    push_line_price_label(context, pane, kind, price, "120.00", color, filled, outline);
    return labels;
  }
  ChartEngine engine;
  FixedAdvanceMeasure measure{7.0};
};

// The box is 6 * 7 + 12 = 54 wide and 15 high, and starts at y - 7.5 so that it is centred on the
// price. The fill drops the line colour's transparency: alpha 0x80 becomes 0xFF.
TEST(AxisLabelCommands, LinePriceLabelPlacesAFilledBoxBesideThePlot) {
  LineLabelChart chart;
  const double y = chart.engine.panes[0].right_scale.price_to_coordinate(
      120.0, chart.engine.scale_base_value_by_id(0, PriceScaleKind::Right, 0));
  const auto right = chart.push(PriceScaleKind::Right, 120.0, 0xFFFF0080u, true, true);
  ASSERT_EQ(right.size(), 1u);
  EXPECT_EQ(right[0].box.x, chart.engine.plot_left + chart.engine.plot_width);
  EXPECT_EQ(right[0].box.y, y - 7.5);
  EXPECT_EQ(right[0].box.width, 6 * 7.0 + 12.0);
  EXPECT_EQ(right[0].box.height, 15);
  EXPECT_EQ(right[0].box.fill, 0xFFFF00FFu);
  EXPECT_EQ(right[0].text_color, 0x000000FFu);  // yellow is light
  EXPECT_EQ(right[0].border.tag, 0u);
  EXPECT_EQ(right[0].text_x, right[0].box.x + 8);
  EXPECT_EQ(right[0].align, 0);
  EXPECT_EQ(right[0].corners, (std::array<std::uint8_t, 4>{0, 1, 0, 1}));

  // The left scale has no range without a series: nothing.
  EXPECT_TRUE(chart.push(PriceScaleKind::Left, 120.0, 0x000080FFu, true, true).empty());
  chart.engine.move_series_to_scale(0, PriceScaleKind::Left, 0);
  // The layout is repeated so that the plot edges and the left scale's state follow the series to
  // its new scale.
  compute_host_layout(chart.engine, chart.measure, chart.measure);
  const auto left = chart.push(PriceScaleKind::Left, 120.0, 0x000080FFu, true, true);
  ASSERT_EQ(left.size(), 1u);
  // Mirrored on the left: the box ends at the plot edge, and its text is anchored 8 px outside
  // that edge with the opposite alignment.
  EXPECT_EQ(left[0].box.x + left[0].box.width, chart.engine.plot_left);
  EXPECT_EQ(left[0].text_x, chart.engine.plot_left - 8);
  EXPECT_EQ(left[0].text_color, 0xFFFFFFFFu);  // dark blue is dark
  EXPECT_EQ(left[0].align, 1);

  // Outside the price range, on the default scale or a missing pane: nothing.
  EXPECT_TRUE(chart.push(PriceScaleKind::Left, 1e6, 0x000080FFu, true, true).empty());
  EXPECT_TRUE(chart.push(PriceScaleKind::Default, 120.0, 0x000080FFu, true, true).empty());
  EXPECT_TRUE(chart.push(PriceScaleKind::Left, 120.0, 0x000080FFu, true, true, {}, 3).empty());
}

// A filled label turns into an outlined one only if the outline flag is set and a primary range of
// the same scale kind and pane overlaps its box. The box spans y - 7.5 to y + 7.5, and the overlap
// is strict, so a range that merely touches an edge does not count.
TEST(AxisLabelCommands, LinePriceLabelIsOutlinedWhereItMeetsAPrimaryStack) {
  LineLabelChart chart;
  const double y = chart.engine.panes[0].right_scale.price_to_coordinate(
      120.0, chart.engine.scale_base_value_by_id(0, PriceScaleKind::Right, 0));
  // The defaults describe a range that does match the label under test, so each case below changes
  // just the one property that should prevent the outline.
  const auto range = [&](double top, double bottom, std::uint8_t primary = 1, std::uint32_t kind = 0,
                         std::uint64_t pane = 0) {
    return OccupiedPriceRange{kind, 0, pane, top, bottom, primary};
  };
  struct Case {
    const char* what;
    OccupiedPriceRange occupied;
    bool outline_flag;
    bool outlined;
  };
  const Case cases[] = {
      {"overlapping", range(y - 2, y + 2), true, true},
      {"overlapping, no outline flag", range(y - 2, y + 2), false, false},
      {"ends at the box top", range(y - 20, y - 7.5), true, false},
      {"starts at the box bottom", range(y + 7.5, y + 20), true, false},
      {"not primary", range(y - 2, y + 2, 0), true, false},
      {"another kind", range(y - 2, y + 2, 1, 1), true, false},
      {"another pane", range(y - 2, y + 2, 1, 0, 1), true, false},
  };
  for (const Case& c : cases) {
    const auto labels =
        chart.push(PriceScaleKind::Right, 120.0, 0x2962FFFFu, true, c.outline_flag, {c.occupied});
    ASSERT_EQ(labels.size(), 1u) << c.what;
    // Outlining swaps the colours: the box takes the context's background, and the line colour
    // moves to the text.
    EXPECT_EQ(labels[0].border.tag, c.outlined ? 1u : 0u) << c.what;
    EXPECT_EQ(labels[0].box.fill, c.outlined ? 0x141414FFu : 0x2962FFFFu) << c.what;
    EXPECT_EQ(labels[0].text_color, c.outlined ? 0x2962FFFFu : 0xFFFFFFFFu) << c.what;
  }
  // An unfilled label is outlined whatever it meets.
  const auto plain = chart.push(PriceScaleKind::Right, 120.0, 0x2962FFFFu, false, false);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].border, (AxisLabelBorder{1, 1.0, 0x2962FFFFu}));
}

}  // namespace
}  // namespace lumetracharts::engine
