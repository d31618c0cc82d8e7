#include "terminal_ui/order_book_rows.hpp"

#include <algorithm>
#include <string>

#include "terminal_ui/order_book_numbers.hpp"

namespace torvelane::terminal_ui {
namespace {

using ui::Style;

constexpr float SIZE_BAR_ALPHA = 0.2F;
constexpr float VOLUME_BAR_ALPHA = 0.3F;

ui::Hsla hsla(ui::Rgba c) {
  return ui::Hsla::from_rgba(c);
}

void fixed_box(Style& s) {
  s.flex_grow = 0.0F;
  s.flex_shrink = 0.0F;
  s.flex_basis = ui::auto_length();
}

ui::Div cell_box(ui::Length width, bool padded) {
  ui::Div cell;
  cell.style([&](Style& s) {
    fixed_box(s);
    s.width = width;
    s.height = ui::percent(100);
    s.display = ui::Display::Flex;
    s.direction = ui::FlexDirection::Row;
    s.align_items = ui::Align::Center;
    s.overflow_x = s.overflow_y = ui::Overflow::Hidden;
    s.text.white_space = ui::WhiteSpace::NoWrap;
    if (padded)
      s.padding.left = s.padding.right = ui::rems(0.25F);
  });
  return cell;
}

ui::Div text_holder(std::string content) {
  ui::Div holder;
  holder.style([](Style& s) {
    s.width = ui::percent(100);
    s.text.ellipsis = true;
    s.text.white_space = ui::WhiteSpace::NoWrap;
  });
  holder.child(ui::text(std::move(content)));
  return holder;
}

ui::Div aligned(ui::Div cell, ui::TextAlign align) {
  cell.style([&](Style& s) { s.text.align = align; });
  return cell;
}

// A bar behind the cell's text, against one edge, as wide as `fraction` of the cell.
ui::Div bar(ui::Hsla color, bool anchored_right, float fraction) {
  ui::Div b;
  b.style([&](Style& s) {
    s.position = ui::Position::Absolute;
    s.inset.top = ui::px(0);
    s.inset.bottom = ui::px(0);
    (anchored_right ? s.inset.right : s.inset.left) = ui::px(0);
    s.width = ui::relative(fraction);
    s.background = ui::Background::solid_color(color);
  });
  return b;
}

ui::Div bar_cell(ui::Length width, std::optional<ui::Div> with_bar, std::string content,
                 bool anchored_right) {
  ui::Div cell = cell_box(width, true);
  cell.style([](Style& s) { s.position = ui::Position::Relative; });
  if (with_bar)
    cell.child(std::move(*with_bar));
  ui::Div holder = text_holder(std::move(content));
  holder.style([&](Style& s) {
    s.position = ui::Position::Relative;
    if (anchored_right)
      s.text.align = ui::TextAlign::Right;
  });
  cell.child(std::move(holder));
  return cell;
}

ui::Div row_box(ui::ElementId id, const DesktopTheme& theme) {
  ui::Div row;
  row.id(std::move(id));
  row.style([&](Style& s) {
    fixed_box(s);
    s.width = ui::percent(100);
    s.height = ui::px(ORDER_BOOK_ROW_HEIGHT);
    s.display = ui::Display::Flex;
    s.direction = ui::FlexDirection::Row;
    s.align_items = ui::Align::Center;
    s.overflow_x = s.overflow_y = ui::Overflow::Hidden;
    s.border_widths.bottom = 1.0F;
    s.border_color = hsla(theme.border);
    s.text.font_size = ui::px(11);
  });
  return row;
}

// Row ids carry the integer price; prices below 1 all read 0.
std::uint64_t id_price(std::int64_t price) {
  return price < 1 ? 0U : static_cast<std::uint64_t>(price);
}

market_engine::TradeVolume volume_at(const OrderBookLadder& ladder, std::int64_t price) {
  const auto found = ladder.traded_volume.find(price);
  return found != ladder.traded_volume.end() ? found->second : market_engine::TradeVolume{};
}

ui::Div price_cell(ui::Length width, std::string text, ui::Hsla color) {
  ui::Div cell = aligned(cell_box(width, true), ui::TextAlign::Center);
  cell.text_color(color);
  cell.child(text_holder(std::move(text)));
  return cell;
}

ui::Div spread_box(const DesktopTheme& theme) {
  ui::Div row;
  row.style([&](Style& s) {
    fixed_box(s);
    s.width = ui::percent(100);
    s.height = ui::px(ORDER_BOOK_ROW_HEIGHT);
    s.border_widths.bottom = 1.0F;
    s.border_color = hsla(theme.border);
    s.background = ui::Background::solid_color(hsla(theme.surface_secondary));
  });
  return row;
}

}  // namespace

float order_book_bar_fraction(std::int64_t value, std::int64_t maximum) {
  if (value < 1 || maximum < 1)
    return 0.0F;
  __extension__ typedef __int128 Wide;
  const Wide steps = static_cast<Wide>(value) * 10000 / maximum;
  return static_cast<float>(std::min<Wide>(steps, 10000)) / 10000.0F;
}

ui::Div render_header_cell(OrderBookColumn column, std::uint8_t visible_columns) {
  ui::Div cell = aligned(cell_box(column_width(column, visible_columns), true), header_alignment(column));
  cell.child(text_holder(std::string(title(column))));
  return cell;
}

ui::Div render_size_cell(ui::Length width, const OrderBookLadderSide* side, ui::Hsla bar_color,
                         bool anchored_right, std::int64_t max_visible_size) {
  if (side == nullptr)
    return bar_cell(width, std::nullopt, {}, anchored_right);
  return bar_cell(width,
                  bar(bar_color.with_alpha(SIZE_BAR_ALPHA), anchored_right,
                      order_book_bar_fraction(side->size, max_visible_size)),
                  side->size_text, anchored_right);
}

ui::Div render_volume_cell(ui::Length width, std::int64_t volume, std::uint8_t quantity_scale,
                           ui::Hsla bar_color, bool anchored_right, std::int64_t max_visible_volume) {
  if (volume < 1)
    return bar_cell(width, std::nullopt, {}, anchored_right);
  return bar_cell(width,
                  bar(bar_color.with_alpha(VOLUME_BAR_ALPHA), anchored_right,
                      order_book_bar_fraction(volume, max_visible_volume)),
                  format_order_book_size(volume, quantity_scale), anchored_right);
}

ui::Div render_book_row(const OrderBookLadder& ladder, const OrderBookLadderSide& level, OrderBookSide side,
                        std::uint8_t visible_columns, const DesktopTheme& theme,
                        std::int64_t max_visible_size, std::int64_t max_visible_volume) {
  const bool bid = side == OrderBookSide::Bid;
  const market_engine::TradeVolume volume = volume_at(ladder, level.price);
  ui::Div row = row_box(
      ui::ElementId::numbered_as(bid ? "order_book_bid_row" : "order_book_ask_row", id_price(level.price)),
      theme);
  const ui::Hsla positive = hsla(theme.bullish);
  const ui::Hsla negative = hsla(theme.bearish);
  for (const OrderBookColumn column : ORDER_BOOK_COLUMNS) {
    if (!is_visible(visible_columns, column))
      continue;
    const ui::Length width = column_width(column, visible_columns);
    switch (column) {
      case OrderBookColumn::ProfitLoss:
        row.child(cell_box(width, false));
        break;
      case OrderBookColumn::Bid:
        row.child(render_size_cell(width, bid ? &level : nullptr, positive, true, max_visible_size));
        break;
      case OrderBookColumn::Sell:
        row.child(render_volume_cell(width, volume.sold, ladder.quantity_scale, negative, true,
                                     max_visible_volume));
        break;
      case OrderBookColumn::Price:
        row.child(price_cell(width, level.price_text, bid ? positive : negative));
        break;
      case OrderBookColumn::Buy:
        row.child(render_volume_cell(width, volume.bought, ladder.quantity_scale, positive, false,
                                     max_visible_volume));
        break;
      case OrderBookColumn::Ask:
        row.child(render_size_cell(width, bid ? nullptr : &level, negative, false, max_visible_size));
        break;
      case OrderBookColumn::Orders: {
        ui::Div cell = aligned(cell_box(width, true), ui::TextAlign::Right);
        cell.text_color(hsla(theme.text_secondary));
        cell.child(text_holder(level.orders ? std::to_string(*level.orders) : std::string()));
        row.child(std::move(cell));
        break;
      }
    }
  }
  return row;
}

ui::Div render_price_tick_row(const OrderBookLadder& ladder, std::int64_t price, OrderBookSide side,
                              std::uint8_t visible_columns, const DesktopTheme& theme,
                              std::int64_t max_visible_volume) {
  const bool bid = side == OrderBookSide::Bid;
  const market_engine::TradeVolume volume = volume_at(ladder, price);
  ui::Div row = row_box(ui::ElementId::numbered_as(
                            bid ? "order_book_bid_price_tick" : "order_book_ask_price_tick", id_price(price)),
                        theme);
  for (const OrderBookColumn column : ORDER_BOOK_COLUMNS) {
    if (!is_visible(visible_columns, column))
      continue;
    const ui::Length width = column_width(column, visible_columns);
    switch (column) {
      case OrderBookColumn::ProfitLoss:
      case OrderBookColumn::Bid:
      case OrderBookColumn::Ask:
      case OrderBookColumn::Orders:
        row.child(cell_box(width, false));
        break;
      case OrderBookColumn::Sell:
        row.child(render_volume_cell(width, volume.sold, ladder.quantity_scale, hsla(theme.bearish), true,
                                     max_visible_volume));
        break;
      case OrderBookColumn::Price:
        row.child(price_cell(width, format_order_book_price(price, ladder.price_scale),
                             hsla(bid ? theme.bullish : theme.bearish)));
        break;
      case OrderBookColumn::Buy:
        row.child(render_volume_cell(width, volume.bought, ladder.quantity_scale, hsla(theme.bullish), false,
                                     max_visible_volume));
        break;
    }
  }
  return row;
}

std::optional<ui::Div> render_spread_row(const std::optional<OrderBookLadderSide>& best_bid,
                                         const std::optional<OrderBookLadderSide>& best_ask,
                                         const DesktopTheme& theme) {
  if (!best_bid || !best_ask)
    return std::nullopt;
  ui::Div row = spread_box(theme);
  row.style([&](Style& s) {
    s.display = ui::Display::Flex;
    s.direction = ui::FlexDirection::Row;
    s.align_items = ui::Align::Center;
    s.justify = ui::Justify::Center;
    s.text.font_size = ui::px(11);
    s.text.color = hsla(theme.text_secondary);
  });
  row.child(ui::text(best_bid->price_text + "  \xE2\x80\x94  " + best_ask->price_text));
  return row;
}

ui::Div render_spread_filler(const DesktopTheme& theme) {
  return spread_box(theme);
}

}  // namespace torvelane::terminal_ui
