/*
 * Turns text into positioned glyphs and glyphs into coverage bitmaps. A font descriptor resolves
 * to a `FontId`, an index into a list of faces that only grows, by trying registered fonts before
 * Fontconfig. Text is then split into stretches drawn by one face, shaped by HarfBuzz in font
 * units and scaled to the requested size. `shape_line` keeps its results in an LRU cache keyed by
 * its inputs, while `shape_chunks` shapes a range afresh and cuts it where both sides still look
 * the same. The rasteriser opens nothing itself: it takes a `FontId` handed out earlier and draws
 * with the FreeType face behind it.
 */
#include "ui_framework/text_system.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>
#include <hb.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <list>
#include <unordered_map>

#include "glyph_raster.hpp"

namespace torvelane::ui {

std::string_view message(TextError error) {
  switch (error) {
    case TextError::InvalidFontData:
      return "font data is not a font the text system can read";
    case TextError::FontNotFound:
      return "no installed font matches the font descriptor";
    case TextError::RunsDoNotCoverText:
      return "the text runs do not cover the text exactly";
    case TextError::InvalidFontSize:
      return "font size is not a positive finite number";
  }
  // Reached only by a value outside the enumerators. Keeping it after the switch rather than in a
  // `default` lets compilers warn when a new enumerator has no message.
  return "unknown text error";
}

// A line without a layout yields an empty span, so `x_for_index` and other loops over the runs
// need no null test. The span views storage inside the layout and must not outlive it.
std::span<const ShapedRun> ShapedLine::runs() const {
  if (!layout_)
    return {};
  return layout_->runs;
}

std::span<const LineDecoration> ShapedLine::decorations() const {
  if (!layout_)
    return {};
  return layout_->decorations;
}

// Relies on glyph indices rising through the line. An index inside a cluster moves on to the next
// glyph: if a ligature covers bytes 0 and 1 and the next glyph has index 2, asking for 1 gives the
// x of the glyph at 2. An index past the last glyph gives the line's width.
float ShapedLine::x_for_index(std::size_t index) const {
  for (const auto& run : runs())
    for (const auto& glyph : run.glyphs)
      if (glyph.index >= index)
        return glyph.x;
  return width();
}

namespace {

// One opened font, seen by FreeType and HarfBuzz at once. Both read straight from `bytes`, so the
// buffer must neither change nor be freed while `ft` or `blob` exists. Copying is disabled because
// the destructor releases raw handles. The metrics are in font units and become pixels through
// `font_size / units_per_em`.
struct Face {
  std::vector<std::uint8_t> bytes;
  FT_Face ft = nullptr;
  hb_blob_t* blob = nullptr;
  hb_face_t* hb_face = nullptr;
  hb_font_t* hb_font = nullptr;
  std::string family;
  std::uint16_t weight = 400;
  bool italic = false;
  float units_per_em = 1000.0F;
  float ascender = 0.0F;
  float descender = 0.0F;
  float underline_position = 0.0F;
  float underline_thickness = 0.0F;
  float strikeout_position = 0.0F;
  float strikeout_thickness = 0.0F;
  // The size last given to FreeType, in 1/64 pixel. -1 means none yet and cannot equal a real
  // request, since `rasterize_glyph` rejects sizes of zero or less first.
  long current_char_size = -1;

  Face() = default;
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
  // Runs before the members are destroyed, so `bytes` is still alive while the handles that read
  // it are released. The null tests matter because `load_face` can drop a half-built face.
  ~Face() {
    if (hb_font != nullptr)
      hb_font_destroy(hb_font);
    if (hb_face != nullptr)
      hb_face_destroy(hb_face);
    if (blob != nullptr)
      hb_blob_destroy(blob);
    if (ft != nullptr)
      FT_Done_Face(ft);
  }
};

std::string lower(std::string_view text) {
  std::string out(text);
  // Works byte by byte. The lambda takes `unsigned char` because passing a negative `char` to
  // `std::tolower` is undefined.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Decodes one UTF-8 sequence at `i`; malformed bytes decode as U+FFFD, one
// byte at a time, so shaping never stalls on bad input.
char32_t decode_utf8(std::string_view text, std::size_t i, std::size_t& length) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  // Set before any check, so each early return consumes exactly one byte and callers that advance
  // by `length` always progress.
  length = 1;
  if (lead < 0x80)
    return lead;
  std::size_t need = 0;
  char32_t cp = 0;
  if ((lead & 0xE0) == 0xC0) {
    need = 1;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    need = 2;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    need = 3;
    cp = lead & 0x07;
  } else {
    return 0xFFFD;
  }
  // `i + need` is the index of the last byte wanted, so it has to be below the size. A sequence
  // cut short by the end of the text becomes U+FFFD.
  if (i + need >= text.size())
    return 0xFFFD;
  // Each continuation byte adds its low six bits. For E2 82 AC the lead leaves 0x02, 82 makes it
  // 0x82, and AC makes it 0x20AC, with `length` ending at 3.
  for (std::size_t k = 1; k <= need; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80)
      return 0xFFFD;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  length = need + 1;
  return cp;
}

// Everything shape_line's result depends on, as bytes: the size, each run's
// fields, then the text last (so keys of one size and style share a prefix
// and differ at the end, where the comparison meets the difference).
template <typename T>
void append_bytes(std::string& key, const T& value) {
  key.append(reinterpret_cast<const char*>(&value), sizeof value);
}
// The length goes in front so that neighbouring strings cannot run together: "ab" then "c" gives
// other bytes than "a" then "bc".
void append_text(std::string& key, std::string_view text) {
  append_bytes(key, text.size());
  key.append(text);
}
// The presence flag keeps an absent colour distinct from a present one and tells how many bytes
// follow.
void append_color(std::string& key, const std::optional<Hsla>& color) {
  append_bytes(key, color.has_value());
  if (color)
    append_bytes(key, *color);
}
// Any new field that influences shaping or decorations has to be added here, or two different
// lines would share one cache entry. Counts, lengths and presence flags make the layout
// unambiguous. The text itself needs no length, being all that remains.
void make_line_key(std::string& key, std::string_view text, float font_size, std::span<const TextRun> runs) {
  key.clear();
  append_bytes(key, font_size);
  append_bytes(key, runs.size());
  for (const TextRun& run : runs) {
    append_bytes(key, run.len);
    append_text(key, run.font.family);
    append_bytes(key, run.font.fallbacks.size());
    for (const std::string& family : run.font.fallbacks)
      append_text(key, family);
    append_bytes(key, run.font.weight);
    append_bytes(key, run.font.style);
    append_bytes(key, run.color);
    append_color(key, run.background);
    append_bytes(key, run.underline.has_value());
    if (run.underline) {
      append_bytes(key, run.underline->thickness);
      append_color(key, run.underline->color);
      append_bytes(key, run.underline->wavy);
    }
    append_bytes(key, run.strikethrough.has_value());
    if (run.strikethrough) {
      append_bytes(key, run.strikethrough->thickness);
      append_color(key, run.strikethrough->color);
    }
  }
  key.append(text);
}

// Shaped lines kept for the next frames: a label drawn again costs one
// lookup instead of a shaping. Bounded by the number of lines and by the
// bytes of their keys (which hold their texts); the least recently used go
// first.
class LineCache {
 public:
  static constexpr std::size_t MAX_LINES = 4096;
  static constexpr std::size_t MAX_KEY_BYTES = std::size_t{1} << 20;

  // A hit moves the line to the front of the list, which marks it as most recently used. The
  // returned pointer is good only until the next `insert` or `clear`, as either may remove the
  // line.
  const ShapedLine* find(std::string_view key) {
    const auto found = index_.find(key);
    if (found == index_.end())
      return nullptr;
    // `splice` relinks the node without moving its contents, so both the iterator and the string
    // view held by the index stay valid.
    lines_.splice(lines_.begin(), lines_, found->second);
    return &found->second->second;
  }
  // Expects a key that is not yet listed; `shape_line` inserts only after `find` has missed. A key
  // larger than the whole byte budget is refused up front, since admitting it would evict every
  // other line and then itself.
  void insert(std::string key, ShapedLine line) {
    if (key.size() > MAX_KEY_BYTES)
      return;
    key_bytes_ += key.size();
    lines_.emplace_front(std::move(key), std::move(line));
    index_.emplace(lines_.front().first, lines_.begin());
    // Stops before reaching the new line at the front: alone it is one line, and its key was
    // checked against the byte limit above.
    while (lines_.size() > MAX_LINES || key_bytes_ > MAX_KEY_BYTES) {
      key_bytes_ -= lines_.back().first.size();
      // The index entry goes first because its key is a view of the string that `pop_back` frees.
      // `clear` follows the same order.
      index_.erase(lines_.back().first);
      lines_.pop_back();
    }
  }
  void clear() {
    index_.clear();
    lines_.clear();
    key_bytes_ = 0;
  }

 private:
  // The index's keys view the list's strings, which stay put while listed.
  std::list<std::pair<std::string, ShapedLine>> lines_;
  std::unordered_map<std::string_view, std::list<std::pair<std::string, ShapedLine>>::iterator> index_;
  std::size_t key_bytes_ = 0;
};

}  // namespace

// Owns the libraries, the faces and the lookup tables. The tables store `FontId` values rather
// than pointers, and since faces are not removed before destruction, an id stays valid for the
// life of the text system.
struct TextSystem::Impl {
  FT_Library library = nullptr;
  FcConfig* fontconfig = nullptr;
  std::vector<std::unique_ptr<Face>> faces;
  // Indices into `faces` of the fonts given to `add_fonts`. Faces opened from system files are
  // left out, so `match_memory` and `registered_families` do not see them.
  std::vector<std::uint32_t> memory_faces;
  std::unordered_map<std::string, FontId> faces_by_file;
  std::unordered_map<std::string, FontId> resolved;
  // Holds failures too: an empty optional records that the system offered no face for that
  // character, which saves asking Fontconfig again.
  std::unordered_map<std::uint64_t, std::optional<FontId>> char_fallbacks;
  LineCache lines;
  std::string line_key;  // reused, so a lookup that finds its line allocates nothing
  std::string resolve_key;

  Impl() { FT_Init_FreeType(&library); }
  ~Impl() {
    // Faces have to go before `FT_Done_FreeType`, which destroys any face still open in the
    // library; `~Face` would then release a dead handle.
    faces.clear();
    if (fontconfig != nullptr)
      FcConfigDestroy(fontconfig);
    if (library != nullptr)
      FT_Done_FreeType(library);
  }

  const Face& face(FontId id) const { return *faces.at(id.value); }
  Face& face(FontId id) { return *faces.at(id.value); }

  // Returns null when the data is empty, FreeType cannot open it, or the face is not scalable or
  // has no family name. `index` picks a face within a font collection.
  std::unique_ptr<Face> load_face(std::vector<std::uint8_t> bytes, int index) {
    auto face = std::make_unique<Face>();
    // The bytes move to their final home before anything opens them, so the pointers given to
    // FreeType and HarfBuzz remain valid.
    face->bytes = std::move(bytes);
    if (library == nullptr || face->bytes.empty())
      return nullptr;
    if (FT_New_Memory_Face(library, face->bytes.data(), static_cast<FT_Long>(face->bytes.size()), index,
                           &face->ft) != 0)
      return nullptr;
    if (!FT_IS_SCALABLE(face->ft) || face->ft->family_name == nullptr)
      return nullptr;
    // The blob refers to `bytes` without copying, and has no destroy callback because `Face` owns
    // the storage.
    face->blob =
        hb_blob_create(reinterpret_cast<const char*>(face->bytes.data()),
                       static_cast<unsigned>(face->bytes.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    face->hb_face = hb_face_create(face->blob, static_cast<unsigned>(index));
    face->hb_font = hb_font_create(face->hb_face);
    face->family = face->ft->family_name;
    face->italic = (face->ft->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    // The OS/2 table gives an exact weight and strikeout metrics. Without it, the weight is only
    // known as bold (700) or not (400), and the strikeout fields stay zero for the fallback below.
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face->ft, FT_SFNT_OS2))) {
      face->weight = os2->usWeightClass;
      face->strikeout_position = static_cast<float>(os2->yStrikeoutPosition);
      face->strikeout_thickness = static_cast<float>(os2->yStrikeoutSize);
    } else {
      face->weight = (face->ft->style_flags & FT_STYLE_FLAG_BOLD) != 0 ? 700 : 400;
    }
    face->units_per_em = static_cast<float>(face->ft->units_per_EM);
    face->ascender = static_cast<float>(face->ft->ascender);
    // FreeType measures upwards from the baseline, so a descender of -200 is stored as 200. The
    // underline position is negated likewise and is positive below the baseline; the strikeout
    // position stays positive above it.
    face->descender = static_cast<float>(-face->ft->descender);
    face->underline_position = static_cast<float>(-face->ft->underline_position);
    face->underline_thickness = static_cast<float>(face->ft->underline_thickness);
    // With no usable strikeout size, the line borrows the underline's thickness and sits at three
    // tenths of the ascender: an ascender of 900 puts it 270 units above the baseline.
    if (face->strikeout_thickness <= 0.0F) {
      face->strikeout_thickness = face->underline_thickness;
      face->strikeout_position = face->ascender * 0.3F;
    }
    // Makes HarfBuzz report positions in font units, so one `hb_font` serves all sizes and the
    // callers scale the results themselves.
    hb_font_set_scale(face->hb_font, face->ft->units_per_EM, face->ft->units_per_EM);
    return face;
  }

  FontId add_face(std::unique_ptr<Face> face) {
    faces.push_back(std::move(face));
    return FontId{static_cast<std::uint32_t>(faces.size() - 1)};
  }

  FcConfig* config() {
    // Loaded on first need, so a program whose fonts are all registered does not pay for scanning
    // the system's. A failed load leaves the pointer null and is tried again on the next call.
    if (fontconfig == nullptr)
      fontconfig = FcInitLoadConfigAndFonts();
    return fontconfig;
  }

  static bool wants_italic(FontStyle style) { return style != FontStyle::Normal; }

  // Scans the registered faces whose family matches without regard to case and keeps the lowest
  // score. On a full tie the face registered first stays, because the comparison is strict.
  std::optional<FontId> match_memory(const std::string& family, std::uint16_t weight, FontStyle style) const {
    const std::string wanted = lower(family);
    std::optional<FontId> best;
    int best_score = 0;
    for (const std::uint32_t index : memory_faces) {
      const Face& f = *faces[index];
      if (lower(f.family) != wanted)
        continue;
      // Style matters more than weight; between equally distant weights the
      // heavier wins above 500 and the lighter below, as CSS matching does.
      int score = std::abs(static_cast<int>(f.weight) - static_cast<int>(weight)) * 2;
      // Distances are doubled so this one point breaks ties without outweighing a real difference.
      // For a wanted 400, weight 300 scores 200 and 500 scores 201, so 300 wins; for a wanted 600,
      // weight 700 scores 200 and 500 scores 201, so 700 wins.
      if (score > 0 && (f.weight > weight) != (weight > 500))
        score += 1;
      // For weights from 1 to 1000 the part above is at most 1999, so a face of the wrong slant
      // wins only when no face of the right slant has this family.
      if (f.italic != wants_italic(style))
        score += 100000;
      if (!best || score < best_score) {
        best = FontId{index};
        best_score = score;
      }
    }
    return best;
  }

  // Asks Fontconfig for the nearest installed face and opens its file. A `codepoint` of 0 means no
  // particular character is needed; an empty `family` leaves the choice to Fontconfig's defaults.
  std::optional<FontId> match_fontconfig(const std::string& family, std::uint16_t weight, FontStyle style,
                                         char32_t codepoint) {
    FcConfig* cfg = config();
    if (cfg == nullptr)
      return std::nullopt;
    FcPattern* pattern = FcPatternCreate();
    if (!family.empty())
      FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
    FcPatternAddInteger(pattern, FC_SLANT, wants_italic(style) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    if (codepoint != 0) {
      FcCharSet* chars = FcCharSetCreate();
      FcCharSetAddChar(chars, codepoint);
      FcPatternAddCharSet(pattern, FC_CHARSET, chars);
      // The pattern holds its own reference to the set, so the local one is released here.
      FcCharSetDestroy(chars);
    }
    // Fontconfig requires both substitutions before `FcFontMatch`: the first applies the user's
    // configuration, the second fills in what is still unset.
    FcConfigSubstitute(cfg, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(cfg, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr)
      return std::nullopt;
    std::optional<FontId> found;
    FcChar8* file = nullptr;
    int index = 0;
    FcCharSet* chars = nullptr;
    // `FcFontMatch` returns the closest font even when it lacks the requested character, so
    // coverage is checked on the result itself.
    const bool covers =
        codepoint == 0 || (FcPatternGetCharSet(match, FC_CHARSET, 0, &chars) == FcResultMatch &&
                           FcCharSetHasChar(chars, codepoint));
    if (covers && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
      FcPatternGetInteger(match, FC_INDEX, 0, &index);
      found = open_file(reinterpret_cast<const char*>(file), index);
    }
    // `file` and `chars` point into `match`, which is why it is released only after the file has
    // been opened.
    FcPatternDestroy(match);
    return found;
  }

  // Several descriptors can lead to the same file, so faces are shared by path and index, as in
  // "/fonts/a.ttc#2". Files that fail to open or parse are not remembered and are tried again when
  // next asked for.
  std::optional<FontId> open_file(const std::string& path, int index) {
    const std::string key = path + "#" + std::to_string(index);
    if (auto it = faces_by_file.find(key); it != faces_by_file.end())
      return it->second;
    std::ifstream in(path, std::ios::binary);
    if (!in)
      return std::nullopt;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto face = load_face(std::move(bytes), index);
    if (!face)
      return std::nullopt;
    const FontId id = add_face(std::move(face));
    faces_by_file.emplace(key, id);
    return id;
  }

  // Written into resolve_key, which keeps its storage: every shaping
  // resolves its runs' fonts.
  const std::string& key_of(const Font& font) {
    // The returned reference is to shared storage and is overwritten by the next call. The
    // separators keep the family, weight and style apart.
    std::string& key = resolve_key;
    key.assign(font.family);
    key += '\x1f';
    char digits[8];
    key.append(digits, std::to_chars(digits, digits + sizeof digits, font.weight).ptr);
    key += '\x1f';
    key.append(digits, std::to_chars(digits, digits + sizeof digits, static_cast<int>(font.style)).ptr);
    return key;
  }

  // Only the family, weight and style choose the primary face; fallbacks
  // come into play per character while shaping.
  foundation::Result<FontId, TextError> resolve(const Font& font) {
    if (auto it = resolved.find(key_of(font)); it != resolved.end())
      return it->second;
    // The system UI name is replaced by the generic family before both lookups, but the result is
    // stored under the name the caller used.
    const std::string family = font.family == SYSTEM_UI_FONT ? std::string("sans-serif") : font.family;
    std::optional<FontId> id = match_memory(family, font.weight, font.style);
    if (!id)
      id = match_fontconfig(family, font.weight, font.style, 0);
    if (!id)
      return foundation::fail(TextError::FontNotFound);
    // `resolve_key` still holds this descriptor's key, since nothing called after `key_of` above
    // rewrites it. A call to `key_of` or `resolve` added in between would file the id under the
    // wrong key. Failures are not stored.
    resolved.emplace(resolve_key, *id);
    return *id;
  }

  // Glyph 0 is the missing-glyph box, so a zero index means the face lacks the character.
  bool has_char(FontId id, char32_t cp) const { return FT_Get_Char_Index(face(id).ft, cp) != 0; }

  // The face that draws `cp` for a run: its own, a listed fallback, then the
  // system's suggestion; the run's own face (drawing a missing-glyph box)
  // when nothing has it.
  FontId face_for_char(FontId primary, const Font& font, char32_t cp) {
    // Control characters stay with the run's face, so a tab or newline neither splits a stretch
    // nor triggers a font search.
    if (cp < 0x20 || has_char(primary, cp))
      return primary;
    for (const auto& family : font.fallbacks) {
      auto id = resolve(Font{family, {}, font.weight, font.style});
      if (id && has_char(*id, cp))
        return *id;
    }
    // Packs the style below bit 8, the weight from bit 8 and the character from bit 24. U+4E2D at
    // weight 400 (0x190) with style value 0 gives 0x4E2D019000. The family is left out because the
    // search below does not use it.
    const std::uint64_t key = (static_cast<std::uint64_t>(cp) << 24) |
                              (static_cast<std::uint64_t>(font.weight) << 8) |
                              static_cast<std::uint64_t>(font.style);
    auto it = char_fallbacks.find(key);
    if (it == char_fallbacks.end())
      it = char_fallbacks.emplace(key, match_fontconfig("", font.weight, font.style, cp)).first;
    return it->second.value_or(primary);
  }

  // Splits `text[start, end)` into stretches drawn by one face and shapes
  // each into `buffer`, in order, calling `take(face, script, first byte,
  // end)` after each.
  // The first stretch takes the carried script when it continues the
  // carried face's stretch; every other script is guessed from the stretch.
  template <typename Take>
  void shape_stretches(hb_buffer_t* buffer, std::string_view text, std::size_t start, std::size_t end,
                       FontId primary, const Font& font, const ShapingCarry& carry, Take&& take) {
    // Both ends of the range should lie between characters, because decoding is bounded by the
    // whole text and not by `end`.
    std::size_t i = start;
    while (i < end) {
      std::size_t length = 0;
      const FontId stretch_face = face_for_char(primary, font, decode_utf8(text, i, length));
      std::size_t stretch_end = i + length;
      while (stretch_end < end) {
        std::size_t next_length = 0;
        const char32_t cp = decode_utf8(text, stretch_end, next_length);
        if (face_for_char(primary, font, cp) != stretch_face)
          break;
        stretch_end += next_length;
      }
      hb_buffer_clear_contents(buffer);
      // HarfBuzz gets the whole text with an offset and length, not a substring. It can then see
      // the characters around the stretch, and the cluster values it reports are byte offsets into
      // `text`, which callers store as glyph indices.
      hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), static_cast<unsigned>(i),
                         static_cast<int>(stretch_end - i));
      // With a left-to-right buffer, clusters do not decrease from glyph to glyph; `x_for_index`
      // and the cutting in `shape_chunks` depend on that.
      hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
      if (i == start && carry.font == stretch_face && carry.script != 0)
        hb_buffer_set_script(buffer, static_cast<hb_script_t>(carry.script));
      // Fills in only the properties still unset, so the direction and a carried script survive.
      // It has to follow both setters.
      hb_buffer_guess_segment_properties(buffer);
      hb_shape(face(stretch_face).hb_font, buffer, nullptr, 0);
      // The callback must read the glyphs before returning, because the buffer is cleared for the
      // next stretch.
      take(stretch_face, static_cast<std::uint32_t>(hb_buffer_get_script(buffer)), i, stretch_end);
      i = stretch_end;
    }
  }
};

namespace {

// Marks and format characters (the joiners among them) hang on the
// character before them.
bool hangs_on_neighbour(hb_unicode_funcs_t* unicode, char32_t cp) {
  switch (hb_unicode_general_category(unicode, cp)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_FORMAT:
      return true;
    default:
      return false;
  }
}

// The letters of the scripts whose letters join their neighbours, and the
// tatweel that joins them.
bool cursive(hb_unicode_funcs_t* unicode, char32_t cp) {
  // Tested apart from the switch because Unicode gives the tatweel the Common script, not Arabic.
  if (cp == 0x0640)
    return true;
  switch (hb_unicode_script(unicode, cp)) {
    case HB_SCRIPT_ARABIC:
    case HB_SCRIPT_SYRIAC:
    case HB_SCRIPT_NKO:
    case HB_SCRIPT_MONGOLIAN:
    case HB_SCRIPT_MANDAIC:
    case HB_SCRIPT_MANICHAEAN:
    case HB_SCRIPT_PSALTER_PAHLAVI:
    case HB_SCRIPT_ADLAM:
    case HB_SCRIPT_HANIFI_ROHINGYA:
    case HB_SCRIPT_SOGDIAN:
    case HB_SCRIPT_OLD_UYGHUR:
    case HB_SCRIPT_PHAGS_PA:
    case HB_SCRIPT_CHORASMIAN:
      return true;
    default:
      return false;
  }
}

// Whether the glyphs on either side of byte `offset` (a character boundary
// after the first) may depend on the other side whatever HarfBuzz says: a
// mark or joiner after it, or a cursive letter on either side (the one
// before found past its marks). HarfBuzz 6 calls some such places safe to
// break where the two sides shaped apart take other forms (an Arabic alef
// between a vowel mark and an alef with hamza, a lam-alef before Hebrew
// points), so a chunk is never cut there.
bool joined_at(hb_unicode_funcs_t* unicode, std::string_view text, std::size_t offset) {
  std::size_t length = 0;
  const char32_t next = decode_utf8(text, offset, length);
  if (hangs_on_neighbour(unicode, next) || cursive(unicode, next))
    return true;
  // Past a few marks a base is not looked for: a cut there is refused.
  constexpr int MARKS_LOOKED_PAST = 32;
  // Walks back one character at a time from the cut. With "e", a combining acute and then "x" at
  // `offset`, the first step finds the accent and moves `end` back two bytes; the second finds
  // "e", which is not cursive, so the cut is allowed.
  std::size_t end = offset;
  for (int step = 0; step <= MARKS_LOOKED_PAST && end > 0; ++step) {
    std::size_t before = end - 1;
    // Steps back over at most three continuation bytes, as a UTF-8 sequence has no more than four
    // bytes.
    while (before > 0 && end - before < 4 && (static_cast<unsigned char>(text[before]) & 0xC0) == 0x80)
      --before;
    const char32_t previous = decode_utf8(text, before, length);
    if (before + length != end)
      return true;  // broken text: no cut inside what the decoder took as one
    if (!hangs_on_neighbour(unicode, previous))
      return cursive(unicode, previous);
    end = before;
  }
  // At 0, nothing but marks precedes the offset and there is no base to join. Otherwise the search
  // gave up with text still ahead of it, and the cut is refused.
  return end > 0;
}

// The byte offset of the first character from `from` with a script of its
// own (what HarfBuzz guesses a buffer's script from); the text's length when
// none follows.
std::size_t first_letter(hb_unicode_funcs_t* unicode, std::string_view text, std::size_t from) {
  std::size_t length = 0;
  for (std::size_t i = from; i < text.size(); i += length) {
    const hb_script_t script = hb_unicode_script(unicode, decode_utf8(text, i, length));
    // Digits, spaces and punctuation are Common and marks are mostly Inherited, so they do not
    // settle a script. In "12 ab" the search from 0 returns 3.
    if (script != HB_SCRIPT_COMMON && script != HB_SCRIPT_INHERITED && script != HB_SCRIPT_UNKNOWN)
      return i;
  }
  return text.size();
}

struct BufferDeleter {
  void operator()(hb_buffer_t* buffer) const { hb_buffer_destroy(buffer); }
};
using Buffer = std::unique_ptr<hb_buffer_t, BufferDeleter>;

// A run's background, underline and strikethrough over `width` from `x`.
void add_decorations(TextSystem& text, ShapedLine::Layout& layout, const TextRun& run, FontId primary,
                     float font_size, float x, float width) {
  // An empty run, or one whose advances add up to nothing, leaves no decoration.
  if (width <= 0.0F)
    return;
  // Positions come from the run's primary face even where fallback faces draw some glyphs, so a
  // line stays level across the run. Vertical offsets are relative to the baseline and grow
  // downwards: the background starts at minus the ascent, and the strikethrough's upward offset is
  // negated. Line thickness comes from the run, not from the font.
  const detail::DecorationMetrics metrics = detail::decoration_metrics(text, primary, font_size);
  const float ascent = text.ascent(primary, font_size);
  if (run.background) {
    layout.decorations.push_back({LineDecoration::Kind::Background, x, width, -ascent,
                                  ascent + text.descent(primary, font_size), *run.background, false});
  }
  if (run.underline) {
    layout.decorations.push_back({LineDecoration::Kind::Underline, x, width, metrics.underline_offset,
                                  run.underline->thickness, run.underline->color.value_or(run.color),
                                  run.underline->wavy});
  }
  if (run.strikethrough) {
    layout.decorations.push_back({LineDecoration::Kind::Strikethrough, x, width,
                                  -metrics.strikethrough_offset, run.strikethrough->thickness,
                                  run.strikethrough->color.value_or(run.color), false});
  }
}

}  // namespace

TextSystem::TextSystem() : impl_(std::make_unique<Impl>()) {}
TextSystem::~TextSystem() = default;

foundation::Result<void, TextError> TextSystem::add_fonts(
    std::span<const std::span<const std::uint8_t>> fonts) {
  // All fonts are loaded before any is registered, so one bad font leaves the text system as it
  // was. Each font's bytes are copied, and callers may free theirs afterwards. Only face 0 of a
  // collection is taken.
  std::vector<std::unique_ptr<Face>> loaded;
  for (const auto& bytes : fonts) {
    auto face = impl_->load_face(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), 0);
    if (!face)
      return foundation::fail(TextError::InvalidFontData);
    loaded.push_back(std::move(face));
  }
  for (auto& face : loaded)
    impl_->memory_faces.push_back(impl_->add_face(std::move(face)).value);
  // A newly registered family may change what earlier descriptors resolve
  // to, and so how lines shape.
  impl_->resolved.clear();
  // `char_fallbacks` can stay: its entries come from Fontconfig alone, which registration does not
  // affect, and the faces they name are still there.
  impl_->lines.clear();
  return {};
}

std::vector<std::string> TextSystem::registered_families() const {
  std::vector<std::string> families;
  for (const std::uint32_t index : impl_->memory_faces) {
    const std::string& family = impl_->faces[index]->family;
    // Keeps registration order and lists a family once, however many weights or styles were added.
    // Names differing only in case are listed apart here, though `match_memory` treats them as
    // equal.
    if (std::find(families.begin(), families.end(), family) == families.end())
      families.push_back(family);
  }
  return families;
}

foundation::Result<FontId, TextError> TextSystem::font_id(const Font& font) {
  return impl_->resolve(font);
}

std::string TextSystem::family_name(FontId font) const {
  return impl_->face(font).family;
}

float TextSystem::ascent(FontId font, float font_size) const {
  const Face& f = impl_->face(font);
  return f.ascender / f.units_per_em * font_size;
}

// Positive below the baseline, so ascent plus descent is the height of the face's box.
float TextSystem::descent(FontId font, float font_size) const {
  const Face& f = impl_->face(font);
  return f.descender / f.units_per_em * font_size;
}

// Checks the input, then answers from the cache or shapes and stores the line. Failures are not
// cached, so a font that could not be found is looked up again next time.
foundation::Result<ShapedLine, TextError> TextSystem::shape_line(std::string_view text, float font_size,
                                                                 std::span<const TextRun> runs) {
  if (!std::isfinite(font_size) || font_size <= 0.0F)
    return foundation::fail(TextError::InvalidFontSize);
  // The run lengths have to add up to the text's size in bytes, not characters. Empty text without
  // runs passes; one run of length 0 also passes and gives the empty line that font's height.
  std::size_t covered = 0;
  for (const auto& run : runs)
    covered += run.len;
  if (covered != text.size())
    return foundation::fail(TextError::RunsDoNotCoverText);
  make_line_key(impl_->line_key, text, font_size, runs);
  if (const ShapedLine* cached = impl_->lines.find(impl_->line_key))
    return *cached;
  auto shaped = shape_uncached(text, font_size, runs);
  if (shaped)
    impl_->lines.insert(impl_->line_key, *shaped);
  return shaped;
}

foundation::Result<ShapedLine, TextError> TextSystem::shape_uncached(std::string_view text, float font_size,
                                                                     std::span<const TextRun> runs) {
  auto layout = std::make_shared<ShapedLine::Layout>();
  layout->text = std::string(text);
  layout->font_size = font_size;
  const Buffer buffer(hb_buffer_create());
  float pen = 0.0F;
  std::size_t run_start = 0;
  // The line's height grows to fit each primary face, even for an empty run, and each fallback
  // face that drew something.
  const auto note_metrics = [&](FontId id) {
    layout->ascent = std::max(layout->ascent, ascent(id, font_size));
    layout->descent = std::max(layout->descent, descent(id, font_size));
  };
  for (const auto& run : runs) {
    auto primary = impl_->resolve(run.font);
    if (!primary)
      return foundation::fail(primary.error());
    const float run_x = pen;
    note_metrics(*primary);
    impl_->shape_stretches(
        buffer.get(), text, run_start, run_start + run.len, *primary, run.font, {},
        [&](FontId face, std::uint32_t, std::size_t, std::size_t) {
          note_metrics(face);
          unsigned count = 0;
          const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer.get(), &count);
          const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer.get(), &count);
          // Converts font units to pixels. At size 16 with 1000 units per em the scale is 0.016,
          // so an advance of 500 moves the pen by 8.
          const float scale = font_size / impl_->face(face).units_per_em;
          ShapedRun shaped{face, run.color, {}};
          shaped.glyphs.reserve(count);
          // The offset shifts only this glyph, while the advance moves the pen for all that
          // follow. The pen also carries on across stretches and runs, so x is measured from the
          // start of the line.
          for (unsigned g = 0; g < count; ++g) {
            shaped.glyphs.push_back({infos[g].codepoint,
                                     pen + static_cast<float>(positions[g].x_offset) * scale,
                                     static_cast<std::size_t>(infos[g].cluster)});
            pen += static_cast<float>(positions[g].x_advance) * scale;
          }
          layout->runs.push_back(std::move(shaped));
        });
    // Has to come after the run is shaped, since `pen - run_x` is then the run's full width,
    // fallback stretches included.
    add_decorations(*this, *layout, run, *primary, font_size, run_x, pen - run_x);
    run_start += run.len;
  }
  layout->width = pen;
  return ShapedLine(std::move(layout));
}

// Shapes the whole of `[start, end)` first and only then divides the glyphs, so cutting does not
// change their forms or spacing. `chunk_bytes` is the least a chunk holds before a cut is
// considered, not a limit. Each chunk reports the carry that shaping should resume with after it.
foundation::Result<std::vector<LineChunk>, TextError> TextSystem::shape_chunks(
    std::string_view text, std::size_t start, std::size_t end, float font_size, const TextRun& run,
    ShapingCarry carry, std::size_t chunk_bytes) {
  if (!std::isfinite(font_size) || font_size <= 0.0F)
    return foundation::fail(TextError::InvalidFontSize);
  if (start > end || end > text.size())
    return foundation::fail(TextError::RunsDoNotCoverText);
  auto primary = impl_->resolve(run.font);
  if (!primary)
    return foundation::fail(primary.error());

  // Every glyph of the stretch with the pen before it, and whether the
  // stretch may be cut just before it: at the start of a face's stretch
  // (each is shaped apart anyway) or at a new cluster HarfBuzz did not mark
  // unsafe to break, between two characters that do not join.
  struct Glyph {
    ShapedGlyph glyph;
    float pen = 0.0F;
    bool cut_before = false;
    FontId face;
    std::uint32_t script = 0;
  };
  std::vector<Glyph> glyphs;
  glyphs.reserve(end - start);  // at most one glyph a byte, but for ligatures' and marks' rare extras
  float pen = 0.0F;
  const Buffer buffer(hb_buffer_create());
  hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
  impl_->shape_stretches(
      buffer.get(), text, start, end, *primary, run.font, carry,
      [&](FontId face, std::uint32_t script, std::size_t stretch_start, std::size_t stretch_end) {
        unsigned count = 0;
        const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer.get(), &count);
        const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer.get(), &count);
        const float scale = font_size / impl_->face(face).units_per_em;
        // A line shaped whole takes a stretch's script from its first letter,
        // wherever that is; a chunk cut before it would take none.
        const bool carried = stretch_start == start && carry.font == face && carry.script != 0;
        // A permitted cut has to lie beyond this offset. With a carried script that is the
        // stretch's start; otherwise the first letter, so that the chunk before the cut holds what
        // the script is guessed from. A stretch with no letter gives its own end and is not cut
        // inside. The substring starts at 0 to keep offsets relative to `text`.
        const std::size_t scripted =
            carried ? stretch_start : first_letter(unicode, text.substr(0, stretch_end), stretch_start);
        for (unsigned g = 0; g < count; ++g) {
          const bool safe = (hb_glyph_info_get_glyph_flags(&infos[g]) & HB_GLYPH_FLAG_UNSAFE_TO_BREAK) == 0;
          // `g == 0` has to be tested first, as the rest reads `infos[g - 1]`. Glyphs sharing a
          // cluster come from the same characters and stay together.
          const bool cut =
              g == 0 || (infos[g].cluster != infos[g - 1].cluster && safe && infos[g].cluster > scripted &&
                         !joined_at(unicode, text, infos[g].cluster));
          glyphs.push_back({{infos[g].codepoint, pen + static_cast<float>(positions[g].x_offset) * scale,
                             static_cast<std::size_t>(infos[g].cluster)},
                            pen,
                            cut,
                            face,
                            script});
          pen += static_cast<float>(positions[g].x_advance) * scale;
        }
      });

  std::vector<LineChunk> chunks;
  std::size_t first = 0;
  std::size_t chunk_start = start;
  // Makes a chunk of glyphs `first` to `last - 1` and the bytes from `chunk_start` to `chunk_end`,
  // then moves both starting points on. Calls must therefore come in text order.
  const auto emit = [&](std::size_t last, std::size_t chunk_end, float end_pen) {
    // Taken from the pen and not from the glyph's x, which includes its own offset. Subtracting it
    // makes each chunk start at 0: a glyph at x 130 in a chunk whose pen starts at 120 lands at
    // 10.
    const float start_pen = first < glyphs.size() ? glyphs[first].pen : end_pen;
    auto layout = std::make_shared<ShapedLine::Layout>();
    layout->text = std::string(text.substr(chunk_start, chunk_end - chunk_start));
    layout->font_size = font_size;
    layout->width = end_pen - start_pen;
    layout->ascent = ascent(*primary, font_size);
    layout->descent = descent(*primary, font_size);
    for (std::size_t g = first; g < last; ++g) {
      const Glyph& at = glyphs[g];
      // Starts a new run whenever the face changes, and lets the chunk's height grow only for
      // faces that appear in it.
      if (layout->runs.empty() || layout->runs.back().font != at.face) {
        layout->runs.push_back({at.face, run.color, {}});
        layout->runs.back().glyphs.reserve(last - g);
        layout->ascent = std::max(layout->ascent, ascent(at.face, font_size));
        layout->descent = std::max(layout->descent, descent(at.face, font_size));
      }
      layout->runs.back().glyphs.push_back(
          {at.glyph.glyph_id, at.glyph.x - start_pen, at.glyph.index - chunk_start});
    }
    add_decorations(*this, *layout, run, *primary, font_size, 0.0F, layout->width);
    // Records the face and script of the chunk's last glyph. A chunk without glyphs passes on the
    // carry it was given.
    if (last > first)
      carry = ShapingCarry{glyphs[last - 1].face, glyphs[last - 1].script};
    chunks.push_back({chunk_end - chunk_start, ShapedLine(std::move(layout)), carry});
    first = last;
    chunk_start = chunk_end;
  };
  for (std::size_t g = 1; g < glyphs.size(); ++g) {
    // With a `chunk_start` of 0 and `chunk_bytes` of 100, a permitted cut at 96 is passed over and
    // one at 103 is taken. If no cut is permitted, the chunk keeps growing.
    if (glyphs[g].cut_before && glyphs[g].glyph.index >= chunk_start + chunk_bytes)
      emit(g, glyphs[g].glyph.index, glyphs[g].pen);
  }
  // Whatever remains becomes the last chunk, which may be shorter than `chunk_bytes`. An empty
  // range yields no chunks.
  if (chunk_start < end)
    emit(glyphs.size(), end, pen);
  return chunks;
}

namespace detail {

// Scales the face's stored metrics to pixels. The underline offset is positive below the baseline
// and the strikethrough offset positive above it, hence the sign change in `add_decorations`.
DecorationMetrics decoration_metrics(const TextSystem& text, FontId font, float font_size) {
  const Face& f = const_cast<TextSystem&>(text).impl().face(font);
  const float scale = font_size / f.units_per_em;
  return {f.underline_position * scale, f.underline_thickness * scale, f.strikeout_position * scale,
          f.strikeout_thickness * scale};
}

bool rasterize_glyph(TextSystem& text, FontId font, std::uint32_t glyph, float size_px, float subpixel_x,
                     GlyphBitmap& out) {
  // Cleared first and filled only once rendering has succeeded, so `out` is empty whenever the
  // result is false. That covers glyphs with nothing to draw, such as a space, as well as
  // failures.
  out = {};
  Face& f = text.impl().face(font);
  // FreeType sizes are in 1/64 units, so 16 pixels becomes 1024. The 72 dpi passed below makes one
  // point equal one pixel.
  const long char_size = std::lround(size_px * 64.0F);
  if (char_size <= 0)
    return false;
  // The size is a state of the face shared by all its glyphs. It is set again only when it
  // changes, and recorded only after FreeType accepts it.
  if (f.current_char_size != char_size) {
    if (FT_Set_Char_Size(f.ft, 0, char_size, 72, 72) != 0)
      return false;
    f.current_char_size = char_size;
  }
  // Light hinting snaps outlines vertically only, so the advances HarfBuzz
  // computed unhinted still fit the rasterised glyphs.
  if (FT_Load_Glyph(f.ft, glyph, FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP) != 0)
    return false;
  FT_GlyphSlot slot = f.ft->glyph;
  // Shifts the loaded outline sideways before rendering, so antialiasing reflects the fractional
  // position: 0.25 pixel becomes 16 units.
  if (slot->format == FT_GLYPH_FORMAT_OUTLINE)
    FT_Outline_Translate(&slot->outline, std::lround(subpixel_x * 64.0F), 0);
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_LIGHT) != 0)
    return false;
  const FT_Bitmap& bitmap = slot->bitmap;
  if (bitmap.width == 0 || bitmap.rows == 0)
    return false;
  out.left = slot->bitmap_left;
  out.top = slot->bitmap_top;
  out.width = static_cast<int>(bitmap.width);
  out.height = static_cast<int>(bitmap.rows);
  out.coverage.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  // Copies row by row because `pitch`, the distance between rows in FreeType's buffer, can exceed
  // the width, while `coverage` is packed tightly. The copy is needed since the face's glyph slot
  // is reused by the next load.
  for (int row = 0; row < out.height; ++row) {
    const unsigned char* src = bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
    std::copy(src, src + out.width, out.coverage.data() + static_cast<std::size_t>(row) * out.width);
  }
  return true;
}

}  // namespace detail

}  // namespace torvelane::ui
