/*
 * Builds small trees in LayoutEngine, computes them and compares the resulting boxes with numbers
 * worked out by hand. In each test the leaves are added first, because a parent is added with the
 * ids of its children; compute then takes the root, the space available and the size of one rem,
 * and only after that are bounds read. The roots set no size of their own, so the available space
 * is what their items share out. The early tests each cover one rule, and the last runs a table of
 * flex cases through a single loop.
 */
#include "ui_framework/layout.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace torvelane::ui {
namespace {

// The sizes are border-box: padding or a border added to the returned style takes its room from
// inside w and h, as long as it fits there.
Style box(float w, float h) {
  Style s;
  s.width = px(w);
  s.height = px(h);
  return s;
}
// Alignment stays at its default, which stretches items that have no height of their own. Tests
// that want to see an item's own height set Align::Start.
Style row() {
  Style s;
  s.display = Display::Flex;
  s.direction = FlexDirection::Row;
  return s;
}
Style column() {
  Style s = row();
  s.direction = FlexDirection::Column;
  return s;
}

// The tolerance lets shares that are not whole numbers pass. The checks do not stop at the first
// failure, so a wrong box reports all of its wrong sides under the name in `what`.
void expect_bounds(const LayoutEngine& e, LayoutId id, Bounds want, const char* what) {
  SCOPED_TRACE(what);
  const Bounds got = e.bounds(id);
  EXPECT_NEAR(got.origin.x, want.origin.x, 0.01F);
  EXPECT_NEAR(got.origin.y, want.origin.y, 0.01F);
  EXPECT_NEAR(got.size.width, want.size.width, 0.01F);
  EXPECT_NEAR(got.size.height, want.size.height, 0.01F);
}

// The first two items set no height, and neither does the third, so each is stretched to the 80
// left of 100 inside the padding. The left edges add up as 10, then 10 + 50 + 10 = 70, then 70 +
// 70 + 10 = 150.
TEST(Layout, RowGrowsByFactorsAfterFixedItemsPaddingAndGaps) {
  LayoutEngine e;
  Style fixed;
  fixed.width = px(50);
  // With no basis set the item starts from its content, which is empty, so it begins at 0 just
  // like the item with the explicit zero basis. That is why the free space alone decides both
  // widths.
  Style grow1;
  grow1.flex_grow = 1;
  Style grow2;
  grow2.flex_grow = 2;
  grow2.flex_basis = px(0);
  const LayoutId a = e.add(fixed, {});
  const LayoutId b = e.add(grow1, {});
  const LayoutId c = e.add(grow2, {});
  Style r = row();
  r.padding = EdgeLengths::all(px(10));
  r.gap_x = px(10);
  const LayoutId ids[] = {a, b, c};
  const LayoutId root = e.add(r, ids);
  e.compute(root, {300, 100}, 16);
  // 280 inside the padding, 50 fixed and 20 of gaps leave 210: 70 and 140.
  expect_bounds(e, a, {{10, 10}, {50, 80}}, "fixed");
  expect_bounds(e, b, {{70, 10}, {70, 80}}, "grow 1");
  expect_bounds(e, c, {{150, 10}, {140, 80}}, "grow 2");
}

// Down the column the content is 20 + 10 + 40 = 70 of 200, so 130 is free and the first box starts
// at 65, the second at 65 + 20 + 10 = 95. Across it each box is centred by itself: (200 - 50) / 2
// = 75 and (200 - 30) / 2 = 85.
TEST(Layout, ColumnCentresOnBothAxes) {
  LayoutEngine e;
  const LayoutId a = e.add(box(50, 20), {});
  const LayoutId b = e.add(box(30, 40), {});
  Style c = column();
  c.justify = Justify::Center;
  c.align_items = Align::Center;
  c.gap_y = px(10);
  const LayoutId ids[] = {a, b};
  const LayoutId root = e.add(c, ids);
  e.compute(root, {200, 200}, 16);
  expect_bounds(e, a, {{75, 65}, {50, 20}}, "first");
  expect_bounds(e, b, {{85, 95}, {30, 40}}, "second");
}

// Without insets the boxes would start at 8, 50, 92 and 134, each 40 wide with a gap of 2. The
// insets move a box away from that place after the row is laid out, so the last one still starts
// at 134.
TEST(Layout, RelativeInsetsShiftTheBoxButNotItsSiblings) {
  LayoutEngine e;
  Style moved = box(40, 20);
  moved.inset.left = px(-26);
  moved.inset.right = px(500);  // left wins
  moved.inset.bottom = px(3);   // no top: moved up
  Style pushed = box(40, 20);
  // With no left inset to override it, a right inset moves the box the other way: 5 to the left.
  pushed.inset.right = px(5);
  const LayoutId a = e.add(box(40, 20), {});
  const LayoutId b = e.add(moved, {});
  const LayoutId c = e.add(pushed, {});
  const LayoutId d = e.add(box(40, 20), {});
  Style r = row();
  r.padding.left = px(8);
  r.gap_x = px(2);
  const LayoutId ids[] = {a, b, c, d};
  const LayoutId root = e.add(r, ids);
  e.compute(root, {300, 50}, 16);
  expect_bounds(e, a, {{8, 0}, {40, 20}}, "before");
  expect_bounds(e, b, {{50 - 26, -3}, {40, 20}}, "shifted left and up");
  expect_bounds(e, c, {{92 - 5, 0}, {40, 20}}, "right inset alone");
  expect_bounds(e, d, {{134, 0}, {40, 20}}, "after keeps its place");
}

// The 60 free pixels are split by each mode. Around gives each item 30, half on either side: 15,
// then 15 + 20 + 30 = 65. Evenly makes three equal spaces of 20: 20, then 20 + 20 + 20 = 60.
// Between puts all 60 in the middle, so the second starts at 80.
TEST(Layout, JustifyDistributesFreeSpace) {
  struct Case {
    const char* name;
    Justify justify;
    float first_x;
    float second_x;
  };
  // 100 wide, two items of 20: 60 free.
  const Case kCases[] = {
      {"start", Justify::Start, 0, 20},          {"end", Justify::End, 60, 80},
      {"between", Justify::SpaceBetween, 0, 80}, {"around", Justify::SpaceAround, 15, 65},
      {"evenly", Justify::SpaceEvenly, 20, 60},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LayoutEngine e;
    const LayoutId a = e.add(box(20, 10), {});
    const LayoutId b = e.add(box(20, 10), {});
    Style r = row();
    r.justify = c.justify;
    const LayoutId ids[] = {a, b};
    const LayoutId root = e.add(r, ids);
    e.compute(root, {100, 10}, 16);
    EXPECT_NEAR(e.bounds(a).origin.x, c.first_x, 0.01F);
    EXPECT_NEAR(e.bounds(b).origin.x, c.second_x, 0.01F);
  }
}

// The loss is shared by shrink factor times basis, here 80 to 40, so the first item's part is 20 x
// 80 / 120 = 13.33. Once it is held at its minimum, the second has to give up 10 instead of 6.67.
TEST(Layout, ShrinkIsWeightedByBasisAndStopsAtMinimums) {
  LayoutEngine e;
  Style a_style = box(80, 10);
  a_style.min_width = px(70);
  const LayoutId a = e.add(a_style, {});
  const LayoutId b = e.add(box(40, 10), {});
  const LayoutId ids[] = {a, b};
  const LayoutId root = e.add(row(), ids);
  e.compute(root, {100, 10}, 16);
  // 20 too wide: a would shrink to 66.67 but stops at 70; b takes the rest.
  EXPECT_NEAR(e.bounds(a).size.width, 70, 0.01F);
  EXPECT_NEAR(e.bounds(b).size.width, 30, 0.01F);
  EXPECT_NEAR(e.bounds(b).origin.x, 70, 0.01F);
}

// The two items want 80 + 60 = 140 in 100. With visible overflow the holder may not go below its
// 80 of content, so the other item gives up all 40. It can, although its width is set to 60,
// because it has no content to protect.
TEST(Layout, ContentKeepsAFlexItemFromShrinkingUnlessItClips) {
  for (const Overflow overflow : {Overflow::Visible, Overflow::Hidden}) {
    SCOPED_TRACE(overflow == Overflow::Visible ? "visible" : "hidden");
    LayoutEngine e;
    const LayoutId inner = e.add(box(80, 10), {});
    Style holder;
    holder.overflow_x = overflow;
    const LayoutId ids_inner[] = {inner};
    const LayoutId a = e.add(holder, ids_inner);
    const LayoutId b = e.add(box(60, 10), {});
    const LayoutId ids[] = {a, b};
    const LayoutId root = e.add(row(), ids);
    e.compute(root, {100, 10}, 16);
    if (overflow == Overflow::Visible) {
      EXPECT_NEAR(e.bounds(a).size.width, 80, 0.01F);
      EXPECT_NEAR(e.bounds(b).size.width, 20, 0.01F);
    } else {
      // With hidden overflow the automatic minimum is gone and both shrink in proportion to their
      // bases, to about 57.14 and 42.86.
      EXPECT_NEAR(e.bounds(a).size.width, 80 - 40 * 80.0F / 140.0F, 0.01F);
      EXPECT_NEAR(e.bounds(b).size.width, 60 - 40 * 60.0F / 140.0F, 0.01F);
    }
  }
}

// Two items and a gap take 90 of the 100, and a third would need 140, so five items make lines of
// two, two and one. The height of 80 is three lines of 20 and two gaps of 10.
TEST(Layout, WrapStartsNewLinesAndSizesTheContainerToThem) {
  LayoutEngine e;
  std::vector<LayoutId> items;
  for (int i = 0; i < 5; ++i)
    items.push_back(e.add(box(40, 20), {}));
  Style r = row();
  r.wrap = FlexWrap::Wrap;
  r.width = px(100);
  r.gap_x = px(10);
  r.gap_y = px(10);
  r.align_items = Align::Start;
  const LayoutId wrapper = e.add(r, items);
  const LayoutId ids[] = {wrapper};
  // The default style stacks its children as a block, so the wrapper keeps the height of its
  // lines; as an item of a plain row it would be stretched to 300.
  const LayoutId root = e.add(Style{}, ids);
  e.compute(root, {300, 300}, 16);
  expect_bounds(e, wrapper, {{0, 0}, {100, 80}}, "container");
  expect_bounds(e, items[1], {{50, 0}, {40, 20}}, "second");
  expect_bounds(e, items[2], {{0, 30}, {40, 20}}, "third");
  expect_bounds(e, items[4], {{0, 60}, {40, 20}}, "fifth");
}

// The block is 25 % of 400 = 100 wide. Its second child starts at 5 + 30 + 5 + 5 = 45, as both
// margins between the children count, and the block ends at 45 + 20 + 5 = 70.
TEST(Layout, NestedContainersWithMarginsPercentRemAndBlockStacking) {
  LayoutEngine e;
  // A block of two children with margins (no collapsing), inside a row
  // whose first child is a quarter of its width and whose second is 2 rem.
  Style m1 = box(0, 30);
  // An automatic width fills the block less the margins: 100 - 10 = 90.
  m1.width = auto_length();
  m1.margin = EdgeLengths::all(px(5));
  Style m2 = m1;
  m2.height = px(20);
  const LayoutId b1 = e.add(m1, {});
  const LayoutId b2 = e.add(m2, {});
  Style block;
  block.width = percent(25);
  const LayoutId block_ids[] = {b1, b2};
  const LayoutId stack = e.add(block, block_ids);
  Style rem_box;
  rem_box.width = rems(2);
  rem_box.margin.left = px(-10);
  const LayoutId fixed = e.add(rem_box, {});
  const LayoutId ids[] = {stack, fixed};
  Style r = row();
  // Keeps the stack at its own 70 and the empty rem box at a height of 0; both would otherwise be
  // stretched to 200.
  r.align_items = Align::Start;
  const LayoutId root = e.add(r, ids);
  // One rem is 10 here, not the 16 used elsewhere, so 2 rem make 20 and a fixed rem size in the
  // engine would show up.
  e.compute(root, {400, 200}, 10);
  expect_bounds(e, stack, {{0, 0}, {100, 70}}, "block");
  expect_bounds(e, b1, {{5, 5}, {90, 30}}, "first in block");
  expect_bounds(e, b2, {{5, 45}, {90, 20}}, "second in block");
  // A negative margin pulls the box over its neighbour.
  expect_bounds(e, fixed, {{90, 0}, {20, 0}}, "rem box");
}

// Insets count from inside the border but ignore the padding. With a border of 1 the padding box
// runs from 1 to 199 and from 1 to 99: the corner box starts at 199 - 5 - 20 = 174 and 1 + 5 = 6,
// and the strip at 99 - 10 = 89. The box in the flow does respect the padding, hence 1 + 10 = 11.
TEST(Layout, AbsoluteBoxesSitAgainstThePaddingBoxByTheirInsets) {
  LayoutEngine e;
  Style corner = box(20, 10);
  corner.position = Position::Absolute;
  corner.inset.right = px(5);
  corner.inset.top = px(5);
  // The strip sets no width; it follows from the two opposite insets of 0, which stretch it over
  // the full 198.
  Style strip;
  strip.position = Position::Absolute;
  strip.inset.left = px(0);
  strip.inset.right = px(0);
  strip.inset.bottom = px(0);
  strip.height = px(10);
  const LayoutId a = e.add(corner, {});
  const LayoutId b = e.add(strip, {});
  const LayoutId flow = e.add(box(30, 30), {});
  Style parent = box(200, 100);
  parent.padding = EdgeLengths::all(px(10));
  parent.border_widths = Edges::all(1);
  // The absolute boxes come before the flow box, so any room they took would push it away from 11,
  // 11.
  const LayoutId ids[] = {a, b, flow};
  const LayoutId p = e.add(parent, ids);
  const LayoutId root_ids[] = {p};
  const LayoutId root = e.add(row(), root_ids);
  e.compute(root, {300, 300}, 16);
  expect_bounds(e, a, {{174, 6}, {20, 10}}, "top right");
  expect_bounds(e, b, {{1, 89}, {198, 10}}, "bottom strip");
  // Absolute boxes take no room from the flow.
  expect_bounds(e, flow, {{11, 11}, {30, 30}}, "in flow");
}

// The leaf has no style size, so its box comes from the callback. At the column's 70 it takes two
// rows, 70 x 20, and the column, which sets no height, has to take its 20 from that same answer.
TEST(Layout, MeasuredLeafWrapsToTheWidthItIsGiven) {
  LayoutEngine e;
  // Stands for a 120 px line that wraps into 10 px rows.
  const auto measure = [](const MeasureRequest& r) {
    // A width the engine has already settled goes before the space on offer, so the row count
    // matches the width the leaf really gets.
    const float width = r.known_width.value_or(r.available_width);
    const float rows = width >= 120 ? 1 : (width >= 60 ? 2 : 3);
    return Size{std::min(width, 120.0F), rows * 10};
  };
  Style leaf;
  const LayoutId text = e.add_measured(leaf, measure);
  Style holder = column();
  holder.width = px(70);
  holder.align_items = Align::Start;
  const LayoutId ids[] = {text};
  const LayoutId col = e.add(holder, ids);
  const LayoutId root_ids[] = {col};
  Style r = row();
  // Without this the column would be stretched to the full 500 and its height would say nothing
  // about the leaf.
  r.align_items = Align::Start;
  const LayoutId root = e.add(r, root_ids);
  e.compute(root, {500, 500}, 16);
  expect_bounds(e, text, {{0, 0}, {70, 20}}, "wrapped leaf");
  expect_bounds(e, col, {{0, 0}, {70, 20}}, "its column");
}

TEST(Layout, FlexFollowsCssOnPaddingFloorsSmallFactorsAndAutomaticMinimums) {
  // Each tree's expected boxes are worked out from CSS Flexible Box Layout
  // Level 1 (border-box sizes): the numbers in the comments are its steps.
  struct Built {
    // The boxes in `watched` are matched by index with the case's `want`, so both must list them
    // in the same order.
    LayoutId root;
    std::vector<LayoutId> watched;
  };
  struct Case {
    const char* name;
    // Passed to compute as the space for the root, which sets no size, so this is also the
    // container size in each calculation.
    Size available;
    std::function<Built(LayoutEngine&)> build;
    std::vector<Bounds> want;
  };
  // The arguments follow the order of the CSS flex shorthand: grow, shrink, basis. Width, minimum
  // and maximum stay unset, so a case that depends on one of them sets it on the result.
  const auto flexing = [](float grow, float shrink, Length basis) {
    Style s;
    s.flex_grow = grow;
    s.flex_shrink = shrink;
    s.flex_basis = basis;
    return s;
  };
  // A grow-1, basis-0 item holding an 80 x 10 box: its min-content width is 80.
  const auto holder_of_80 = [&](LayoutEngine& e, Style s) {
    const LayoutId inner = e.add(box(80, 10), {});
    const LayoutId ids[] = {inner};
    return e.add(s, ids);
  };
  // Adds the two items to the root in the order they are watched, so the first expected box
  // belongs to `a`.
  const auto two = [](LayoutEngine& e, Style root, LayoutId a, LayoutId b) {
    const LayoutId ids[] = {a, b};
    return Built{e.add(root, ids), {a, b}};
  };
  const Case kCases[] = {
      {"a percentage width below the padding",
       {100, 50},
       [](LayoutEngine& e) {
         Style s;
         s.width = percent(10);
         s.padding.left = px(12);
         s.padding.right = px(12);
         const LayoutId a = e.add(s, {});
         const LayoutId ids[] = {a};
         return Built{e.add(row(), ids), {a}};
       },
       // 10 % of 100 is 10, but the content box may not be negative: 24.
       {{{0, 0}, {24, 50}}}},
      {"set sizes and a maximum below padding and border",
       {100, 50},
       [](LayoutEngine& e) {
         // Padding and border take 2 x (6 + 2) = 16 on each axis, more than the 10 x 8 asked for,
         // so the box is 16 x 16. In the second box a left padding of 20 likewise beats the
         // maximum of 10.
         Style s = box(10, 8);
         s.padding = EdgeLengths::all(px(6));
         s.border_widths = Edges::all(2);
         Style capped = box(50, 10);
         capped.max_width = px(10);
         capped.padding.left = px(20);
         Style r = row();
         r.align_items = Align::Start;
         const LayoutId a = e.add(s, {});
         const LayoutId b = e.add(capped, {});
         const LayoutId ids[] = {a, b};
         return Built{e.add(r, ids), {a, b}};
       },
       {{{0, 0}, {16, 16}}, {{16, 0}, {20, 10}}}},
      {"a shrinking item stops at its padding",
       {100, 50},
       [&](LayoutEngine& e) {
         Style a = flexing(0, 0, px(70));
         Style b = flexing(0, 1, px(80));
         b.padding.left = px(30);
         b.padding.right = px(30);
         // Hidden overflow removes the automatic minimum, which leaves the padding as the only
         // thing that stops the shrinking.
         b.overflow_x = Overflow::Hidden;
         return two(e, row(), e.add(a, {}), e.add(b, {}));
       },
       // Free space -50 would take b to 30; it freezes at its 60 of padding.
       {{{0, 0}, {70, 50}}, {{70, 0}, {60, 50}}}},
      {"grow factors summing to one half",
       {100, 50},
       [&](LayoutEngine& e) {
         return two(e, row(), e.add(flexing(0.25F, 1, px(0)), {}), e.add(flexing(0.25F, 1, px(0)), {}));
       },
       // 9.7.4b: the free space 100 times the sum 0.5 is handed out: 25 each.
       {{{0, 0}, {25, 50}}, {{25, 0}, {25, 50}}}},
      {"one item growing by one half",
       {100, 50},
       [](LayoutEngine& e) {
         Style s;
         s.flex_grow = 0.5F;
         s.flex_basis = px(20);
         const LayoutId a = e.add(s, {});
         const LayoutId ids[] = {a};
         return Built{e.add(row(), ids), {a}};
       },
       // 20 + 80 x 0.5.
       {{{0, 0}, {60, 50}}}},
      {"small grow factors and a maximum",
       {100, 50},
       [&](LayoutEngine& e) {
         Style a = flexing(0.5F, 1, px(0));
         a.max_width = px(20);
         return two(e, row(), e.add(a, {}), e.add(flexing(0.25F, 1, px(0)), {}));
       },
       // Round 1: 100 x 0.75 = 75 gives a 50, clamped to 20 and frozen. Round
       // 2: b alone, 80 remain but the initial 100 x 0.25 = 25 is less.
       {{{0, 0}, {20, 50}}, {{20, 0}, {25, 50}}}},
      {"shrink factors summing to one half",
       {100, 50},
       [&](LayoutEngine& e) {
         Style a = flexing(0, 0.25F, px(100));
         a.overflow_x = Overflow::Hidden;
         return two(e, row(), e.add(a, {}), e.add(a, {}));
       },
       // Free space -100 times 0.5 is -50, shared by scaled factors: 75 each.
       {{{0, 0}, {75, 50}}, {{75, 0}, {75, 50}}}},
      {"a grow item's minimum is its content",
       {100, 50},
       [&](LayoutEngine& e) {
         return two(e, row(), holder_of_80(e, flexing(1, 1, px(0))), e.add(flexing(1, 1, px(0)), {}));
       },
       // 4.5: min-width auto is the min-content width 80; 50 violates it, so
       // the holder freezes at 80 and the other takes the 20 left.
       {{{0, 0}, {80, 50}}, {{80, 0}, {20, 50}}}},
      {"minimum width 0 lets it go",
       {100, 50},
       [&](LayoutEngine& e) {
         Style s = flexing(1, 1, px(0));
         // A minimum that is set replaces the automatic one, so the two equal factors split the
         // 100 into halves and the 80 wide content sticks out of its holder.
         s.min_width = px(0);
         return two(e, row(), holder_of_80(e, s), e.add(flexing(1, 1, px(0)), {}));
       },
       {{{0, 0}, {50, 50}}, {{50, 0}, {50, 50}}}},
      {"hidden overflow lets it go",
       {100, 50},
       [&](LayoutEngine& e) {
         Style s = flexing(1, 1, px(0));
         s.overflow_x = Overflow::Hidden;
         return two(e, row(), holder_of_80(e, s), e.add(flexing(1, 1, px(0)), {}));
       },
       {{{0, 0}, {50, 50}}, {{50, 0}, {50, 50}}}},
      {"a set width caps the automatic minimum",
       {100, 50},
       [&](LayoutEngine& e) {
         Style s = flexing(1, 1, px(0));
         // The basis of 0 goes before this width as the starting size, so the width matters only
         // as a cap on the minimum. The factors 1 and 3 would give 25 and 75.
         s.width = px(30);
         return two(e, row(), holder_of_80(e, s), e.add(flexing(3, 1, px(0)), {}));
       },
       // The specified size suggestion 30 is below the content's 80: the
       // minimum is 30, which the share of 25 violates.
       {{{0, 0}, {30, 50}}, {{30, 0}, {70, 50}}}},
      {"a maximum caps the automatic minimum",
       {100, 50},
       [&](LayoutEngine& e) {
         Style s = flexing(1, 1, px(0));
         // The content asks for 80 but the maximum lowers that minimum to 60. The equal share of
         // 50 is still below it, so the holder freezes at 60 and 40 remain.
         s.max_width = px(60);
         return two(e, row(), holder_of_80(e, s), e.add(flexing(1, 1, px(0)), {}));
       },
       {{{0, 0}, {60, 50}}, {{60, 0}, {40, 50}}}},
      {"a column item's minimum is its content height",
       {50, 100},
       [&](LayoutEngine& e) {
         // The same rule along the other axis: equal shares of the height would be 50 each, but
         // the first item holds 80 of content and leaves 20. Both widths are the column's 50 by
         // stretching.
         const LayoutId inner = e.add(box(10, 80), {});
         const LayoutId ids[] = {inner};
         const LayoutId a = e.add(flexing(1, 1, px(0)), ids);
         return two(e, column(), a, e.add(flexing(1, 1, px(0)), {}));
       },
       {{{0, 0}, {50, 80}}, {{0, 80}, {50, 20}}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new engine for each case, so no nodes carry over from the one before.
    LayoutEngine e;
    const Built built = c.build(e);
    e.compute(built.root, c.available, 16);
    // Has to stop the test rather than just report, because the loop below indexes `watched` by
    // the length of `want`.
    ASSERT_EQ(built.watched.size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i)
      expect_bounds(e, built.watched[i], c.want[i], i == 0 ? "first" : "second");
  }
}

}  // namespace
}  // namespace torvelane::ui
