#include "terminal_ui/order_book_row_painter.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <span>
#include <utility>

#include "ui_framework/ui_window.hpp"

namespace torvelane::terminal_ui {
namespace {

// A line this much wider than its box still fits, as it does for the
// framework's text elements: the same texts are cut in both.
constexpr float FIT_SLACK = 0.01F;

bool same_style(const ui::TextStyle& a, const ui::TextStyle& b) {
  return a.color == b.color && a.font_size == b.font_size && a.font_weight == b.font_weight &&
         a.font_style == b.font_style && a.font_family == b.font_family && a.line_height == b.line_height;
}

ui::Quad solid(ui::Bounds bounds, ui::Hsla color) {
  ui::Quad q;
  q.bounds = bounds;
  q.background = ui::Background::solid_color(color);
  return q;
}

}  // namespace

std::size_t OrderBookRowPainter::TextCache::Hash::operator()(const KeyView& k) const {
  std::size_t h = std::hash<std::string_view>{}(k.text);
  for (const float f : {k.color.h, k.color.s, k.color.l, k.color.a, k.size})
    h = (h ^ std::bit_cast<std::uint32_t>(f)) * 0x100000001B3ULL;
  return h;
}

bool OrderBookRowPainter::TextCache::Equal::operator()(const KeyView& a, const KeyView& b) const {
  return a.size == b.size && a.color == b.color && a.text == b.text;
}

const ui::ShapedLine& OrderBookRowPainter::TextCache::line(ui::TextSystem& text_system, std::string_view text,
                                                           const ui::TextStyle& style, float width) {
  if (style.font_family != family_ || style.font_weight != weight_ || style.font_style != font_style_) {
    index_.clear();
    entries_.clear();
    hand_ = 0;
    family_ = style.font_family;
    weight_ = style.font_weight;
    font_style_ = style.font_style;
  }
  Entry* entry = nullptr;
  if (const auto found = index_.find(KeyView{text, style.color, style.font_size}); found != index_.end()) {
    entry = &entries_[found->second];
  } else {
    std::size_t slot = entries_.size();
    if (slot < capacity_) {
      entries_.reserve(capacity_);
      entries_.emplace_back();
    } else {
      while (entries_[hand_].used) {
        entries_[hand_].used = false;
        hand_ = (hand_ + 1) % capacity_;
      }
      slot = hand_;
      hand_ = (hand_ + 1) % capacity_;
      index_.erase(entries_[slot].key());
    }
    entry = &entries_[slot];
    entry->text.assign(text);
    entry->color = style.color;
    entry->size = style.font_size;
    entry->whole = ui::shape_styled_line(text_system, text, style);
    entry->cut = {};
    entry->cut_width = -1.0F;
    index_.emplace(entry->key(), static_cast<std::uint32_t>(slot));
  }
  entry->used = true;
  if (!(entry->whole.width() > width + FIT_SLACK))
    return entry->whole;
  if (entry->cut_width != width) {
    entry->cut = ui::ellipsize_line(text_system, text, style, width);
    entry->cut_width = width;
  }
  return entry->cut;
}

const std::array<float, 7>& OrderBookRowPainter::column_least(const ui::TextStyle& style, float pad,
                                                              ui::TextSystem& text_system) {
  if (style.font_family == least_family_ && style.font_size == least_size_ &&
      style.font_weight == least_weight_ && style.font_style == least_font_style_ && pad == least_pad_)
    return least_;
  ui::TextStyle whole = style;
  whole.white_space = ui::WhiteSpace::NoWrap;
  whole.ellipsis = false;
  for (const OrderBookColumn column : ORDER_BOOK_COLUMNS)
    least_[static_cast<std::size_t>(column)] =
        ui::shape_styled_line(text_system, title(column), whole).width() + pad + pad;
  least_family_ = style.font_family;
  least_size_ = style.font_size;
  least_weight_ = style.font_weight;
  least_font_style_ = style.font_style;
  least_pad_ = pad;
  return least_;
}

void OrderBookRowPainter::begin(RowSet& set) {
  std::swap(set.rows_, set.previous_);
  set.rows_.clear();
  set.taken_.assign(set.previous_.size(), false);
  set.prepared_ = 0;
}

void OrderBookRowPainter::prepare(RowSet& set, OrderBookRow row, std::uint64_t index, float width,
                                  float height, const ui::TextStyle& style, float rem_size,
                                  ui::TextSystem& text_system) {
  if (width != set.width_ || height != set.height_ || rem_size != set.rem_size_ ||
      !same_style(style, set.style_)) {
    // Every kept row was laid out for another box or style.
    set.previous_.clear();
    set.taken_.clear();
    set.width_ = width;
    set.height_ = height;
    set.rem_size_ = rem_size;
    set.style_ = style;
  }
  // Rows are found by what they stand for (a side at a price, the spread
  // row); one that stands for the same but shows something else lends the
  // cells that did not change.
  PreparedRow* before = nullptr;
  for (std::size_t k = 0; k < set.previous_.size(); ++k) {
    PreparedRow& kept = set.previous_[k];
    if (set.taken_[k] || kept.row.kind != row.kind || kept.row.side != row.side ||
        kept.row.id_number != row.id_number || kept.row.id_name != row.id_name)
      continue;
    set.taken_[k] = true;
    if (kept.row == row) {
      set.rows_.push_back(std::move(kept));
      set.rows_.back().index = index;
      return;
    }
    before = &kept;
    break;
  }
  PreparedRow& prepared = set.rows_.emplace_back();
  prepared.row = std::move(row);
  prepared.index = index;
  prepared.width = width;
  prepared.height = height;
  lay_out(prepared, before, style, rem_size, text_system);
  ++set.prepared_;
}

// The places are worked out as the flex layout works them out for the same
// boxes, operation for operation, so that a painted row covers exactly the
// pixels a row of elements would: a row of cells with neither grow nor
// shrink, each a flex row centring a text box as wide as its padding
// leaves, the text aligned in that box, a bar placed absolutely against one
// edge.
void OrderBookRowPainter::lay_out(PreparedRow& p, PreparedRow* before, const ui::TextStyle& inherited,
                                  float rem_size, ui::TextSystem& text_system) {
  const OrderBookRow& row = p.row;
  ui::TextStyle base = inherited;
  if (row.text_size)
    base.font_size = *row.text_size;
  if (row.text_color)
    base.color = *row.text_color;
  p.line_height = base.line_height_px(rem_size);
  p.text_color = base.color;
  const float content_height = std::max(p.height - (row.border ? 1.0F : 0.0F), 0.0F);

  if (row.kind == OrderBookRowKind::Spread) {
    spread_text_.assign(row.spread[0]).append(SPREAD_SEPARATOR).append(row.spread[1]);
    // The spread row's text is never cut.
    p.spread_line = texts_.line(text_system, spread_text_, base, std::numeric_limits<float>::infinity());
    const float free = p.width - p.spread_line.width();
    p.spread_x = free * 0.5F;
    p.spread_y = (content_height - p.line_height) * 0.5F;
    return;
  }

  ui::TextStyle text = base;
  text.white_space = ui::WhiteSpace::NoWrap;
  text.ellipsis = true;
  const float pad = ui::rems(0.25F).resolve(std::nullopt, rem_size).value_or(0.0F);
  std::array<float, 7> widths{};
  std::array<float, 7> least{};
  for (std::size_t k = 0; k < row.cell_count; ++k) {
    // A box is never narrower than its padding.
    least[k] = row.cells[k].padded ? pad + pad : 0.0F;
    widths[k] = std::max(row.cells[k].width.resolve(p.width, rem_size).value_or(0.0F), least[k]);
  }
  if (row.columns != 0) {
    // The header's titles read whole in every row's columns, so that the
    // header, the rows and the rails line up: the titles are measured in
    // the header's size.
    ui::TextStyle titles = base;
    titles.font_size = ORDER_BOOK_TEXT_SIZE;
    const std::array<float, 7>& needs = column_least(titles, pad, text_system);
    std::size_t k = 0;
    for (const OrderBookColumn column : ORDER_BOOK_COLUMNS) {
      if (!is_visible(row.columns, column) || k >= row.cell_count)
        continue;
      least[k] = std::max(least[k], needs[static_cast<std::size_t>(column)]);
      ++k;
    }
    fit_order_book_columns(std::span(widths.data(), row.cell_count), std::span(least.data(), row.cell_count));
  }
  float x = 0.0F;
  for (std::size_t k = 0; k < row.cell_count; ++k) {
    const OrderBookCell& cell = row.cells[k];
    PreparedRow::Cell& c = p.cells[k];
    const float sides = cell.padded ? pad + pad : 0.0F;
    c.width = widths[k];
    c.x = x;
    x += c.width;
    c.has_line = false;
    c.bar_width = 0.0F;
    if (!cell.padded)
      continue;
    c.text_x = pad;
    c.text_width = std::max(c.width - sides, 0.0F);
    c.text_y = (content_height - p.line_height) * 0.5F;
    if (cell.bar) {
      c.bar_width = cell.bar->fraction * c.width;
      c.bar_x = cell.bar->anchored_right ? c.width - c.bar_width : 0.0F;
    }
    if (cell.text.empty())
      continue;
    c.has_line = true;
    if (before != nullptr && k < before->row.cell_count && before->cells[k].has_line) {
      const OrderBookCell& was = before->row.cells[k];
      if (was.text == cell.text && was.color == cell.color && before->cells[k].text_width == c.text_width &&
          was.align == cell.align && before->text_color == p.text_color) {
        // Taken rather than shared: the row it comes from is dropped anyway.
        c.line = std::move(before->cells[k].line);
        c.line_x = before->cells[k].line_x;
        continue;
      }
    }
    text.color = cell.color.value_or(base.color);
    c.line = texts_.line(text_system, cell.text, text, c.text_width);
    switch (cell.align) {
      case ui::TextAlign::Left:
        c.line_x = 0.0F;
        break;
      case ui::TextAlign::Center:
        c.line_x = (c.text_width - c.line.width()) * 0.5F;
        break;
      case ui::TextAlign::Right:
        c.line_x = c.text_width - c.line.width();
        break;
    }
  }
}

void OrderBookRowPainter::paint(ui::Window& window, PreparedRow& p, ui::Point origin) {
  const OrderBookRow& row = p.row;
  p.bounds = {origin, {p.width, p.height}};
  if (row.background || row.border) {
    ui::Quad q = solid(p.bounds, row.background.value_or(ui::transparent_black()));
    if (row.border) {
      q.border_widths.bottom = 1.0F;
      q.border_color = *row.border;
    }
    window.paint_quad(q);
  }
  const float content_height = std::max(p.height - (row.border ? 1.0F : 0.0F), 0.0F);
  if (row.kind == OrderBookRowKind::Spread) {
    p.spread_bounds = {{origin.x + p.spread_x, origin.y + p.spread_y},
                       {p.spread_line.width(), p.line_height}};
    (void)window.paint_line(p.spread_line, p.spread_bounds.origin, p.line_height);
    return;
  }
  // Book and price-tick rows clip what they hold; so does every cell.
  const bool clips = row.kind == OrderBookRowKind::Book || row.kind == OrderBookRowKind::PriceTick;
  if (clips)
    window.push_content_mask(p.bounds);
  for (std::size_t k = 0; k < row.cell_count; ++k) {
    const OrderBookCell& cell = row.cells[k];
    PreparedRow::Cell& c = p.cells[k];
    c.bounds = {{origin.x + c.x, origin.y}, {c.width, content_height}};
    c.bar_bounds.reset();
    if (!cell.padded)
      continue;
    window.push_content_mask(c.bounds);
    if (cell.bar) {
      c.bar_bounds =
          ui::Bounds{{c.bounds.origin.x + c.bar_x, c.bounds.origin.y}, {c.bar_width, content_height}};
      window.paint_quad(solid(*c.bar_bounds, cell.bar->color));
    }
    c.text_bounds = {{c.bounds.origin.x + c.text_x, c.bounds.origin.y + c.text_y},
                     {c.text_width, p.line_height}};
    if (c.has_line)
      (void)window.paint_line(c.line, {c.text_bounds.origin.x + c.line_x, c.text_bounds.origin.y},
                              p.line_height);
    window.pop_content_mask();
  }
  if (clips)
    window.pop_content_mask();
}

}  // namespace torvelane::terminal_ui
