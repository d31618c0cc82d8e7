/*
 * Checks that a CommandLayer owns and releases what its commands hold, whether they were pushed
 * singly or written in bulk by push_candlesticks. Use counts of one shared pixel buffer show when
 * an image is copied, moved or dropped. The last test covers the two-step way of adding commands:
 * ask for raw room, construct into it, then commit the count.
 */
#include "lumetracharts_render/command_layer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "lumetracharts_render/bar_geometry.hpp"

namespace lumetracharts::render {
namespace {

using Pixels = std::shared_ptr<const std::vector<std::uint8_t>>;

Pixels pixels() {
  return std::make_shared<const std::vector<std::uint8_t>>(16, 7);
}

// Eight commands for two candles (four wicks, two borders, two bodies), none holding shared
// pixels, so the next one pushed lands at index 8.
CommandLayer plain_candles() {
  CommandLayer layer;
  const CandleItem candles[] = {{10, 20, 10, 40, 30, 1, 2, 3}, {30, 35, 25, 45, 28, 1, 2, 3}};
  push_candlesticks(candles, CandleParams{20, 1, 1, 1, 1}, layer);
  return layer;
}

TEST(CommandLayer, ClearReleasesHeapKindsPutOverPlainCommands) {
  // A layer written in bulk holds plain commands only; each way of reaching
  // its elements mutably may still put an image in one of them.
  const auto ways = {
      +[](CommandLayer& layer, RenderCommand command) { layer[1] = std::move(command); },
      +[](CommandLayer& layer, RenderCommand command) { *layer.begin() = std::move(command); },
      +[](CommandLayer& layer, RenderCommand command) { layer.back() = std::move(command); },
      +[](CommandLayer& layer, RenderCommand command) {
        const std::span<RenderCommand> view(layer);
        view[2] = std::move(command);
      },
      +[](CommandLayer& layer, RenderCommand command) { layer.push_back(std::move(command)); },
  };
  for (const auto& put : ways) {
    const Pixels shared = pixels();
    CommandLayer layer = plain_candles();
    put(layer, Image{shared, 1, 2, 2, {}, 1.0f});
    // One owner is the local pointer and the other the layer, so clear has to bring the count back
    // to 1.
    EXPECT_EQ(shared.use_count(), 2);
    layer.clear();
    EXPECT_EQ(shared.use_count(), 1);
    EXPECT_TRUE(layer.empty());
    // Bulk writing after a clear starts from the plain state again.
    const CandleItem candle{10, 20, 10, 40, 30, 1, 2, 3};
    push_candlesticks({&candle, 1}, CandleParams{20, 1, 1, 1, 1}, layer);
    layer[0] = Image{shared, 1, 2, 2, {}, 1.0f};
    EXPECT_EQ(shared.use_count(), 2);
  }
}

TEST(CommandLayer, CopiesOwnTheirTextsAndMovesLeaveTheSourceEmpty) {
  const Pixels shared = pixels();
  CommandLayer layer = plain_candles();
  layer.emplace_back(Text{"12.5", "", 1, 2, 3, 11, 400, 0, 0});
  layer.emplace_back(Image{shared, 1, 2, 2, {}, 1.0f});
  const CommandLayer copy = layer;
  EXPECT_EQ(copy, layer);
  // Equal contents at different addresses show that the copy has its own Text.
  EXPECT_NE(copy[8].get_if<Text>()->text.data(), layer[8].get_if<Text>()->text.data());
  EXPECT_EQ(shared.use_count(), 3);

  CommandLayer assigned = plain_candles();
  assigned = copy;
  EXPECT_EQ(assigned, layer);
  // The owners are now the local pointer, layer, copy and assigned; the move below passes one on
  // without adding to it, and replacing moved drops the count to 3.
  EXPECT_EQ(shared.use_count(), 4);

  CommandLayer moved = std::move(assigned);
  EXPECT_TRUE(assigned.empty());  // NOLINT: the moved-from state is specified
  EXPECT_EQ(moved, layer);
  moved = plain_candles();
  EXPECT_EQ(shared.use_count(), 3);
  layer.pop_back();
  EXPECT_EQ(shared.use_count(), 2);
  EXPECT_NE(layer, copy);
}

TEST(CommandLayer, UncommittedRoomLeavesTheLayerAsItWas) {
  CommandLayer layer{FillRect{1, 1, 1, 1, 1}};
  RenderCommand* room = layer.uninitialized_tail(1000);
  EXPECT_GE(layer.capacity(), 1001u);
  EXPECT_EQ(layer.size(), 1u);
  ::new (static_cast<void*>(room)) RenderCommand(FillRect{2, 2, 2, 2, 2});
  ::new (static_cast<void*>(room + 1)) RenderCommand(FillRect{3, 3, 3, 3, 3});
  // The commands must already be constructed here: the commit makes the first 2 of the 1000 places
  // part of the layer, and the rest stay raw.
  layer.commit_tail(2);
  EXPECT_EQ(layer, (CommandLayer{FillRect{1, 1, 1, 1, 1}, FillRect{2, 2, 2, 2, 2}, FillRect{3, 3, 3, 3, 3}}));
  // Enough room already: nothing moves.
  const RenderCommand* before = std::as_const(layer).data();
  layer.uninitialized_tail(10);
  EXPECT_EQ(std::as_const(layer).data(), before);
}

}  // namespace
}  // namespace lumetracharts::render
