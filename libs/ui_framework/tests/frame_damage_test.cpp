// A window paints again only what a frame changed. Each case changes one
// thing of a scene drawn with every kind of primitive, draws the kept window
// again and checks it pixel for pixel against a fresh window that drew the
// new scene whole, and that what was painted again stays near the change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "damage_sequence.hpp"
#include "test_support.hpp"
#include "ui_framework/path.hpp"

namespace torvelane::ui {
namespace {

using testing::app;

constexpr Size WINDOW{640, 480};
constexpr float TILE = 16.0F;

// What the scene shows; each case changes one field.
struct Look {
  std::string countdown = "00:12";
  float first_bar = 30.0F;
  float last_bar = 40.0F;
  Point marker{24, 210};
  bool menu_open = true;
  float clip_width = 120.0F;
  bool guide = false;
};

std::shared_ptr<const RenderImage> avatar() {
  static const std::shared_ptr<const RenderImage> image = [] {
    RgbaImage rgba;
    rgba.width = 16;
    rgba.height = 16;
    for (std::uint32_t i = 0; i < 16 * 16; ++i) {
      const auto v = static_cast<std::uint8_t>(i);
      rgba.pixels.insert(rgba.pixels.end(), {v, static_cast<std::uint8_t>(255 - v), 128, 255});
    }
    return *RenderImage::from_rgba(std::move(rgba));
  }();
  return image;
}

void paint(Window& w, const Look& look) {
  w.paint_quad(testing::solid_quad({{0, 0}, WINDOW}, 0x16181DFF));
  Quad panel = testing::solid_quad({{10, 10}, {300, 150}}, 0x23262EFF);
  panel.corner_radii = Corners::all(8);
  panel.border_widths = Edges::all(1);
  panel.border_color = hsla_from_packed(0x3A3F4BFF);
  w.paint_quad(panel);
  (void)w.paint_line(testing::white_line("Volume 12,345", 13), {20, 20}, 18);
  (void)w.paint_image({{270, 20}, {24, 24}}, Corners::all(12), avatar());

  // A countdown on its label, as a chart shows under its last price.
  const ShapedLine count = testing::white_line(look.countdown, 12);
  w.paint_quad(testing::solid_quad({{420, 40}, {count.width() + 8, 18}}, 0x26A69AFF));
  (void)w.paint_line(count, {424, 40}, 18);

  // Bars batched into one path, as the chart painter batches a run of
  // same-coloured quads, over a guide line that, when shown, takes the
  // bars' place in the path atlas; then a gradient path.
  const Point s{0, 1};
  if (look.guide) {
    Path guide({14, 300});
    const Point rim{0, -0.5F};
    const Point core{0, 0.5F};
    (void)guide.push_triangle({Point{14, 300}, Point{340, 290}, Point{340, 292}}, {rim, rim, core});
    (void)guide.push_triangle({Point{14, 300}, Point{340, 292}, Point{14, 302}}, {rim, core, core});
    w.paint_path(guide, Background::solid_color(hsla_from_packed(0x42A5F5FF)));
  }
  Path bars({20, 380});
  for (int i = 0; i < 40; ++i) {
    const float height = i == 0    ? look.first_bar
                         : i == 39 ? look.last_bar
                                   : 20.0F + static_cast<float>(i % 7) * 9;
    const float x = 20.0F + static_cast<float>(i) * 8.0F;
    const Point tl{x, 380 - height};
    const Point br{x + 6, 380};
    (void)bars.push_triangle({tl, Point{br.x, tl.y}, br}, {s, s, s});
    (void)bars.push_triangle({tl, br, Point{tl.x, br.y}}, {s, s, s});
  }
  w.paint_path(bars, Background::solid_color(hsla_from_packed(0xEF5350FF)));
  Path wedge({400, 300});
  (void)wedge.push_triangle({Point{400, 300}, Point{470, 300}, Point{400, 370}}, {s, s, s});
  w.paint_path(wedge, Background::linear_gradient(90, {hsla_from_packed(0xFF0000FF), 0.0F},
                                                  {hsla_from_packed(0x0000FFFF), 1.0F}));

  w.paint_quad(testing::solid_quad({look.marker, {20, 20}}, 0xFFD54FFF));

  // Text under a mask that a resize of its panel moves.
  w.push_content_mask({{500, 200}, {look.clip_width, 40}});
  w.paint_quad(testing::solid_quad({{490, 200}, {200, 40}}, 0x2962FFFF));
  (void)w.paint_line(testing::white_line("Clipped label text", 14), {504, 210}, 20);
  w.pop_content_mask();

  if (look.menu_open) {
    const Bounds menu{{330, 120}, {160, 110}};
    const BoxShadow shadow{{0, 4}, 12, 0, hsla_from_packed(0x00000099)};
    w.paint_shadows(menu, Corners::all(6), std::span<const BoxShadow>(&shadow, 1));
    Quad box = testing::solid_quad(menu, 0x2A2E39FF);
    box.corner_radii = Corners::all(6);
    w.paint_quad(box);
    (void)w.paint_line(testing::white_line("Reset scale", 13), {342, 130}, 20);
    (void)w.paint_line(testing::white_line("Lock price", 13), {342, 154}, 20);
  }
}

struct OpenWindow {
  WindowId id;
  Window* window;
  ~OpenWindow() { testing::close_and_wait(id); }
};

// The scene drawn whole in a window of its own: what a kept window that
// painted part of it again must show.
template <typename Draw>
std::optional<RgbaImage> drawn_whole(const WindowOptions& options, Draw& draw) {
  auto id = app().open_window(options, draw);
  if (!id)
    return std::nullopt;
  OpenWindow fresh{*id, app().window(*id)};
  fresh.window->draw_now();
  return *fresh.window->capture();
}

OpenWindow open(const Look& look, float scale = 1.0F) {
  WindowOptions options;
  options.size = WINDOW;
  auto id = app().open_window(options, [&look](Window& w) { paint(w, look); });
  EXPECT_TRUE(id.has_value());
  Window* window = app().window(*id);
  window->set_offscreen_scale_factor(scale);
  return {*id, window};
}

// The frame a window that never drew before makes of `look`.
RgbaImage whole_frame(const Look& look, float scale = 1.0F) {
  OpenWindow fresh = open(look, scale);
  fresh.window->draw_now();
  EXPECT_EQ(fresh.window->last_frame_stats().redrawn_pixels,
            static_cast<std::uint32_t>(WINDOW.width * WINDOW.height * scale * scale));
  return *fresh.window->capture();
}

// The tiles a change in `b` (device pixels) of a window of `extent` can damage.
Bounds to_tiles(const Bounds& b, Size extent = WINDOW) {
  const float l = std::floor(b.left() / TILE) * TILE;
  const float t = std::floor(b.top() / TILE) * TILE;
  const float r = std::min(std::ceil(b.right() / TILE) * TILE, extent.width);
  const float bottom = std::min(std::ceil(b.bottom() / TILE) * TILE, extent.height);
  return Bounds::from_corners({l, t}, {r, bottom});
}

bool inside(const Bounds& inner, const Bounds& outer) {
  return inner.left() >= outer.left() && inner.top() >= outer.top() && inner.right() <= outer.right() &&
         inner.bottom() <= outer.bottom();
}

bool differs_within(const RgbaImage& a, const RgbaImage& b, const Bounds& area) {
  for (auto y = static_cast<std::uint32_t>(area.top()); y < static_cast<std::uint32_t>(area.bottom()); ++y)
    for (auto x = static_cast<std::uint32_t>(area.left()); x < static_cast<std::uint32_t>(area.right()); ++x)
      if (a.pixel(x, y) != b.pixel(x, y))
        return true;
  return false;
}

TEST(FrameDamage, AChangedFramePaintsOnlyNearTheChangeAndMatchesAWholeRedraw) {
  struct Case {
    std::string_view name;
    std::function<void(Look&)> change;
    // Everything the change can alter on the screen, logical pixels.
    std::vector<Bounds> changed;
  };
  const Case kCases[] = {
      {"countdown ticks", [](Look& l) { l.countdown = "00:11"; }, {{{420, 40}, {60, 18}}}},
      // One bar of the path: the path's other bars keep their pixels.
      {"last bar grows", [](Look& l) { l.last_bar = 70; }, {{{331, 309}, {8, 72}}}},
      // The path's box grows; its other bars keep their pixels.
      {"first bar rises above the others", [](Look& l) { l.first_bar = 120; }, {{{19, 259}, {8, 122}}}},
      // The bars' coverage moves to another layer of the atlas, which
      // leaves their pixels as they were.
      {"a guide line appears under the bars", [](Look& l) { l.guide = true; }, {{{13, 289}, {328, 14}}}},
      {"marker moves across the window",
       [](Look& l) {
         l.marker = {580, 420};
       },
       {{{23, 209}, {22, 22}}, {{579, 419}, {22, 22}}}},
      // The menu's shadow reaches past its box; all of it is uncovered.
      {"menu closes", [](Look& l) { l.menu_open = false; }, {{{310, 100}, {200, 155}}}},
      {"mask narrows", [](Look& l) { l.clip_width = 60; }, {{{500, 200}, {120, 40}}}},
  };
  Look look;
  OpenWindow kept = open(look);
  kept.window->draw_now();
  ASSERT_EQ(kept.window->last_frame_damage().size(), 1U);
  EXPECT_EQ(kept.window->last_frame_damage()[0], (Bounds{{0, 0}, WINDOW}));
  RgbaImage before = *kept.window->capture();
  EXPECT_EQ(before.pixels, whole_frame(look).pixels);

  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    c.change(look);
    kept.window->draw_now();
    const RgbaImage after = *kept.window->capture();
    const RgbaImage whole = whole_frame(look);
    ASSERT_EQ(after.width, whole.width);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < whole.pixels.size(); i += 4)
      wrong += std::equal(whole.pixels.begin() + static_cast<std::ptrdiff_t>(i),
                          whole.pixels.begin() + static_cast<std::ptrdiff_t>(i + 4),
                          after.pixels.begin() + static_cast<std::ptrdiff_t>(i))
                   ? 0
                   : 1;
    EXPECT_EQ(wrong, 0U) << "pixels that differ from a whole redraw";

    const std::span<const Bounds> damage = kept.window->last_frame_damage();
    ASSERT_FALSE(damage.empty());
    float painted = 0;
    for (const Bounds& d : damage) {
      painted += d.size.width * d.size.height;
      // Tile by tile, as rectangles side by side are painted as one.
      for (float y = d.top(); y < d.bottom(); y += TILE) {
        for (float x = d.left(); x < d.right(); x += TILE) {
          const Bounds tile = Bounds{{x, y}, {TILE, TILE}}.intersect(d);
          EXPECT_TRUE(std::any_of(c.changed.begin(), c.changed.end(),
                                  [&](const Bounds& area) { return inside(tile, to_tiles(area)); }))
              << "painted the tile at " << x << "," << y;
        }
      }
    }
    EXPECT_EQ(static_cast<std::uint32_t>(painted), kept.window->last_frame_stats().redrawn_pixels);
    // The change shows: the frame before differs where it was made.
    EXPECT_TRUE(std::any_of(c.changed.begin(), c.changed.end(),
                            [&](const Bounds& area) { return differs_within(before, whole, area); }));
    before = after;
  }
}

TEST(FrameDamage, ANewDeviceSizePaintsTheWholeWindow) {
  Look look;
  OpenWindow kept = open(look);
  kept.window->draw_now();
  kept.window->set_offscreen_scale_factor(2.0F);
  kept.window->draw_now();
  ASSERT_EQ(kept.window->last_frame_damage().size(), 1U);
  EXPECT_EQ(kept.window->last_frame_damage()[0], (Bounds{{0, 0}, {WINDOW.width * 2, WINDOW.height * 2}}));
  const RgbaImage after = *kept.window->capture();
  EXPECT_EQ(after.width, static_cast<std::uint32_t>(WINDOW.width * 2));
  EXPECT_EQ(after.pixels, whole_frame(look, 2.0F).pixels);

  // And a change at the new size paints only near it again.
  look.countdown = "00:09";
  kept.window->draw_now();
  for (const Bounds& d : kept.window->last_frame_damage())
    EXPECT_TRUE(inside(d, to_tiles(Bounds{{840, 80}, {120, 36}}, {WINDOW.width * 2, WINDOW.height * 2})));
  EXPECT_EQ(kept.window->capture()->pixels, whole_frame(look, 2.0F).pixels);
}

// Changes far apart are painted as separate rectangles, not their box.
TEST(FrameDamage, ChangesInOppositeCornersPaintTwoSmallRectangles) {
  Look look;
  look.marker = {600, 440};
  OpenWindow kept = open(look);
  kept.window->draw_now();
  look.countdown = "00:13";
  look.marker = {600, 400};
  kept.window->draw_now();
  EXPECT_GE(kept.window->last_frame_damage().size(), 2U);
  // Both changes cover about 3 000 pixels; the box of both, 85 000.
  EXPECT_LT(kept.window->last_frame_stats().redrawn_pixels, 10'000U);
  EXPECT_EQ(kept.window->capture()->pixels, whole_frame(look).pixels);
}

// Changes strewn over the window: a chart's grid lines and bars move a
// pixel, or many small marks far apart change. The window is painted again
// in rectangles apart from each other, around the changes rather than whole.
TEST(FrameDamage, StrewnChangesPaintSeparateRectanglesAroundThem) {
  struct Case {
    std::string_view name;
    std::function<void(Window&, int)> draw;  // the second argument changes
    float most_painted;                      // share of the window
  };
  const Case kCases[] = {
      {"grid lines and bars shift",
       [](Window& w, int shift) {
         const auto dx = static_cast<float>(shift);
         for (int i = 0; i < 10; ++i)
           w.paint_quad(testing::solid_quad(
               {{40.0F + dx + static_cast<float>(i) * 64, 0}, {1, WINDOW.height}}, 0x2A2E39FF));
         for (int i = 0; i < 70; ++i) {
           const float height = 10.0F + static_cast<float>(i % 9) * 6;
           w.paint_quad(testing::solid_quad(
               {{8.0F + dx + static_cast<float>(i) * 9, 260 - height}, {6, height}}, 0x26A69AFF));
         }
       },
       0.5F},
      // More runs of changed tiles than are merged pair by pair.
      {"marks far apart change colour",
       [](Window& w, int shift) {
         for (int y = 0; y < 5; ++y)
           for (int x = 0; x < 20; ++x)
             w.paint_quad(testing::solid_quad(
                 {{8.0F + static_cast<float>(x) * 32, 8.0F + static_cast<float>(y) * 96}, {4, 4}},
                 (x + y + shift) % 2 == 0 ? 0xFFD54FFF : 0x42A5F5FF));
       },
       0.6F},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    int shift = 0;
    const auto draw = [&](Window& w) {
      w.paint_quad(testing::solid_quad({{0, 0}, WINDOW}, 0x16181DFF));
      c.draw(w, shift);
    };
    WindowOptions options;
    options.size = WINDOW;
    auto id = app().open_window(options, draw);
    ASSERT_TRUE(id.has_value());
    OpenWindow kept{*id, app().window(*id)};
    kept.window->draw_now();
    shift = 1;
    kept.window->draw_now();
    const std::span<const Bounds> damage = kept.window->last_frame_damage();
    ASSERT_GT(damage.size(), 1U);
    for (std::size_t a = 0; a < damage.size(); ++a)
      for (std::size_t b = a + 1; b < damage.size(); ++b)
        EXPECT_TRUE(damage[a].intersect(damage[b]).is_empty())
            << "rectangles " << a << " and " << b << " overlap";
    EXPECT_LT(static_cast<float>(kept.window->last_frame_stats().redrawn_pixels),
              c.most_painted * WINDOW.width * WINDOW.height);
    const RgbaImage after = *kept.window->capture();
    const auto whole = drawn_whole(options, draw);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(after.pixels, whole->pixels);
  }
}

// Twenty overlapping translucent paths need more layers of the coverage
// atlas than it has: the paths past them are drawn after the ones before,
// in the whole frame and in a frame that paints part of the window again.
TEST(FrameDamage, PathsOverlappingPastTheAtlasLayersBlendInTheirOrder) {
  constexpr int PATHS = 20;
  std::uint32_t last_color = 0x0000FF80;
  const auto draw = [&](Window& w) {
    const Point s{0, 1};
    for (int i = 0; i < PATHS; ++i) {
      const float at = 10.0F + static_cast<float>(i);
      Path square({at, at});
      (void)square.push_triangle({Point{at, at}, Point{at + 60, at}, Point{at + 60, at + 60}}, {s, s, s});
      (void)square.push_triangle({Point{at, at}, Point{at + 60, at + 60}, Point{at, at + 60}}, {s, s, s});
      const std::uint32_t color = i == PATHS - 1 ? last_color : i % 2 == 0 ? 0xFF000080 : 0x0000FF80;
      w.paint_path(square, Background::solid_color(hsla_from_packed(color)));
    }
    w.paint_quad(testing::solid_quad({{200, 200}, {10, 10}}, 0xFFFFFFFF));
  };
  // What the source-over blend of the squares, in order, leaves where all
  // of them lie.
  const auto expected = [&] {
    float rgb[3] = {0, 0, 0};
    for (int i = 0; i < PATHS; ++i) {
      const Rgba c = hsla_from_packed(i == PATHS - 1 ? last_color
                                      : i % 2 == 0   ? 0xFF000080
                                                     : 0x0000FF80)
                         .to_rgba();
      const float src[3] = {c.r, c.g, c.b};
      for (int k = 0; k < 3; ++k)
        rgb[k] = src[k] * c.a + rgb[k] * (1.0F - c.a);
    }
    return Rgba8{static_cast<std::uint8_t>(std::lround(rgb[0] * 255)),
                 static_cast<std::uint8_t>(std::lround(rgb[1] * 255)),
                 static_cast<std::uint8_t>(std::lround(rgb[2] * 255)), 255};
  };
  WindowOptions options;
  options.size = {240, 240};
  auto id = app().open_window(options, draw);
  ASSERT_TRUE(id.has_value());
  OpenWindow kept{*id, app().window(*id)};
  kept.window->draw_now();
  EXPECT_LE(testing::channel_distance(kept.window->capture()->pixel(50, 50), expected()), 4);

  last_color = 0x00FF0080;
  kept.window->draw_now();
  EXPECT_LT(kept.window->last_frame_stats().redrawn_pixels, 240U * 240U);
  const RgbaImage after = *kept.window->capture();
  EXPECT_LE(testing::channel_distance(after.pixel(50, 50), expected()), 4);
  const auto whole = drawn_whole(options, draw);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(after.pixels, whole->pixels);
}

struct Painted {
  std::size_t frames = 0;
  std::size_t partial = 0;  // frames that painted part of the window only
  std::size_t nothing = 0;  // frames whose scene changed nothing the window shows
};

// Draws the sequence's looks in one kept window, at `scale` (and from the
// frame `rescale_at` on at `rescale`), and checks every frame pixel for
// pixel against a fresh window that draws the same look whole.
Painted check_sequence(std::uint32_t seed, int frames, float scale, int rescale_at = -1,
                       float rescale = 1.0F) {
  const std::vector<testing::SequenceLook> looks = testing::sequence_looks(seed, frames);
  std::size_t shown = 0;
  const auto draw = [&](Window& w) { testing::paint_sequence(w, app().text_system(), looks[shown]); };
  WindowOptions options;
  options.size = testing::SEQUENCE_WINDOW;
  auto id = app().open_window(options, draw);
  EXPECT_TRUE(id.has_value());
  OpenWindow kept{*id, app().window(*id)};
  kept.window->set_offscreen_scale_factor(scale);
  Painted painted;
  for (shown = 0; shown < looks.size(); ++shown) {
    SCOPED_TRACE("frame " + std::to_string(shown));
    const float at = static_cast<int>(shown) >= rescale_at && rescale_at >= 0 ? rescale : scale;
    kept.window->set_offscreen_scale_factor(at);
    const std::uint64_t presented = kept.window->frame_counts().presented;
    kept.window->draw_now();
    const RgbaImage after = *kept.window->capture();
    const std::uint32_t whole_pixels = after.width * after.height;
    if (kept.window->frame_counts().presented == presented) {
      ++painted.nothing;  // the scene is the one shown
    } else if (kept.window->last_frame_stats().redrawn_pixels < whole_pixels) {
      ++painted.partial;
    }
    ++painted.frames;

    auto fresh_id = app().open_window(options, draw);
    EXPECT_TRUE(fresh_id.has_value());
    OpenWindow fresh{*fresh_id, app().window(*fresh_id)};
    fresh.window->set_offscreen_scale_factor(at);
    fresh.window->draw_now();
    EXPECT_EQ(fresh.window->last_frame_stats().redrawn_pixels, whole_pixels);
    const RgbaImage whole = *fresh.window->capture();
    EXPECT_EQ(after.width, whole.width);
    std::size_t wrong = 0;
    std::uint32_t first_x = 0;
    std::uint32_t first_y = 0;
    for (std::uint32_t y = 0; y < std::min(after.height, whole.height); ++y)
      for (std::uint32_t x = 0; x < std::min(after.width, whole.width); ++x)
        if (after.pixel(x, y) != whole.pixel(x, y) && wrong++ == 0) {
          first_x = x;
          first_y = y;
        }
    EXPECT_EQ(wrong, 0U) << "pixels that differ from a whole redraw, the first at " << first_x << ","
                         << first_y;
    if (wrong != 0)
      break;
  }
  return painted;
}

// Many kinds of change, several in one frame, over each other and apart:
// every frame of a window that paints only what changed is the frame a
// window drawing it whole shows.
TEST(FrameDamage, AVariedRunOfFramesMatchesAWholeRedrawEveryFrame) {
  const Painted painted = check_sequence(7, 48, 1.0F);
  // The run is worth its name: most frames paint part of the window only.
  EXPECT_GT(painted.partial, painted.frames / 2);
  EXPECT_GT(painted.nothing, 0U);
}

TEST(FrameDamage, AVariedRunAtAFractionalScaleMatchesAWholeRedrawEveryFrame) {
  const Painted painted = check_sequence(11, 32, 1.5F);
  EXPECT_GT(painted.partial, painted.frames / 2);
}

TEST(FrameDamage, AVariedRunAcrossAScaleChangeMatchesAWholeRedrawEveryFrame) {
  const Painted painted = check_sequence(23, 24, 2.0F, 12, 1.25F);
  EXPECT_GT(painted.partial, painted.frames / 2);
}

}  // namespace
}  // namespace torvelane::ui
