#include "lumetracharts_render/bar_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <numbers>

#include "lumetracharts_render/whole_pixels.hpp"

// The per-rectangle writes run tens of thousands of times a frame; left to its
// own judgement the compiler calls them out of line.
#if defined(__GNUC__)
#define BAR_GEOMETRY_INLINE [[gnu::always_inline]] inline
#define BAR_GEOMETRY_FLATTEN [[gnu::flatten]]
#define BAR_GEOMETRY_NOINLINE [[gnu::noinline]]
#else
#define BAR_GEOMETRY_INLINE inline
#define BAR_GEOMETRY_FLATTEN
#define BAR_GEOMETRY_NOINLINE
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

// Writes a FillRect into the next slot of a run taken with
// uninitialized_tail and moves past it.
BAR_GEOMETRY_INLINE void push_fill(RenderCommand*& out, i64 x, i64 y, i64 width, i64 height, Rgba color) {
  ::new (static_cast<void*>(out++)) RenderCommand(
      FillRect{saturate_i32(x), saturate_i32(y), saturate_i32(width), saturate_i32(height), color});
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
                                         CommandLayer& commands) {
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

  RenderCommand* const tail = commands.uninitialized_tail(3 * items.size());
  RenderCommand* out = tail;
  for (const BarItem& bar : items) {
    const i64 x = round_px(bar.x * hr);
    const i64 top = round_px(std::min(bar.high, bar.low) * vr) - a;
    const i64 height = std::max(round_px(std::max(bar.high, bar.low) * vr) + a - top, lw);
    const i64 last_row = top + height - 1;
    push_fill(out, x - a, top, lw, height, bar.color);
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
      push_fill(out, x - u, y, u - a, e - y + 1, bar.color);
    }
    tick_rows(bar.close, y, e);
    const i64 left = x - a + lw;
    push_fill(out, left, y, x + u + 1 - left, e - y + 1, bar.color);
  }
  commands.commit_tail(static_cast<std::size_t>(out - tail));
}

namespace {

template <bool Saturate>
BAR_GEOMETRY_INLINE std::int32_t to_px(i64 value) {
  if constexpr (Saturate) {
    return saturate_i32(value);
  } else {
    return static_cast<std::int32_t>(value);
  }
}

// What push_candlesticks decides once per call.
struct CandleShape {
  double hr = 0.0, vr = 0.0;
  i64 ww = 0, wa = 0, width = 0, ba = 0, bw = 0, inset = 0, body_left = 0, body_width = 0;
};

// One candle's rounded coordinates and the left edges its wick and border
// keep after the previous candle's.
struct CandlePixels {
  i64 x = 0, high = 0, low = 0, body_top = 0, body_bottom = 0;
  i64 wick_left = 0, wick_end = 0, border_left = 0, border_end = 0;
  // All five coordinates are moderate (see RoundedPair): with moderate
  // widths, no field of the candle's commands needs saturating.
  bool moderate = false;
};

// A border may start past its own position up to border_reach columns, to
// keep clear of the previous border's edge; the first candle has no previous
// border and an unbounded reach (the width may be below 1 at odd ratios).
template <bool Wicks>
BAR_GEOMETRY_INLINE CandlePixels candle_pixels(const CandleShape& shape, const CandleItem& candle,
                                               i64 wick_edge, i64 border_edge, i64 border_reach) {
  const RoundedPair x_high = round_i32_pair(candle.x * shape.hr, candle.high * shape.vr);
  const RoundedPair body = round_i32_pair(std::min(candle.open, candle.close) * shape.vr,
                                          std::max(candle.open, candle.close) * shape.vr);
  const RoundedPair low = Wicks ? round_i32_pair(candle.low * shape.vr, 0.0) : RoundedPair{0, 0, true};
  CandlePixels at;
  at.x = x_high.first;
  at.high = x_high.second;
  at.low = low.first;
  at.body_top = body.first;
  at.body_bottom = body.second;
  const i64 wick_start = at.x - shape.wa;
  at.wick_left = std::min(std::max(wick_start, wick_edge), wick_start + shape.ww - 1);
  at.wick_end = wick_start + shape.ww;
  const i64 border_start = at.x - shape.ba;
  at.border_left = std::min(std::max(border_start, border_edge), border_start + border_reach);
  at.border_end = border_start + shape.width;
  at.moderate = x_high.moderate & body.moderate & low.moderate;
  return at;
}

template <bool Saturate, bool Wicks, bool Borders, bool Bodies, bool Stroked>
BAR_GEOMETRY_INLINE void write_candle(const CandleShape& shape, const CandleItem& candle,
                                      const CandlePixels& at, RenderCommand* wick, RenderCommand* border,
                                      RenderCommand* body) {
  const auto fill = [](RenderCommand* slot, i64 x, i64 y, i64 w, i64 h, Rgba color) {
    ::new (static_cast<void*>(slot)) RenderCommand(
        FillRect{to_px<Saturate>(x), to_px<Saturate>(y), to_px<Saturate>(w), to_px<Saturate>(h), color});
  };
  if constexpr (Wicks) {
    const i64 wick_width = at.wick_end - at.wick_left;
    fill(wick, at.wick_left, at.high, wick_width, at.body_top - at.high, candle.wick_color);
    fill(wick + 1, at.wick_left, at.body_bottom + 1, wick_width, at.low - at.body_bottom, candle.wick_color);
  }
  if constexpr (Borders) {
    const i64 border_width = at.border_end - at.border_left;
    const i64 body_height = at.body_bottom - at.body_top + 1;
    if constexpr (Stroked) {
      ::new (static_cast<void*>(border)) RenderCommand(StrokeRect{
          to_px<Saturate>(at.border_left), to_px<Saturate>(at.body_top), to_px<Saturate>(border_width),
          to_px<Saturate>(body_height), to_px<Saturate>(shape.bw), candle.border_color});
    } else {
      fill(border, at.border_left, at.body_top, border_width, body_height, candle.border_color);
    }
  }
  if constexpr (Bodies) {
    if (body != nullptr) {
      const i64 top = at.body_top + shape.inset;
      fill(body, at.x + shape.body_left, top, shape.body_width, at.body_bottom - shape.inset - top + 1,
           candle.body_color);
    }
  }
}

// Rewrites a candle whose coordinates are too large for unsaturated fields.
// Rare, and kept out of the loop (recomputing rather than taking the loop's
// values by reference) so that the loop's state stays in registers.
template <bool Wicks, bool Borders, bool Bodies, bool Stroked>
BAR_GEOMETRY_NOINLINE void rewrite_candle_saturated(const CandleShape& shape, const CandleItem& candle,
                                                    i64 wick_edge, i64 border_edge, i64 border_reach,
                                                    RenderCommand* wick, RenderCommand* border,
                                                    RenderCommand* body) {
  const CandlePixels at = candle_pixels<Wicks>(shape, candle, wick_edge, border_edge, border_reach);
  write_candle<true, Wicks, Borders, Bodies, Stroked>(shape, candle, at, wick, border, body);
}

// Writes the wicks to out[0, 2n), the borders after them and the bodies after
// those, and returns the end of the bodies.
template <bool Wicks, bool Borders, bool Bodies, bool Stroked>
RenderCommand* write_candles(const CandleShape& shape, std::span<const CandleItem> items,
                             RenderCommand* out) {
  const std::size_t n = items.size();
  RenderCommand* wick_out = out;
  RenderCommand* border_out = out + (Wicks ? 2 * n : 0);
  RenderCommand* body_out = border_out + (Borders ? n : 0);
  i64 wick_edge = std::numeric_limits<i64>::min();
  i64 border_edge = std::numeric_limits<i64>::min();
  i64 border_reach = std::numeric_limits<i64>::max() / 4;
  const bool moderate_widths =
      std::abs(shape.width) <= (i64{1} << 26) && std::abs(shape.bw) <= (i64{1} << 26);
  for (const CandleItem& candle : items) {
    const CandlePixels at = candle_pixels<Wicks>(shape, candle, wick_edge, border_edge, border_reach);
    const bool body_drawn = Bodies && at.body_top + shape.inset <= at.body_bottom - shape.inset;
    RenderCommand* const body_slot = body_drawn ? body_out : nullptr;
    write_candle<false, Wicks, Borders, Bodies, Stroked>(shape, candle, at, wick_out, border_out, body_slot);
    if (!(moderate_widths && at.moderate)) [[unlikely]] {
      rewrite_candle_saturated<Wicks, Borders, Bodies, Stroked>(
          shape, candle, wick_edge, border_edge, border_reach, wick_out, border_out, body_slot);
    }
    wick_edge = at.wick_end;
    border_edge = at.border_end;
    border_reach = shape.width - 1;
    wick_out += Wicks ? 2 : 0;
    border_out += Borders ? 1 : 0;
    body_out += body_drawn ? 1 : 0;
  }
  return body_out;
}

}  // namespace

// The three passes of wicks, borders and bodies are made in one: each candle
// is rounded once and its commands go to three runs of the list taken up
// front, the bodies' run shortened at the end by the bodies inset away.
void push_candlesticks(std::span<const CandleItem> items, const CandleParams& params,
                       CommandLayer& commands) {
  if (items.empty()) {
    return;
  }
  const double sp = params.bar_spacing;
  const i64 floor_hr = floor_px(params.horizontal_pixel_ratio);
  const bool wicks = params.wick_visible != 0;
  const bool borders = params.border_visible != 0;
  CandleShape shape;
  shape.hr = params.horizontal_pixel_ratio;
  shape.vr = params.vertical_pixel_ratio;
  shape.width = candle_width(sp, shape.hr);
  shape.bw = floor_hr;
  shape.ww = std::max<i64>(floor_hr, 1);
  shape.wa = floor_half(shape.ww);
  shape.ba = floor_half(shape.width);
  shape.inset = borders ? shape.bw : 0;
  shape.body_left = shape.inset - floor_half(shape.width);
  shape.body_width = shape.width - 2 * shape.inset;
  const bool bodies = !borders || shape.width > 2 * shape.bw;
  const bool stroked = sp * shape.hr > 2.0 * static_cast<double>(shape.bw);

  const std::size_t n = items.size();
  RenderCommand* const tail =
      commands.uninitialized_tail((wicks ? 2 * n : 0) + (borders ? n : 0) + (bodies ? n : 0));
  using Writer = RenderCommand* (*)(const CandleShape&, std::span<const CandleItem>, RenderCommand*);
  static constexpr Writer WRITERS[16] = {
      write_candles<false, false, false, false>, write_candles<false, false, false, true>,
      write_candles<false, false, true, false>,  write_candles<false, false, true, true>,
      write_candles<false, true, false, false>,  write_candles<false, true, false, true>,
      write_candles<false, true, true, false>,   write_candles<false, true, true, true>,
      write_candles<true, false, false, false>,  write_candles<true, false, false, true>,
      write_candles<true, false, true, false>,   write_candles<true, false, true, true>,
      write_candles<true, true, false, false>,   write_candles<true, true, false, true>,
      write_candles<true, true, true, false>,    write_candles<true, true, true, true>,
  };
  const std::size_t variant =
      (wicks ? 8u : 0u) | (borders ? 4u : 0u) | (bodies ? 2u : 0u) | (stroked ? 1u : 0u);
  RenderCommand* const end = WRITERS[variant](shape, items, tail);
  commands.commit_tail(static_cast<std::size_t>(end - tail));
}

BAR_GEOMETRY_FLATTEN void push_histogram_columns(std::span<const ColumnItem> items,
                                                 const ColumnParams& params, CommandLayer& commands) {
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
  RenderCommand* const tail = commands.uninitialized_tail(items.size());
  RenderCommand* out = tail;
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
    push_fill(out, left, top, right - left + 1, height, column.color);
  }
  const auto rect = [&](std::size_t i) -> FillRect& { return *tail[i].get_if<FillRect>(); };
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
  commands.commit_tail(items.size());
}

}  // namespace lumetracharts::render
