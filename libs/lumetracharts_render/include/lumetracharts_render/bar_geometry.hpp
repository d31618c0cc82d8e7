// Whole-pixel geometry of OHLC bars, candlesticks and histogram columns. The
// frame builder hands over rows already mapped to logical x and y; these
// functions choose widths and parities, keep neighbours from overlapping, drop
// details that do not fit and append FillRect and StrokeRect commands in device
// pixels. Rectangles of zero or negative size are pushed (the painter skips
// them); nothing is allocated beyond the command list's growth.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lumetracharts_render/command_layer.hpp"
#include "lumetracharts_render/render_command.hpp"

namespace lumetracharts::render {

// Logical x of the bar's centre and logical y of its four prices (y down).
struct BarItem {
  double x = 0.0, open = 0.0, high = 0.0, low = 0.0, close = 0.0;
  Rgba color = 0;
};

struct BarParams {
  double bar_spacing = 0.0;
  double horizontal_pixel_ratio = 1.0;
  double vertical_pixel_ratio = 1.0;
  std::uint8_t open_visible = 1;
  std::uint8_t thin_bars = 0;
};

struct CandleItem {
  double x = 0.0, open = 0.0, high = 0.0, low = 0.0, close = 0.0;
  Rgba body_color = 0, border_color = 0, wick_color = 0;
};

struct CandleParams {
  double bar_spacing = 0.0;
  double horizontal_pixel_ratio = 1.0;
  double vertical_pixel_ratio = 1.0;
  std::uint8_t wick_visible = 1;
  std::uint8_t border_visible = 1;
};

// logical_index is consecutive for adjacent bars: only those are fitted one
// gap apart.
struct ColumnItem {
  double x = 0.0, y = 0.0;
  std::int64_t logical_index = 0;
  Rgba color = 0;
};

struct ColumnParams {
  double bar_spacing = 0.0;
  double horizontal_pixel_ratio = 1.0;
  double vertical_pixel_ratio = 1.0;
  double base_y = 0.0;
};

// Per bar: the vertical line, the open tick (when shown), the close tick.
void push_ohlc_bars(std::span<const BarItem> items, const BarParams& params, CommandLayer& commands);

// All wicks (upper then lower per candle), then all borders, then all bodies.
// Adjacent wicks and borders never share a column.
void push_candlesticks(std::span<const CandleItem> items, const CandleParams& params, CommandLayer& commands);

void push_histogram_columns(std::span<const ColumnItem> items, const ColumnParams& params,
                            CommandLayer& commands);

}  // namespace lumetracharts::render
