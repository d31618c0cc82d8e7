// The shaped layout of one line that is edited in place, such as a text
// field's text. It is kept as chunks shaped apart (TextSystem::shape_chunks)
// that meet where HarfBuzz allows a cut and at the runs' edges, so together
// they are what shape_line would make of the line; an edit shapes again only
// the chunks around it. Each chunk knows its place on the line (byte and
// UTF-16 offset, x), so a caret's x, the glyph under a pointer, a UTF-16
// offset and the glyphs in view cost a search and a chunk or two, not a walk
// of the line; an edit moves the places of the chunks after it (none when
// typing at the end).
//
// The owner reports every edit of the text (note_edit) and calls update
// with the new text before reading again; a text that changed without a
// report is shaped whole again when its length gives it away, and reset
// asks for that outright. The glyphs in view are handed out as a ShapedLine
// that shares its storage and is built again only when the chunks in view
// change. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/result.hpp"
#include "ui_framework/text_system.hpp"

namespace torvelane::ui {

class EditableLineLayout {
 public:
  // A chunk shaped anew is cut at the first cluster HarfBuzz allows this
  // far into it: long enough that a few chunks fill a field, short enough
  // that shaping one again costs little. Run edges and the line's end leave
  // shorter ones.
  static constexpr std::size_t CHUNK_BYTES = 64;
  // Text either side of an edit that is shaped again with it: a lookup
  // that reaches from the edit across a chunk's edge (a contextual
  // alternate, a mark's base) is then shaped whole.
  static constexpr std::size_t EDIT_MARGIN_BYTES = 32;
  // Edits kept between two updates; past this the next update shapes the
  // line whole, which then costs no more than replaying them.
  static constexpr std::size_t MAX_PENDING_EDITS = 64;

  // Bytes [start, start + removed) of the text were replaced by `inserted`
  // bytes; reports apply in the order made.
  void note_edit(std::size_t start, std::size_t removed, std::size_t inserted);
  // The text changed in a way not reported: the next update shapes it whole.
  void reset();

  // Brings the layout to `text` shaped with `runs` (as shape_line takes
  // them; runs of no bytes are left out), shaping again only what the
  // reported edits and the changed runs touched. Unchanged text and runs
  // cost a comparison of the runs. On a failure the layout is left empty
  // and the next update starts afresh.
  foundation::Result<void, TextError> update(TextSystem& text_system, std::string_view text, float font_size,
                                             std::span<const TextRun> runs);

  // Whether the last update laid out a text of `text`'s length and no edit
  // was reported since: the answers below are then `text`'s.
  bool current(std::string_view text) const;

  float width() const;
  // The largest ascent and descent of the faces the line uses (0 when empty).
  float ascent() const;
  float descent() const;
  // As ShapedLine::x_for_index on the whole line.
  float x_for_index(std::size_t index) const;

  // The first glyph in line order whose x is at or beyond `x`, and the
  // glyph before it (x 0 and index 0 when there is none): x from the line's
  // left edge, indexes into the text.
  struct GlyphSearch {
    bool found = false;
    float x = 0.0F;
    std::size_t index = 0;
    float previous_x = 0.0F;
    std::size_t previous_index = 0;
  };
  GlyphSearch glyph_at_or_after(float x) const;

  // As offset_to_utf16 and offset_from_utf16 count over the whole text.
  std::size_t offset_to_utf16(std::size_t offset) const;
  std::size_t offset_from_utf16(std::size_t utf16_offset) const;
  std::size_t utf16_len() const;

  // The chunks that reach into [left, right) of the line as one line: its
  // glyph indexes from `start` and x from `x` of the whole line. A line
  // shorter than CHUNK_BYTES is one chunk, so it is handed out whole.
  struct Visible {
    ShapedLine line;
    std::size_t start = 0;
    float x = 0.0F;
  };
  Visible visible(float left, float right);

 private:
  struct Chunk {
    std::size_t start = 0;
    std::size_t len = 0;
    std::size_t utf16_start = 0;
    std::size_t utf16_len = 0;
    float x = 0.0F;
    float width = 0.0F;
    float glyph_max = 0.0F;  // the largest glyph x, from the chunk's left edge; -inf without glyphs
    float reach = 0.0F;      // the largest glyph x of the line up to and with this chunk
    ShapedLine line;         // empty while dirty
    ShapingCarry carry_in;
    ShapingCarry carry_out;
    bool dirty = false;
    // While dirty: the bytes the text changed in (or the run edge that came
    // or went), which the margin is kept around; none when only the look
    // changed.
    std::optional<std::pair<std::size_t, std::size_t>> changed;
  };
  struct Run {
    std::size_t start = 0;
    std::size_t end = 0;
    TextRun style;
  };
  struct Edit {
    std::size_t start = 0;
    std::size_t removed = 0;
    std::size_t inserted = 0;
  };
  // How many clean chunks have an ascent (or descent) of a value.
  using MetricUses = std::vector<std::pair<float, std::size_t>>;

  // A stretch of text waiting to be shaped.
  static Chunk dirty_chunk(std::size_t start, std::size_t len);
  bool runs_unchanged(std::span<const TextRun> runs) const;
  void apply_edit(const Edit& edit);
  void mark_changed_runs(const std::vector<Run>& runs);
  foundation::Result<void, TextError> reshape_dirty(TextSystem& text_system, float font_size,
                                                    std::string_view text);
  foundation::Result<std::size_t, TextError> reshape(TextSystem& text_system, float font_size,
                                                     std::string_view text, std::size_t first,
                                                     std::size_t last);
  bool starts_run(std::size_t offset) const;
  ShapingCarry carry_into(std::size_t chunk) const;
  std::size_t chunk_at(std::size_t offset) const;
  void make_dirty(std::size_t chunk, std::optional<std::size_t> changed_at = std::nullopt);
  void note_dirty(std::size_t chunk);
  void count_metrics(const Chunk& chunk, int delta);
  void place_from(std::size_t chunk);
  void clear();

  std::vector<Chunk> chunks_;
  std::vector<Run> runs_;
  std::vector<Edit> edits_;
  MetricUses ascents_;
  MetricUses descents_;
  float font_size_ = 0.0F;
  std::size_t len_ = 0;  // the text's length once the reported edits are applied
  bool built_ = false;
  std::size_t placed_ = 0;  // chunks before this one have their places
  // The first and last chunk that may be dirty, so that an update visits
  // those and not the whole line.
  static constexpr std::size_t NOT_DIRTY = static_cast<std::size_t>(-1);
  std::size_t dirty_from_ = NOT_DIRTY;
  std::size_t dirty_to_ = 0;
  std::uint64_t generation_ = 0;
  struct Memo {
    std::size_t first = 0;
    std::size_t last = 0;
    std::uint64_t generation = 0;
    Visible visible;
  };
  std::optional<Memo> memo_;
};

}  // namespace torvelane::ui
