/*
 * Checks how resolve_axis_label_overlaps spreads price labels along an axis. The helper builds one
 * entry per short row, lets the resolver rewrite each y in place and hands the ys back in input
 * order, so a test can compare plain vectors. The numbers are whole, which lets the doubles be
 * compared exactly.
 */
#include "lumetracharts_engine/price_label_stacks.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace lumetracharts::engine {
namespace {

// The y is the label's middle: with height 20 a label at 10 covers 0 to 20, and two such labels
// just touch when their ys differ by 20.
struct Stack {
  double y;
  std::uint8_t align = 1;
  double height = 20;
};

std::vector<double> resolved(const std::vector<Stack>& stacks, double axis_height) {
  std::vector<PriceLabelStackEntry> entries;
  for (const Stack& s : stacks) {
    PriceLabelStackEntry entry;
    entry.y = s.y;
    entry.height = s.height;
    entry.align_labels = s.align;
    entries.push_back(entry);
  }
  resolve_axis_label_overlaps(entries, axis_height);
  std::vector<double> ys;
  for (const PriceLabelStackEntry& entry : entries) {
    ys.push_back(entry.y);
  }
  return ys;
}

TEST(PriceLabelStacks, OverlapsArePushedApartFromTheAnchor) {
  struct Case {
    const char* name;
    std::vector<Stack> stacks;
    double axis_height;
    std::vector<double> ys;
  };
  // In the first case the anchor stays at 100 and the next label, 5 below it, must be a full
  // height away, so 105 becomes 120. Clamping leaves half a height to the edge: 395 on an axis of
  // 400 becomes 390.
  const Case cases[] = {
      {"the entry below the anchor moves down", {{100}, {105}}, 400, {100, 120}},
      {"a run below a clamped anchor", {{10}, {12}, {14}}, 400, {10, 30, 50}},
      {"the entries above the anchor move up", {{200}, {195}, {190}}, 400, {200, 180, 160}},
      {"partly outside the top is clamped inside", {{200}, {-5}}, 400, {200, 10}},
      {"wholly outside the top stays", {{200}, {-15}}, 400, {200, -15}},
      {"partly outside the bottom is clamped inside", {{200}, {395}}, 400, {200, 390}},
      {"unaligned entries neither move nor count", {{100}, {105, 0}}, 400, {100, 105}},
      {"the anchor is the first aligned entry", {{100, 0}, {100}, {105}}, 400, {100, 100, 120}},
      // Up run 30, 10, -10 overshoots the top by 20: all of it moves down 19.
      {"an upward run is pulled back inside", {{30}, {25}, {20}}, 400, {49, 29, 9}},
      // The down run 70, 90, 110 overshoots by 20 but the slack above is 10.
      {"the pull-back is limited by the slack", {{70}, {75}, {80}}, 100, {60, 80, 100}},
      {"without slack nothing is pulled back", {{60}, {70}, {80}}, 100, {60, 80, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolved(c.stacks, c.axis_height), c.ys);
  }
}

TEST(PriceLabelStacks, EqualPositionsKeepListOrder) {
  // Both later entries sit on the anchor: they stack upward in list order.
  EXPECT_EQ(resolved({{100}, {100}, {100}}, 400), (std::vector<double>{100, 80, 60}));
}

}  // namespace
}  // namespace lumetracharts::engine
