/*
 * Lays out one line of text as consecutive chunks and, after an edit, shapes again the chunks the
 * change can affect. note_edit queues edits in the order they happen; update then applies them to
 * the old chunks and runs, marks where styles changed, shapes the dirty chunks and places what
 * follows. Between the two, queries still answer from the old chunks, so update has to succeed
 * before they match the new text. Chunks stay in text order without gaps, which lets the queries
 * find theirs by binary search. visible() joins those in view into one line and remembers it until
 * the generation changes.
 */
#include "ui_framework/editable_line_layout.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>

#include "ui_framework/text_editing.hpp"

namespace torvelane::ui {

namespace {

// Negative infinity loses every std::max, so a chunk without glyphs leaves the running reach as it
// was.
constexpr float NO_GLYPH = -std::numeric_limits<float>::infinity();
// Decorations of neighbouring chunks closer than this are drawn as one.
constexpr float DECORATION_JOIN = 0.01F;

// Everything of a run but its length: what its glyphs and decorations show.
bool same_look(const TextRun& a, const TextRun& b) {
  return a.font == b.font && a.color == b.color && a.background == b.background &&
         a.underline == b.underline && a.strikethrough == b.strikethrough;
}

// Whether two decorations of neighbouring chunks are one drawn across both.
bool continues(const LineDecoration& before, const LineDecoration& after) {
  return before.kind == after.kind && before.y == after.y && before.thickness == after.thickness &&
         before.color == after.color && before.wavy == after.wavy &&
         std::abs(before.x + before.width - after.x) <= DECORATION_JOIN;
}

}  // namespace

EditableLineLayout::Chunk EditableLineLayout::dirty_chunk(std::size_t start, std::size_t len) {
  Chunk chunk;
  chunk.start = start;
  chunk.len = len;
  chunk.dirty = true;
  return chunk;
}

// Queues an edit given in the coordinates of the text as it stands after the edits queued before
// it, and keeps len_ in step. Without a built layout there is nothing to adjust, since the next
// update shapes the whole text.
void EditableLineLayout::note_edit(std::size_t start, std::size_t removed, std::size_t inserted) {
  if (!built_)
    return;
  // Once start is known to lie within len_, the subtraction can't wrap around. A range outside the
  // text or a full queue gives up on the edits, and the next update shapes everything.
  if (start > len_ || removed > len_ - start || edits_.size() == MAX_PENDING_EDITS) {
    built_ = false;
    edits_.clear();
    return;
  }
  edits_.push_back({start, removed, inserted});
  len_ = len_ - removed + inserted;
}

void EditableLineLayout::reset() {
  built_ = false;
  edits_.clear();
}

// Compares lengths, not bytes, so a change that keeps the length must have been reported through
// note_edit to be noticed.
bool EditableLineLayout::current(std::string_view text) const {
  return built_ && edits_.empty() && text.size() == len_;
}

foundation::Result<void, TextError> EditableLineLayout::update(TextSystem& text_system, std::string_view text,
                                                               float font_size,
                                                               std::span<const TextRun> runs) {
  // Both checks come before any state changes, so a rejected call leaves the layout and its queued
  // edits as they were.
  if (!std::isfinite(font_size) || font_size <= 0.0F)
    return foundation::fail(TextError::InvalidFontSize);
  std::size_t covered = 0;
  for (const TextRun& run : runs)
    covered += run.len;
  if (covered != text.size())
    return foundation::fail(TextError::RunsDoNotCoverText);
  if (current(text) && font_size == font_size_ && runs_unchanged(runs))
    return {};

  std::vector<Run> wanted;
  wanted.reserve(runs.size());
  std::size_t at = 0;
  for (const TextRun& run : runs) {
    if (run.len > 0)
      wanted.push_back({at, at + run.len, run});
    at += run.len;
  }
  // A new font size invalidates the glyph positions, and a length that disagrees with len_ means
  // the queued edits don't describe this text. Both start over with one dirty chunk, as a first
  // build does.
  if (!built_ || font_size != font_size_ || text.size() != len_) {
    clear();
    if (!text.empty()) {
      chunks_.push_back(dirty_chunk(0, text.size()));
      note_dirty(0);
    }
  } else {
    // In queue order, since each edit's offsets assume the ones before it are done. The old runs
    // move along, so they can be compared with the wanted ones.
    for (const Edit& edit : edits_)
      apply_edit(edit);
    mark_changed_runs(wanted);
  }
  edits_.clear();
  // The new runs go in after the comparison, which needs the old ones, and before shaping, which
  // reads runs_.
  runs_ = std::move(wanted);
  auto reshaped = reshape_dirty(text_system, font_size, text);
  if (!reshaped) {
    // A failure part way may leave some chunks shaped and others dirty, so the layout is emptied
    // and the next update builds it anew.
    clear();
    return foundation::fail(reshaped.error());
  }
  place_from(placed_);
  font_size_ = font_size;
  len_ = text.size();
  built_ = true;
  ++generation_;
  return {};
}

bool EditableLineLayout::runs_unchanged(std::span<const TextRun> runs) const {
  std::size_t at = 0;
  std::size_t kept = 0;
  for (const TextRun& run : runs) {
    if (run.len == 0)
      continue;
    if (kept == runs_.size() || runs_[kept].start != at || runs_[kept].end != at + run.len ||
        !same_look(runs_[kept].style, run))
      return false;
    at += run.len;
    ++kept;
  }
  return kept == runs_.size();
}

// Merges the chunks an edit touches into one dirty chunk and moves the run edges, chunk starts and
// changed spans after it. For an edit at 10 that removes 4 bytes and inserts 1, offset 8 stays, 12
// becomes 10 and 14 becomes 11.
void EditableLineLayout::apply_edit(const Edit& edit) {
  // Across an edit a run edge keeps its place before it, moves with the
  // text after it, and one inside it lands at its start.
  const auto across = [&](std::size_t offset) {
    if (offset <= edit.start)
      return offset;
    if (offset >= edit.start + edit.removed)
      return offset - edit.removed + edit.inserted;
    return edit.start;
  };
  for (Run& run : runs_) {
    run.start = across(run.start);
    run.end = across(run.end);
  }
  std::erase_if(runs_, [](const Run& run) { return run.start == run.end; });

  if (chunks_.empty()) {
    if (edit.inserted > 0) {
      chunks_.push_back(dirty_chunk(0, edit.inserted));
      note_dirty(0);
    }
    placed_ = 0;
    return;
  }
  // The chunks the edit touches, those that only meet it included: a
  // neighbour's first or last cluster may join the new text's.
  const auto first = std::partition_point(chunks_.begin(), chunks_.end(), [&](const Chunk& chunk) {
    // Strict, so a chunk ending right at the edit is included: with chunks of 100 bytes, inserting
    // at 100 takes chunks 0 and 1.
    return chunk.start + chunk.len < edit.start;
  });
  const auto after = std::partition_point(
      first, chunks_.end(), [&](const Chunk& chunk) { return chunk.start <= edit.start + edit.removed; });
  const auto i = static_cast<std::size_t>(first - chunks_.begin());
  const std::size_t last = static_cast<std::size_t>(after - chunks_.begin()) - 1;
  // The changed span is in the text after this edit, so spans left by earlier edits are carried
  // across before they are joined to it.
  std::pair<std::size_t, std::size_t> changed{edit.start, edit.start + edit.inserted};
  for (std::size_t k = i; k <= last; ++k) {
    // A clean chunk's metrics leave the counts before it is erased; a dirty one's left when it
    // became dirty.
    if (!chunks_[k].dirty)
      count_metrics(chunks_[k], -1);
    else if (const auto& before = chunks_[k].changed)
      changed = {std::min(changed.first, across(before->first)),
                 std::max(changed.second, across(before->second))};
  }
  const std::size_t start = chunks_[i].start;
  const std::size_t len = chunks_[last].start + chunks_[last].len - start - edit.removed + edit.inserted;
  // Chunks i + 1 to last go: the dirty ones among or after them move down.
  const auto moved = [&](std::size_t index) {
    return index > last ? index - (last - i) : std::min(index, i);
  };
  if (dirty_from_ != NOT_DIRTY) {
    dirty_from_ = moved(dirty_from_);
    dirty_to_ = moved(dirty_to_);
  }
  chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                chunks_.begin() + static_cast<std::ptrdiff_t>(last) + 1);
  if (len == 0) {
    // Only deleting the whole text leaves nothing of the chunks it touched.
    chunks_.clear();
    dirty_from_ = NOT_DIRTY;
  } else {
    chunks_[i] = dirty_chunk(start, len);
    chunks_[i].changed = changed;
    note_dirty(i);
  }
  // Starts are put right at once because the next queued edit and mark_changed_runs search by
  // them; x and UTF-16 positions wait for place_from.
  for (std::size_t k = i; k < chunks_.size(); ++k) {
    Chunk& chunk = chunks_[k];
    chunk.start = k == 0 ? 0 : chunks_[k - 1].start + chunks_[k - 1].len;
    if (k > i && chunk.changed)
      chunk.changed = std::pair{across(chunk.changed->first), across(chunk.changed->second)};
  }
  placed_ = std::min(placed_, i);
}

void EditableLineLayout::mark_changed_runs(const std::vector<Run>& runs) {
  // Walks the old runs (moved across the edits) beside the new ones: where
  // the look differs the chunks are shaped again; where an edge appears
  // inside a chunk it is cut there; where one disappears the two chunks it
  // parted are shaped as one again.
  std::size_t a = 0;
  std::size_t b = 0;
  std::size_t at = 0;
  while (a < runs_.size() && b < runs.size()) {
    const Run& before = runs_[a];
    const Run& now = runs[b];
    // With an old edge at 50 and a new one at 30, the first step ends at 30, where the chunk
    // holding it is marked to be cut, and the second at 50, where the chunks on both sides are
    // marked to be joined.
    const std::size_t next = std::min(before.end, now.end);
    if (!same_look(before.style, now.style)) {
      for (std::size_t k = chunk_at(at); k < chunks_.size() && chunks_[k].start < next; ++k)
        make_dirty(k);
    }
    const bool before_ends = before.end == next;
    const bool now_ends = now.end == next;
    const std::size_t k = chunk_at(next);
    if (before_ends != now_ends && k < chunks_.size()) {
      if (chunks_[k].start < next) {
        make_dirty(k, next);
      } else if (before_ends && k > 0) {
        make_dirty(k - 1, next);
        make_dirty(k, next);
      }
    }
    a += before_ends ? 1 : 0;
    b += now_ends ? 1 : 0;
    at = next;
  }
}

bool EditableLineLayout::starts_run(std::size_t offset) const {
  const auto found =
      std::partition_point(runs_.begin(), runs_.end(), [&](const Run& run) { return run.start < offset; });
  return found != runs_.end() && found->start == offset;
}

// What the chunk must be shaped with now: nothing at the start of the line or of a run, else what
// the chunk before handed on. Comparing it with the stored carry_in tells whether a clean chunk
// still holds.
ShapingCarry EditableLineLayout::carry_into(std::size_t chunk) const {
  if (chunk == 0 || starts_run(chunks_[chunk].start))
    return {};
  return chunks_[chunk - 1].carry_out;
}

// Works from left to right, since a chunk's carry comes from the one before. reshape may change
// the number of chunks, so k and through are moved after each call.
foundation::Result<void, TextError> EditableLineLayout::reshape_dirty(TextSystem& text_system,
                                                                      float font_size,
                                                                      std::string_view text) {
  if (dirty_from_ == NOT_DIRTY)
    return {};
  // Only the dirty chunks are visited, and after them only as long as what
  // a chunk hands the next changed (each is as far as it needs to look).
  std::size_t k = dirty_from_;
  std::size_t through = dirty_to_;
  dirty_from_ = NOT_DIRTY;
  while (k < chunks_.size()) {
    const bool edited = chunks_[k].dirty;
    // A clean chunk is shaped again only when what the chunk before hands
    // it changed: it was shaped in a script it took from there.
    if (!edited && chunks_[k].carry_in == carry_into(k)) {
      // Up to `through` there may be more dirty chunks after clean ones; past it, an unchanged
      // carry means nothing further is affected.
      if (k >= through)
        break;
      ++k;
      continue;
    }
    std::size_t first = k;
    std::size_t last = k;
    if (edited) {
      // The margin is kept around what changed, not around the dirty
      // chunks: an edit well inside its chunk shapes that chunk alone.
      std::optional<std::pair<std::size_t, std::size_t>> changed;
      const auto take = [&](std::size_t c) {
        if (const auto& span = chunks_[c].changed)
          changed = changed ? std::pair{std::min(changed->first, span->first),
                                        std::max(changed->second, span->second)}
                            : *span;
      };
      take(first);
      const auto end_of = [&](std::size_t c) { return chunks_[c].start + chunks_[c].len; };
      // The margin reaches across run edges: a run is shaped apart, but with
      // the text around it as the shaper's context.
      const auto wants_next = [&] {
        if (last + 1 == chunks_.size())
          return false;
        return chunks_[last + 1].dirty || (changed && end_of(last) < changed->second + EDIT_MARGIN_BYTES);
      };
      while (wants_next())
        take(++last);
      // Chunks before this one are all clean by now.
      while (changed && first > 0 && changed->first < chunks_[first].start + EDIT_MARGIN_BYTES)
        --first;
    }
    for (;;) {
      auto made = reshape(text_system, font_size, text, first, last);
      if (!made)
        return foundation::fail(made.error());
      // Keeps `through` on the same chunk when it lies past the range, else on the last chunk
      // made: with through = 5 and chunks 2 to 3 replaced by three, it becomes 6.
      through = through > last ? through + *made - (last - first + 1) : first + *made - 1;
      k = first + *made;
      // A range that ends in a stretch of one face before any letter shaped
      // it without the script that the line shaped whole takes from the
      // first letter after the range: the range takes the next chunk in.
      const ShapingCarry& handed = chunks_[k - 1].carry_out;
      if (k == chunks_.size() || starts_run(chunks_[k].start) || !handed.font || handed.script != 0)
        break;
      // `first` stays, so the chunks just made are shaped again together with the next one.
      last = k;
    }
  }
  return {};
}

// Shapes the text of chunks first to last run by run, puts the result in their place and returns
// how many chunks it made. chunks_ is left alone until all the shaping has succeeded.
foundation::Result<std::size_t, TextError> EditableLineLayout::reshape(TextSystem& text_system,
                                                                       float font_size, std::string_view text,
                                                                       std::size_t first, std::size_t last) {
  const std::size_t from = chunks_[first].start;
  const std::size_t to = chunks_[last].start + chunks_[last].len;
  ShapingCarry carry = carry_into(first);
  std::vector<Chunk> made;
  made.reserve((to - from) / CHUNK_BYTES + 2);
  std::size_t at = from;
  auto run = std::partition_point(runs_.begin(), runs_.end(), [&](const Run& r) { return r.end <= at; });
  for (; at < to && run != runs_.end(); ++run) {
    const std::size_t end = std::min(to, run->end);
    if (at == run->start)
      carry = {};
    auto shaped = text_system.shape_chunks(text, at, end, font_size, run->style, carry, CHUNK_BYTES);
    if (!shaped)
      return foundation::fail(shaped.error());
    for (LineChunk& shaped_chunk : *shaped) {
      Chunk chunk;
      chunk.start = at;
      chunk.len = shaped_chunk.len;
      chunk.utf16_len = ui::offset_to_utf16(shaped_chunk.line.text(), shaped_chunk.len);
      chunk.width = shaped_chunk.line.width();
      chunk.glyph_max = NO_GLYPH;
      for (const ShapedRun& glyph_run : shaped_chunk.line.runs())
        for (const ShapedGlyph& glyph : glyph_run.glyphs)
          chunk.glyph_max = std::max(chunk.glyph_max, glyph.x);
      chunk.carry_in = carry;
      chunk.carry_out = shaped_chunk.carry;
      carry = shaped_chunk.carry;
      chunk.line = std::move(shaped_chunk.line);
      at += chunk.len;
      made.push_back(std::move(chunk));
    }
  }
  // The old chunks leave the counts while their lines are still there to read; dirty ones have
  // left already.
  for (std::size_t k = first; k <= last; ++k)
    if (!chunks_[k].dirty)
      count_metrics(chunks_[k], -1);
  for (const Chunk& chunk : made)
    count_metrics(chunk, 1);
  const auto begin = chunks_.begin() + static_cast<std::ptrdiff_t>(first);
  const std::size_t replaced = last - first + 1;
  const std::size_t common = std::min(replaced, made.size());
  std::move(made.begin(), made.begin() + static_cast<std::ptrdiff_t>(common), begin);
  if (made.size() < replaced)
    chunks_.erase(begin + static_cast<std::ptrdiff_t>(common), begin + static_cast<std::ptrdiff_t>(replaced));
  else
    chunks_.insert(begin + static_cast<std::ptrdiff_t>(common),
                   std::make_move_iterator(made.begin() + static_cast<std::ptrdiff_t>(common)),
                   std::make_move_iterator(made.end()));
  placed_ = std::min(placed_, first);
  return made.size();
}

// Chunk ranges are half open: an offset on a border belongs to the later chunk, and one at or past
// the end gives chunks_.size().
std::size_t EditableLineLayout::chunk_at(std::size_t offset) const {
  return static_cast<std::size_t>(
      std::partition_point(chunks_.begin(), chunks_.end(),
                           [&](const Chunk& chunk) { return chunk.start + chunk.len <= offset; }) -
      chunks_.begin());
}

void EditableLineLayout::make_dirty(std::size_t chunk, std::optional<std::size_t> changed_at) {
  Chunk& c = chunks_[chunk];
  if (changed_at) {
    c.changed = c.changed ? std::pair{std::min(c.changed->first, *changed_at),
                                      std::max(c.changed->second, *changed_at)}
                          : std::pair{*changed_at, *changed_at};
  }
  note_dirty(chunk);
  if (c.dirty)
    return;
  // Must come before the line is emptied, as the counts are found by the line's own ascent and
  // descent. The early return above keeps a chunk from being taken out twice.
  count_metrics(c, -1);
  c.line = {};
  c.dirty = true;
}

// Counts how many shaped chunks have each ascent and descent, so that when the tallest goes the
// next largest is known without looking through the chunks. Exact float comparison works because
// the value removed is the same one that was added.
void EditableLineLayout::count_metrics(const Chunk& chunk, int delta) {
  const auto count = [&](MetricUses& uses, float value) {
    auto found = std::find_if(uses.begin(), uses.end(), [&](const auto& use) { return use.first == value; });
    if (delta > 0) {
      if (found == uses.end())
        uses.emplace_back(value, 1);
      else
        ++found->second;
    } else if (found != uses.end() && --found->second == 0) {
      uses.erase(found);
    }
  };
  count(ascents_, chunk.line.ascent());
  count(descents_, chunk.line.descent());
}

// Sums positions from the chunk before, so the chunks ahead of `chunk` must be placed already.
// Widths of 40 and 35 put the third chunk at x = 75. The reach is a running maximum and so never
// falls, even where a chunk's own glyphs lie further left.
void EditableLineLayout::place_from(std::size_t chunk) {
  for (std::size_t k = chunk; k < chunks_.size(); ++k) {
    Chunk& p = chunks_[k];
    if (k == 0) {
      p.start = 0;
      p.utf16_start = 0;
      p.x = 0.0F;
      p.reach = p.glyph_max;
      continue;
    }
    const Chunk& before = chunks_[k - 1];
    p.start = before.start + before.len;
    p.utf16_start = before.utf16_start + before.utf16_len;
    p.x = before.x + before.width;
    p.reach = std::max(before.reach, p.x + p.glyph_max);
  }
  placed_ = chunks_.size();
}

void EditableLineLayout::clear() {
  chunks_.clear();
  runs_.clear();
  edits_.clear();
  ascents_.clear();
  descents_.clear();
  built_ = false;
  placed_ = 0;
  dirty_from_ = NOT_DIRTY;
  ++generation_;
}

void EditableLineLayout::note_dirty(std::size_t chunk) {
  if (dirty_from_ == NOT_DIRTY) {
    dirty_from_ = dirty_to_ = chunk;
    return;
  }
  dirty_from_ = std::min(dirty_from_, chunk);
  dirty_to_ = std::max(dirty_to_, chunk);
}

float EditableLineLayout::width() const {
  return chunks_.empty() ? 0.0F : chunks_.back().x + chunks_.back().width;
}

float EditableLineLayout::ascent() const {
  float largest = 0.0F;
  for (const auto& use : ascents_)
    largest = std::max(largest, use.first);
  return largest;
}

float EditableLineLayout::descent() const {
  float largest = 0.0F;
  for (const auto& use : descents_)
    largest = std::max(largest, use.first);
  return largest;
}

// Gives the x of the first glyph, in stored order, whose text index is at or after `index`. Where
// one glyph stands for bytes 0 to 2 and the next begins at 3, index 1 gives the x of the second.
// With no such glyph it is the line's right end.
float EditableLineLayout::x_for_index(std::size_t index) const {
  for (std::size_t k = chunk_at(index); k < chunks_.size(); ++k) {
    const Chunk& chunk = chunks_[k];
    for (const ShapedRun& run : chunk.line.runs())
      for (const ShapedGlyph& glyph : run.glyphs)
        if (chunk.start + glyph.index >= index)
          return chunk.x + glyph.x;
  }
  return width();
}

EditableLineLayout::GlyphSearch EditableLineLayout::glyph_at_or_after(float x) const {
  GlyphSearch out;
  // The reach grows along the line, so the first chunk reaching `x` holds
  // the first glyph at or beyond it.
  const auto reaching = std::partition_point(chunks_.begin(), chunks_.end(),
                                             [&](const Chunk& chunk) { return chunk.reach < x; });
  // No glyph reaches x, so the result goes back as it was constructed, without a previous glyph
  // filled in.
  if (reaching == chunks_.end())
    return out;
  const auto k = static_cast<std::size_t>(reaching - chunks_.begin());
  bool before = false;
  // The glyph before may lie several chunks back, since chunks and runs without glyphs are passed
  // over. It is overwritten below when chunk k itself has a glyph before x.
  for (std::size_t b = k; b-- > 0 && !before;) {
    const Chunk& chunk = chunks_[b];
    const auto runs = chunk.line.runs();
    for (auto run = runs.rbegin(); run != runs.rend() && !before; ++run) {
      if (run->glyphs.empty())
        continue;
      out.previous_x = chunk.x + run->glyphs.back().x;
      out.previous_index = chunk.start + run->glyphs.back().index;
      before = true;
    }
  }
  const Chunk& chunk = chunks_[k];
  for (const ShapedRun& run : chunk.line.runs()) {
    for (const ShapedGlyph& glyph : run.glyphs) {
      const float glyph_x = chunk.x + glyph.x;
      if (glyph_x >= x) {
        out.found = true;
        out.x = glyph_x;
        out.index = chunk.start + glyph.index;
        return out;
      }
      out.previous_x = glyph_x;
      out.previous_index = chunk.start + glyph.index;
    }
  }
  return out;
}

std::size_t EditableLineLayout::offset_to_utf16(std::size_t offset) const {
  const std::size_t k = chunk_at(offset);
  if (k == chunks_.size())
    return utf16_len();
  const Chunk& chunk = chunks_[k];
  return chunk.utf16_start + ui::offset_to_utf16(chunk.line.text(), offset - chunk.start);
}

// An offset on a border goes to the later chunk, and one at or past the end gives the end of the
// text in bytes.
std::size_t EditableLineLayout::offset_from_utf16(std::size_t utf16_offset) const {
  const auto found = std::partition_point(chunks_.begin(), chunks_.end(), [&](const Chunk& chunk) {
    return chunk.utf16_start + chunk.utf16_len <= utf16_offset;
  });
  if (found == chunks_.end())
    return chunks_.empty() ? 0 : chunks_.back().start + chunks_.back().len;
  return found->start + ui::offset_from_utf16(found->line.text(), utf16_offset - found->utf16_start);
}

std::size_t EditableLineLayout::utf16_len() const {
  return chunks_.empty() ? 0 : chunks_.back().utf16_start + chunks_.back().utf16_len;
}

// Joins the chunks that meet the span from left to right into one line. With three chunks 100
// wide, 120 to 210 takes chunks 1 and 2.
EditableLineLayout::Visible EditableLineLayout::visible(float left, float right) {
  if (chunks_.empty())
    return {};
  const auto begin = chunks_.begin();
  std::size_t first = static_cast<std::size_t>(
      std::partition_point(begin, chunks_.end(), [&](const Chunk& p) { return p.x + p.width <= left; }) -
      begin);
  std::size_t last = static_cast<std::size_t>(
      std::partition_point(begin, chunks_.end(), [&](const Chunk& p) { return p.x < right; }) - begin);
  // A span wholly outside the line still gets the nearest chunk, so at least one is joined.
  first = std::min(first, chunks_.size() - 1);
  last = std::max(first, last == 0 ? 0 : last - 1);
  if (memo_ && memo_->first == first && memo_->last == last && memo_->generation == generation_)
    return memo_->visible;

  // Positions and indexes in the joined line count from this first chunk; the start and x returned
  // with it relate them to the whole line.
  const Chunk& head = chunks_[first];
  auto layout = std::make_shared<ShapedLine::Layout>();
  std::size_t glyph_count = 0;
  for (std::size_t k = first; k <= last; ++k)
    for (const ShapedRun& run : chunks_[k].line.runs())
      glyph_count += run.glyphs.size();
  layout->text.reserve(chunks_[last].start + chunks_[last].len - head.start);
  layout->font_size = font_size_;
  layout->ascent = ascent();
  layout->descent = descent();
  for (std::size_t k = first; k <= last; ++k) {
    const Chunk& chunk = chunks_[k];
    const float shift = chunk.x - head.x;
    const std::size_t offset = chunk.start - head.start;
    layout->text.append(chunk.line.text());
    for (const ShapedRun& run : chunk.line.runs()) {
      if (layout->runs.empty() || layout->runs.back().font != run.font ||
          layout->runs.back().color != run.color) {
        layout->runs.push_back({run.font, run.color, {}});
        layout->runs.back().glyphs.reserve(glyph_count);
      }
      glyph_count -= run.glyphs.size();
      std::vector<ShapedGlyph>& glyphs = layout->runs.back().glyphs;
      for (const ShapedGlyph& glyph : run.glyphs)
        glyphs.push_back({glyph.glyph_id, glyph.x + shift, glyph.index + offset});
    }
    for (LineDecoration decoration : chunk.line.decorations()) {
      decoration.x += shift;
      // Chunks cut one run's underline into lengths; drawn as one it keeps
      // a wavy line's phase and the ends' rounding where they were.
      const auto joined = std::find_if(layout->decorations.rbegin(), layout->decorations.rend(),
                                       [&](const LineDecoration& d) { return continues(d, decoration); });
      if (joined != layout->decorations.rend())
        joined->width = decoration.x + decoration.width - joined->x;
      else
        layout->decorations.push_back(decoration);
    }
    // The last chunk's value is the one that stays: a head at x = 100 and a last chunk at 300, 50
    // wide, give 250.
    layout->width = shift + chunk.width;
  }
  Visible out{ShapedLine(std::move(layout)), head.start, head.x};
  memo_ = Memo{first, last, generation_, out};
  return out;
}

}  // namespace torvelane::ui
