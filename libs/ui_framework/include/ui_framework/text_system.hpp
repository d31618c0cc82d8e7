// The text system: fonts registered from memory or found through fontconfig,
// font metrics, and shaping one line of text runs into a ShapedLine that
// windows paint, whole or (for a long line that is edited) in chunks that
// can be shaped again one by one. Shaping uses HarfBuzz; glyphs are
// rasterised by FreeType on first paint and kept in the window renderer's
// atlas.
//
// Used on the UI thread only. A ShapedLine is immutable and shares its glyphs
// between copies, so caches may hand out copies freely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.hpp"
#include "ui_framework/color.hpp"

namespace torvelane::ui {

// The family name that stands for the desktop's UI sans-serif.
inline constexpr std::string_view SYSTEM_UI_FONT = ".SystemUIFont";

enum class FontStyle : std::uint8_t { Normal, Italic, Oblique };

struct Font {
  std::string family;
  std::vector<std::string> fallbacks;  // tried in order for characters the family lacks
  std::uint16_t weight = 400;
  FontStyle style = FontStyle::Normal;
  friend bool operator==(const Font&, const Font&) = default;
};

struct FontId {
  std::uint32_t value = 0;
  friend bool operator==(const FontId&, const FontId&) = default;
};

struct UnderlineStyle {
  float thickness = 1.0F;
  std::optional<Hsla> color;  // the run's colour when absent
  bool wavy = false;
  friend bool operator==(const UnderlineStyle&, const UnderlineStyle&) = default;
};

struct StrikethroughStyle {
  float thickness = 1.0F;
  std::optional<Hsla> color;
  friend bool operator==(const StrikethroughStyle&, const StrikethroughStyle&) = default;
};

// `len` bytes of the line's UTF-8 text, in order; the runs of a line cover
// its text exactly.
struct TextRun {
  std::size_t len = 0;
  Font font;
  Hsla color = black();
  std::optional<Hsla> background;
  std::optional<UnderlineStyle> underline;
  std::optional<StrikethroughStyle> strikethrough;
};

struct ShapedGlyph {
  std::uint32_t glyph_id = 0;
  float x = 0.0F;         // pen position from the line's left edge, logical pixels
  std::size_t index = 0;  // byte offset of the glyph's cluster in the text
};

// Consecutive glyphs of one font and one colour.
struct ShapedRun {
  FontId font;
  Hsla color;
  std::vector<ShapedGlyph> glyphs;
};

// A rectangle drawn with the line: a run's background, underline or
// strikethrough. x and width are from the line's left edge; y is from the
// baseline (negative above it).
struct LineDecoration {
  enum class Kind : std::uint8_t { Background, Underline, Strikethrough };
  Kind kind = Kind::Underline;
  float x = 0.0F;
  float width = 0.0F;
  float y = 0.0F;
  float thickness = 0.0F;
  Hsla color;
  bool wavy = false;
};

class ShapedLine {
 public:
  struct Layout {
    std::string text;
    float font_size = 0.0F;
    float width = 0.0F;
    float ascent = 0.0F;
    float descent = 0.0F;
    std::vector<ShapedRun> runs;
    std::vector<LineDecoration> decorations;
  };

  ShapedLine() = default;
  explicit ShapedLine(std::shared_ptr<const Layout> layout) : layout_(std::move(layout)) {}

  std::string_view text() const { return layout_ ? std::string_view(layout_->text) : std::string_view(); }
  std::size_t len() const { return text().size(); }
  float font_size() const { return layout_ ? layout_->font_size : 0.0F; }
  float width() const { return layout_ ? layout_->width : 0.0F; }
  // The largest ascent and descent (positive, below the baseline) of the
  // fonts the line uses.
  float ascent() const { return layout_ ? layout_->ascent : 0.0F; }
  float descent() const { return layout_ ? layout_->descent : 0.0F; }
  std::span<const ShapedRun> runs() const;
  std::span<const LineDecoration> decorations() const;

  // The x of the first glyph whose source index is at or after `index`; the
  // line's width when there is none.
  float x_for_index(std::size_t index) const;

 private:
  std::shared_ptr<const Layout> layout_;
};

// What one chunk of a line hands to the chunk after it: the face and the
// script of its last stretch of one face (script 0 while that stretch has no
// letter to take one from). A line shaped whole takes each stretch's script
// from its first letter; a chunk that continues a stretch takes it from here,
// so the chunks agree with the whole.
struct ShapingCarry {
  std::optional<FontId> font;
  std::uint32_t script = 0;
  friend bool operator==(const ShapingCarry&, const ShapingCarry&) = default;
};

// A chunk of a line shaped apart from the rest: `len` bytes, their glyphs
// (indexes from the chunk's first byte, x from its left edge, with the
// decorations of its run over its width) and the carry to the next chunk.
struct LineChunk {
  std::size_t len = 0;
  ShapedLine line;
  ShapingCarry carry;
};

enum class TextError : std::uint8_t { InvalidFontData, FontNotFound, RunsDoNotCoverText, InvalidFontSize };
std::string_view message(TextError error);

class TextSystem {
 public:
  TextSystem();
  ~TextSystem();
  TextSystem(const TextSystem&) = delete;
  TextSystem& operator=(const TextSystem&) = delete;

  // Registers fonts from bytes (TrueType or OpenType, one face per buffer);
  // the bytes are copied. All or nothing: one unreadable buffer registers none.
  foundation::Result<void, TextError> add_fonts(std::span<const std::span<const std::uint8_t>> fonts);

  // Families registered from memory, in registration order (repeats removed).
  std::vector<std::string> registered_families() const;

  // Resolves a descriptor: a registered family first (nearest weight, then
  // style), else fontconfig, with SYSTEM_UI_FONT standing for "sans-serif".
  foundation::Result<FontId, TextError> font_id(const Font& font);
  // The face's own family name, as the font file names it.
  std::string family_name(FontId font) const;

  // Distances above and below the baseline at `font_size`, both positive.
  float ascent(FontId font, float font_size) const;
  float descent(FontId font, float font_size) const;

  // Shapes one line. Characters a run's font lacks take the first of its
  // fallbacks that has them, then whatever fontconfig suggests. Lines shaped
  // recently are kept (a bounded cache): shaping the same text, size and
  // runs again returns a copy of the kept line.
  foundation::Result<ShapedLine, TextError> shape_line(std::string_view text, float font_size,
                                                       std::span<const TextRun> runs);

  // Shapes `text[start, end)` with the style of `run` (its len is not read)
  // as shape_line shapes that stretch inside a longer line, cut into chunks
  // of at least `chunk_bytes` (the last may be shorter) at clusters HarfBuzz
  // marks safe to break and not between two characters that join (cursive
  // letters, marks, joiners): there the glyphs on each side do not depend on
  // the other, so the chunks laid side by side are the stretch shaped whole. The
  // characters around the stretch are the shaper's context; `carry` is the
  // chunk before's (none where a run starts). Nothing is kept in the cache.
  foundation::Result<std::vector<LineChunk>, TextError> shape_chunks(std::string_view text, std::size_t start,
                                                                     std::size_t end, float font_size,
                                                                     const TextRun& run, ShapingCarry carry,
                                                                     std::size_t chunk_bytes);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  foundation::Result<ShapedLine, TextError> shape_uncached(std::string_view text, float font_size,
                                                           std::span<const TextRun> runs);
  std::unique_ptr<Impl> impl_;
};

}  // namespace torvelane::ui
