/*
 * Exercises the operations on render commands: cloning, ownership through copies and moves,
 * horizontal shifting, appending a layer to a pane, and pushing selection handles. A fixture layer
 * with one command per kind feeds the kind, clone and offset tests, which find commands by
 * position. Kinds that draw paths hold indices into a separate point buffer, so a layer and its
 * points have to be carried over together. Shared pixel buffers are followed through shared_ptr
 * use counts, which reveal a leaked or lost owner.
 */
#include "lumetracharts_render/command_operations.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "lumetracharts_render/render_frame.hpp"

namespace lumetracharts::render {
namespace {

// The order of the entries is part of the contract: entry i must have the kind numbered i, and the
// tests below reach Text as 11 and Image as 12. The local pixel pointer is gone after the return,
// which leaves the Image command as the sole owner of the buffer.
CommandLayer one_of_each() {
  auto pixels = std::make_shared<const std::vector<std::uint8_t>>(16, 7);
  return {
      FillRect{1, 2, 3, 4, 5},
      StrokeRect{1, 2, 3, 4, 1, 5},
      HorizontalLine{10, 5, 20, 1, 5, 0},
      VerticalLine{7, 0, 9, 1, 5, 1},
      Polyline{3, 2, 1.0f, 5, 0, 0},
      AreaFill{0, 4, 9.0f, 1, 2, 1},
      BandFill{0, 6, 2, 5},
      RoundedRect{{1, 1, 1, 1}, 4.5f, 2, 3, 4, 5, 0, 5},
      Circle{2.5f, 3, 4, 5, 1, 6},
      Triangle{{0, 0}, {1, 0}, {0, 1}, 5},
      GradientRect{3, 4, 5, 6, 1, 2},
      Text{"12.5", "Inter, sans-serif", 8.0f, 9, 5, 11, 700, 0, 1},
      Image{pixels, 42, 2, 2, {6, 7, 8, 9}, 1.0f},
  };
}

TEST(RenderCommand, KindsAreNumberedInTagOrder) {
  const auto commands = one_of_each();
  ASSERT_EQ(commands.size(), 13u);
  for (std::size_t i = 0; i < commands.size(); ++i) {
    // A kind inserted in the middle of the numbering fails here from that index on, even when it
    // still compiles.
    EXPECT_EQ(static_cast<std::size_t>(commands[i].kind()), i);
  }
}

TEST(RenderCommand, CloneDuplicatesTextsAndSharesPixels) {
  const auto commands = one_of_each();
  for (const RenderCommand& command : commands) {
    EXPECT_EQ(command.clone(), command);
  }
  const RenderCommand text = commands[11].clone();
  // Different data pointers show that the string was copied, so editing the clone cannot change
  // the source.
  EXPECT_NE(text.get_if<Text>()->text.data(), commands[11].get_if<Text>()->text.data());
  const RenderCommand image = commands[12].clone();
  EXPECT_EQ(image.get_if<Image>()->pixels.get(), commands[12].get_if<Image>()->pixels.get());
  // Two owners remain, the command in the layer and its clone, because the fixture's own pointer
  // has ended.
  EXPECT_EQ(commands[12].get_if<Image>()->pixels.use_count(), 2);
}

TEST(RenderCommand, HeapKindsAreOwnedThroughMovesAndAssignments) {
  auto pixels = std::make_shared<const std::vector<std::uint8_t>>(16, 7);
  {
    CommandLayer list;
    list.emplace_back(Image{pixels, 1, 2, 2, {}, 1.0f});
    list.emplace_back(Text{"a", "", 0, 0, 1, 10, 400, 0, 0});
    for (int i = 0; i < 100; ++i) {  // regrowth moves every element
      // The argument refers to an element of the same vector, so it has to stay readable while the
      // storage grows. Even i copies the image at 0 and odd i copies the text at 1.
      list.emplace_back(list[static_cast<std::size_t>(i % 2)]);
    }
    // The local pointer, the original image and its 50 copies make 52 owners.
    EXPECT_EQ(pixels.use_count(), 52);
    RenderCommand moved = std::move(list[0]);
    // A moved-from command turns into a FillRect and no longer owns a payload, so the count does
    // not change.
    EXPECT_EQ(list[0].kind(), CommandKind::FillRect);
    // Self-assignment must not free the payload before copying from it.
    list[1] = list[1];
    // The text payload at 1 is replaced by the image held in moved, which transfers an owner
    // without adding one.
    list[1] = std::move(moved);
    list[2] = FillRect{};  // an image copy goes
    list[3] = list[4];     // a text copy becomes an image copy
    EXPECT_EQ(list[3].get_if<Image>()->image_id, 1u);
    EXPECT_EQ(list[1].get_if<Image>()->image_id, 1u);
    // Dropping the copy at 2 gives 51, and overwriting the text at 3 with the image from 4 brings
    // the count back to 52.
    EXPECT_EQ(pixels.use_count(), 52);
    list.clear();
  }
  // With the list cleared and moved out of scope, just the local pointer is left. A higher count
  // would mean a leaked payload.
  EXPECT_EQ(pixels.use_count(), 1);
}

TEST(OffsetCommandsX, MovesHorizontalPositionsOnly) {
  auto commands = one_of_each();
  const auto before = one_of_each();
  offset_commands_x(commands, 10);
  EXPECT_EQ(commands[0].get_if<FillRect>()->x, 11);
  EXPECT_EQ(commands[1].get_if<StrokeRect>()->x, 11);
  // HorizontalLine starts with y, so {10, 5, 20, ...} means y 10 from x 5 to 20. Both ends move
  // and y stays.
  EXPECT_EQ(commands[2].get_if<HorizontalLine>()->x0, 15);
  EXPECT_EQ(commands[2].get_if<HorizontalLine>()->x1, 30);
  EXPECT_EQ(commands[2].get_if<HorizontalLine>()->y, 10);
  EXPECT_EQ(commands[3].get_if<VerticalLine>()->x, 17);
  EXPECT_FLOAT_EQ(commands[7].get_if<RoundedRect>()->x, 14.5f);
  EXPECT_FLOAT_EQ(commands[8].get_if<Circle>()->center_x, 12.5f);
  const Triangle& t = *commands[9].get_if<Triangle>();
  EXPECT_EQ(t.p0, (PathPoint{10, 0}));
  EXPECT_EQ(t.p1, (PathPoint{11, 0}));
  EXPECT_EQ(t.p2, (PathPoint{10, 1}));
  EXPECT_FLOAT_EQ(commands[11].get_if<Text>()->x, 18.0f);
  EXPECT_FLOAT_EQ(commands[12].get_if<Image>()->dest.x, 16.0f);
  // Entries 4 to 6 name their points by index, so the shift leaves them untouched, and the
  // gradient at 10 is expected to stay equal as well.
  for (std::size_t unchanged : {4u, 5u, 6u, 10u}) {
    EXPECT_EQ(commands[unchanged], before[unchanged]) << unchanged;
  }
  // Integer positions saturate instead of wrapping.
  CommandLayer edge{FillRect{std::numeric_limits<std::int32_t>::max() - 1, 0, 1, 1, 0}};
  offset_commands_x(edge, 10);
  EXPECT_EQ(edge[0].get_if<FillRect>()->x, std::numeric_limits<std::int32_t>::max());
}

TEST(FrameExtendLayer, RebasesPointKindsByTheDestinationLength) {
  CommandList source;
  source.points = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};
  source.push(Polyline{3, 2, 1.0f, 5, 0, 0});
  source.push(AreaFill{0, 5, 9.0f, 1, 2, 0});
  source.push(BandFill{0, 2, 2, 5});
  source.push(FillRect{1, 2, 3, 4, 5});
  // Adding the 12 points already in the pane would wrap this index to 9, which looks valid in a
  // buffer of 17 points. Saturating keeps it recognisably out of range.
  source.push(Polyline{UINT32_MAX - 2, 2, 1.0f, 5, 0, 0});

  PaneFrame pane;
  pane.points.resize(12);
  // A command already in the layer shows that the new ones are appended, so source command i ends
  // up at layer index i + 1.
  pane.layers[1].push_back(Circle{});
  frame_extend_layer(source, pane.layers[1], pane.points);

  ASSERT_EQ(pane.points.size(), 17u);
  // Source point 3 lands at 12 + 3 = 15, the same shift that takes the first polyline's index from
  // 3 to 15.
  EXPECT_EQ(pane.points[15], (PathPoint{4, 4}));
  const auto& layer = pane.layers[1];
  ASSERT_EQ(layer.size(), 6u);
  EXPECT_EQ(layer[1].get_if<Polyline>()->first_point, 15u);
  EXPECT_EQ(layer[2].get_if<AreaFill>()->first_point, 12u);
  EXPECT_EQ(layer[3].get_if<BandFill>()->upper_first_point, 12u);
  // Both edges of a band are rebased: the lower one goes from 2 to 14.
  EXPECT_EQ(layer[3].get_if<BandFill>()->lower_first_point, 14u);
  EXPECT_EQ(layer[4], source.commands[3]);
  // An index already out of range stays out of range instead of wrapping.
  EXPECT_EQ(layer[5].get_if<Polyline>()->first_point, UINT32_MAX);
  // The source list keeps its own indices, so it can be appended again elsewhere.
  EXPECT_EQ(source.commands[0].get_if<Polyline>()->first_point, 3u);
}

TEST(FramePushPointMarkers, TwoCirclesPerPointScaledByPixelRatio) {
  CommandLayer commands;
  const Point points[] = {{10, 20}, {30.5, 40}};
  frame_push_point_markers(points, 2.0, 0xFFFFFFFFu, commands);
  ASSERT_EQ(commands.size(), 4u);
  // The ratio scales the radii, 5.5 to 11 and 4 to 8, while the centre stays at the given point.
  // The larger circle in HANDLE_COLOR comes before the smaller one in the passed colour.
  EXPECT_EQ(commands[0], RenderCommand(Circle{10, 20, 11, HANDLE_COLOR, 0, HANDLE_COLOR}));
  EXPECT_EQ(commands[1], RenderCommand(Circle{10, 20, 8, 0xFFFFFFFFu, 0, 0xFFFFFFFFu}));
  EXPECT_FLOAT_EQ(commands[2].get_if<Circle>()->center_x, 30.5f);
}

TEST(FramePushRectangleHandles, EightHandlesClockwiseFromTopLeft) {
  CommandLayer commands;
  // The corners arrive bottom right first, so the expected order also proves that they are sorted
  // into minimum and maximum.
  const Point corners[] = {{30, 40}, {10, 20}};
  frame_push_rectangle_handles(corners, 1.0, 0x000000FFu, commands);
  ASSERT_EQ(commands.size(), 16u);
  const Point centres[] = {{10, 20}, {20, 20}, {30, 20}, {30, 30}, {30, 40}, {20, 40}, {10, 40}, {10, 30}};
  for (std::size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const RenderCommand& outer = commands[2 * i];
    const RenderCommand& inner = commands[2 * i + 1];
    // Even handles are corners drawn as circles, odd ones are edge middles drawn as rounded
    // squares. Handle i occupies commands 2i and 2i + 1, outer shape first.
    if (i % 2 == 0) {
      const Circle& c = *outer.get_if<Circle>();
      EXPECT_FLOAT_EQ(c.center_x, centres[i].x);
      EXPECT_FLOAT_EQ(c.center_y, centres[i].y);
      EXPECT_FLOAT_EQ(c.radius, 5.5f);
      EXPECT_FLOAT_EQ(inner.get_if<Circle>()->radius, 4.0f);
    } else {
      const RoundedRect& o = *outer.get_if<RoundedRect>();
      const RoundedRect& n = *inner.get_if<RoundedRect>();
      // A square is placed by its top left, so 11 wide around a centre at x 20 starts at 14.5.
      EXPECT_EQ(o, (RoundedRect{{2, 2, 2, 2},
                                static_cast<float>(centres[i].x - 5.5),
                                static_cast<float>(centres[i].y - 5.5),
                                11,
                                11,
                                HANDLE_COLOR,
                                0,
                                HANDLE_COLOR}));
      EXPECT_EQ(n, (RoundedRect{{2, 2, 2, 2},
                                static_cast<float>(centres[i].x - 4),
                                static_cast<float>(centres[i].y - 4),
                                8,
                                8,
                                0x000000FFu,
                                0,
                                0x000000FFu}));
    }
  }
  commands.clear();
  // One point does not span a rectangle, so nothing is pushed.
  frame_push_rectangle_handles(std::span<const Point>(corners, 1), 1.0, 0, commands);
  EXPECT_TRUE(commands.empty());

  // NaN keeps the first point's component.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The x values 30 and NaN give 30, while y still takes the smaller of 40 and 20.
  const Point with_nan[] = {{30, 40}, {nan, 20}};
  frame_push_rectangle_handles(with_nan, 1.0, 0, commands);
  EXPECT_FLOAT_EQ(commands[0].get_if<Circle>()->center_x, 30.0f);
  EXPECT_FLOAT_EQ(commands[0].get_if<Circle>()->center_y, 20.0f);
}

}  // namespace
}  // namespace lumetracharts::render
