/*
 * Pins down how RoundedRect keeps its corner radii and border in rounded form, and how
 * RenderCommand holds Text payloads. The setters round and clamp, the getters return the kept
 * values, and equality compares those, so nearby inputs can be equal. Radii and border share
 * storage, so setting one must preserve the other. A text payload released by one command is
 * handed to the next, which must then show none of the earlier text's fields.
 */
#include "lumetracharts_render/render_command.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace lumetracharts::render {
namespace {

TEST(RoundedRect, KeepsLabelRadiiAndBordersExactly) {
  // Label radii and borders at the usual window scales are multiples of an
  // eighth of a pixel inside the limits, and come back unchanged.
  struct Case {
    std::array<float, 4> radii;
    float border;
  };
  // The largest radius sets the step for all four, so the small ones must fit it too: 63 forces a
  // step of 1, and 62, 0 and 1 still come back exactly.
  const Case cases[] = {
      {{4, 4, 4, 4}, 1},
      {{5, 0, 0, 5}, 1.25f},
      {{0, 6, 6, 0}, 1.5f},
      {{24, 24, 24, 24}, 4},
      {{16, 16, 0, 0}, 2},
      {{1.25f, 0, 0, 1.25f}, 0},
      {{7.875f, 3, 0.125f, 0}, 7.875f},
      {{63, 62, 0, 1}, 0.125f},
      {{0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.radii[0] << " " << c.radii[1] << " border " << c.border);
    const RoundedRect rect(c.radii, 1, 2, 30, 40, 0x11, c.border, 0x22);
    // Multiples of an eighth are exact in a float, so plain equality is right here.
    EXPECT_EQ(rect.corner_radii(), c.radii);
    EXPECT_EQ(rect.border_width(), c.border);
    EXPECT_EQ(rect.x, 1);
    EXPECT_EQ(rect.height, 40);
    EXPECT_EQ(rect.fill_color, 0x11u);
    EXPECT_EQ(rect.border_color, 0x22u);
  }
}

TEST(RoundedRect, RoundsOtherRadiiToAStepOfTheLargest) {
  // The step is 1/8 pixel up to 7.875, then 1/4, 1/2 and 1: an error of at
  // most half a step, against arcs the painter draws four chords a corner.
  struct Case {
    float largest, step;
  };
  // The pairs come from both parts of each step's range: 7.8, 15.7, 31.4 and 62.6 lie just under
  // 63 steps of their size, which are 7.875, 15.75, 31.5 and 63.
  const Case cases[] = {{2.652f, 0.125f}, {7.8f, 0.125f}, {9.99f, 0.25f}, {15.7f, 0.25f},
                        {19.9f, 0.5f},    {31.4f, 0.5f},  {47.3f, 1.0f},  {62.6f, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.largest);
    // The 1.1 shows the cost of a large neighbour: beside 47.3 the step is 1, so it is kept as 1.
    const std::array<float, 4> radii{c.largest, c.largest / 3.0f, 0.0f, 1.1f};
    RoundedRect rect;
    rect.set_corner_radii(radii);
    const std::array<float, 4> kept = rect.corner_radii();
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_LE(std::abs(kept[i] - radii[i]), c.step / 2.0f) << i;
      EXPECT_EQ(std::fmod(kept[i], c.step), 0.0f) << i;
    }
  }
  RoundedRect rect;
  rect.set_border_width(1.2497f);
  // 1.2497 is 9.9976 eighths, which rounds to 10.
  EXPECT_EQ(rect.border_width(), 1.25f);
}

TEST(RoundedRect, ClampsOutOfRangeValuesInsteadOfWrapping) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  RoundedRect rect;
  rect.set_corner_radii({1000.0f, inf, -3.0f, nan});
  EXPECT_EQ(rect.corner_radii(), (std::array<float, 4>{63, 63, 0, 0}));
  const struct {
    float in, kept;
  } borders[] = {{100.0f, 7.875f}, {inf, 7.875f}, {-1.0f, 0.0f}, {nan, 0.0f}, {0.03f, 0.0f}, {7.9f, 7.875f}};
  for (const auto& b : borders) {
    SCOPED_TRACE(b.in);
    rect.set_border_width(b.in);
    EXPECT_EQ(rect.border_width(), b.kept);
    // The radii share the word and are left as they were.
    EXPECT_EQ(rect.corner_radii(), (std::array<float, 4>{63, 63, 0, 0}));
  }
  rect.set_corner_radii({2, 2, 2, 2});
  // The border is still the one set by the last loop entry, 7.9 kept as 7.875.
  EXPECT_EQ(rect.border_width(), 7.875f);
  EXPECT_EQ(rect.corner_radii(), (std::array<float, 4>{2, 2, 2, 2}));
}

TEST(RoundedRect, EqualityComparesWhatIsKept) {
  const RoundedRect a({4, 4, 4, 4}, 1, 2, 3, 4, 5, 1, 6);
  // 4.01 rounds to 4 when stored, so the two are equal.
  EXPECT_EQ(a, RoundedRect({4.01f, 4, 4, 4}, 1, 2, 3, 4, 5, 1, 6));
  EXPECT_NE(a, RoundedRect({4, 4, 4, 3}, 1, 2, 3, 4, 5, 1, 6));
  EXPECT_NE(a, RoundedRect({4, 4, 4, 4}, 1, 2, 3, 4, 5, 1.5f, 6));
  // The height differs by half a pixel, and the comparison must see it through the command wrapper
  // as well.
  EXPECT_NE(RenderCommand(a), RenderCommand(RoundedRect({4, 4, 4, 4}, 1, 2, 3, 4.5f, 5, 1, 6)));
}

TEST(TextCommand, APayloadGivenBackServesTheNextTextWithOnlyThatTextsFields) {
  const Text long_label{"a price label long enough to live on the heap",
                        "Trebuchet MS, Roboto, Ubuntu, sans-serif",
                        1,
                        2,
                        0x112233FFu,
                        11,
                        700,
                        1,
                        2};
  const Text short_label{"12.5", "", 3, 4, 0x445566FFu, 12, 400, 0, 1};
  // Kept for its address alone and never read through, because its payload has been given back by
  // the time it is compared.
  const Text* given_back = nullptr;
  {
    const RenderCommand first(long_label);
    given_back = first.get_if<Text>();
  }
  const RenderCommand second(short_label);
  EXPECT_EQ(second.get_if<Text>(), given_back) << "the payload given back was not reused";
  // The empty font field is the telling one: a reused payload that skipped empty strings would
  // keep the long label's fonts.
  EXPECT_EQ(*second.get_if<Text>(), short_label);

  // A copy holds a payload of its own; changing one leaves the other.
  RenderCommand copy = second;
  ASSERT_NE(copy.get_if<Text>(), second.get_if<Text>());
  copy.get_if<Text>()->text = "13";
  EXPECT_EQ(*second.get_if<Text>(), short_label);
  // Building from a temporary and from a named text must give equal commands.
  EXPECT_EQ(RenderCommand(Text(long_label)), RenderCommand(long_label));
}

}  // namespace
}  // namespace lumetracharts::render
