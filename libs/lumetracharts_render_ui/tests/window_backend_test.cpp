// The replay into headless windows: pixels, the framework's frame counts and
// the painter's cache counters. Each pixel test leaves its PNG in the test
// output folder.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lumetracharts_render/render_frame.hpp"
#include "lumetracharts_render_ui/frame_painter.hpp"
#include "lumetracharts_render_ui/text_shaping.hpp"
#include "test_support.hpp"

namespace lumetracharts::render_ui {
namespace {

namespace ui = torvelane::ui;
using namespace render;
using ui::testing::app;
using ui::testing::level;

// Colours are packed as red, green, blue and alpha from the highest byte down, so FF in the last
// byte makes both of these opaque.
constexpr Rgba WHITE = 0xFFFFFFFF;
constexpr Rgba BLACK = 0x000000FF;

// One pane over the whole surface, painted at `scale`.
struct Chart {
  RenderFrame frame;
  FramePaintInput input;
  FramePainter painter;
  float scale = 1.0F;
  // The frame is marked as built at the window's scale, because painting refuses a frame whose
  // scale differs. The input points at the frame inside this object, so a copy would go on
  // painting the original's frame.
  explicit Chart(float window_scale = 1.0F) : scale(window_scale) {
    frame.scale_factor = window_scale;
    frame.panes.resize(1);
    input.frame = &frame;
    input.background = {FILL_SOLID, BLACK, 0};
  }
  PaneFrame& pane() { return frame.panes[0]; }
  CommandLayer& layer() { return pane().layers[1]; }
  void draw(ui::Window& window) {
    ASSERT_TRUE(painter.paint(input, scale).has_value());
    ASSERT_TRUE(painter.paint_to_window(input, window.content_bounds(), scale, window, app()).has_value());
  }
  ui::RgbaImage render(const std::string& name, ui::Size size) {
    return ui::testing::render(name, size, scale, [&](ui::Window& w) { draw(w); });
  }
};

// Frames drawn into one window, for what the framework counted.
struct CountingWindow {
  ui::WindowId id;
  // Empty until the first call of frame(); the window's callback tests it, so a draw before that
  // paints nothing.
  std::function<void(ui::Window&)> draw;
  CountingWindow() {
    ui::WindowOptions options;
    options.title = "counts";
    options.size = {200, 100};
    // The callback keeps the address of this object, so a CountingWindow has to stay where it was
    // made.
    id = *app().open_window(options, [this](ui::Window& w) {
      if (draw) {
        draw(w);
      }
    });
  }
  // A destructor's body runs before the members are destroyed, so the window is told to close
  // while `draw`, which its callback calls, still exists.
  ~CountingWindow() { ui::testing::close_and_wait(id); }
  // The order matters: the paint function is put in place, draw_now() runs it, and only then do
  // the last frame's statistics belong to it.
  ui::FrameStats frame(const std::function<void(ui::Window&)>& paint) {
    draw = paint;
    ui::Window* window = app().window(id);
    window->draw_now();
    return window->last_frame_stats();
  }
};

TEST(FrameReplay, OnePixelLineCoversOneRowAndTheBackgroundComesFirst) {
  Chart chart;
  chart.input.background = {FILL_SOLID, 0x0000FFFF, 0};
  // y 10.5 is the centre of row 10, so a line one pixel wide covers that row exactly, and the
  // centres of rows 9 and 11 lie a full pixel off, where the fringe ends. At y 10 the line would
  // be shared between rows 9 and 10.
  chart.pane().points = {{4.0F, 10.5F}, {60.0F, 10.5F}};
  chart.layer().push_back(Polyline{0, 2, 1.0F, WHITE, 0, 0});
  const auto image = chart.render("one_pixel_line", {64, 24});
  EXPECT_GT(level(image, 30, 10), 0.9F);
  EXPECT_LT(level(image, 30, 9), 0.1F);
  EXPECT_LT(level(image, 30, 11), 0.1F);
  EXPECT_EQ(image.pixel(30, 20), (ui::Rgba8{0, 0, 255, 255}));
}

TEST(FrameReplay, CircleFringeFadesOverOnePixel) {
  Chart chart;
  // The fringe runs from radius 10 to 11. The pixel at 32 + 8 has its centre about 8.5 out, inside
  // the disc, and the one at 32 + 12 about 12.5 out, past the fringe.
  chart.layer().push_back(render::Circle{32, 32, 10, WHITE, 0, 0});
  const auto image = chart.render("circle_fringe", {64, 64});
  EXPECT_GT(level(image, 32, 32), 0.99F);
  EXPECT_GT(level(image, 32 + 8, 32), 0.99F);
  const float edge = level(image, 32 + 10, 32);  // pixel centre 10.5 px out
  EXPECT_GT(edge, 0.05F);
  EXPECT_LT(edge, 0.95F);
  EXPECT_LT(level(image, 32 + 12, 32), 0.01F);
}

TEST(FrameReplay, PaneClipHoldsItsCommandsAndTheFrameLevelListIsNotClipped) {
  // At scale 2 the 64 by 64 surface is 128 by 128 device pixels. Frame coordinates are device
  // pixels already, so the clip shows columns 20 to 59 and is not doubled; the pixels tested lie
  // just inside and just outside those edges.
  Chart chart(2.0F);
  chart.pane().clip = {20, 20, 40, 40};
  chart.layer().push_back(FillRect{0, 0, 128, 128, WHITE});
  // Lies wholly outside the pane's clip, so it shows only if that clip is no longer in force.
  chart.input.commands.push_back(FillRect{100, 100, 20, 20, 0xFF0000FF});
  const auto image = chart.render("pane_clip_2x", {64, 64});
  ASSERT_EQ(image.width, 128U);
  EXPECT_GT(level(image, 21, 21), 0.99F);
  EXPECT_GT(level(image, 58, 58), 0.99F);
  EXPECT_EQ(level(image, 19, 30), 0.0F);
  EXPECT_EQ(level(image, 61, 30), 0.0F);
  EXPECT_EQ(image.pixel(110, 110), (ui::Rgba8{255, 0, 0, 255}));
}

TEST(FrameReplay, DashedLineAnchoredFarOffThePanePaintsTheSameDashesAsItsNearTwin) {
  // The same line from 15,728,640 px away and from 120 px away: both lengths
  // are whole dash periods, so the pane must show the same dashes.
  const auto line = [](float reach) {
    Chart chart;
    chart.pane().clip = {8, 8, 112, 80};
    // A step of (3, 4) is 5 pixels long, so the near start, 24 steps back, is 120 pixels off: five
    // periods of 24 for a dashed line two pixels wide. The far start is 655360 such periods away.
    chart.pane().points = {{100.0F - 3.0F * reach, 80.0F - 4.0F * reach}, {100.0F, 80.0F}};
    chart.layer().push_back(Polyline{0, 2, 2.0F, WHITE, 2, 0});
    return chart.render(reach > 1000.0F ? "far_dashed_line" : "near_dashed_line", {128, 96});
  };
  const auto far = line(12.0F * 262144.0F);
  const auto near = line(24.0F);
  // Counts the bright pixels, because two images with no line in them would match as well.
  std::size_t lit = 0;
  for (std::uint32_t y = 0; y < far.height; ++y) {
    for (std::uint32_t x = 0; x < far.width; ++x) {
      // A channel may differ by 2 for rounding; a dash shifted along the line would change its
      // pixels by far more.
      ASSERT_LE(ui::testing::channel_distance(far.pixel(x, y), near.pixel(x, y)), 2) << x << "," << y;
      lit += level(far, x, y) > 0.5F;
    }
  }
  // Half of the 90 px of line inside the pane is dashes two pixels wide.
  EXPECT_GT(lit, 50U);
}

TEST(FrameReplay, AreaGradientRunsFromTheLineToTheBaseline) {
  Chart chart;
  chart.pane().points = {{0.0F, 10.0F}, {64.0F, 10.0F}};
  // The line lies at 10 and the baseline at 54, so row 32 is about midway. Rows 11 and 52 have
  // their centres some 3 percent from either end, which leaves about 246 of 255 in the nearer
  // colour, above the 230 asked for.
  chart.layer().push_back(AreaFill{0, 2, 54.0F, 0xFF0000FF, 0x0000FFFF, 0});
  const auto image = chart.render("area_gradient", {64, 64});
  const auto top = image.pixel(32, 11);
  const auto bottom = image.pixel(32, 52);
  const auto middle = image.pixel(32, 32);
  EXPECT_GT(top.r, 230);
  EXPECT_LT(top.b, 25);
  EXPECT_GT(bottom.b, 230);
  EXPECT_LT(bottom.r, 25);
  EXPECT_NEAR(middle.r, 128, 16);
  EXPECT_NEAR(middle.b, 128, 16);
  EXPECT_EQ(image.pixel(32, 5), (ui::Rgba8{0, 0, 0, 255}));
  EXPECT_EQ(image.pixel(32, 58), (ui::Rgba8{0, 0, 0, 255}));
}

TEST(FrameReplay, RightAlignedTextEndsAtItsAnchorAtScaleTwo) {
  Chart chart(2.0F);
  const float anchor = 200.0F;  // device pixels: 100 logical
  chart.layer().push_back(Text{"88888", "HK Grotesk", anchor, 40.0F, WHITE, 24.0F, 400, 0, 2});
  const auto image = chart.render("right_aligned_text_2x", {128, 48});
  // Sizes in the frame are device pixels, while the text is shaped in logical ones: 24 at scale 2
  // is measured as 12, and the measured width is doubled again for the comparison below.
  const TextMetrics metrics = shape_and_measure_text(app(), "88888", "HK Grotesk", 12.0F, 400, false);
  ASSERT_GT(metrics.width, 10.0F);
  // The two start at opposite extremes, so an image with no lit pixel leaves them at 256 and 0 and
  // fails the checks.
  std::uint32_t leftmost = image.width;
  std::uint32_t rightmost = 0;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      if (level(image, x, y) > 0.3F) {
        leftmost = std::min(leftmost, x);
        rightmost = std::max(rightmost, x);
      }
    }
  }
  EXPECT_LE(rightmost, static_cast<std::uint32_t>(anchor));
  // The 6 pixels allow for the blank margin a glyph can have at its side.
  EXPECT_GE(rightmost, static_cast<std::uint32_t>(anchor) - 6);
  // The line starts the shaped width (in device pixels) left of the anchor.
  EXPECT_NEAR(static_cast<float>(leftmost), anchor - metrics.width * 2.0F, 6.0F);
}

TEST(FrameReplay, RunsOfEightOpaqueQuadsOfOneColourBecomeOnePath) {
  // The background counts as one quad in each case: seven fills give 8, while eight fills go into
  // one path and leave the background alone. Nine translucent fills all stay quads and give 10.
  struct Case {
    const char* name;
    int quads;
    Rgba color;
    std::uint32_t framework_quads;  // the background included
    std::uint32_t paths;
  };
  const Case cases[] = {
      {"seven stay quads", 7, WHITE, 8, 0},
      {"eight become a path", 8, WHITE, 1, 1},
      {"translucent never batched", 9, 0xFFFFFF80, 10, 0},
      // 2049 quads need 12294 vertices: more than one path holds.
      {"a long run is cut into bounded paths", 2049, WHITE, 1, 2},
  };
  CountingWindow window;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Chart chart;
    for (int i = 0; i < c.quads; ++i) {
      // Rows of 190 keep the fills inside the window, which is 200 wide, without overlap: the last
      // of 2049, i = 2048, lands at x 148, y 20.
      chart.layer().push_back(FillRect{i % 190, 2 * (i / 190), 1, 1, c.color});
    }
    const auto stats = window.frame([&](ui::Window& w) { chart.draw(w); });
    EXPECT_EQ(stats.quads, c.framework_quads);
    EXPECT_EQ(stats.paths, c.paths);
  }
  // A run is cut by a quad of another colour, by a gradient and by any other op.
  Chart mixed;
  for (int i = 0; i < 8; ++i) {
    mixed.layer().push_back(FillRect{i, 0, 1, 1, WHITE});
  }
  mixed.layer().push_back(FillRect{0, 5, 1, 1, 0x00FF00FF});
  // These five and the four after the triangle make nine, enough for a path if the gradient and
  // the triangle did not end the run.
  for (int i = 0; i < 5; ++i) {
    mixed.layer().push_back(FillRect{i, 10, 1, 1, WHITE});
  }
  mixed.layer().push_back(GradientRect{0, 20, 5, 5, WHITE, WHITE});
  mixed.layer().push_back(render::Triangle{{0, 30}, {5, 30}, {0, 35}, WHITE});
  for (int i = 0; i < 4; ++i) {
    mixed.layer().push_back(FillRect{i, 40, 1, 1, WHITE});
  }
  const auto stats = window.frame([&](ui::Window& w) { mixed.draw(w); });
  // The background, the green quad, five white ones, the gradient and four white ones. The two
  // paths are the batch of eight and the triangle.
  EXPECT_EQ(stats.quads, 1U + 1U + 5U + 1U + 4U);
  EXPECT_EQ(stats.paths, 2U);
  EXPECT_EQ(mixed.painter.counters().batched_runs, 1U);
  EXPECT_EQ(mixed.painter.counters().batched_quads, 8U);
}

TEST(FrameReplay, ShapedLinesAreCachedPerColourAndDroppedByClear) {
  Chart chart;
  chart.layer().push_back(Text{"1.2345", "", 10, 10, WHITE, 12, 400, 0, 0});
  chart.layer().push_back(Text{"1.2345", "", 10, 30, 0xFF0000FF, 12, 400, 0, 0});
  CountingWindow window;
  window.frame([&](ui::Window& w) { chart.draw(w); });
  EXPECT_EQ(chart.painter.shaped_line_cache_size(), 2U);
  EXPECT_EQ(chart.painter.counters().shaped_line_misses, 2U);
  window.frame([&](ui::Window& w) { chart.draw(w); });
  EXPECT_EQ(chart.painter.counters().shaped_line_hits, 2U);
  EXPECT_EQ(chart.painter.counters().shaped_line_misses, 2U);
  chart.painter.clear();
  EXPECT_EQ(chart.painter.shaped_line_cache_size(), 0U);
  window.frame([&](ui::Window& w) { chart.draw(w); });
  // The counters run on across clear(): two misses from the first frame and two more from shaping
  // both lines again.
  EXPECT_EQ(chart.painter.counters().shaped_line_misses, 4U);
}

TEST(FrameReplay, ShapedLineCacheEvictsTheLeastRecentlyUsed) {
  Chart chart;
  // 0 to 512 makes 513 different texts, one more than the cache holds, so the last one pushes out
  // the first.
  for (int i = 0; i <= 512; ++i) {
    chart.layer().push_back(Text{std::to_string(i), "", 10, 10, WHITE, 12, 400, 0, 0});
  }
  CountingWindow window;
  window.frame([&](ui::Window& w) { chart.draw(w); });
  EXPECT_EQ(chart.painter.shaped_line_cache_size(), 512U);
  EXPECT_EQ(chart.painter.counters().shaped_line_evictions, 1U);
  // "0" was the oldest and is gone; "1" is still there.
  chart.layer().clear();
  // The order matters. Painting "1" first finds it and makes it the newest; with "0" first, its
  // insertion would evict "1", and both would miss.
  chart.layer().push_back(Text{"1", "", 10, 10, WHITE, 12, 400, 0, 0});
  chart.layer().push_back(Text{"0", "", 10, 10, WHITE, 12, 400, 0, 0});
  const auto misses = chart.painter.counters().shaped_line_misses;
  window.frame([&](ui::Window& w) { chart.draw(w); });
  EXPECT_EQ(chart.painter.counters().shaped_line_misses, misses + 1);
}

TEST(FrameReplay, ImagesAreCachedByIdAndOpacityAndTheLeastRecentlyPaintedIsEvicted) {
  const auto pixels = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{
      255, 255, 255, 255, 255, 255, 255, 101, 255, 255, 255, 0, 255, 255, 255, 255});
  Chart chart;
  for (std::uint64_t id = 0; id < 16; ++id) {
    chart.layer().push_back(render::Image{pixels, id, 2, 2, {float(id) * 4, 0, 4, 4}, 1.0F});
  }
  CountingWindow window;
  window.frame([&](ui::Window& w) { chart.draw(w); });
  EXPECT_EQ(chart.painter.image_cache_size(), 16U);
  chart.layer().clear();
  // Painting image 0 again leaves image 1 as the one unpainted for longest, so adding 16 to the
  // full cache evicts 1. A cache that went by the order of insertion would lose 0.
  chart.layer().push_back(render::Image{pixels, 0, 2, 2, {0, 0, 4, 4}, 1.0F});
  chart.layer().push_back(render::Image{pixels, 16, 2, 2, {0, 0, 4, 4}, 1.0F});
  window.frame([&](ui::Window& w) { chart.draw(w); });
  EXPECT_EQ(chart.painter.image_cache_size(), 16U);
  EXPECT_EQ(chart.painter.counters().image_evictions, 1U);
  EXPECT_TRUE(chart.painter.image_cached(0, 1.0F));
  EXPECT_FALSE(chart.painter.image_cached(1, 1.0F));
  EXPECT_TRUE(chart.painter.image_cached(16, 1.0F));
  EXPECT_EQ(chart.painter.counters().image_hits, 1U);
}

TEST(FrameReplay, ImageAlphaIsMultipliedByItsOpacity) {
  const auto pixels = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{
      255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255});
  Chart chart;
  // White at half opacity over the black background gives a level of 0.5. The opacity is part of
  // the cache key, so the image is looked up with 0.5 below.
  chart.layer().push_back(render::Image{pixels, 1, 2, 2, {0, 0, 16, 16}, 0.5F});
  const auto image = chart.render("image_opacity", {32, 32});
  EXPECT_NEAR(level(image, 8, 8), 0.5F, 0.03F);
  EXPECT_TRUE(chart.painter.image_cached(1, 0.5F));
  EXPECT_EQ(level(image, 24, 24), 0.0F);
}

TEST(FrameReplay, ScaleCheckPaintsNothing) {
  Chart chart;
  chart.layer().push_back(FillRect{0, 0, 10, 10, WHITE});
  CountingWindow window;
  // The frame was built at 1 and is painted at 2. The refusal has to come before anything is
  // drawn, so not even the background quad is counted.
  const auto stats = window.frame([&](ui::Window& w) {
    const auto result = chart.painter.paint_to_window(chart.input, w.content_bounds(), 2.0F, w, app());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, PaintError::Kind::ScaleMismatch);
  });
  EXPECT_EQ(stats.quads, 0U);
}

TEST(TextShaping, FamilyListsBecomeFontDescriptors) {
  struct Case {
    const char* list;
    const char* family;
    std::vector<std::string> fallbacks;
  };
  // Entries are split at commas, trimmed and stripped of quotes, and empty ones are dropped. The
  // first one left becomes the family and also leads the fallbacks; when none is left, the system
  // font stands without fallbacks. In the last list C2 A0 is a no-break space in UTF-8, which must
  // be trimmed before the closing quote can be recognised.
  const Case cases[] = {
      {" 'Inter' ,, sans-serif", "Inter", {"Inter", "sans-serif"}},
      {"", ".SystemUIFont", {}},
      {" , \t,\"\"", ".SystemUIFont", {}},
      {"\"HK Grotesk\"\xC2\xA0, monospace ", "HK Grotesk", {"HK Grotesk", "monospace"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    const ui::Font font = build_text_font(c.list, 600, true);
    EXPECT_EQ(font.family, c.family);
    EXPECT_EQ(font.fallbacks, c.fallbacks);
    EXPECT_EQ(font.weight, 600);
    EXPECT_EQ(font.style, ui::FontStyle::Italic);
  }
  EXPECT_EQ(build_text_font("Inter", 400, false).style, ui::FontStyle::Normal);
}

TEST(TextShaping, MeasuringNeverFailsOnOddInput) {
  const TextMetrics plain = shape_and_measure_text(app(), "12345.67", "HK Grotesk", 12.0F, 400, false);
  EXPECT_GT(plain.width, 20.0F);
  EXPECT_GT(plain.ascent, 5.0F);
  EXPECT_GT(plain.descent, 0.0F);
  const TextMetrics doubled = shape_and_measure_text(app(), "12345.67", "HK Grotesk", 24.0F, 400, false);
  EXPECT_NEAR(doubled.width, plain.width * 2.0F, 1.0F);
  EXPECT_GT(shape_and_measure_text(app(), "12345.67", "No Such Family Anywhere", 12.0F, 400, false).width,
            20.0F);
  // This text is not valid UTF-8: FF never occurs in it, and C3 needs a continuation byte, which
  // "(" is not.
  EXPECT_GT(shape_and_measure_text(app(), "ab\xFF\xC3(", "", 12.0F, 700, true).width, 0.0F);
  // Sizes of 0 and NaN give metrics left at their defaults. For an empty text only the width is
  // held to 0, so it may still have an ascent.
  EXPECT_EQ(shape_and_measure_text(app(), "abc", "", 0.0F, 400, false), TextMetrics{});
  EXPECT_EQ(shape_and_measure_text(app(), "abc", "", std::nanf(""), 400, false), TextMetrics{});
  EXPECT_EQ(shape_and_measure_text(app(), "", "", 12.0F, 400, false).width, 0.0F);
}

TEST(TextShaping, AFamilyListMeasuresTheSameWhateverWasMeasuredBefore) {
  // Lists, weights and slants measured in turn, more of them than the
  // parsed lists kept at once; each measures as it did the first time.
  struct Ask {
    std::string list;
    std::uint16_t weight;
    bool italic;
  };
  std::vector<Ask> asks;
  // Seven lists at two weights, with the italic below, make 15 entries. Entries 0 and 1 differ
  // only in weight.
  for (const char* list : {"HK Grotesk", "'HK Grotesk', sans-serif", "No Such Family Anywhere", "monospace",
                           "serif", "sans-serif", "Inter, HK Grotesk"})
    for (const std::uint16_t weight : {std::uint16_t{400}, std::uint16_t{700}})
      asks.push_back({list, weight, false});
  asks.push_back({"HK Grotesk", 400, true});
  std::vector<TextMetrics> first;
  for (const Ask& ask : asks)
    first.push_back(shape_and_measure_text(app(), "12345.67 Wg", ask.list, 12.0F, ask.weight, ask.italic));
  // If both weights measured alike, taking one for the other in the rounds below would go unseen.
  EXPECT_NE(first[0].width, first[1].width) << "the bold face measured as the regular one";
  // Runs backwards, from entry 14 to 0, so the lists are met in another order than in the first
  // pass, and the second round starts from what the first left behind. The metrics must be exactly
  // equal.
  for (int round = 0; round < 2; ++round)
    for (std::size_t i = asks.size(); i-- > 0;) {
      SCOPED_TRACE(asks[i].list + " " + std::to_string(asks[i].weight));
      EXPECT_EQ(
          shape_and_measure_text(app(), "12345.67 Wg", asks[i].list, 12.0F, asks[i].weight, asks[i].italic),
          first[i]);
    }
}

}  // namespace
}  // namespace lumetracharts::render_ui
