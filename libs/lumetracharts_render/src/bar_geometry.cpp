#include "lumetracharts_render/bar_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>

#include "lumetracharts_render/whole_pixels.hpp"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define LUMETRACHARTS_RENDER_SSE2 1
#endif

// The per-rectangle writes run tens of thousands of times a frame; left to its
// own judgement the compiler calls them out of line.
#if defined(__GNUC__)
#define BAR_GEOMETRY_INLINE [[gnu::always_inline]] inline
#define BAR_GEOMETRY_FLATTEN [[gnu::flatten]]
#define BAR_GEOMETRY_UNROLL_4 _Pragma("GCC unroll 4")
#else
#define BAR_GEOMETRY_INLINE inline
#define BAR_GEOMETRY_FLATTEN
#define BAR_GEOMETRY_UNROLL_4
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

// What push_candlesticks decides once per call.
struct CandleShape {
  double hr = 0.0, vr = 0.0;
  i64 ww = 0, wa = 0, width = 0, ba = 0, bw = 0, inset = 0, body_left = 0, body_width = 0;
};

// Where the next candle's wick and border must start to keep clear of the
// previous candle's, and how far right a border may move for that. The first
// candle has no previous one and an unbounded reach (its width may be below 1
// at odd ratios).
struct CandleEdges {
  i64 wick = std::numeric_limits<i64>::min();
  i64 border = std::numeric_limits<i64>::min();
  i64 border_reach = std::numeric_limits<i64>::max() / 4;
};

// The next free slot of each of the three runs.
struct CandleRuns {
  RenderCommand* wick = nullptr;
  RenderCommand* border = nullptr;
  RenderCommand* body = nullptr;
};

// Candle by candle in 64-bit arithmetic with every field saturated: exact for
// any input. It writes what the four-wide path leaves over, and the whole
// call again when a coordinate was too large for that path.
template <bool Wicks, bool Borders, bool Bodies, bool Stroked>
void write_candles_exactly(const CandleShape& shape, std::span<const CandleItem> items, CandleEdges& edges,
                           CandleRuns& runs) {
  for (const CandleItem& candle : items) {
    const i64 x = round_px(candle.x * shape.hr);
    const i64 top = round_px(std::min(candle.open, candle.close) * shape.vr);
    const i64 bottom = round_px(std::max(candle.open, candle.close) * shape.vr);
    if constexpr (Wicks) {
      const i64 high = round_px(candle.high * shape.vr);
      const i64 low = round_px(candle.low * shape.vr);
      const i64 start = x - shape.wa;
      const i64 left = std::min(std::max(start, edges.wick), start + shape.ww - 1);
      const i64 width = start + shape.ww - left;
      push_fill(runs.wick, left, high, width, top - high, candle.wick_color);
      push_fill(runs.wick, left, bottom + 1, width, low - bottom, candle.wick_color);
      edges.wick = start + shape.ww;
    }
    if constexpr (Borders) {
      const i64 start = x - shape.ba;
      const i64 left = std::min(std::max(start, edges.border), start + edges.border_reach);
      const i64 width = start + shape.width - left;
      if constexpr (Stroked) {
        ::new (static_cast<void*>(runs.border++)) RenderCommand(
            StrokeRect{saturate_i32(left), saturate_i32(top), saturate_i32(width),
                       saturate_i32(bottom - top + 1), saturate_i32(shape.bw), candle.border_color});
      } else {
        push_fill(runs.border, left, top, width, bottom - top + 1, candle.border_color);
      }
      edges.border = start + shape.width;
      edges.border_reach = shape.width - 1;
    }
    if constexpr (Bodies) {
      const i64 body_top = top + shape.inset;
      const i64 body_bottom = bottom - shape.inset;
      if (body_top <= body_bottom) {
        push_fill(runs.body, x + shape.body_left, body_top, shape.body_width, body_bottom - body_top + 1,
                  candle.body_color);
      }
    }
  }
}

#if defined(LUMETRACHARTS_RENDER_SSE2)

// Four candles at a time, one a lane, in 32-bit lanes. Rounding skips the
// clamp, and the offsets and sizes are sums of a few coordinates: both are
// exact while every rounded coordinate lies in [-2^29, 2^29) and the widths
// are moderate. The coordinates' range is checked once for the whole call,
// after the fact (NaN and values outside i32 convert to INT32_MIN, which
// fails it); when it fails, the call is written again exactly. Real charts
// never get there. The commands are assembled by transposing the lanes, so
// each is one 16-byte store of its coordinates, its colour and its kind.

static_assert(offsetof(CandleItem, low) == offsetof(CandleItem, high) + sizeof(double));
static_assert(offsetof(FillRect, x) == 0 && offsetof(FillRect, height) == 12);
static_assert(offsetof(StrokeRect, x) == 0 && offsetof(StrokeRect, height) == 12);

inline constexpr std::int32_t LANE_LIMIT = std::int32_t{1} << 29;

struct CandleLanes {
  __m128i x, high, low, top, bottom;
};

BAR_GEOMETRY_INLINE __m128d load_two(const double& first, const double& second) {
  return _mm_loadh_pd(_mm_load_sd(&first), &second);
}

// Half away from zero, two lanes in the low half: the truncation of
// v + copysign(0.5 - 2^-54, v). Below one half the sum stays under 1, and
// where it is inexact it rounds to the whole number that the exact sum would
// truncate to.
BAR_GEOMETRY_INLINE __m128i round_two(__m128d value) {
  const __m128d half = _mm_or_pd(_mm_and_pd(value, _mm_set1_pd(-0.0)), _mm_set1_pd(0.49999999999999994));
  return _mm_cvttpd_epi32(_mm_add_pd(value, half));
}

template <bool Wicks>
BAR_GEOMETRY_INLINE CandleLanes round_four(const CandleItem* c, __m128d hr, __m128d vr) {
  CandleLanes lanes{};
  const auto join = [](__m128i low_pair, __m128i high_pair) {
    return _mm_unpacklo_epi64(low_pair, high_pair);
  };
  lanes.x = join(round_two(_mm_mul_pd(load_two(c[0].x, c[1].x), hr)),
                 round_two(_mm_mul_pd(load_two(c[2].x, c[3].x), hr)));
  // minpd and maxpd with close first are std::min and std::max of
  // (open, close): when either is NaN, both give open.
  const __m128d open01 = load_two(c[0].open, c[1].open);
  const __m128d open23 = load_two(c[2].open, c[3].open);
  const __m128d close01 = load_two(c[0].close, c[1].close);
  const __m128d close23 = load_two(c[2].close, c[3].close);
  lanes.top = join(round_two(_mm_mul_pd(_mm_min_pd(close01, open01), vr)),
                   round_two(_mm_mul_pd(_mm_min_pd(close23, open23), vr)));
  lanes.bottom = join(round_two(_mm_mul_pd(_mm_max_pd(close01, open01), vr)),
                      round_two(_mm_mul_pd(_mm_max_pd(close23, open23), vr)));
  if constexpr (Wicks) {
    const __m128d a = _mm_loadu_pd(&c[0].high);
    const __m128d b = _mm_loadu_pd(&c[1].high);
    const __m128d d = _mm_loadu_pd(&c[2].high);
    const __m128d e = _mm_loadu_pd(&c[3].high);
    lanes.high = join(round_two(_mm_mul_pd(_mm_unpacklo_pd(a, b), vr)),
                      round_two(_mm_mul_pd(_mm_unpacklo_pd(d, e), vr)));
    lanes.low = join(round_two(_mm_mul_pd(_mm_unpackhi_pd(a, b), vr)),
                     round_two(_mm_mul_pd(_mm_unpackhi_pd(d, e), vr)));
  }
  return lanes;
}

// min(max(value, 0), high) per lane; SSE2 has no 32-bit min or max.
BAR_GEOMETRY_INLINE __m128i clamp_lanes(__m128i value, __m128i high) {
  const __m128i positive = _mm_andnot_si128(_mm_srai_epi32(value, 31), value);
  const __m128i over = _mm_sub_epi32(positive, high);
  return _mm_add_epi32(high, _mm_and_si128(over, _mm_srai_epi32(over, 31)));
}

// Lane k of a, b, c and d into rows[k].
BAR_GEOMETRY_INLINE void transpose(__m128i a, __m128i b, __m128i c, __m128i d, __m128i (&rows)[4]) {
  const __m128i ab_low = _mm_unpacklo_epi32(a, b);
  const __m128i cd_low = _mm_unpacklo_epi32(c, d);
  const __m128i ab_high = _mm_unpackhi_epi32(a, b);
  const __m128i cd_high = _mm_unpackhi_epi32(c, d);
  rows[0] = _mm_unpacklo_epi64(ab_low, cd_low);
  rows[1] = _mm_unpackhi_epi64(ab_low, cd_low);
  rows[2] = _mm_unpacklo_epi64(ab_high, cd_high);
  rows[3] = _mm_unpackhi_epi64(ab_high, cd_high);
}

BAR_GEOMETRY_INLINE void put_fill_row(RenderCommand* slot, __m128i row, Rgba color) {
  FillRect rect;
  std::memcpy(static_cast<void*>(&rect), &row, 16);
  rect.color = color;
  ::new (static_cast<void*>(slot)) RenderCommand(rect);
}

BAR_GEOMETRY_INLINE void put_stroke_row(RenderCommand* slot, __m128i row, std::int32_t line_width,
                                        Rgba color) {
  StrokeRect rect;
  std::memcpy(static_cast<void*>(&rect), &row, 16);
  rect.line_width = line_width;
  rect.color = color;
  ::new (static_cast<void*>(slot)) RenderCommand(rect);
}

// Writes the whole groups of four and leaves the rest to the exact writer,
// with the edges after the last group. Returns false when a coordinate left
// the lanes' range, and then what it wrote must be written again.
template <bool Wicks, bool Borders, bool Bodies, bool Stroked>
bool write_candle_groups(const CandleShape& shape, std::span<const CandleItem> items, CandleEdges& edges,
                         CandleRuns& runs, std::size_t& written) {
  const std::size_t groups = items.size() / 4;
  const __m128d hr = _mm_set1_pd(shape.hr);
  const __m128d vr = _mm_set1_pd(shape.vr);
  const auto lanes_of = [](i64 value) { return _mm_set1_epi32(static_cast<std::int32_t>(value)); };
  const __m128i ww = lanes_of(shape.ww);
  const __m128i ww_less_one = lanes_of(shape.ww - 1);
  const __m128i wa = lanes_of(shape.wa);
  const __m128i width = lanes_of(shape.width);
  const __m128i ba = lanes_of(shape.ba);
  const __m128i inset = lanes_of(shape.inset);
  const __m128i body_left = lanes_of(shape.body_left);
  const __m128i body_width = lanes_of(shape.body_width);
  const __m128i one = _mm_set1_epi32(1);
  const __m128i bias = _mm_set1_epi32(LANE_LIMIT);
  const std::int32_t line_width = static_cast<std::int32_t>(shape.bw);
  // The first candle's wick and border keep their own positions: its
  // "previous x" lies far enough left, and its border's reach is unbounded.
  __m128i reach =
      _mm_set_epi32(static_cast<std::int32_t>(shape.width - 1), static_cast<std::int32_t>(shape.width - 1),
                    static_cast<std::int32_t>(shape.width - 1), LANE_LIMIT * 2);
  __m128i carry = _mm_setzero_si128();
  __m128i range = _mm_setzero_si128();
  // The runs are kept in locals: the compiler cannot tell that the commands
  // written do not overlap the caller's pointers.
  RenderCommand* wick_out = runs.wick;
  RenderCommand* border_out = runs.border;
  RenderCommand* body_out = runs.body;
  for (std::size_t g = 0; g < groups; ++g) {
    const CandleItem* c = items.data() + 4 * g;
    const CandleLanes lanes = round_four<Wicks>(c, hr, vr);
    range = _mm_or_si128(range, _mm_add_epi32(lanes.x, bias));
    range = _mm_or_si128(range, _mm_add_epi32(lanes.top, bias));
    range = _mm_or_si128(range, _mm_add_epi32(lanes.bottom, bias));
    if (g == 0) {
      carry = _mm_sub_epi32(_mm_cvtsi32_si128(_mm_cvtsi128_si32(lanes.x)), _mm_cvtsi32_si128(LANE_LIMIT / 4));
    }
    const __m128i previous_x = _mm_or_si128(_mm_slli_si128(lanes.x, 4), carry);
    carry = _mm_srli_si128(lanes.x, 12);
    const __m128i step = _mm_sub_epi32(previous_x, lanes.x);
    __m128i rows[4];
    if constexpr (Wicks) {
      range = _mm_or_si128(range, _mm_add_epi32(lanes.high, bias));
      range = _mm_or_si128(range, _mm_add_epi32(lanes.low, bias));
      const __m128i shift = clamp_lanes(_mm_add_epi32(step, ww), ww_less_one);
      const __m128i left = _mm_add_epi32(_mm_sub_epi32(lanes.x, wa), shift);
      const __m128i wick_width = _mm_sub_epi32(ww, shift);
      __m128i lower[4];
      transpose(left, lanes.high, wick_width, _mm_sub_epi32(lanes.top, lanes.high), rows);
      transpose(left, _mm_add_epi32(lanes.bottom, one), wick_width, _mm_sub_epi32(lanes.low, lanes.bottom),
                lower);
      BAR_GEOMETRY_UNROLL_4 for (int k = 0; k < 4; ++k) {
        put_fill_row(wick_out + 2 * k, rows[k], c[k].wick_color);
        put_fill_row(wick_out + 2 * k + 1, lower[k], c[k].wick_color);
      }
      wick_out += 8;
    }
    if constexpr (Borders) {
      const __m128i shift = clamp_lanes(_mm_add_epi32(step, width), reach);
      const __m128i left = _mm_add_epi32(_mm_sub_epi32(lanes.x, ba), shift);
      const __m128i height = _mm_add_epi32(_mm_sub_epi32(lanes.bottom, lanes.top), one);
      transpose(left, lanes.top, _mm_sub_epi32(width, shift), height, rows);
      BAR_GEOMETRY_UNROLL_4 for (int k = 0; k < 4; ++k) {
        if constexpr (Stroked) {
          put_stroke_row(border_out + k, rows[k], line_width, c[k].border_color);
        } else {
          put_fill_row(border_out + k, rows[k], c[k].border_color);
        }
      }
      border_out += 4;
      reach = _mm_sub_epi32(width, one);
    }
    if constexpr (Bodies) {
      const __m128i top = _mm_add_epi32(lanes.top, inset);
      const __m128i bottom = _mm_sub_epi32(lanes.bottom, inset);
      const int hidden = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(top, bottom)));
      transpose(_mm_add_epi32(lanes.x, body_left), top, body_width,
                _mm_add_epi32(_mm_sub_epi32(bottom, top), one), rows);
      // Every body is written and only the drawn ones kept: the slot past
      // the last drawn body lies inside the room taken for the run.
      BAR_GEOMETRY_UNROLL_4 for (int k = 0; k < 4; ++k) {
        put_fill_row(body_out, rows[k], c[k].body_color);
        body_out += ((hidden >> k) & 1) ^ 1;
      }
    }
  }
  runs = CandleRuns{wick_out, border_out, body_out};
  written = 4 * groups;
  if (groups > 0) {
    const i64 last_x = _mm_cvtsi128_si32(carry);
    edges.wick = last_x - shape.wa + shape.ww;
    edges.border = last_x - shape.ba + shape.width;
    edges.border_reach = shape.width - 1;
  }
  range = _mm_or_si128(range, _mm_slli_epi32(range, 1));
  return _mm_movemask_ps(_mm_castsi128_ps(range)) == 0;
}

#endif

template <bool Wicks, bool Borders, bool Bodies, bool Stroked>
RenderCommand* write_candles(const CandleShape& shape, std::span<const CandleItem> items,
                             RenderCommand* out) {
  const std::size_t n = items.size();
  CandleRuns start;
  start.wick = out;
  start.border = out + (Wicks ? 2 * n : 0);
  start.body = start.border + (Borders ? n : 0);
  CandleRuns runs = start;
  CandleEdges edges;
#if defined(LUMETRACHARTS_RENDER_SSE2)
  const bool moderate_widths =
      std::abs(shape.width) <= (i64{1} << 26) && std::abs(shape.bw) <= (i64{1} << 26);
  std::size_t written = 0;
  if (moderate_widths) {
    if (write_candle_groups<Wicks, Borders, Bodies, Stroked>(shape, items, edges, runs, written)) {
      write_candles_exactly<Wicks, Borders, Bodies, Stroked>(shape, items.subspan(written), edges, runs);
      return runs.body;
    }
    runs = start;
    edges = CandleEdges{};
  }
#endif
  write_candles_exactly<Wicks, Borders, Bodies, Stroked>(shape, items, edges, runs);
  return runs.body;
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
