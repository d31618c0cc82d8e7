/*
 * Checks the memory a frame's elements are built in, first with an arena alone and then through a
 * harness whose draw callback records the current arena. A steady window draws frame after frame
 * in the same arena without adding blocks. While an event is still being dispatched over a frame,
 * that frame keeps its arena and a frame drawn meanwhile must take another. Outside a frame no
 * arena is current.
 */
#include "ui_framework/frame_arena.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "ui_harness.hpp"

namespace torvelane::ui {
namespace {

using testing::Harness;

TEST(FrameArena, HandsOutAlignedMemoryAndAFrameLikeTheLastAddsNoBlock) {
  FrameArena arena;
  struct Ask {
    std::size_t bytes;
    std::size_t alignment;
  };
  // Small and odd sizes, a request larger than a block, then small again.
  const std::vector<Ask> frame = {{1, 1}, {24, 8}, {3, 1}, {48, 16}, {200000, 16}, {7, 4}, {64, 16}, {5, 2}};
  // Replays one frame's requests. The list of addresses starts empty on each call, since a reset
  // arena may hand out the same ones again.
  const auto draw = [&] {
    std::vector<std::byte*> got;
    for (const Ask& ask : frame) {
      auto* p = static_cast<std::byte*>(arena.allocate(ask.bytes, ask.alignment));
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % ask.alignment, 0U) << ask.bytes;
      // Each block is its own: writing one reaches no other.
      std::fill(p, p + ask.bytes, std::byte{0x5a});
      for (std::byte* before : got)
        EXPECT_NE(before, p);
      got.push_back(p);
    }
  };
  draw();
  // The first frame sets the baseline: after a reset the same requests, the oversized one
  // included, must fit in these blocks.
  const std::size_t blocks = arena.blocks();
  EXPECT_GE(arena.used(), 200000U);
  for (int i = 0; i < 3; ++i) {
    arena.reset();
    EXPECT_EQ(arena.used(), 0U);
    draw();
    EXPECT_EQ(arena.blocks(), blocks) << "frame " << i;
  }
}

TEST(FrameArena, AFrameBuildsItsElementsInAnArenaTheNextFrameReuses) {
  std::vector<const FrameArena*> seen;
  std::vector<std::size_t> blocks;
  Harness h([&](UiWindow&) {
    seen.push_back(current_frame_arena());
    Div root = div();
    for (int i = 0; i < 200; ++i)
      root.child(
          div().w(px(2)).h(px(2)).bg(Hsla{0.0F, 0.0F, 0.5F, 1.0F}).on_click([](const ClickEvent&, UiWindow&) {
          }));
    // Guarded so that a missing arena fails the expectations below instead of crashing here.
    if (seen.back() != nullptr)
      blocks.push_back(seen.back()->blocks());
    return into_element(std::move(root));
  });
  EXPECT_EQ(current_frame_arena(), nullptr) << "outside a frame elements come from the heap";
  for (int i = 0; i < 4; ++i)
    h.frame();
  // Four calls to frame, plus the one drawn while the harness was set up.
  ASSERT_EQ(seen.size(), 5U);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_NE(seen[i], nullptr);
    EXPECT_EQ(seen[i], seen[0]) << "frame " << i << " drew in another arena";
  }
  ASSERT_EQ(blocks.size(), 5U);
  // Compared with the second frame, so the block count may still settle after the first.
  EXPECT_EQ(blocks.back(), blocks[1]) << "a steady window's arena keeps growing";

  // Built outside a frame, an element lives on the heap and is freed there.
  AnyElement loose = into_element(div().child(text("loose")));
  EXPECT_NE(loose, nullptr);
}

TEST(FrameArena, AFrameHeldByADispatchKeepsItsArenaWhileAFrameDrawnMeanwhileUsesAnother) {
  std::vector<const FrameArena*> seen;
  std::vector<std::string> heard;
  // The callback needs a pointer because it first runs while the harness is still being
  // constructed. The listener follows it only on a mouse press, after it has been set.
  Harness* harness = nullptr;
  Harness h([&](UiWindow&) {
    seen.push_back(current_frame_arena());
    Div root = div();
    // The label belongs to a listener of the frame being walked and is read after the inner
    // listener has drawn another frame, so it would suffer if that draw reused the arena.
    root.size(px(100), px(100))
        .on_mouse_down(MouseButton::Left,
                       [&heard, label = std::string("the outer element, after the frame drawn meanwhile")](
                           const MouseDownEvent&, UiWindow&, EventControl&) { heard.push_back(label); });
    root.child(div()
                   .size(px(50), px(50))
                   .on_mouse_down(MouseButton::Left, [&](const MouseDownEvent&, UiWindow&, EventControl&) {
                     heard.emplace_back("the inner element");
                     // A listener that draws: the walk goes on over the frame it started on.
                     harness->frame();
                   }));
    return into_element(std::move(root));
  });
  harness = &h;
  const std::size_t before = seen.size();
  // The point 10,10 lies in both the root and its child. The child hears the press first and draws
  // a frame, then the walk goes on to the root.
  h.send(MouseDownEvent{MouseButton::Left, {10, 10}, {}, 1});
  ASSERT_EQ(seen.size(), before + 1);
  EXPECT_NE(seen.back(), seen[before - 1]) << "a frame drew over the arena of the frame being walked";
  EXPECT_EQ(heard, (std::vector<std::string>{"the inner element",
                                             "the outer element, after the frame drawn meanwhile"}));
  // Both frames are gone but the last: the next frame takes a free arena.
  h.frame();
  // The walked frame's arena and the nested frame's are both acceptable here; which one is taken
  // is left open.
  EXPECT_TRUE(seen.back() == seen[before - 1] || seen.back() == seen[before]);
}

}  // namespace
}  // namespace torvelane::ui
