// Draws order-book rows (order_book_rows.hpp) straight into a window's
// frame, one quad or line per thing a row shows, at the places the
// framework's flex layout gives the row's boxes: the cells side by side at
// their columns' widths, each clipping one line of text (centred on the
// row's height, aligned in the cell's padding, cut with an ellipsis) and its
// bar. A row of forty cells costs no elements and no layout nodes. Each
// distinct text is shaped once and kept (sizes and prices come back from one
// book to the next), and a row is laid out again only when its value, its
// width or the text style it inherits changed; otherwise the last frame's
// shaped texts and places are painted again. Once warm, a frame allocates
// only for texts it has not shaped before.
//
// One painter serves one order-book view, on the UI thread. It keeps the
// rows of the frame last painted, for the next frame and for what tests and
// diagnostics read of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "terminal_ui/order_book_rows.hpp"
#include "ui_framework/text_system.hpp"
#include "ui_framework/window.hpp"

namespace torvelane::terminal_ui {

// A row laid out for one width and text style, and where it was last painted.
struct PreparedRow {
  struct Cell {
    // Offsets within the row, as the layout places the cell, its text and its bar.
    float x = 0.0F;
    float width = 0.0F;
    float text_x = 0.0F;  // from the cell's left edge to its text box
    float text_width = 0.0F;
    float text_y = 0.0F;
    float line_x = 0.0F;  // from the text box's left edge, by the alignment
    ui::ShapedLine line;
    bool has_line = false;
    float bar_x = 0.0F;
    float bar_width = 0.0F;
    // Where the last paint put them, in window coordinates.
    ui::Bounds bounds;
    ui::Bounds text_bounds;
    std::optional<ui::Bounds> bar_bounds;
  };

  OrderBookRow row;
  std::uint64_t index = 0;  // in the list; 0 for a row of its own
  float width = 0.0F;
  float height = 0.0F;
  float line_height = 0.0F;
  ui::Hsla text_color;  // the colour of the cells without their own
  std::array<Cell, 7> cells{};
  ui::ShapedLine spread_line;
  float spread_x = 0.0F;
  float spread_y = 0.0F;
  ui::Bounds bounds;
  ui::Bounds spread_bounds;
};

class OrderBookRowPainter {
 public:
  // Enough for the sizes, volumes and prices a busy book shows over minutes.
  static constexpr std::size_t KEPT_TEXTS = 4096;

  explicit OrderBookRowPainter(std::size_t kept_texts = KEPT_TEXTS) : texts_(kept_texts) {}

  // The rows of one place in the panel (the list, the header, the spread row
  // over an empty book), kept from the frame before.
  class RowSet {
   public:
    std::span<const PreparedRow> rows() const { return rows_; }
    std::span<PreparedRow> rows() { return rows_; }
    // Rows laid out anew in the last frame rather than taken from the one before.
    std::size_t prepared() const { return prepared_; }

   private:
    friend class OrderBookRowPainter;
    std::vector<PreparedRow> rows_;
    std::vector<PreparedRow> previous_;
    std::vector<bool> taken_;
    std::size_t prepared_ = 0;
    // What the kept rows were laid out for.
    ui::TextStyle style_;
    float width_ = -1.0F;
    float height_ = -1.0F;
    float rem_size_ = -1.0F;
  };

  RowSet& list_rows() { return list_; }
  RowSet& header_rows() { return header_; }
  RowSet& spread_rows() { return spread_; }
  const RowSet& list_rows() const { return list_; }
  const RowSet& header_rows() const { return header_; }
  const RowSet& spread_rows() const { return spread_; }

  // Starts a frame of `set`: last frame's rows wait to be taken again.
  static void begin(RowSet& set);
  // Adds `row` to the set's frame, laid out for a box `width` x `height`
  // that inherits `style`: from the frame before when it was there the same.
  void prepare(RowSet& set, OrderBookRow row, std::uint64_t index, float width, float height,
               const ui::TextStyle& style, float rem_size, ui::TextSystem& text_system);
  // Paints a prepared row with its box's top-left corner at `origin` and
  // notes where it went.
  static void paint(ui::Window& window, PreparedRow& row, ui::Point origin);

  // Distinct texts kept shaped.
  std::size_t shaped_texts() const { return texts_.size(); }

 private:
  // Shaped lines by text, colour and size, for one font. Once its capacity is
  // kept, a new one takes the slot of one not used for a while: a clock
  // passes over the slots and spares, once, each one used since it last
  // passed (so a hit costs a flag, not a reordering).
  class TextCache {
   public:
    explicit TextCache(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
    // The whole line, or where it is wider than `width`, its head cut with an ellipsis.
    const ui::ShapedLine& line(ui::TextSystem& text_system, std::string_view text, const ui::TextStyle& style,
                               float width);
    std::size_t size() const { return index_.size(); }

   private:
    struct KeyView {
      std::string_view text;
      ui::Hsla color;
      float size = 0.0F;
    };
    struct Entry {
      std::string text;
      ui::Hsla color;
      float size = 0.0F;
      ui::ShapedLine whole;
      ui::ShapedLine cut;
      float cut_width = -1.0F;
      bool used = false;
      KeyView key() const { return {text, color, size}; }
    };
    struct Hash {
      using is_transparent = void;
      std::size_t operator()(const KeyView& k) const;
    };
    struct Equal {
      using is_transparent = void;
      bool operator()(const KeyView& a, const KeyView& b) const;
    };
    // Reserved whole before the first is kept, so that the index's views of
    // the entries' texts stay put.
    std::size_t capacity_;
    std::vector<Entry> entries_;
    std::size_t hand_ = 0;
    std::unordered_map<KeyView, std::uint32_t, Hash, Equal> index_;
    // The font the kept lines were shaped in.
    std::string family_;
    std::uint16_t weight_ = 0;
    ui::FontStyle font_style_ = ui::FontStyle::Normal;
  };

  // `before` is the row that stood for the same last frame, if any: the
  // cells whose text and look are unchanged take its shaped lines.
  void lay_out(PreparedRow& prepared, PreparedRow* before, const ui::TextStyle& style, float rem_size,
               ui::TextSystem& text_system);

  // What each column's cell needs to show its title whole, by column code,
  // measured once for the font and padding the rows are drawn in.
  const std::array<float, 7>& column_least(const ui::TextStyle& style, float pad,
                                           ui::TextSystem& text_system);

  RowSet list_;
  RowSet header_;
  RowSet spread_;
  TextCache texts_;
  std::string spread_text_;
  std::array<float, 7> least_{};
  std::string least_family_;
  float least_size_ = -1.0F;
  std::uint16_t least_weight_ = 0;
  ui::FontStyle least_font_style_ = ui::FontStyle::Normal;
  float least_pad_ = -1.0F;
};

}  // namespace torvelane::terminal_ui
