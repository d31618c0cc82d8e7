/*
 * Checks the draw data built for axis labels, short count texts, plain text and badges. The label
 * and count helpers return values that are compared directly, while the text and badge helpers
 * append render commands whose order and fields are read back. Colours are packed as RGBA with
 * alpha in the low byte.
 */
#include "lumetracharts_engine/frame_labels.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumetracharts::engine {
namespace {

TEST(FrameLabels, AxisMarkerStripAtEitherEdge) {
  AxisLabel near = axis_label_box(10, 20, 50, 15, 0x3E63DD80u, false, 1);
  // The marker strip is 3 px wide whatever the label's width of 50, and text_y is the vertical
  // middle, 20 + 15 / 2 = 27.5.
  EXPECT_EQ(near.box.tag, LABEL_BOXED);
  EXPECT_EQ(near.box.x, 10);
  EXPECT_EQ(near.box.width, 3);
  EXPECT_EQ(near.box.height, 15);
  EXPECT_EQ(near.box.fill, 0x95A9EC80u);  // 45% toward white, alpha kept
  EXPECT_EQ(near.border.tag, 0u);
  EXPECT_TRUE(near.text.empty());
  EXPECT_FALSE(near.group);
  EXPECT_EQ(near.text_y, 27.5);
  EXPECT_EQ(near.font_scale, 11.0 / 12.0);
  EXPECT_EQ(near.corners, (std::array<std::uint8_t, 4>{}));
  EXPECT_EQ(near.text_color, 0x3E63DD80u);
  EXPECT_EQ(near.align, 1);
  EXPECT_EQ(near.axis, 1);

  // At the far edge the strip ends where the label ends: 10 + 50 - 3 = 57. White has no room to
  // lighten and stays as it is.
  const AxisLabel far = axis_label_box(10, 20, 50, 15, 0xFFFFFFFFu, true, 0);
  EXPECT_EQ(far.box.x, 57);
  EXPECT_EQ(far.text_x, 57);
  EXPECT_EQ(far.box.fill, 0xFFFFFFFFu);
}

TEST(FrameLabels, CompactCounts) {
  struct Case {
    double value;
    const char* text;
  };
  // The suffix is chosen before rounding, so 999.99 becomes 1000.0 without a K and 999999 becomes
  // 1000.0K, not 1.0M. Sign is ignored in that choice, and whole numbers below 1000 get no
  // decimal.
  const Case cases[] = {{12, "12"},       {999.5, "999.5"},   {999.99, "1000.0"}, {1000, "1.0K"},
                        {-1500, "-1.5K"}, {1234567, "1.2M"},  {1.5e6, "1.5M"},    {0, "0"},
                        {-0.5, "-0.5"},   {999999, "1000.0K"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(format_compact_count(c.value), c.text);
  }
}

TEST(FrameLabels, TextIsCentredAndBoldMeansSevenHundred) {
  render::CommandLayer layer;
  const TextStyle style{"Inter", 11};
  frame_push_text(layer, 5, 6, "12.5", style, 0x010203FFu, true);
  frame_push_text(layer, 5, 6, "n", style, 0x010203FFu, false);
  ASSERT_EQ(layer.size(), 2u);
  const render::Text& bold = *layer[0].get_if<render::Text>();
  EXPECT_EQ(bold, (render::Text{"12.5", "Inter", 5, 6, 0x010203FFu, 11, 700, 0, 1}));
  EXPECT_EQ(layer[1].get_if<render::Text>()->weight, 500);
}

TEST(FrameLabels, BadgeSitsRightOrLeftOfTheAnchor) {
  render::CommandList list;
  // Without a measurer "AB" is 2 x 24 x 0.6 wide; at scale 2 the padding is 10.
  frame_push_badge({}, 100, 50, "AB", false, 2.0, 0x222222FFu, 0xFFFFFFFFu, list);
  frame_push_badge({}, 100, 50, "AB", true, 2.0, 0x222222FFu, 0xFFFFFFFFu, list);
  ASSERT_EQ(list.commands.size(), 4u);
  const auto& right = *list.commands[0].get_if<render::RoundedRect>();
  // Width is 28.8 of text plus 10 of padding on both sides, and the box starts one padding right
  // of the anchor.
  EXPECT_EQ(right, (render::RoundedRect{{5, 5, 5, 5}, 110, 26, 48.8f, 34, 0x222222FFu, 0, 0x222222FFu}));
  EXPECT_EQ(*list.commands[1].get_if<render::Text>(),
            (render::Text{"AB", "Arial", 120, 38, 0xFFFFFFFFu, 24, 400, 0, 0}));
  // To the left the box moves by four paddings and the text width.
  EXPECT_FLOAT_EQ(list.commands[2].get_if<render::RoundedRect>()->x, 110 - 68.8f);
  EXPECT_FLOAT_EQ(list.commands[3].get_if<render::Text>()->x, 120 - 68.8f);

  list.clear();
  const TextMeasurer measurer = [](std::string_view text, double size, std::string_view family, std::uint16_t,
                                   bool) {
    EXPECT_EQ(size, 24);
    EXPECT_EQ(family, "Arial");
    return 10.0 * static_cast<double>(text.size());
  };
  frame_push_badge(measurer, 0, 0, "abc", false, 1.0, 0, 0, list);
  // At scale 1 the padding halves to 5 while the text size stays 24: 30 + 2 x 5 = 40.
  EXPECT_EQ(list.commands[0].get_if<render::RoundedRect>()->width, 40);
  list.clear();
  frame_push_badge({}, 0, 0, "\xC3\xA9t\xC3\xA9", false, 1.0, 0, 0, list);  // three characters
  // Counting the five bytes instead of the three characters would give 82, not 53.2.
  EXPECT_FLOAT_EQ(list.commands[0].get_if<render::RoundedRect>()->width, 3 * 24 * 0.6f + 10);
}

}  // namespace
}  // namespace lumetracharts::engine
