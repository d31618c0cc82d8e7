// What a later opaque quad paints over is not drawn. A quad cut into small
// pieces paints the same pixels but hides nothing (pieces this small are not
// looked at), so a scene drawn with the quad whole must match it drawn with
// the quad cut, whole and when part of the window is painted again; and
// wherever the quad lets something show through (its rounded corners, its
// mask, its opacity, a gradient) that something is still drawn.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.hpp"
#include "ui_framework/path.hpp"

// Named apart: the test sources are compiled together.
namespace torvelane::ui::hidden_primitives {
namespace {

using testing::app;

constexpr Size WINDOW{480, 320};
constexpr Bounds COVER{{100, 80}, {240, 160}};

std::shared_ptr<const RenderImage> checker() {
  static const std::shared_ptr<const RenderImage> image = [] {
    RgbaImage rgba;
    rgba.width = 8;
    rgba.height = 8;
    for (std::uint32_t i = 0; i < 64; ++i) {
      const std::uint8_t v = (i / 8 + i) % 2 == 0 ? 255 : 40;
      rgba.pixels.insert(rgba.pixels.end(), {v, 90, static_cast<std::uint8_t>(255 - v), 255});
    }
    return *RenderImage::from_rgba(std::move(rgba));
  }();
  return image;
}

// `quad` as pieces of 16 x 16 pixels, or narrower at its right and bottom.
void paint_cut(Window& w, const Quad& quad) {
  for (float y = quad.bounds.top(); y < quad.bounds.bottom(); y += 16)
    for (float x = quad.bounds.left(); x < quad.bounds.right(); x += 16)
      w.paint_quad(testing::solid_quad(
          Bounds{{x, y},
                 {std::min(16.0F, quad.bounds.right() - x), std::min(16.0F, quad.bounds.bottom() - y)}},
          0x23262EFF));
}

struct Scene {
  std::string under = "Hidden under the cover";
  std::string over = "00:12";
};

// Every kind of primitive under the cover, some reaching past it, and text
// and a translucent quad over it.
void paint(Window& w, const Scene& s, bool cut) {
  w.paint_quad(testing::solid_quad({{0, 0}, WINDOW}, 0x16181DFF));
  const BoxShadow shadow{{0, 4}, 10, 0, hsla_from_packed(0x000000CC)};
  w.paint_shadows({{150, 120}, {80, 60}}, Corners::all(6), std::span<const BoxShadow>(&shadow, 1));
  w.paint_quad(testing::solid_quad({{120, 100}, {60, 40}}, 0x26A69A80));
  w.paint_quad(testing::solid_quad({{60, 150}, {100, 30}}, 0xEF5350FF));
  (void)w.paint_line(testing::white_line(s.under, 14), {110, 200}, 20);
  (void)w.paint_line(testing::white_line("Reaches past the cover", 14), {280, 120}, 20);
  (void)w.paint_image({{90, 90}, {32, 32}}, Corners::all(4), checker());
  const Point st{0, 1};
  Path wedge({200, 60});
  (void)wedge.push_triangle({Point{200, 60}, Point{300, 60}, Point{250, 140}}, {st, st, st});
  w.paint_path(wedge, Background::solid_color(hsla_from_packed(0x42A5F5FF)));
  Path inside({150, 150});
  (void)inside.push_triangle({Point{150, 150}, Point{220, 150}, Point{150, 220}}, {st, st, st});
  w.paint_path(inside, Background::solid_color(hsla_from_packed(0xFFD54FFF)));

  const Quad cover = testing::solid_quad(COVER, 0x23262EFF);
  if (cut)
    paint_cut(w, cover);
  else
    w.paint_quad(cover);

  (void)w.paint_line(testing::white_line(s.over, 12), {200, 150}, 18);
  w.paint_quad(testing::solid_quad({{320, 200}, {60, 60}}, 0x2962FF99));
}

struct OpenWindow {
  WindowId id;
  Window* window;
  ~OpenWindow() { testing::close_and_wait(id); }
};

OpenWindow open(const Scene& scene, bool cut) {
  WindowOptions options;
  options.size = WINDOW;
  auto id = app().open_window(options, [&scene, cut](Window& w) { paint(w, scene, cut); });
  EXPECT_TRUE(id.has_value());
  return {*id, app().window(*id)};
}

RgbaImage drawn(const OpenWindow& w) {
  w.window->draw_now();
  return *w.window->capture();
}

TEST(HiddenPrimitives, WhatAnOpaqueQuadCoversLeavesThePixelsOfADrawOfEverything) {
  Scene scene;
  const OpenWindow whole = open(scene, false);
  const OpenWindow cut = open(scene, true);
  const RgbaImage first = drawn(whole);
  EXPECT_EQ(first.pixels, drawn(cut).pixels);
  // The cover hides: it shows its own colour where things lie under it.
  EXPECT_EQ(first.pixel(210, 210), testing::opaque_pixel(hsla_from_packed(0x23262EFF)));

  // A change over the cover paints its rectangle again, all of which the
  // cover fills; and a change under it, which shows nothing new.
  const std::function<void(Scene&)> changes[] = {
      [](Scene& s) { s.over = "00:11"; },
      [](Scene& s) { s.under = "Still hidden under it"; },
  };
  for (const auto& change : changes) {
    change(scene);
    const RgbaImage again = drawn(whole);
    EXPECT_LT(whole.window->last_frame_stats().redrawn_pixels,
              static_cast<std::uint32_t>(WINDOW.width * WINDOW.height / 4));
    EXPECT_EQ(again.pixels, drawn(cut).pixels);
  }
}

TEST(HiddenPrimitives, WhatShowsPastAnOpaqueQuadsEdgesIsDrawn) {
  struct Case {
    std::string_view name;
    std::function<void(Window&)> paint_cover;
    Point through;  // a pixel where what lies under shows, inside the bounds
  };
  const auto cover = [] { return testing::solid_quad(COVER, 0x23262EFF); };
  const Case kCases[] = {
      {"rounded corners",
       [&](Window& w) {
         Quad q = cover();
         q.corner_radii = Corners::all(12);
         w.paint_quad(q);
       },
       {103, 83}},
      {"a mask narrower than the quad",
       [&](Window& w) {
         w.push_content_mask({{100, 80}, {120, 160}});
         w.paint_quad(cover());
         w.pop_content_mask();
       },
       {230, 160}},
      {"opacity below one",
       [&](Window& w) {
         Quad q = cover();
         q.opacity = 0.9F;
         w.paint_quad(q);
       },
       {220, 160}},
      {"a gradient",
       [&](Window& w) {
         Quad q = cover();
         q.background = Background::linear_gradient(90, {hsla_from_packed(0x23262EFF), 0.0F},
                                                    {hsla_from_packed(0x2962FF80), 1.0F});
         w.paint_quad(q);
       },
       {330, 160}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto scene = [&](bool under) {
      return [&, under](Window& w) {
        w.paint_quad(testing::solid_quad({{0, 0}, WINDOW}, 0x16181DFF));
        // Small enough to lie within the quad's bounds.
        if (under)
          w.paint_quad(testing::solid_quad({{c.through.x - 2, c.through.y - 2}, {4, 4}}, 0xFFD54FFF));
        c.paint_cover(w);
      };
    };
    const RgbaImage with = testing::render("hidden_primitives_with", WINDOW, 1.0F, scene(true));
    const RgbaImage without = testing::render("hidden_primitives_without", WINDOW, 1.0F, scene(false));
    const auto x = static_cast<std::uint32_t>(c.through.x);
    const auto y = static_cast<std::uint32_t>(c.through.y);
    EXPECT_NE(with.pixel(x, y), without.pixel(x, y))
        << "what lies under the quad does not show at " << x << "," << y;
  }
}

}  // namespace
}  // namespace torvelane::ui::hidden_primitives
