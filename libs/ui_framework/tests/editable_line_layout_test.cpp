#include "ui_framework/editable_line_layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "ui_framework/text_editing.hpp"

namespace torvelane::ui {
namespace {

using testing::app;

constexpr float FONT_SIZE = 14.0F;
// Chunks add their widths where the whole line adds advances, in another
// order; over a few thousand pixels the sums part by far less than this.
constexpr float X_TOLERANCE = 0.02F;

Font hk() {
  return Font{"HK Grotesk", {}, 400, FontStyle::Normal};
}

// Trader's words with kerning pairs, accents, Russian (a fallback face) and
// runs of digits long enough to fill chunks without a letter.
std::string notes(std::size_t words) {
  static constexpr std::string_view WORDS[] = {"AVAX",
                                               "Tyre",
                                               "WAVE",
                                               "43125.5",
                                               "r\xC3\xA9sistance",
                                               "\xD1\x86\xD0\xB5\xD0\xBD\xD0\xB0",
                                               "To",
                                               "ffi",
                                               "-3.2%",
                                               "HYPE/USDC",
                                               "Yo",
                                               "0.000012500000125000001250000012500000",
                                               "LV"};
  std::string out;
  std::uint32_t seed = 7;
  for (std::size_t i = 0; i < words; ++i) {
    seed = seed * 1664525U + 1013904223U;
    out += WORDS[(seed >> 16) % std::size(WORDS)];
    out += ' ';
  }
  return out;
}

struct Look {
  std::optional<std::pair<std::size_t, std::size_t>> marked;  // underlined bytes
  Hsla color = black();
};

std::vector<TextRun> runs_for(std::string_view text, const Look& look) {
  const auto run = [&](std::size_t len, bool underlined) {
    TextRun r;
    r.len = len;
    r.font = hk();
    r.color = look.color;
    if (underlined)
      r.underline = UnderlineStyle{1.0F, look.color, false};
    return r;
  };
  if (!look.marked)
    return {run(text.size(), false)};
  const auto [start, end] = *look.marked;
  std::vector<TextRun> runs;
  if (start > 0)
    runs.push_back(run(start, false));
  runs.push_back(run(end - start, true));
  if (end < text.size())
    runs.push_back(run(text.size() - end, false));
  return runs;
}

// The layout must answer as the line shaped whole does, at every offset.
void expect_as_shaped_whole(EditableLineLayout& layout, std::string_view text, const Look& look) {
  const std::vector<TextRun> runs = runs_for(text, look);
  const auto whole = app().text_system().shape_line(text, FONT_SIZE, runs);
  ASSERT_TRUE(whole.has_value());
  ASSERT_TRUE(layout.current(text));
  EXPECT_NEAR(layout.width(), whole->width(), X_TOLERANCE);
  // An empty line uses no face; shape_line still measures the run's.
  EXPECT_FLOAT_EQ(layout.ascent(), text.empty() ? 0.0F : whole->ascent());
  EXPECT_FLOAT_EQ(layout.descent(), text.empty() ? 0.0F : whole->descent());

  struct Glyph {
    std::uint32_t id;
    float x;
    std::size_t index;
  };
  std::vector<Glyph> expected;
  for (const ShapedRun& run : whole->runs())
    for (const ShapedGlyph& g : run.glyphs)
      expected.push_back({g.glyph_id, g.x, g.index});
  const EditableLineLayout::Visible all = layout.visible(-1.0F, std::numeric_limits<float>::max());
  EXPECT_EQ(all.start, 0U);
  EXPECT_EQ(all.line.text(), text);
  std::vector<Glyph> drawn;
  for (const ShapedRun& run : all.line.runs())
    for (const ShapedGlyph& g : run.glyphs)
      drawn.push_back({g.glyph_id, all.x + g.x, all.start + g.index});
  ASSERT_EQ(drawn.size(), expected.size());
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(drawn[i].id, expected[i].id);
    EXPECT_NEAR(drawn[i].x, expected[i].x, X_TOLERANCE);
    EXPECT_EQ(drawn[i].index, expected[i].index);
  }
  // One underline over the composition, as the whole line draws it.
  ASSERT_EQ(all.line.decorations().size(), whole->decorations().size());
  for (std::size_t i = 0; i < all.line.decorations().size(); ++i) {
    EXPECT_NEAR(all.line.decorations()[i].x, whole->decorations()[i].x, X_TOLERANCE);
    EXPECT_NEAR(all.line.decorations()[i].width, whole->decorations()[i].width, X_TOLERANCE);
  }

  for (std::size_t offset = 0; offset <= text.size() + 1; ++offset) {
    SCOPED_TRACE(offset);
    EXPECT_NEAR(layout.x_for_index(offset), whole->x_for_index(offset), X_TOLERANCE);
    EXPECT_EQ(layout.offset_to_utf16(offset), offset_to_utf16(text, offset));
  }
  const std::size_t units = offset_to_utf16(text, text.size());
  EXPECT_EQ(layout.utf16_len(), units);
  for (std::size_t unit = 0; unit <= units + 1; ++unit)
    EXPECT_EQ(layout.offset_from_utf16(unit), offset_from_utf16(text, unit)) << unit;

  // The glyph at or after an x, against a walk of every glyph, at each
  // glyph's own x (the search's edge) and between two glyphs.
  for (std::size_t i = 0; i < expected.size(); i += 7) {
    for (const float x : {expected[i].x, expected[i].x + 0.5F}) {
      SCOPED_TRACE(x);
      std::size_t at = 0;
      while (at < expected.size() && expected[at].x < x)
        ++at;
      const EditableLineLayout::GlyphSearch hit = layout.glyph_at_or_after(x);
      ASSERT_EQ(hit.found, at < expected.size());
      if (!hit.found)
        continue;
      EXPECT_EQ(hit.index, expected[at].index);
      EXPECT_EQ(hit.previous_index, at == 0 ? 0 : expected[at - 1].index);
    }
  }
  EXPECT_FALSE(layout.glyph_at_or_after(whole->width() + 50.0F).found);
}

TEST(EditableLineLayout, EditedLineAnswersAsTheLineShapedWhole) {
  // Each step edits the text (and maybe its look) and brings the layout up
  // to date; the layout must then be the new text shaped whole. Offsets are
  // moved back to character boundaries; npos is the text's end.
  struct Edit {
    std::size_t start;
    std::size_t removed;
    std::string inserted;
  };
  enum class Mark : std::uint8_t { None, Inserted, Grown };
  struct Step {
    std::string_view name;
    std::vector<Edit> edits;  // reported in order before one update
    Mark mark = Mark::None;   // the first edit's text becomes, or grows, the composition
    Hsla color = black();
  };
  const std::string long_words = notes(60);
  const Step steps[] = {
      {"typed at the end", {{std::string::npos, 0, "V"}}},
      {"typed at the start, making a kerning pair", {{0, 0, "A"}}},
      {"deleted across several chunks", {{40, 150, ""}}},
      {"a paste in the middle", {{100, 0, long_words}}},
      {"a word replaced by Russian", {{12, 5, "\xD0\xB6\xD0\xB8\xD0\xB2"}}},
      {"a composition begun in the middle", {{300, 0, "\xC3\xA9t\xC3\xA9"}}, Mark::Inserted},
      {"the composition grows", {{0, 0, "e"}}, Mark::Grown},
      {"the composition committed", {}},
      {"several edits before one update",
       {{0, 1, ""}, {std::string::npos, 0, "LT"}, {200, 3, "ffl"}, {201, 0, "i"}}},
      {"the colour changed", {}, Mark::None, hsla_from_packed(0xCC2200FF)},
      {"everything deleted", {{0, std::string::npos, ""}}},
      {"typed into the empty line", {{0, 0, "To"}}},
  };
  std::string text = notes(180);
  ASSERT_GT(text.size(), 8 * EditableLineLayout::CHUNK_BYTES);
  EditableLineLayout layout;
  ASSERT_TRUE(layout.update(app().text_system(), text, FONT_SIZE, runs_for(text, {})));
  expect_as_shaped_whole(layout, text, {});
  Look look;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    for (std::size_t i = 0; i < step.edits.size(); ++i) {
      const Edit& e = step.edits[i];
      const bool grows = i == 0 && step.mark == Mark::Grown;
      const std::size_t start = grows ? look.marked->second : clamp_to_char_boundary(text, e.start);
      const std::size_t removed =
          clamp_to_char_boundary(text, start + std::min(e.removed, text.size())) - start;
      text.replace(start, removed, e.inserted);
      layout.note_edit(start, removed, e.inserted.size());
      if (i == 0 && step.mark == Mark::Inserted)
        look.marked = std::pair{start, start + e.inserted.size()};
      if (grows)
        look.marked->second += e.inserted.size();
    }
    if (step.mark == Mark::None)
      look.marked.reset();
    look.color = step.color;
    ASSERT_TRUE(layout.update(app().text_system(), text, FONT_SIZE, runs_for(text, look)));
    expect_as_shaped_whole(layout, text, look);
  }
}

TEST(EditableLineLayout, SeededRandomEditsAnswerAsTheLineShapedWhole) {
  // Bursts of one to four edits anywhere, compositions coming and going,
  // each burst followed by one update.
  std::mt19937 random(20261217);
  const auto below = [&](std::size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  std::string text = notes(150);
  EditableLineLayout layout;
  ASSERT_TRUE(layout.update(app().text_system(), text, FONT_SIZE, runs_for(text, {})));
  Look look;
  for (int step = 0; step < 60; ++step) {
    SCOPED_TRACE(step);
    const std::size_t edits = 1 + below(4);
    for (std::size_t e = 0; e < edits; ++e) {
      const std::size_t start = clamp_to_char_boundary(text, below(text.size() + 1));
      const std::size_t end = clamp_to_char_boundary(text, start + below(below(4) == 0 ? 400 : 12));
      const std::string inserted = below(3) == 0 ? std::string() : notes(1 + below(below(5) == 0 ? 30 : 2));
      text.replace(start, end - start, inserted);
      layout.note_edit(start, end - start, inserted.size());
    }
    look.marked.reset();
    if (below(3) == 0 && !text.empty()) {
      const std::size_t from = clamp_to_char_boundary(text, below(text.size()));
      const std::size_t to = clamp_to_char_boundary(text, from + 1 + below(90));
      if (to > from)
        look.marked = std::pair{from, to};
    }
    ASSERT_TRUE(layout.update(app().text_system(), text, FONT_SIZE, runs_for(text, look)));
    expect_as_shaped_whole(layout, text, look);
    if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure())
      return;
  }
}

TEST(EditableLineLayout, AChangeItWasNotToldOfIsShapedWhole) {
  EditableLineLayout layout;
  std::string text = notes(40);
  ASSERT_TRUE(layout.update(app().text_system(), text, FONT_SIZE, runs_for(text, {})));
  // A text of another length without a report, then one of the same length
  // after reset, then a new size: each is laid out from scratch.
  text = notes(41);
  EXPECT_FALSE(layout.current(text));
  ASSERT_TRUE(layout.update(app().text_system(), text, FONT_SIZE, runs_for(text, {})));
  expect_as_shaped_whole(layout, text, {});
  text[3] = 'Q';
  layout.reset();
  ASSERT_TRUE(layout.update(app().text_system(), text, FONT_SIZE, runs_for(text, {})));
  expect_as_shaped_whole(layout, text, {});
  const auto bigger = app().text_system().shape_line(text, FONT_SIZE + 2, runs_for(text, {}));
  ASSERT_TRUE(layout.update(app().text_system(), text, FONT_SIZE + 2, runs_for(text, {})));
  EXPECT_NEAR(layout.width(), bigger->width(), X_TOLERANCE);

  // A failure leaves it empty; the next good update starts afresh.
  EXPECT_EQ(layout.update(app().text_system(), text, FONT_SIZE, runs_for("x", {})).error(),
            TextError::RunsDoNotCoverText);
  ASSERT_TRUE(layout.update(app().text_system(), text, FONT_SIZE, runs_for(text, {})));
  expect_as_shaped_whole(layout, text, {});
}

TEST(EditableLineLayout, HandsOutOnlyTheChunksInView) {
  EditableLineLayout layout;
  const std::string text = notes(2000);
  ASSERT_TRUE(layout.update(app().text_system(), text, FONT_SIZE, runs_for(text, {})));
  const float middle = layout.width() * 0.5F;
  const EditableLineLayout::Visible seen = layout.visible(middle, middle + 300.0F);
  EXPECT_LT(seen.line.text().size(), 8 * EditableLineLayout::CHUNK_BYTES) << "of " << text.size();
  EXPECT_LE(seen.x, middle);
  EXPECT_GE(seen.x + seen.line.width(), middle + 300.0F);
  EXPECT_EQ(seen.line.text(), std::string_view(text).substr(seen.start, seen.line.text().size()));
  EXPECT_NEAR(seen.x + seen.line.x_for_index(0), layout.x_for_index(seen.start), X_TOLERANCE);
  // Asked again for an unchanged view, it hands out the same glyphs.
  EXPECT_EQ(layout.visible(middle, middle + 300.0F).line.runs().data(), seen.line.runs().data());
}

}  // namespace
}  // namespace torvelane::ui
