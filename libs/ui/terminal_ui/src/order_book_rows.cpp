/*
 * Turns ladder data into row descriptions, made of cells with widths, texts, colors and bars,
 * which the row painter later lays out and draws. render_list_row is the way in for list rows: it
 * resolves an index through address_order_book_row and passes the result to the renderer for that
 * kind of row. The header, book and price-tick renderers walk ORDER_BOOK_COLUMNS and add exactly
 * one cell per visible column. The painter matches cells to columns by position, so a skipped or
 * doubled cell would shift the rest of the row.
 */
#include "terminal_ui/order_book_rows.hpp"

#include <algorithm>
#include <string>

#include "terminal_ui/order_book_numbers.hpp"

namespace torvelane::terminal_ui {
namespace {

// The bars are see-through because they fill the same cell as the text, which is painted over
// them.
constexpr float SIZE_BAR_ALPHA = 0.2F;
constexpr float VOLUME_BAR_ALPHA = 0.3F;

ui::Hsla hsla(ui::Rgba c) {
  return ui::Hsla::from_rgba(c);
}

// A cell that only holds its column's place. It stays unpadded, and the painter draws neither text
// nor bar in such a cell but still advances by its width.
OrderBookCell bare_cell(ui::Length width) {
  OrderBookCell cell;
  cell.width = width;
  return cell;
}

OrderBookCell text_cell(ui::Length width, std::string text, ui::TextAlign align) {
  OrderBookCell cell;
  cell.width = width;
  cell.padded = true;
  cell.text = std::move(text);
  cell.align = align;
  return cell;
}

// The text is aligned to the edge the bar grows from. Without a bar the cell is still padded, so
// it keeps the same least width as its neighbors.
OrderBookCell bar_cell(ui::Length width, std::optional<OrderBookBar> bar, std::string text,
                       bool anchored_right) {
  OrderBookCell cell =
      text_cell(width, std::move(text), anchored_right ? ui::TextAlign::Right : ui::TextAlign::Left);
  cell.bar = bar;
  return cell;
}

// The kind, side, name and number together identify a row from one pass to the next: the painter
// uses them to find the earlier row whose shaped text it can reuse. The border takes one pixel
// from the height left for the cells.
OrderBookRow row_box(OrderBookRowKind kind, OrderBookSide side, std::string_view name, std::uint64_t number,
                     const DesktopTheme& theme) {
  OrderBookRow row;
  row.kind = kind;
  row.side = side;
  row.id_name = name;
  row.id_number = number;
  row.border = hsla(theme.border);
  row.text_size = ORDER_BOOK_TEXT_SIZE;
  return row;
}

// Row ids carry the integer price; prices below 1 all read 0.
std::uint64_t id_price(std::int64_t price) {
  return price < 1 ? 0U : static_cast<std::uint64_t>(price);
}

// A price without trades gives a value-initialized volume and is not an error.
market_engine::TradeVolume volume_at(const OrderBookLadder& ladder, std::int64_t price) {
  const auto found = ladder.traded_volume.find(price);
  return found != ladder.traded_volume.end() ? found->second : market_engine::TradeVolume{};
}

OrderBookCell price_cell(ui::Length width, std::string text, ui::Hsla color) {
  OrderBookCell cell = text_cell(width, std::move(text), ui::TextAlign::Center);
  cell.color = color;
  return cell;
}

// The common look of the row between asks and bids. It starts as a Filler with no text, and
// render_spread_row changes the kind when there are prices to show.
OrderBookRow spread_box(const DesktopTheme& theme) {
  OrderBookRow row;
  row.kind = OrderBookRowKind::Filler;
  row.border = hsla(theme.border);
  row.background = hsla(theme.surface_secondary);
  return row;
}

}  // namespace

// Share of the maximum, from 0 to 1, cut down to whole ten-thousandths: 1 of 3 gives 3333 steps,
// or 0.3333. A value above the maximum gives 1, and a value or maximum below 1 gives 0, which also
// rules out dividing by zero.
float order_book_bar_fraction(std::int64_t value, std::int64_t maximum) {
  if (value < 1 || maximum < 1)
    return 0.0F;
  __extension__ typedef __int128 Wide;
  // The product can exceed 64 bits for large values, so it is formed in 128 bits.
  const Wide steps = static_cast<Wide>(value) * 10000 / maximum;
  return static_cast<float>(std::min<Wide>(steps, 10000)) / 10000.0F;
}

OrderBookCell render_header_cell(OrderBookColumn column, std::uint8_t visible_columns) {
  return text_cell(column_width(column, visible_columns), std::string(title(column)),
                   header_alignment(column));
}

// Carries the visible columns so that the painter fits the header's widths by the same rule as the
// rows beneath it.
OrderBookRow render_header_row(std::uint8_t visible_columns) {
  OrderBookRow row;
  row.kind = OrderBookRowKind::Header;
  row.columns = visible_columns;
  for (const OrderBookColumn column : ORDER_BOOK_COLUMNS)
    if (is_visible(visible_columns, column))
      row.add(render_header_cell(column, visible_columns));
  return row;
}

// A null side gives an empty cell without a bar. Otherwise the bar's length is the level's size
// against the largest visible one: 25 of 100 fills a quarter of the cell.
OrderBookCell render_size_cell(ui::Length width, const OrderBookLadderSide* side, ui::Hsla bar_color,
                               bool anchored_right, std::int64_t max_visible_size) {
  if (side == nullptr)
    return bar_cell(width, std::nullopt, {}, anchored_right);
  return bar_cell(width,
                  OrderBookBar{bar_color.with_alpha(SIZE_BAR_ALPHA),
                               order_book_bar_fraction(side->size, max_visible_size), anchored_right},
                  side->size_text, anchored_right);
}

// Volumes below 1 show nothing, not even a zero. Unlike a level's size, which comes with its text,
// the volume is formatted here with the ladder's quantity scale.
OrderBookCell render_volume_cell(ui::Length width, std::int64_t volume, std::uint8_t quantity_scale,
                                 ui::Hsla bar_color, bool anchored_right, std::int64_t max_visible_volume) {
  if (volume < 1)
    return bar_cell(width, std::nullopt, {}, anchored_right);
  return bar_cell(width,
                  OrderBookBar{bar_color.with_alpha(VOLUME_BAR_ALPHA),
                               order_book_bar_fraction(volume, max_visible_volume), anchored_right},
                  format_order_book_size(volume, quantity_scale), anchored_right);
}

// The level gives the price, size and order count, while the volumes are looked up by price in the
// ladder's trades. Both maxima must cover the rows on show, or longer values would all be drawn as
// full bars.
OrderBookRow render_book_row(const OrderBookLadder& ladder, const OrderBookLadderSide& level,
                             OrderBookSide side, std::uint8_t visible_columns, const DesktopTheme& theme,
                             std::int64_t max_visible_size, std::int64_t max_visible_volume) {
  const bool bid = side == OrderBookSide::Bid;
  const market_engine::TradeVolume volume = volume_at(ladder, level.price);
  OrderBookRow row = row_box(OrderBookRowKind::Book, side, bid ? "order_book_bid_row" : "order_book_ask_row",
                             id_price(level.price), theme);
  // A nonzero column set makes the painter widen columns to fit the header titles; header and rows
  // need the same set to line up.
  row.columns = visible_columns;
  const ui::Hsla positive = hsla(theme.bullish);
  const ui::Hsla negative = hsla(theme.bearish);
  for (const OrderBookColumn column : ORDER_BOOK_COLUMNS) {
    if (!is_visible(visible_columns, column))
      continue;
    const ui::Length width = column_width(column, visible_columns);
    switch (column) {
      case OrderBookColumn::ProfitLoss:
        row.add(bare_cell(width));
        break;
      case OrderBookColumn::Bid:
        // A level rests on one side only, so the opposite size cell gets a null side and stays
        // empty.
        row.add(render_size_cell(width, bid ? &level : nullptr, positive, true, max_visible_size));
        break;
      case OrderBookColumn::Sell:
        row.add(render_volume_cell(width, volume.sold, ladder.quantity_scale, negative, true,
                                   max_visible_volume));
        break;
      case OrderBookColumn::Price:
        row.add(price_cell(width, level.price_text, bid ? positive : negative));
        break;
      case OrderBookColumn::Buy:
        row.add(render_volume_cell(width, volume.bought, ladder.quantity_scale, positive, false,
                                   max_visible_volume));
        break;
      case OrderBookColumn::Ask:
        row.add(render_size_cell(width, bid ? nullptr : &level, negative, false, max_visible_size));
        break;
      case OrderBookColumn::Orders: {
        // An unknown order count leaves the cell blank, whereas a known count of zero reads 0.
        OrderBookCell cell = text_cell(width, level.orders ? std::to_string(*level.orders) : std::string(),
                                       ui::TextAlign::Right);
        cell.color = hsla(theme.text_secondary);
        row.add(std::move(cell));
        break;
      }
    }
  }
  return row;
}

// A grid price with no level on its side. Trades may still have happened there, so the volume
// cells are filled, while the size and order cells only hold their place.
OrderBookRow render_price_tick_row(const OrderBookLadder& ladder, std::int64_t price, OrderBookSide side,
                                   std::uint8_t visible_columns, const DesktopTheme& theme,
                                   std::int64_t max_visible_volume) {
  const bool bid = side == OrderBookSide::Bid;
  const market_engine::TradeVolume volume = volume_at(ladder, price);
  OrderBookRow row =
      row_box(OrderBookRowKind::PriceTick, side,
              bid ? "order_book_bid_price_tick" : "order_book_ask_price_tick", id_price(price), theme);
  row.columns = visible_columns;
  for (const OrderBookColumn column : ORDER_BOOK_COLUMNS) {
    if (!is_visible(visible_columns, column))
      continue;
    const ui::Length width = column_width(column, visible_columns);
    switch (column) {
      case OrderBookColumn::ProfitLoss:
      case OrderBookColumn::Bid:
      case OrderBookColumn::Ask:
      case OrderBookColumn::Orders:
        row.add(bare_cell(width));
        break;
      case OrderBookColumn::Sell:
        row.add(render_volume_cell(width, volume.sold, ladder.quantity_scale, hsla(theme.bearish), true,
                                   max_visible_volume));
        break;
      case OrderBookColumn::Price:
        // There is no level to take a ready text from, so the price is formatted from its integer
        // value and the ladder's scale.
        row.add(price_cell(width, format_order_book_price(price, ladder.price_scale),
                           hsla(bid ? theme.bullish : theme.bearish)));
        break;
      case OrderBookColumn::Buy:
        row.add(render_volume_cell(width, volume.bought, ladder.quantity_scale, hsla(theme.bullish), false,
                                   max_visible_volume));
        break;
    }
  }
  return row;
}

// None unless both best prices are known, as the row shows the two side by side.
std::optional<OrderBookRow> render_spread_row(const std::optional<OrderBookLadderSide>& best_bid,
                                              const std::optional<OrderBookLadderSide>& best_ask,
                                              const DesktopTheme& theme) {
  if (!best_bid || !best_ask)
    return std::nullopt;
  OrderBookRow row = spread_box(theme);
  row.kind = OrderBookRowKind::Spread;
  row.text_size = ORDER_BOOK_TEXT_SIZE;
  row.text_color = hsla(theme.text_secondary);
  row.spread = {best_bid->price_text, best_ask->price_text};
  return row;
}

OrderBookRow render_spread_filler(const DesktopTheme& theme) {
  return spread_box(theme);
}

// None when the index has no row in this mode. The maxima should come from the same mode and
// ladder, so that bar lengths compare across the visible rows.
std::optional<OrderBookRow> render_list_row(const OrderBookListMode& mode, const OrderBookLadder& ladder,
                                            std::uint64_t index, std::uint8_t visible_columns,
                                            const DesktopTheme& theme, const OrderBookVisibleMaxima& maxima) {
  const auto row = address_order_book_row(mode, ladder, index);
  if (!row)
    return std::nullopt;
  switch (row->kind) {
    case OrderBookListRow::Kind::Book:
      return render_book_row(ladder, *row->level, row->side, visible_columns, theme, maxima.size,
                             maxima.volume);
    case OrderBookListRow::Kind::PriceTick:
      return render_price_tick_row(ladder, row->price, row->side, visible_columns, theme, maxima.volume);
    case OrderBookListRow::Kind::Spread:
      // A grid keeps its spread row even when a best price is missing, for example when it is
      // anchored on trades alone. The filler then takes that place, so the rows below keep their
      // indices.
      if (auto spread = render_spread_row(ladder.best_bid, ladder.best_ask, theme))
        return spread;
      return render_spread_filler(theme);
  }
  return std::nullopt;
}

}  // namespace torvelane::terminal_ui
