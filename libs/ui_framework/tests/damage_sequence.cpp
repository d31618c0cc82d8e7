#include "damage_sequence.hpp"

#include <cstdio>
#include <span>
#include <string_view>

#include "ui_framework/path.hpp"
#include "ui_framework/svg.hpp"
#include "ui_framework/text_system.hpp"

namespace torvelane::ui::testing {

namespace {

// A small linear congruential generator: the same seed gives the same looks
// on every machine.
class Random {
 public:
  explicit Random(std::uint32_t seed) : state_(seed * 2654435761U + 1U) {}
  std::uint32_t next() {
    state_ = state_ * 1664525U + 1013904223U;
    return state_ >> 8;
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
  // A coordinate with a fraction of a pixel: changes land off the tiles' grid.
  float coordinate(float lo, float hi) {
    return lo + static_cast<float>(below(static_cast<int>((hi - lo) * 4.0F))) * 0.25F;
  }

 private:
  std::uint32_t state_;
};

Quad solid(Bounds bounds, Hsla color) {
  Quad q;
  q.bounds = bounds;
  q.background = Background::solid_color(color);
  return q;
}

Quad solid(Bounds bounds, std::uint32_t rgba) {
  return solid(bounds, hsla_from_packed(rgba));
}

ShapedLine shape(TextSystem& text, std::string_view s, float size, Hsla color, bool underline = false) {
  TextRun run;
  run.len = s.size();
  run.font = Font{"HK Grotesk", {}, 400, FontStyle::Normal};
  run.color = color;
  if (underline)
    run.underline = UnderlineStyle{1.5F, hsla_from_packed(0xEF5350FF), true};
  return *text.shape_line(s, size, std::span<const TextRun>(&run, 1));
}

std::shared_ptr<const RenderImage> image(int which) {
  static const std::shared_ptr<const RenderImage> images[2] = {
      [] {
        RgbaImage rgba;
        rgba.width = rgba.height = 16;
        for (std::uint32_t i = 0; i < 16 * 16; ++i) {
          const auto v = static_cast<std::uint8_t>(i);
          rgba.pixels.insert(rgba.pixels.end(), {v, static_cast<std::uint8_t>(255 - v), 128, 255});
        }
        return *RenderImage::from_rgba(std::move(rgba));
      }(),
      // The same size, another picture, half transparent at its edge.
      [] {
        RgbaImage rgba;
        rgba.width = rgba.height = 16;
        for (std::uint32_t y = 0; y < 16; ++y)
          for (std::uint32_t x = 0; x < 16; ++x)
            rgba.pixels.insert(rgba.pixels.end(),
                               {static_cast<std::uint8_t>(x * 16), 200, static_cast<std::uint8_t>(y * 16),
                                static_cast<std::uint8_t>(x == 0 || y == 15 ? 128 : 255)});
        return *RenderImage::from_rgba(std::move(rgba));
      }(),
  };
  return images[which - 1];
}

const SvgDocument& icon() {
  static const SvgDocument document([] {
    constexpr std::string_view svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">)"
                                     R"(<path d="M8 1a7 7 0 1 0 7 7h-2a5 5 0 1 1-5-5z" fill="#000"/></svg>)";
    return std::vector<std::uint8_t>(svg.begin(), svg.end());
  }());
  return document;
}

}  // namespace

std::vector<SequenceLook> sequence_looks(std::uint32_t seed, int frames, bool floods) {
  Random random(seed);
  std::vector<SequenceLook> looks;
  SequenceLook look;
  looks.push_back(look);
  for (int f = 1; f < frames; ++f) {
    look.flood = false;
    // Now and then a frame that changes nothing; otherwise up to four things.
    const int changes = random.below(6) == 0 ? 0 : 1 + random.below(4);
    for (int c = 0; c < changes; ++c) {
      switch (random.below(16)) {
        case 0:
          look.seconds = (look.seconds + 59) % 60;
          break;
        case 1:
          look.scroll = random.coordinate(0, 120);
          break;
        case 2:
          look.list_clip = random.coordinate(40, 160);
          break;
        case 3: {
          const auto i = static_cast<std::size_t>(random.below(3));
          look.glass[i] = {random.coordinate(120, 300), random.coordinate(20, 140)};
          break;
        }
        case 4:
          look.glass_alpha[static_cast<std::size_t>(random.below(3))] =
              0.1F + static_cast<float>(random.below(9)) * 0.1F;
          break;
        case 5:
          look.card = !look.card;
          break;
        case 6:
          look.card_at = {random.coordinate(200, 380), random.coordinate(150, 280)};
          break;
        case 7:
          look.image = random.below(3);
          break;
        case 8:
          look.image_at = {random.coordinate(10, 200), random.coordinate(280, 330)};
          break;
        case 9:
          look.bars[static_cast<std::size_t>(random.below(12))] = random.coordinate(5, 90);
          break;
        case 10:
          look.guide = !look.guide;
          look.guide_y = random.coordinate(200, 290);
          break;
        case 11:
          look.turn = static_cast<float>(random.below(16)) / 16.0F;
          break;
        case 12:
          look.popup = !look.popup;
          look.popup_at = {random.coordinate(20, 220), random.coordinate(20, 160)};
          break;
        case 13:
          look.underline = !look.underline;
          break;
        case 14:
          look.label_x = random.coordinate(260, 380);
          break;
        case 15:
          look.flood = floods && random.below(3) == 0;
          break;
        default:
          break;
      }
    }
    looks.push_back(look);
  }
  return looks;
}

void paint_sequence(Window& w, TextSystem& text, const SequenceLook& look) {
  const Size size = SEQUENCE_WINDOW;
  w.paint_quad(solid({{0, 0}, size}, 0x16181DFF));

  // A list scrolled under its mask: rows of a translucent stripe and text.
  w.push_content_mask({{16, 16}, {look.list_clip, 150}});
  for (int row = 0; row < 14; ++row) {
    const float y = 16.0F + static_cast<float>(row) * 22.0F - look.scroll;
    w.paint_quad(solid({{16, y}, {160, 20}}, row % 2 == 0 ? 0x2A2E3980 : 0x42A5F540));
    char label[32];
    std::snprintf(label, sizeof label, "Row %d  %d.%02d", row, 4500 + row * 7, (row * 13) % 100);
    (void)w.paint_line(shape(text, label, 13, white()), {22, y}, 20);
  }
  w.pop_content_mask();

  // Translucent quads over each other, one rounded with a border, one a
  // gradient.
  const std::uint32_t glass_colors[3] = {0xEF5350FF, 0x26A69AFF, 0xFFD54FFF};
  for (std::size_t i = 0; i < 3; ++i) {
    Hsla color = hsla_from_packed(glass_colors[i]);
    color.a = look.glass_alpha[i];
    Quad q = solid({look.glass[i], {90, 60}}, color);
    if (i == 1) {
      q.corner_radii = Corners::all(10);
      q.border_widths = Edges::all(2);
      q.border_color = hsla_from_packed(0xFFFFFF80);
    }
    if (i == 2)
      q.background = Background::linear_gradient(45, {color, 0.0F}, {hsla_from_packed(0x2962FF80), 1.0F});
    w.paint_quad(q);
  }

  // The countdown on its label, with a wavy underline now and then.
  char countdown[16];
  std::snprintf(countdown, sizeof countdown, "00:%02d", look.seconds);
  const ShapedLine count = shape(text, countdown, 12, white(), look.underline);
  w.paint_quad(solid({{look.label_x, 20}, {count.width() + 8, 18}}, 0x26A69AFF));
  (void)w.paint_line(count, {look.label_x + 4, 20}, 18);

  // A run of bars in one path over a guide line, as a chart draws them,
  // and a translucent wedge over both.
  const Point s{0, 1};
  if (look.guide) {
    Path guide({10, look.guide_y});
    const Point rim{0, -0.5F};
    const Point core{0, 0.5F};
    (void)guide.push_triangle(
        {Point{10, look.guide_y}, Point{470, look.guide_y - 6}, Point{470, look.guide_y - 4}},
        {rim, rim, core});
    (void)guide.push_triangle(
        {Point{10, look.guide_y}, Point{470, look.guide_y - 4}, Point{10, look.guide_y + 2}},
        {rim, core, core});
    w.paint_path(guide, Background::solid_color(hsla_from_packed(0x42A5F5FF)));
  }
  Path bars({200, 290});
  for (std::size_t i = 0; i < look.bars.size(); ++i) {
    const float x = 200.0F + static_cast<float>(i) * 9.5F;
    const Point tl{x, 290 - look.bars[i]};
    const Point br{x + 6.5F, 290};
    (void)bars.push_triangle({tl, Point{br.x, tl.y}, br}, {s, s, s});
    (void)bars.push_triangle({tl, br, Point{tl.x, br.y}}, {s, s, s});
  }
  w.paint_path(bars, Background::solid_color(hsla_from_packed(0xEF5350FF)));
  Path wedge({210, 230});
  (void)wedge.push_triangle({Point{210, 230}, Point{330, 250}, Point{250, 300}}, {s, s, s});
  w.paint_path(wedge, Background::solid_color(hsla_from_packed(0x7E57C280)));

  if (look.image != 0)
    (void)w.paint_image({look.image_at, {24, 24}}, Corners::all(look.image == 1 ? 12 : 0), image(look.image));
  // Not in a frame of the flood: the window drawing it whole draws it after
  // the atlas started over, where a turned icon, sampled between texels,
  // may come out a step of a channel apart at another place in the atlas.
  if (!look.flood)
    (void)w.paint_svg({{440, 60}, {20, 20}}, icon(), white(), look.turn);

  if (look.card) {
    const Bounds card{look.card_at, {80, 50}};
    const BoxShadow shadow{{0, 4}, 10, 0, hsla_from_packed(0x00000099)};
    w.paint_shadows(card, Corners::all(6), std::span<const BoxShadow>(&shadow, 1));
    Quad box = solid(card, 0x2A2E39FF);
    box.corner_radii = Corners::all(6);
    w.paint_quad(box);
    (void)w.paint_line(shape(text, "Lock price", 13, white()), {look.card_at.x + 8, look.card_at.y + 8}, 20);
  }

  // An opaque popup hides much of what is under it.
  if (look.popup) {
    w.paint_quad(solid({look.popup_at, {200, 140}}, 0x1E222DFF));
    (void)w.paint_line(shape(text, "Popup over everything", 13, white()),
                       {look.popup_at.x + 10, look.popup_at.y + 10}, 20);
  }

  // Large glyphs almost wholly outside their mask: they fill the glyph
  // atlas, which starts over before the next frame.
  if (look.flood) {
    w.push_content_mask({{0, 0}, {1, 1}});
    for (int i = 0; i < 12; ++i)
      (void)w.paint_line(
          shape(text, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 150.0F + static_cast<float>(i) * 7.0F, white()), {0, 0},
          200);
    w.pop_content_mask();
  }
}

}  // namespace torvelane::ui::testing
