#include "lumetracharts_render/bar_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <optional>

#include "lumetracharts_render/whole_pixels.hpp"

// The per-rectangle pushes run tens of thousands of times a frame; left to its
// own judgement the compiler calls them out of line.
#if defined(__GNUC__)
#define BAR_GEOMETRY_INLINE [[gnu::always_inline]] inline
#define BAR_GEOMETRY_FLATTEN [[gnu::flatten]]
#else
#define BAR_GEOMETRY_INLINE inline
#define BAR_GEOMETRY_FLATTEN
#endif

namespace lumetracharts::render {

namespace {

using i64 = std::int64_t;

i64 round_px(double value) {
  return round_i32(value);
}
i64 floor_px(double value) {
  return floor_i32(value);
}
i64 ceil_px(double value) {
  return ceil_i32(value);
}

bool same_parity(i64 a, i64 b) {
  return ((a ^ b) & 1) == 0;
}

// The parity widths follow: that of floor(hr) on dense displays, odd otherwise.
i64 parity_reference(i64 floor_hr) {
  return floor_hr >= 2 ? floor_hr : 1;
}

// The rectangle is written field by field into the list's own element: built
// on the stack and copied in, its four scalar stores meet one wide load that
// the store buffer cannot forward, a stall of tens of cycles per rectangle.
BAR_GEOMETRY_INLINE void push_fill(std::vector<RenderCommand>& commands, i64 x, i64 y, i64 width, i64 height,
                                   Rgba color) {
  FillRect& rect = *commands.emplace_back(FillRect{}).get_if<FillRect>();
  rect.x = saturate_i32(x);
  rect.y = saturate_i32(y);
  rect.width = saturate_i32(width);
  rect.height = saturate_i32(height);
  rect.color = color;
}

BAR_GEOMETRY_INLINE void push_stroke(std::vector<RenderCommand>& commands, i64 x, i64 y, i64 width,
                                     i64 height, i64 line_width, Rgba color) {
  StrokeRect& rect = *commands.emplace_back(StrokeRect{}).get_if<StrokeRect>();
  rect.x = saturate_i32(x);
  rect.y = saturate_i32(y);
  rect.width = saturate_i32(width);
  rect.height = saturate_i32(height);
  rect.line_width = saturate_i32(line_width);
  rect.color = color;
}

i64 candle_width(double sp, double hr) {
  const i64 floor_hr = floor_px(hr);
  i64 width = 0;
  if (sp >= 2.5 && sp <= 4.0) {
    width = floor_px(3.0 * hr);
  } else {
    const double c = 1.0 - 0.2 * std::atan(std::max(sp, 4.0) - 4.0) / (std::numbers::pi / 2.0);
    width = std::max(floor_hr, std::min(floor_px(c * sp * hr), floor_px(sp * hr)));
  }
  if (width >= 2 && !same_parity(width, parity_reference(floor_hr))) {
    width -= 1;
  }
  return width;
}

}  // namespace

BAR_GEOMETRY_FLATTEN void push_ohlc_bars(std::span<const BarItem> items, const BarParams& params,
                                         std::vector<RenderCommand>& commands) {
  if (items.empty()) {
    return;
  }
  const double sp = params.bar_spacing;
  const double hr = params.horizontal_pixel_ratio;
  const double vr = params.vertical_pixel_ratio;
  const i64 f = floor_px(hr);
  i64 w = std::max(floor_px(0.3 * sp * hr), f);
  if (w > 1 && !same_parity(w, parity_reference(f))) {
    w -= 1;
  }
  const i64 lw = params.thin_bars != 0 ? std::min(f, w) : w;
  const i64 a = floor_half(lw);
  const i64 u = ceil_px(static_cast<double>(w) * 1.5);
  const bool ticks = sp >= std::floor(1.5 * hr);

  for (const BarItem& bar : items) {
    const i64 x = round_px(bar.x * hr);
    const i64 top = round_px(std::min(bar.high, bar.low) * vr) - a;
    const i64 height = std::max(round_px(std::max(bar.high, bar.low) * vr) + a - top, lw);
    const i64 last_row = top + height - 1;
    push_fill(commands, x - a, top, lw, height, bar.color);
    if (!ticks) {
      continue;
    }
    const auto tick_rows = [&](double price, i64& y, i64& e) {
      y = std::max(round_px(price * vr) - a, top);
      e = y + lw - 1;
      if (e > last_row) {
        y = last_row - lw + 1;
        e = last_row;
      }
    };
    i64 y = 0;
    i64 e = 0;
    if (params.open_visible != 0) {
      tick_rows(bar.open, y, e);
      push_fill(commands, x - u, y, u - a, e - y + 1, bar.color);
    }
    tick_rows(bar.close, y, e);
    const i64 left = x - a + lw;
    push_fill(commands, left, y, x + u + 1 - left, e - y + 1, bar.color);
  }
}

BAR_GEOMETRY_FLATTEN void push_candlesticks(std::span<const CandleItem> items, const CandleParams& params,
                                            std::vector<RenderCommand>& commands) {
  if (items.empty()) {
    return;
  }
  const double sp = params.bar_spacing;
  const double hr = params.horizontal_pixel_ratio;
  const double vr = params.vertical_pixel_ratio;
  const i64 floor_hr = floor_px(hr);
  const i64 width = candle_width(sp, hr);

  if (params.wick_visible != 0) {
    const i64 ww = std::max<i64>(floor_hr, 1);
    const i64 wa = floor_half(ww);
    std::optional<i64> previous_edge;
    for (const CandleItem& candle : items) {
      const RoundedPair x_high = round_i32_pair(candle.x * hr, candle.high * vr);
      const RoundedPair body =
          round_i32_pair(std::min(candle.open, candle.close) * vr, std::max(candle.open, candle.close) * vr);
      const i64 x = x_high.first;
      i64 left = x - wa;
      if (previous_edge) {
        left = std::min(std::max(left, *previous_edge), left + ww - 1);
      }
      const i64 right = x - wa + ww - 1;
      const i64 wick_width = right - left + 1;
      const i64 high = x_high.second;
      const i64 low = round_px(candle.low * vr);
      const i64 body_top = body.first;
      const i64 body_bottom = body.second;
      push_fill(commands, left, high, wick_width, body_top - high, candle.wick_color);
      push_fill(commands, left, body_bottom + 1, wick_width, low - body_bottom, candle.wick_color);
      previous_edge = x - wa + ww;
    }
  }

  const i64 bw = floor_hr;
  if (params.border_visible != 0) {
    const i64 ba = floor_half(width);
    const bool stroked = sp * hr > 2.0 * static_cast<double>(bw);
    std::optional<i64> previous_edge;
    for (const CandleItem& candle : items) {
      const i64 x = round_px(candle.x * hr);
      i64 left = x - ba;
      if (previous_edge) {
        left = std::min(std::max(left, *previous_edge), left + width - 1);
      }
      const i64 rect_width = (x - ba + width) - left;
      const RoundedPair body =
          round_i32_pair(std::min(candle.open, candle.close) * vr, std::max(candle.open, candle.close) * vr);
      const i64 top = body.first;
      const i64 height = static_cast<i64>(body.second) - top + 1;
      if (stroked) {
        push_stroke(commands, left, top, rect_width, height, bw, candle.border_color);
      } else {
        push_fill(commands, left, top, rect_width, height, candle.border_color);
      }
      previous_edge = x - ba + width;
    }
  }

  const bool bodies = params.border_visible == 0 || width > 2 * bw;
  if (!bodies) {
    return;
  }
  const i64 inset = params.border_visible != 0 ? bw : 0;
  const i64 body_left = inset - floor_half(width);
  const i64 body_width = width - 2 * inset;
  for (const CandleItem& candle : items) {
    const i64 left = round_px(candle.x * hr) + body_left;
    const RoundedPair body =
        round_i32_pair(std::min(candle.open, candle.close) * vr, std::max(candle.open, candle.close) * vr);
    const i64 top = static_cast<i64>(body.first) + inset;
    const i64 bottom = static_cast<i64>(body.second) - inset;
    if (top > bottom) {
      continue;
    }
    push_fill(commands, left, top, body_width, bottom - top + 1, candle.body_color);
  }
}

BAR_GEOMETRY_FLATTEN void push_histogram_columns(std::span<const ColumnItem> items,
                                                 const ColumnParams& params,
                                                 std::vector<RenderCommand>& commands) {
  if (items.empty()) {
    return;
  }
  const double sp = params.bar_spacing;
  const double hr = params.horizontal_pixel_ratio;
  const double vr = params.vertical_pixel_ratio;
  const i64 span = ceil_px(sp * hr);
  const i64 gap = span < 2 ? 0 : std::max<i64>(floor_px(hr), 1);
  const i64 t = round_px(sp * hr) - gap;
  const bool odd = (t & 1) != 0;
  const i64 left_extent = odd ? floor_half(t - 1) : floor_half(t);
  const i64 right_extent = odd ? floor_half(t - 1) : floor_half(t) - 1;

  const i64 lh = std::max<i64>(floor_px(vr), 1);
  const i64 half_lh = floor_half(lh);
  const i64 base = round_px(params.base_y * vr) - half_lh;

  // The columns are pushed first and fitted in place, so that fitting needs
  // no storage of its own: x is the left edge, x + width - 1 the right edge.
  const std::size_t first = commands.size();
  for (const ColumnItem& column : items) {
    const i64 x = round_px(column.x * hr);
    const i64 y = round_px(column.y * vr);
    i64 top = 0;
    i64 height = 0;
    if (y > base) {
      top = base;
      height = (y - half_lh) - base + lh;
    } else {
      top = y;
      height = base - y + lh;
    }
    const i64 left = x - left_extent;
    const i64 right = x + right_extent;
    push_fill(commands, left, top, right - left + 1, height, column.color);
  }
  const auto rect = [&](std::size_t i) -> FillRect& { return *commands[first + i].get_if<FillRect>(); };
  const auto right_of = [](const FillRect& r) {
    return static_cast<i64>(r.x) + static_cast<i64>(r.width) - 1;
  };
  const auto set_right = [](FillRect& r, i64 right) {
    r.width = saturate_i32(right - static_cast<i64>(r.x) + 1);
  };
  const auto set_left = [&](FillRect& r, i64 left) {
    const i64 right = right_of(r);
    r.x = saturate_i32(left);
    set_right(r, right);
  };
  // Whether the column's pixel centre lies right of its exact position.
  const auto rounded_right = [&](std::size_t i) {
    return static_cast<double>(round_px(items[i].x * hr)) > items[i].x * hr;
  };

  for (std::size_t i = 1; i < items.size(); ++i) {
    const std::int64_t previous_index = items[i - 1].logical_index;
    if (previous_index == std::numeric_limits<std::int64_t>::max() ||
        items[i].logical_index != previous_index + 1) {
      continue;
    }
    FillRect& previous = rect(i - 1);
    FillRect& current = rect(i);
    if (static_cast<i64>(current.x) - right_of(previous) == gap + 1) {
      continue;
    }
    if (rounded_right(i - 1)) {
      set_right(previous, static_cast<i64>(current.x) - gap - 1);
    } else {
      set_left(current, right_of(previous) + gap + 1);
    }
  }

  i64 narrowest = span;
  for (std::size_t i = 0; i < items.size(); ++i) {
    FillRect& r = rect(i);
    if (r.width < 1) {
      r.width = 1;
    }
    narrowest = std::min<i64>(narrowest, r.width);
  }
  if (gap > 0 && narrowest <= 3) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      FillRect& r = rect(i);
      if (r.width <= narrowest) {
        continue;
      }
      if (rounded_right(i)) {
        set_right(r, right_of(r) - 1);
      } else {
        set_left(r, static_cast<i64>(r.x) + 1);
      }
    }
  }
}

}  // namespace lumetracharts::render
