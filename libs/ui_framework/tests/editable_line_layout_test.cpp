#include "ui_framework/editable_line_layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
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
constexpr std::string_view NOTE_WORDS[] = {"AVAX",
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

std::string notes(std::size_t words) {
  std::string out;
  std::uint32_t seed = 7;
  for (std::size_t i = 0; i < words; ++i) {
    seed = seed * 1664525U + 1013904223U;
    out += NOTE_WORDS[(seed >> 16) % std::size(NOTE_WORDS)];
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
    EXPECT_EQ(drawn[i].id, expected[i].id) << "the glyph of byte " << expected[i].index;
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

// Words of every script a field meets: Latin with ligatures and kerning,
// Cyrillic, Arabic with lam-alef and vowel marks, Hebrew with points,
// stacked combining marks, emoji sequences (family, skin tone, flag,
// keycap, presentation selector) and CJK, each drawn by a fallback face.
constexpr std::string_view MIXED_WORDS[] = {
    "AVAX",
    "To",
    "ffi",
    "43125.5",
    "\u0426\u0435\u043d\u0430",
    "\u0644\u0627",
    "\u0627\u0644\u0633\u0644\u0627\u0645",
    "\u0644\u064e\u0627\u0644\u0652\u0623",
    "\u0645\u064f\u062d\u064e\u0645\u0651\u064e\u062f",
    "\u05e9\u05c1\u05b8\u05dc\u05d5\u05b9\u05dd",
    "\u05d1\u05bc\u05b0\u05e8\u05b5\u05d0\u05e9\u05c1\u05b4\u05d9\u05ea",
    "e\u0301",
    "a\u0308\u0323",
    "Z\u0351\u0352\u0353\u0354",
    "\U0001f469\u200d\U0001f469\u200d\U0001f467\u200d\U0001f466",
    "\U0001f44d\U0001f3fd",
    "\U0001f1fa\U0001f1f8",
    "\u2764\ufe0f",
    "1\ufe0f\u20e3",
    "\u4ef7\u683c",
    "\u6771\u4eac",
};
// Pieces that join or part their neighbours where they land: a lone lam or
// alef, marks and points, a joiner, a skin tone, a selector, half a ligature.
constexpr std::string_view JOINING_PIECES[] = {
    "\u0644", "\u0627", "\u0644\u0644", "\u064e", "\u0651", "\u05b8", "\u05bc",
    "\u0301", "\u200d", "\U0001f3fd",   "\ufe0f", "f",      "i",      " "};

// Where the layout's chunks start, read through what it hands out for a
// sliver of the line at each chunk's left edge, and the line's end.
std::vector<std::size_t> chunk_borders(EditableLineLayout& layout, std::size_t length) {
  std::vector<std::size_t> borders;
  float x = 0.0F;
  while (borders.size() <= length) {
    const EditableLineLayout::Visible seen = layout.visible(x, x + 0.001F);
    if (seen.line.text().empty() || (!borders.empty() && seen.start <= borders.back()))
      break;
    borders.push_back(seen.start);
    x = std::max(seen.x + seen.line.width(), std::nextafter(x, std::numeric_limits<float>::max()));
  }
  borders.push_back(length);
  return borders;
}

std::size_t seeds_to_run() {
  // A few seeds keep the run to seconds; more by hand, with
  // TORVELANE_LAYOUT_SEEDS=200.
  const char* asked = std::getenv("TORVELANE_LAYOUT_SEEDS");
  const long seeds = asked != nullptr ? std::strtol(asked, nullptr, 10) : 0;
  return seeds > 0 ? static_cast<std::size_t>(seeds) : 2;
}

TEST(EditableLineLayout, EditsAroundChunkBordersInEveryScriptAnswerAsTheLineShapedWhole) {
  // Each step edits near a chunk border (or anywhere), as a field does:
  // typing, deleting, pasting, and an input method's composition begun,
  // changed, committed or moved onto text already there; one to three
  // edits before each update. After every update the layout must be the
  // text shaped whole.
  for (std::size_t seed = 1; seed <= seeds_to_run(); ++seed) {
    std::mt19937 random(static_cast<std::uint32_t>(seed));
    const auto below = [&](std::size_t n) {
      return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    // Every other seed writes mostly a trader's Latin and Cyrillic, whose
    // short chunks put many borders in reach of the edits.
    const bool notes_mostly = seed % 2 == 0;
    const auto words = [&](std::size_t count) {
      std::string out;
      for (std::size_t i = 0; i < count; ++i) {
        if (notes_mostly && below(8) != 0)
          out += NOTE_WORDS[below(std::size(NOTE_WORDS))];
        else
          out += MIXED_WORDS[below(std::size(MIXED_WORDS))];
        if (below(3) != 0)
          out += ' ';
      }
      return out;
    };
    std::string text = words(60);
    EditableLineLayout layout;
    Look look;
    ASSERT_TRUE(layout.update(app().text_system(), text, FONT_SIZE, runs_for(text, look)));
    std::string history;
    for (int step = 0; step < 120; ++step) {
      const std::vector<std::size_t> borders = chunk_borders(layout, text.size());
      history.clear();
      const std::size_t edits = 1 + below(below(3) == 0 ? 3 : 1);
      for (std::size_t e = 0; e < edits; ++e) {
        std::size_t at = below(text.size() + 1);
        if (below(4) != 0) {
          const std::size_t border = borders[below(borders.size())];
          const std::size_t shift = below(141);
          at = border + shift < 70 ? 0 : std::min(text.size(), border + shift - 70);
        }
        at = clamp_to_char_boundary(text, at);
        std::string inserted;
        std::size_t removed = 0;
        const std::size_t kind = below(10);
        if (look.marked && kind < 3) {
          // The composition changes: its text replaced, kept marked.
          at = look.marked->first;
          removed = look.marked->second - at;
          inserted = below(2) == 0 ? std::string(JOINING_PIECES[below(std::size(JOINING_PIECES))]) : words(1);
        } else if (kind < 5) {
          inserted = below(2) == 0 ? std::string(JOINING_PIECES[below(std::size(JOINING_PIECES))])
                                   : words(1 + below(text.size() > 2500 ? 1 : 8));
        } else {
          const std::size_t chars = 1 + below(below(4) == 0 ? 40 : 4);
          removed = offset_after_chars(std::string_view(text).substr(at), chars);
          if (below(3) == 0)
            inserted = JOINING_PIECES[below(std::size(JOINING_PIECES))];
        }
        history +=
            "\n  replace(" + std::to_string(at) + ", " + std::to_string(removed) + ", \"" + inserted + "\")";
        text.replace(at, removed, inserted);
        layout.note_edit(at, removed, inserted.size());
        // Run edges move with the text as the layout moves them.
        if (look.marked && look.marked->first == at && removed == look.marked->second - at && kind < 3) {
          look.marked = std::pair{at, at + inserted.size()};
        } else if (look.marked) {
          const auto across = [&](std::size_t offset) {
            if (offset <= at)
              return offset;
            if (offset >= at + removed)
              return offset - removed + inserted.size();
            return at;
          };
          look.marked = std::pair{across(look.marked->first), across(look.marked->second)};
        }
        if (look.marked && look.marked->first == look.marked->second)
          look.marked.reset();
      }
      const std::size_t mark = below(6);
      if (mark == 0) {
        look.marked.reset();  // committed
      } else if (mark == 1 && !text.empty()) {
        const std::size_t from = clamp_to_char_boundary(text, below(text.size()));
        const std::size_t to = clamp_to_char_boundary(text, from + 1 + below(70));
        look.marked = to > from ? std::optional(std::pair{from, to}) : std::nullopt;
      }
      if (look.marked)
        history += " marked [" + std::to_string(look.marked->first) + ", " +
                   std::to_string(look.marked->second) + ")";
      SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + history);
      ASSERT_TRUE(layout.update(app().text_system(), text, FONT_SIZE, runs_for(text, look)));
      expect_as_shaped_whole(layout, text, look);
      if (::testing::Test::HasFailure())
        return;
    }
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
