// A varied run of frames for checking that a window which paints again only
// what a frame changed shows what a window drawing each frame whole shows.
// The first look has everything; each later one changes a few things at
// random (from a fixed seed), or nothing: overlapping translucent quads and
// paths, a scrolled and clipped list of text, a card with its shadow that
// moves and goes, an image that moves, goes or gives way to another, a run of
// bars of which one changes, a turning icon, an opaque popup over all of it,
// a countdown, a wavy underline, and now and then a flood of large glyphs
// that makes the glyph atlas start over at the next frame.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui_framework/application.hpp"
#include "ui_framework/image.hpp"
#include "ui_framework/window.hpp"

namespace torvelane::ui::testing {

inline constexpr Size SEQUENCE_WINDOW{480, 360};

struct SequenceLook {
  int seconds = 42;
  float scroll = 0.0F;
  float list_clip = 150.0F;
  std::array<Point, 3> glass{Point{150, 40}, Point{190, 70}, Point{230, 50}};
  std::array<float, 3> glass_alpha{0.5F, 0.35F, 0.7F};
  bool card = true;
  Point card_at{260, 200};
  int image = 1;  // 0 none, 1 or 2 which of two images
  Point image_at{40, 300};
  std::array<float, 12> bars{40, 55, 30, 70, 65, 20, 45, 80, 35, 60, 50, 25};
  bool guide = true;
  float guide_y = 260.0F;
  float turn = 0.0F;
  bool popup = false;
  Point popup_at{120, 110};
  bool underline = true;
  float label_x = 300.0F;
  bool flood = false;
};

// Frame 0's look and `frames - 1` changes of it; with `floods` false none
// makes the glyph atlas start over, so that looks drawn in another order
// find the masks at the same places of the atlas.
std::vector<SequenceLook> sequence_looks(std::uint32_t seed, int frames, bool floods = true);

void paint_sequence(Window& window, TextSystem& text, const SequenceLook& look);

}  // namespace torvelane::ui::testing
