/*
 * Checks text from font lookup through shaping to painted pixels, mostly on the shared headless
 * application's TextSystem. A font request resolves to a FontId, a text with its runs becomes a
 * ShapedLine of positioned glyphs and decorations, and paint_line puts that line into a window.
 * Lengths and glyph indices are byte offsets into UTF-8, so non-ASCII texts need their bytes
 * counted. The painting tests find ink by the red channel, drawing white on the black window and,
 * where decorations are examined, hiding the glyphs by making them black.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "test_support.hpp"
#include "ui_framework/embedded_fonts.hpp"

namespace torvelane::ui {
namespace {

using testing::app;

// The run covers the text from its first to its last byte but keeps no reference to it, so callers
// must shape the same text or one of equal length.
TextRun run_of(std::string_view text, Font font, Hsla color = black()) {
  TextRun run;
  run.len = text.size();
  run.font = std::move(font);
  run.color = color;
  return run;
}

Font hk(std::uint16_t weight = 400) {
  return Font{"HK Grotesk", {}, weight, FontStyle::Normal};
}

TEST(TextSystem, EmbeddedFontsRegisterAsHkGrotesk) {
  const auto families = app().text_system().registered_families();
  EXPECT_NE(std::find(families.begin(), families.end(), "HK Grotesk"), families.end());
}

// Uses a TextSystem of its own, since the shared one already has fonts. The readable face comes
// first on purpose: it must not stay registered when a later one in the same call fails.
TEST(TextSystem, UnreadableFontBytesRegisterNothing) {
  TextSystem text;
  const std::uint8_t junk[] = {1, 2, 3, 4};
  const std::span<const std::uint8_t> fonts[] = {embedded::hk_grotesk_regular(), junk};
  EXPECT_EQ(text.add_fonts(fonts).error(), TextError::InvalidFontData);
  EXPECT_TRUE(text.registered_families().empty());
}

TEST(TextSystem, WeightsResolveToTheNearestRegisteredFace) {
  TextSystem& text = app().text_system();
  auto regular = text.font_id(hk(400));
  auto bold = text.font_id(hk(700));
  ASSERT_TRUE(regular && bold);
  EXPECT_NE(*regular, *bold);
  struct Case {
    std::uint16_t weight;
    bool bold;
  };
  // Between equal distances the heavier face wins above 500, the lighter below.
  constexpr Case kCases[] = {{100, false}, {500, false}, {550, true}, {600, true}, {900, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.weight);
    EXPECT_EQ(*text.font_id(hk(c.weight)), c.bold ? *bold : *regular);
  }
  // Family names match regardless of case.
  EXPECT_EQ(*text.font_id(Font{"hk grotesk", {}, 400, FontStyle::Normal}), *regular);
}

TEST(TextSystem, SystemUiFontAndUnknownFamiliesFallBackToAnInstalledSans) {
  TextSystem& text = app().text_system();
  auto system = text.font_id(Font{std::string(SYSTEM_UI_FONT), {}, 400, FontStyle::Normal});
  ASSERT_TRUE(system.has_value());
  EXPECT_FALSE(text.family_name(*system).empty());
  EXPECT_NE(text.family_name(*system), "HK Grotesk");
  auto unknown = text.font_id(Font{"No Such Family 1234", {}, 400, FontStyle::Normal});
  ASSERT_TRUE(unknown.has_value());
  // A positive ascent shows that the id leads to a face with usable metrics, and that an unknown
  // family is not treated as an error.
  EXPECT_GT(text.ascent(*unknown, 16), 0.0F);
}

TEST(TextSystem, MetricsScaleWithTheFontSize) {
  TextSystem& text = app().text_system();
  const FontId id = *text.font_id(hk());
  EXPECT_GT(text.ascent(id, 10), 5.0F);
  // Descent is a positive distance below the baseline, which the line box arithmetic further down
  // depends on.
  EXPECT_GT(text.descent(id, 10), 0.5F);
  EXPECT_FLOAT_EQ(text.ascent(id, 20), 2 * text.ascent(id, 10));
  EXPECT_FLOAT_EQ(text.descent(id, 20), 2 * text.descent(id, 10));
}

TEST(TextSystem, ShapedLineMapsIndicesToPositions) {
  const std::string text = "Hello, world";
  const TextRun runs[] = {run_of(text, hk())};
  auto line = app().text_system().shape_line(text, 16, runs);
  ASSERT_TRUE(line.has_value());
  EXPECT_GT(line->width(), 50.0F);
  EXPECT_EQ(line->len(), text.size());
  EXPECT_EQ(line->x_for_index(0), 0.0F);
  EXPECT_EQ(line->x_for_index(text.size()), line->width());
  // Starts below zero so that the first position, exactly 0, passes the strict comparison. The
  // text is ASCII, so each index up to the end is a character of its own and must move right.
  float previous = -1;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const float x = line->x_for_index(i);
    EXPECT_GT(x, previous) << i;
    previous = x;
  }
}

TEST(TextSystem, BoldIsWiderThanRegular) {
  const std::string text = "Torvelane 1234";
  const TextRun regular[] = {run_of(text, hk(400))};
  const TextRun bold[] = {run_of(text, hk(700))};
  EXPECT_GT(app().text_system().shape_line(text, 14, bold)->width(),
            app().text_system().shape_line(text, 14, regular)->width());
}

TEST(TextSystem, CharactersTheFontLacksComeFromAFallback) {
  // HK Grotesk has no Cyrillic; the two letters come from a system font.
  const std::string text = "a\xD0\x96\xD0\x96z";
  const TextRun runs[] = {run_of(text, hk())};
  auto line = app().text_system().shape_line(text, 16, runs);
  ASSERT_TRUE(line.has_value());
  ASSERT_EQ(line->runs().size(), 3U);
  const FontId primary = *app().text_system().font_id(hk());
  EXPECT_EQ(line->runs()[0].font, primary);
  EXPECT_NE(line->runs()[1].font, primary);
  EXPECT_EQ(line->runs()[2].font, primary);
  // Glyph 0 is a font's missing-glyph box, so any other id means the fallback face really has the
  // letter.
  EXPECT_NE(line->runs()[1].glyphs.at(0).glyph_id, 0U);
  EXPECT_EQ(line->runs()[1].glyphs.at(0).index, 1U);
  EXPECT_EQ(line->runs()[2].glyphs.at(0).index, 5U);
}

TEST(TextSystem, KeptLinesAreFoundOnlyByEverythingTheyWereShapedWith) {
  // Each variant differs from the first in one field the shaped line shows;
  // shaping it right after the first must not hand back the first's line.
  TextSystem& text = app().text_system();
  const std::string label = "Kept 4,250.5";
  const TextRun plain = run_of(label, hk());
  struct Case {
    const char* name;
    std::string text;
    float size;
    TextRun run;
  };
  TextRun red = plain;
  red.color = hsla_from_packed(0xFF0000FF);
  TextRun bold = plain;
  bold.font.weight = 700;
  TextRun underlined = plain;
  underlined.underline = UnderlineStyle{};
  TextRun thick = plain;
  thick.underline = UnderlineStyle{2.0F, std::nullopt, false};
  TextRun struck = plain;
  struck.strikethrough = StrikethroughStyle{};
  TextRun backed = plain;
  backed.background = white();
  const std::string other = "Kept 4,250.6";
  TextRun other_run = plain;
  // The run's length follows its own text; both labels happen to have 12 bytes, so the length
  // alone cannot tell them apart.
  other_run.len = other.size();
  const Case kCases[] = {
      {"colour", label, 16, red},
      {"weight", label, 16, bold},
      {"size", label, 17, plain},
      {"underline", label, 16, underlined},
      {"underline thickness", label, 16, thick},
      {"strikethrough", label, 16, struck},
      {"background", label, 16, backed},
      {"text", other, 16, other_run},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Shaped anew in every round, so the plain line is the latest one kept when the variant is
    // asked for.
    const auto first = text.shape_line(label, 16, std::span<const TextRun>(&plain, 1));
    const auto again = text.shape_line(label, 16, std::span<const TextRun>(&plain, 1));
    const auto variant = text.shape_line(c.text, c.size, std::span<const TextRun>(&c.run, 1));
    ASSERT_TRUE(first && again && variant);
    // Equal addresses mean shared storage, not merely equal content. All three results are alive
    // here, so a newly shaped line cannot reuse a freed address and look like the kept one.
    EXPECT_EQ(again->runs().data(), first->runs().data()) << "the same line, kept";
    EXPECT_NE(variant->runs().data(), first->runs().data());
    EXPECT_EQ(variant->text(), c.text);
    EXPECT_FLOAT_EQ(variant->font_size(), c.size);
    EXPECT_EQ(variant->runs().front().color, c.run.color);
    // An underline, a strikethrough and a background each add one decoration. No case combines
    // them, so the front one below is the underline.
    EXPECT_EQ(variant->decorations().size(),
              (c.run.underline ? 1U : 0U) + (c.run.strikethrough ? 1U : 0U) + (c.run.background ? 1U : 0U));
    if (c.run.underline) {
      EXPECT_FLOAT_EQ(variant->decorations().front().thickness, c.run.underline->thickness);
    }
    if (c.run.font.weight == 700) {
      EXPECT_GT(variant->width(), first->width());
    }
  }
}

TEST(TextSystem, ChunksSideBySideAreTheStretchShapedWhole) {
  // Kerning pairs, a ligature, a fallback face in the middle and text on
  // both sides of the stretch (its context).
  const std::string text =
      "xx AVATAR To Ty office WAVE \xD0\x96\xD0\xB8\xD0\xB2 LT Yo 43125.5 r\xC3\xA9sistance VA yy";
  // Leaves out "xx " and " yy", three bytes at either end, which are the context around the
  // stretch.
  const std::size_t start = 3;
  const std::size_t end = text.size() - 3;
  TextRun run = run_of(text, hk());
  run.underline = UnderlineStyle{};
  const std::string_view stretch = std::string_view(text).substr(start, end - start);
  // A run's length must match the text it is shaped with, and here that is the stretch without its
  // context.
  TextRun whole_run = run;
  whole_run.len = stretch.size();
  const auto whole = app().text_system().shape_line(stretch, 16, std::span<const TextRun>(&whole_run, 1));
  ASSERT_TRUE(whole.has_value());
  // A size of 1 allows the most cuts and 8 gives middling chunks. At 1000, more than the stretch
  // holds, a single chunk must come back, because every chunk but the last has to reach the size.
  for (const std::size_t chunk_bytes : {std::size_t{1}, std::size_t{8}, std::size_t{1000}}) {
    SCOPED_TRACE(chunk_bytes);
    auto chunks = app().text_system().shape_chunks(text, start, end, 16, run, {}, chunk_bytes);
    ASSERT_TRUE(chunks.has_value());
    std::vector<ShapedGlyph> glyphs;
    // Running totals of bytes and width, which place each chunk within the stretch.
    std::size_t at = 0;
    float x = 0.0F;
    for (std::size_t p = 0; p < chunks->size(); ++p) {
      const LineChunk& chunk = (*chunks)[p];
      EXPECT_EQ(chunk.line.text(), stretch.substr(at, chunk.len));
      // The size is a minimum, as a cut may have to wait for a place that leaves the shaping
      // unchanged. The last chunk takes what is left and may be shorter.
      if (p + 1 < chunks->size()) {
        EXPECT_GE(chunk.len, chunk_bytes);
      }
      ASSERT_EQ(chunk.line.decorations().size(), 1U);
      // The underline is split along with the text, and each piece spans its chunk exactly, so
      // pieces side by side leave no gap.
      EXPECT_FLOAT_EQ(chunk.line.decorations()[0].width, chunk.line.width());
      // Cut where the shaper allows, a chunk shaped again alone is the same.
      const ShapingCarry carry = p == 0 ? ShapingCarry{} : (*chunks)[p - 1].carry;
      const auto alone =
          app().text_system().shape_chunks(text, start + at, start + at + chunk.len, 16, run, carry, 100000);
      ASSERT_TRUE(alone && alone->size() == 1U);
      EXPECT_NEAR(alone->front().line.width(), chunk.line.width(), 0.01);
      ASSERT_EQ(alone->front().line.runs().size(), chunk.line.runs().size());
      for (std::size_t r = 0; r < chunk.line.runs().size(); ++r) {
        const auto& mine = chunk.line.runs()[r].glyphs;
        const auto& again = alone->front().line.runs()[r].glyphs;
        ASSERT_EQ(mine.size(), again.size());
        for (std::size_t k = 0; k < mine.size(); ++k) {
          EXPECT_EQ(mine[k].glyph_id, again[k].glyph_id);
          EXPECT_NEAR(mine[k].x, again[k].x, 0.01);
        }
      }
      for (const ShapedRun& r : chunk.line.runs())
        for (const ShapedGlyph& g : r.glyphs)
          glyphs.push_back({g.glyph_id, x + g.x, at + g.index});
      at += chunk.len;
      x += chunk.line.width();
    }
    EXPECT_EQ(at, stretch.size());
    EXPECT_NEAR(x, whole->width(), 0.01);
    // Walks the whole line's glyphs in step with the collected ones. Runs may be divided
    // differently, so glyphs are compared and not runs; the final count catches any left over.
    std::size_t g = 0;
    for (const ShapedRun& r : whole->runs()) {
      for (const ShapedGlyph& expected : r.glyphs) {
        ASSERT_LT(g, glyphs.size());
        EXPECT_EQ(glyphs[g].glyph_id, expected.glyph_id) << g;
        EXPECT_NEAR(glyphs[g].x, expected.x, 0.01) << g;
        EXPECT_EQ(glyphs[g].index, expected.index) << g;
        ++g;
      }
    }
    EXPECT_EQ(g, glyphs.size());
  }
  // An end one byte past the text is refused, not shortened to fit.
  EXPECT_EQ(app().text_system().shape_chunks(text, 5, text.size() + 1, 16, run, {}, 8).error(),
            TextError::RunsDoNotCoverText);
}

TEST(TextSystem, RejectsRunsThatMissTheTextAndBadSizes) {
  // A run of three bytes leaves the fourth byte of "abcd" uncovered.
  const TextRun runs[] = {run_of("abc", hk())};
  EXPECT_EQ(app().text_system().shape_line("abcd", 12, runs).error(), TextError::RunsDoNotCoverText);
  // NaN needs its own case because it compares false with everything, so a plain "size <= 0" check
  // would let it through.
  for (const float size : {0.0F, -3.0F, std::numeric_limits<float>::quiet_NaN()})
    EXPECT_EQ(app().text_system().shape_line("abc", size, runs).error(), TextError::InvalidFontSize);
  // Malformed UTF-8 still shapes, one replacement per bad byte.
  const std::string bad = "a\xFF\xC3";
  const TextRun bad_runs[] = {run_of(bad, hk())};
  EXPECT_TRUE(app().text_system().shape_line(bad, 12, bad_runs).has_value());
}

TEST(TextSystem, DecorationsSpanTheirRuns) {
  const std::string text = "abcdef";
  TextRun first = run_of("abc", hk());
  first.underline = UnderlineStyle{};
  TextRun second = run_of("def", hk());
  second.strikethrough = StrikethroughStyle{2.0F, std::nullopt};
  second.color = hsla_from_packed(0xFF0000FF);
  const TextRun runs[] = {first, second};
  auto line = app().text_system().shape_line(text, 20, runs);
  ASSERT_TRUE(line.has_value());
  ASSERT_EQ(line->decorations().size(), 2U);
  const auto& underline = line->decorations()[0];
  const auto& strike = line->decorations()[1];
  EXPECT_EQ(underline.kind, LineDecoration::Kind::Underline);
  EXPECT_EQ(underline.x, 0.0F);
  // The two runs meet at byte 3, so the underline ends and the strikethrough starts at that
  // index's position.
  EXPECT_FLOAT_EQ(underline.width, line->x_for_index(3));
  EXPECT_GT(underline.y, 0.0F);  // below the baseline
  EXPECT_EQ(strike.kind, LineDecoration::Kind::Strikethrough);
  EXPECT_FLOAT_EQ(strike.x, line->x_for_index(3));
  EXPECT_FLOAT_EQ(strike.x + strike.width, line->width());
  EXPECT_LT(strike.y, 0.0F);  // above it
  // The strikethrough was given no colour, so it takes that of its run's text.
  EXPECT_EQ(strike.color, second.color);
}

// Paints a line and finds its ink: it must lie between the line's left edge
// and its width, above the baseline down to the descent.
TEST(TextSystem, PaintedLineInkStaysInsideItsLineBox) {
  const std::string text = "Hxg";
  const TextRun runs[] = {run_of(text, hk(), white())};
  auto line = app().text_system().shape_line(text, 20, runs);
  ASSERT_TRUE(line.has_value());
  const Point origin{10, 10};
  const float line_height = 30;
  for (const float scale : {1.0F, 2.0F}) {
    SCOPED_TRACE(scale);
    const auto image =
        testing::render(scale == 1.0F ? "text_line" : "text_line_2x", {80, 50}, scale,
                        [&](Window& w) { ASSERT_TRUE(w.paint_line(*line, origin, line_height)); });
    // The minimums start past the last pixel and the maximums at zero. If nothing was painted they
    // stay that way round and the ASSERT_LT below fails, so the box checks cannot pass on an empty
    // picture.
    std::uint32_t min_x = image.width, max_x = 0, min_y = image.height, max_y = 0;
    for (std::uint32_t y = 0; y < image.height; ++y)
      for (std::uint32_t x = 0; x < image.width; ++x)
        if (image.pixel(x, y).r > 60) {
          min_x = std::min(min_x, x);
          max_x = std::max(max_x, x);
          min_y = std::min(min_y, y);
          max_y = std::max(max_y, y);
        }
    ASSERT_LT(min_x, max_x);
    // The space left over in the line height is split evenly above and below the glyphs. With an
    // ascent of 18 and a descent of 6, the baseline would be 10 + (30 - 24) / 2 + 18 = 31.
    const float baseline = origin.y + (line_height - line->ascent() - line->descent()) / 2 + line->ascent();
    // Dividing by the scale brings device pixels back to logical ones, so the same limits, with
    // one logical pixel of slack, serve both scales.
    EXPECT_GE(static_cast<float>(min_x) / scale, origin.x - 1);
    EXPECT_LE(static_cast<float>(max_x) / scale, origin.x + line->width() + 1);
    EXPECT_GE(static_cast<float>(min_y) / scale, baseline - line->ascent() - 1);
    EXPECT_LE(static_cast<float>(max_y) / scale, baseline + line->descent() + 1);
    // "H" reaches the cap height, "g" hangs below the baseline.
    EXPECT_LT(static_cast<float>(min_y) / scale, baseline - line->ascent() * 0.5F);
    EXPECT_GT(static_cast<float>(max_y) / scale, baseline + 1);
  }
}

}  // namespace
}  // namespace torvelane::ui

namespace torvelane::ui {
namespace {

// A straight underline is a bar of its thickness; a wavy one swings above
// and below that line.
TEST(TextSystem, WavyUnderlinesSwingAroundTheUnderlinePosition) {
  // Counts the pixel rows that hold underline ink. The underscores themselves are black on black,
  // so the white underline is all that shows.
  auto ink_rows = [](bool wavy) {
    TextRun run;
    run.len = 4;
    run.font = Font{"HK Grotesk", {}, 400, FontStyle::Normal};
    run.color = hsla_from_packed(0x000000FF);
    run.underline = UnderlineStyle{1.0F, white(), wavy};
    const ShapedLine line = *app().text_system().shape_line("____", 20, std::span<const TextRun>(&run, 1));
    const auto image =
        testing::render(wavy ? "underline_wavy" : "underline_straight", {80, 40}, 1.0F, [&](Window& w) {
          (void)w.paint_line(line, {4, 4}, 30);
        });
    int rows = 0;
    for (std::uint32_t y = 0; y < image.height; ++y) {
      bool ink = false;
      for (std::uint32_t x = 0; x < image.width; ++x)
        ink = ink || image.pixel(x, y).r > 100;
      // A row counts once however many bright pixels it has, so the result measures the height of
      // the underline, not its amount of ink.
      rows += ink ? 1 : 0;
    }
    return rows;
  };
  const int straight = ink_rows(false);
  const int wavy = ink_rows(true);
  EXPECT_GE(straight, 1);
  EXPECT_LE(straight, 2);
  // The straight bar of thickness 1 may take one or two rows; the wave has to reach at least two
  // more.
  EXPECT_GE(wavy, straight + 2);
}

// Straight decorations cover whole device rows wherever the line stands and
// at any scale, as the glyphs do: no faint half-covered rows.
TEST(TextSystem, UnderlinesAndStrikethroughsCoverWholeDeviceRows) {
  struct Case {
    float scale;
    float origin_y;
    float thickness;
  };
  // The fractional origins and scales put the unrounded edges between device rows, where a bar
  // drawn without snapping would leave partly covered ones.
  const Case cases[] = {{1.0F, 4.0F, 1.0F}, {1.0F, 4.3F, 1.0F},  {1.0F, 4.5F, 1.0F}, {1.0F, 4.7F, 2.0F},
                        {1.5F, 4.2F, 1.0F}, {2.0F, 4.25F, 1.0F}, {1.25F, 4.6F, 1.5F}};
  for (const bool strike : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << (strike ? "strikethrough" : "underline") << " at scale " << c.scale
                                        << ", y " << c.origin_y << ", thickness " << c.thickness);
      TextRun run;
      run.len = 6;
      run.font = Font{"HK Grotesk", {}, 400, FontStyle::Normal};
      run.color = hsla_from_packed(0x000000FF);  // glyphs vanish on the black window
      if (strike)
        run.strikethrough = StrikethroughStyle{c.thickness, white()};
      else
        run.underline = UnderlineStyle{c.thickness, white(), false};
      const ShapedLine line =
          *app().text_system().shape_line("HHHHHH", 20, std::span<const TextRun>(&run, 1));
      const auto image = testing::render("decoration_rows", {90, 40}, c.scale, [&](Window& w) {
        (void)w.paint_line(line, {4, c.origin_y}, 30);
      });
      // Looks at one column halfway along the line, away from the decoration's ends, whose columns
      // may be partly covered. The 4 is the x at which the line is painted.
      const auto column = static_cast<std::uint32_t>((4 + line.width() * 0.5F) * c.scale);
      int full = 0;
      int partial = 0;
      for (std::uint32_t y = 0; y < image.height; ++y) {
        const int r = image.pixel(column, y).r;
        // From 250 up a row counts as full and up to 12 as empty, which leaves room for rounding
        // in the colour; anything between is a half-covered row.
        full += r >= 250 ? 1 : 0;
        partial += r > 12 && r < 250 ? 1 : 0;
      }
      // The thickness is rounded in device pixels and never falls below one row. At scale 1.25, a
      // thickness of 1.5 is 1.875 and gives 2 rows; at scale 1.5, a thickness of 1 is 1.5 and also
      // gives 2.
      EXPECT_EQ(full, static_cast<int>(std::max(1.0F, std::round(c.thickness * c.scale))));
      EXPECT_EQ(partial, 0);
    }
  }
}

// A wavy underline far longer than one path holds is drawn to its end.
TEST(TextSystem, LongWavyUnderlinesReachTheirEnd) {
  TextRun run;
  // Must equal the number of underscores shaped below, each being one byte.
  run.len = 160;
  run.font = Font{"HK Grotesk", {}, 400, FontStyle::Normal};
  run.color = hsla_from_packed(0x000000FF);
  run.underline = UnderlineStyle{1.0F, white(), true};
  const ShapedLine line =
      *app().text_system().shape_line(std::string(160, '_'), 20, std::span<const TextRun>(&run, 1));
  // Makes sure the line is long enough for the test to mean something, even if the font's
  // underscore had another width.
  ASSERT_GT(line.width(), 1300.0F);
  // Leaves the 4 pixels the line is moved in by and about as many after its end, so the window
  // does not cut off the underline.
  const auto width = static_cast<std::uint32_t>(line.width()) + 8;
  const auto image =
      testing::render("underline_wavy_long", {static_cast<float>(width), 40}, 1.0F, [&](Window& w) {
        (void)w.paint_line(line, {4, 4}, 30);
      });
  // Every 16-pixel stretch of the run carries ink.
  for (std::uint32_t x0 = 4; x0 + 16 < 4 + static_cast<std::uint32_t>(line.width()); x0 += 16) {
    bool ink = false;
    // Both loops stop at the first bright pixel, since one is enough to show that the wave passes
    // through this stretch.
    for (std::uint32_t x = x0; x < x0 + 16 && !ink; ++x)
      for (std::uint32_t y = 0; y < image.height && !ink; ++y)
        ink = image.pixel(x, y).r > 100;
    ASSERT_TRUE(ink) << "no ink from x " << x0;
  }
}

}  // namespace
}  // namespace torvelane::ui
