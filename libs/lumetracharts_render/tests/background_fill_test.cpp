/*
 * Checks how a chart's background options become the paint input for a frame. One table test sets
 * type and colours on fresh options, calls background_fill with a frame that already holds a
 * command, and compares the fill, frame pointer and lists that come back.
 */
#include "lumetracharts_render/background_fill.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumetracharts::render {
namespace {

TEST(BackgroundFill, TypeChoosesSolidOrGradientAndColoursFallBack) {
  struct Case {
    std::string type, color, top, bottom;
    Fill expected;
  };
  // Type names match exactly, case included: vertical_gradient and gradient read the top and
  // bottom colours, and the other strings here give a solid fill.
  const Case cases[] = {
      {"solid", "#ff0000", "#00ff00", "#0000ff", {FILL_SOLID, 0xFF0000FFu, 0}},
      {"vertical_gradient",
       "#ff0000",
       "#00ff00",
       "#0000ff",
       {FILL_VERTICAL_GRADIENT, 0x00FF00FFu, 0x0000FFFFu}},
      {"gradient",
       "#ff0000",
       "#00ff0080",
       "bad",
       {FILL_VERTICAL_GRADIENT, 0x00FF0080u, DEFAULT_BACKGROUND_COLOR}},
      {"Vertical_Gradient", "#ff0000", "#00ff00", "#0000ff", {FILL_SOLID, 0xFF0000FFu, 0}},
      {"linear", "#ff0000", "#00ff00", "#0000ff", {FILL_SOLID, 0xFF0000FFu, 0}},
      {"solid", "#00000000", "", "", {FILL_SOLID, 0x00000000u, 0}},
      {"solid", "not a colour", "", "", {FILL_SOLID, DEFAULT_BACKGROUND_COLOR, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.color);
    core::ChartOptions options;
    options.layout.background.type = c.type;
    options.layout.background.color = c.color;
    options.layout.background.top_color = c.top;
    options.layout.background.bottom_color = c.bottom;
    RenderFrame frame;
    frame.frame_commands.push(FillRect{1, 2, 3, 4, 5});
    const FramePaintInput input = background_fill(options, frame);
    EXPECT_EQ(input.background, c.expected);
    // The input points at the caller's own frame, whose command is not copied into commands.
    EXPECT_EQ(input.frame, &frame);
    EXPECT_TRUE(input.commands.empty());
    EXPECT_TRUE(input.points.empty());
  }
}

}  // namespace
}  // namespace lumetracharts::render
