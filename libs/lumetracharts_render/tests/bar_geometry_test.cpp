/*
 * Pins the pixel geometry of OHLC bars, candlesticks and histogram columns. The tests hand items
 * and params to the push functions, which append commands to a CommandLayer, then compare
 * rectangles with hand-worked numbers. For candlesticks a reference writer rebuilds the expected
 * commands one pass at a time, and random and extreme inputs have to give the same list from both.
 * Checks by index rely on candle commands coming as wicks, borders, bodies.
 */
#include "lumetracharts_render/bar_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "lumetracharts_render/whole_pixels.hpp"

namespace lumetracharts::render {
namespace {

// A command of another kind fails the test and is left out, so the result can be shorter than the
// layer. ASSERT would need a function returning void.
std::vector<FillRect> fills(const CommandLayer& commands) {
  std::vector<FillRect> out;
  for (const RenderCommand& command : commands) {
    const auto* rect = command.get_if<FillRect>();
    EXPECT_NE(rect, nullptr);
    if (rect != nullptr) {
      out.push_back(*rect);
    }
  }
  return out;
}

// Spacing 10 gives a line of floor(0.3 * 10 * 1) = 3 columns, 49..51 around x 50. The open tick
// fills 45..48 and the close tick 52..55, touching the line without overlapping it; their rows are
// 19..21 for open 20 and 29..31 for close 30.
TEST(OhlcBars, LineAndTicksAtSpacingTen) {
  CommandLayer commands;
  const BarItem bar{50, 20, 10, 40, 30, 0xAAu};
  push_ohlc_bars({&bar, 1}, BarParams{10, 1, 1, 1, 0}, commands);
  const std::vector<FillRect> expected{{49, 9, 3, 32, 0xAAu}, {45, 19, 4, 3, 0xAAu}, {52, 29, 4, 3, 0xAAu}};
  EXPECT_EQ(fills(commands), expected);
}

TEST(OhlcBars, TicksAndWidthsDependOnSpacing) {
  struct Case {
    std::string name;
    BarParams params;
    std::size_t commands_per_bar;
    std::int32_t line_width;
  };
  const Case cases[] = {
      {"spacing 1 keeps ticks", {1, 1, 1, 1, 0}, 3, 1},
      {"spacing 0.5 drops ticks", {0.5, 1, 1, 1, 0}, 1, 1},
      {"open hidden", {10, 1, 1, 0, 0}, 2, 3},
      {"thin bars at hr 1", {10, 1, 1, 1, 1}, 3, 1},
      // floor(0.3 * 20 * 2) = 12, even like floor(hr) = 2
      {"hr 2 keeps even widths", {20, 2, 2, 1, 0}, 3, 12},
      // floor(0.3 * 20 * 1) = 6, odd required at hr 1
      {"hr 1 forces odd widths", {20, 1, 1, 1, 0}, 3, 5},
      {"thin bars at hr 2", {20, 2, 2, 1, 1}, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandLayer commands;
    const BarItem bars[] = {{50, 20, 10, 40, 30, 1}, {60, 25, 15, 35, 20, 2}};
    push_ohlc_bars(bars, c.params, commands);
    ASSERT_EQ(commands.size(), 2 * c.commands_per_bar);
    EXPECT_EQ(commands[0].get_if<FillRect>()->width, c.line_width);
  }
}

TEST(OhlcBars, TicksStayInsideAShortBar) {
  CommandLayer commands;
  // high = low: the bar is lw rows tall and both ticks sit on it.
  const BarItem bar{20, 5, 10, 10, 30, 1};
  push_ohlc_bars({&bar, 1}, BarParams{10, 1, 1, 1, 0}, commands);
  const auto rects = fills(commands);
  ASSERT_EQ(rects.size(), 3u);
  EXPECT_EQ(rects[0].y, 9);
  EXPECT_EQ(rects[0].height, 3);
  EXPECT_EQ(rects[1].y, 9);  // open above the bar is clamped to its top
  EXPECT_EQ(rects[2].y, 9);  // close below it is clamped to its bottom
  EXPECT_EQ(rects[2].height, 3);
}

TEST(Candlesticks, WidthsFollowSpacingAndParity) {
  struct Case {
    std::string name;
    double sp, hr;
    std::int32_t width;
  };
  // At spacing 20 and hr 1 the width factor is about 0.81, so floor(16.16) = 16, and the odd-width
  // rule makes it 15; at hr 2 floor(32.3) = 32 is already even. Spacing 3 uses floor(3 * hr)
  // instead.
  const Case cases[] = {
      {"spacing 3 at hr 2", 3, 2, 6},
      {"spacing 3 at hr 1", 3, 1, 3},
      {"spacing 20 at hr 1 loses a pixel to parity", 20, 1, 15},
      {"spacing 20 at hr 2", 20, 2, 32},
      {"spacing 1 at hr 1", 1, 1, 1},
      {"spacing 6 at hr 1", 6, 1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandLayer commands;
    const CandleItem candle{40, 20, 10, 50, 30, 1, 2, 3};
    push_candlesticks({&candle, 1}, CandleParams{c.sp, c.hr, 1, 0, 0}, commands);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].get_if<FillRect>()->width, c.width);
  }
}

TEST(Candlesticks, CommandsComeAsWicksBordersBodies) {
  CommandLayer commands;
  const CandleItem candles[] = {{10, 20, 10, 40, 30, 0xB0u, 0xC0u, 0xD0u},
                                {30, 35, 25, 45, 28, 0xB1u, 0xC1u, 0xD1u}};
  push_candlesticks(candles, CandleParams{20, 1, 1, 1, 1}, commands);
  // The first candle's body covers rows 20..30, so its wicks take 10..19 and 31..40, and the
  // one-pixel inset under the border leaves 13 columns by 9 rows.
  ASSERT_EQ(commands.size(), 8u);
  // W = 15, ba = 7, bw = 1.
  EXPECT_EQ(commands[0], RenderCommand(FillRect{10, 10, 1, 10, 0xD0u}));
  EXPECT_EQ(commands[1], RenderCommand(FillRect{10, 31, 1, 10, 0xD0u}));
  EXPECT_EQ(commands[2], RenderCommand(FillRect{30, 25, 1, 3, 0xD1u}));
  EXPECT_EQ(commands[3], RenderCommand(FillRect{30, 36, 1, 10, 0xD1u}));
  EXPECT_EQ(commands[4], RenderCommand(StrokeRect{3, 20, 15, 11, 1, 0xC0u}));
  EXPECT_EQ(commands[5], RenderCommand(StrokeRect{23, 28, 15, 8, 1, 0xC1u}));
  EXPECT_EQ(commands[6], RenderCommand(FillRect{4, 21, 13, 9, 0xB0u}));
  EXPECT_EQ(commands[7], RenderCommand(FillRect{24, 29, 13, 6, 0xB1u}));
}

TEST(Candlesticks, NarrowBordersFillAndDropTheBody) {
  CommandLayer commands;
  const CandleItem candle{10, 20, 10, 40, 30, 1, 2, 3};
  // Spacing 2 gives w = 2, cut to 1 for odd parity. As 2 * 1 is not above 2 * floor(hr) = 2, the
  // border becomes a solid rectangle in border colour, and a width of 1 leaves no room for a body.
  push_candlesticks({&candle, 1}, CandleParams{2, 1, 1, 0, 1}, commands);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0], RenderCommand(FillRect{10, 20, 1, 11, 2}));

  // A flat candle with a border has its body inset away.
  commands.clear();
  const CandleItem flat{10, 20, 10, 40, 20, 1, 2, 3};
  // The body has the single row 20; insetting by one puts its top at 21 and its bottom at 19, so
  // just the outline is pushed.
  push_candlesticks({&flat, 1}, CandleParams{20, 1, 1, 0, 1}, commands);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_NE(commands[0].get_if<StrokeRect>(), nullptr);
}

TEST(Candlesticks, AdjacentWicksAndBordersNeverShareAColumn) {
  std::mt19937 random(26);
  std::uniform_real_distribution<double> spacing(0.5, 40.0);
  std::uniform_real_distribution<double> start(0.0, 10.0);
  const double ratios[] = {1.0, 1.25, 1.5, 2.0, 3.0};
  for (int trial = 0; trial < 400; ++trial) {
    const double sp = spacing(random);
    const double hr = ratios[trial % 5];
    if (sp * hr < 1.0) {
      continue;  // pixel centres may coincide; nothing can keep them apart
    }
    std::vector<CandleItem> candles;
    const double x0 = start(random);
    for (int i = 0; i < 50; ++i) {
      candles.push_back(CandleItem{x0 + i * sp, 20, 10, 40, 30, 1, 2, 3});
    }
    CommandLayer commands;
    push_candlesticks(candles, CandleParams{sp, hr, 1, 1, 0}, commands);
    ASSERT_EQ(commands.size(), 150u);  // wicks first, then bodies
    SCOPED_TRACE(testing::Message() << "sp " << sp << " hr " << hr);
    // Wicks come in pairs per candle, upper then lower, so even indexes below 100 are the upper
    // wicks; each has to start past the last column of the one before.
    for (std::size_t i = 2; i < 100; i += 2) {
      const FillRect& previous = *commands[i - 2].get_if<FillRect>();
      const FillRect& current = *commands[i].get_if<FillRect>();
      ASSERT_GE(current.width, 1);
      ASSERT_GT(current.x, previous.x + previous.width - 1);
    }
  }
}

// The candle rules pass by pass, every field saturated on its own: what the
// single-pass writer has to match.
CommandLayer reference_candlesticks(const std::vector<CandleItem>& items, const CandleParams& p) {
  using i64 = std::int64_t;
  const double sp = p.bar_spacing;
  const double hr = p.horizontal_pixel_ratio;
  const double vr = p.vertical_pixel_ratio;
  const i64 f = floor_i32(hr);
  i64 w = 0;
  if (sp >= 2.5 && sp <= 4.0) {
    w = floor_i32(3.0 * hr);
  } else {
    // The factor falls from 1 at spacing 4 towards 0.8 as spacing grows, which widens the gap
    // between candles. The width is held to floor(sp * hr), but f wins if that is smaller.
    const double c = 1.0 - 0.2 * std::atan(std::max(sp, 4.0) - 4.0) / (std::numbers::pi / 2.0);
    w = std::max<i64>(f, std::min<i64>(floor_i32(c * sp * hr), floor_i32(sp * hr)));
  }
  // Body and wick need the same parity to share a centre: 15 columns around x 10 are 3..17, with a
  // one-column wick at 10. Below f = 2 the width has to be odd. The w >= 2 test keeps a single
  // column from shrinking to nothing.
  if (w >= 2 && ((w ^ (f >= 2 ? f : 1)) & 1) != 0) {
    w -= 1;
  }
  // Sums are done in 64 bits, since the difference of two 32-bit rows can leave 32 bits, and are
  // cut to range only here.
  const auto rect = [](i64 x, i64 y, i64 width, i64 height, Rgba color) {
    return FillRect{saturate_i32(x), saturate_i32(y), saturate_i32(width), saturate_i32(height), color};
  };
  // y grows downwards, so the smaller of open and close is the top. Argument order matters for
  // NaN: std::min and std::max return their first argument when the comparison is false, so a NaN
  // open makes both results NaN before rounding, while a NaN close gives open twice.
  const auto body_rows = [&](const CandleItem& c) {
    return std::pair<i64, i64>{round_i32(std::min(c.open, c.close) * vr),
                               round_i32(std::max(c.open, c.close) * vr)};
  };
  CommandLayer out;
  if (p.wick_visible != 0) {
    // A ratio below 1 makes f zero or negative; the wick still keeps one column.
    const i64 ww = std::max<i64>(f, 1);
    const i64 wa = floor_half(ww);
    std::optional<i64> edge;
    for (const CandleItem& c : items) {
      const i64 x = round_i32(c.x * hr);
      i64 left = x - wa;
      if (edge) {
        // Moves the start past the previous wick but not beyond this wick's own last column, so
        // one column survives. With ww = 3, wa = 1 and two candles at X = 30, the first covers
        // 29..31; the second would start at 32 but is held to 31, width 1.
        left = std::min(std::max(left, *edge), left + ww - 1);
      }
      const i64 width = (x - wa + ww - 1) - left + 1;
      const auto [top, bottom] = body_rows(c);
      const i64 high = round_i32(c.high * vr);
      // The upper wick stops one row above the body and the lower one starts one row below it.
      // Both are pushed even when the height is zero or negative, so each candle yields two
      // commands.
      out.push_back(rect(left, high, width, top - high, c.wick_color));
      out.push_back(rect(left, bottom + 1, width, round_i32(c.low * vr) - bottom, c.wick_color));
      edge = x - wa + ww;
    }
  }
  if (p.border_visible != 0) {
    const i64 ba = floor_half(w);
    std::optional<i64> edge;
    for (const CandleItem& c : items) {
      const i64 x = round_i32(c.x * hr);
      i64 left = x - ba;
      if (edge) {
        left = std::min(std::max(left, *edge), left + w - 1);
      }
      const auto [top, bottom] = body_rows(c);
      const FillRect r = rect(left, top, (x - ba + w) - left, bottom - top + 1, c.border_color);
      if (sp * hr > 2.0 * static_cast<double>(f)) {
        out.push_back(StrokeRect{r.x, r.y, r.width, r.height, saturate_i32(f), r.color});
      } else {
        out.push_back(r);
      }
      edge = x - ba + w;
    }
  }
  // Under a border the body is drawn only if columns remain between the two sides: with f = 1, w =
  // 3 leaves one and w = 1 none.
  if (p.border_visible == 0 || w > 2 * f) {
    const i64 inset = p.border_visible != 0 ? f : 0;
    for (const CandleItem& c : items) {
      // Bodies use the untrimmed span, so unlike wicks and borders they are not moved off a
      // neighbour.
      const i64 left = round_i32(c.x * hr) - floor_half(w) + inset;
      const i64 right = round_i32(c.x * hr) - floor_half(w) + w - 1 - inset;
      const auto [top, bottom] = body_rows(c);
      if (top + inset > bottom - inset) {
        continue;
      }
      out.push_back(rect(left, top + inset, right - left + 1, bottom - top - 2 * inset + 1, c.body_color));
    }
  }
  return out;
}

TEST(Candlesticks, MatchPassByPassRulesOverRandomAndWildInput) {
  std::mt19937 random(2026);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Plain prices, then the ones that make fields saturate or NaN turn into 0.
  const double wild[] = {nan, inf, -inf, 1e12, -1e12, 2147483647.4, -2147483648.6, 6e8, -6e8};
  // hr draws on all eight ratios and vr on the first six, so the negative and the huge ratio reach
  // only the horizontal rules.
  const double ratios[] = {1.0, 1.25, 1.5, 2.0, 3.0, 4.0, -1.0, 1e9};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 600; ++trial) {
    const double sp = trial % 50 == 0 ? 1e9 : 0.3 + 40.0 * unit(random);
    const double hr = ratios[trial % 8];
    const CandleParams params{sp, hr, ratios[(trial / 8) % 6], static_cast<std::uint8_t>(trial % 2),
                              static_cast<std::uint8_t>((trial / 2) % 2)};
    std::vector<CandleItem> items;
    const int count = 1 + trial % 23;
    for (int i = 0; i < count; ++i) {
      double v[5];
      for (double& value : v) {
        value = 400.0 * unit(random) - 50.0;
        if (trial % 3 == 0 && unit(random) < 0.2) {
          value = wild[static_cast<std::size_t>(unit(random) * 9) % 9];
        }
      }
      // Some neighbours coincide or come back to the left.
      const double x = i % 7 == 3 ? items.back().x : i * sp * (0.8 + 0.4 * unit(random)) + v[0] / 100.0;
      // Every third trial takes x straight from the unsorted, possibly wild values, so neighbours
      // can jump either way.
      items.push_back(CandleItem{trial % 3 == 0 ? v[0] : x, v[1], v[2], v[3], v[4],
                                 0xB0u + static_cast<Rgba>(i), 0xC0u, 0xD0u});
    }
    SCOPED_TRACE(testing::Message() << "trial " << trial << " sp " << sp << " hr " << hr);
    CommandLayer commands{FillRect{9, 9, 9, 9, 9}};  // appended after what is there
    push_candlesticks(items, params, commands);
    CommandLayer expected{FillRect{9, 9, 9, 9, 9}};
    for (const RenderCommand& command : reference_candlesticks(items, params)) {
      expected.push_back(command);
    }
    ASSERT_EQ(commands.size(), expected.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
      ASSERT_EQ(commands[i], expected[i]) << "command " << i;
    }
  }
}

// Candles are rounded four at a time in 32-bit lanes and written again
// exactly when one coordinate leaves their range: wherever in the run that
// happens, and whichever field, the result is the pass-by-pass one.
TEST(Candlesticks, OneWildCoordinateAnywhereInALongRunGivesThePassByPassResult) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Both ratios are 2 below, so 1e12 leaves the 32-bit range while -3e8, 2.7e8 and 268435455 still
  // fit it when doubled.
  const double wild[] = {nan, 1e12, -3e8, 2.7e8, 268435455.0};
  for (const double value : wild) {
    // Steps of 5 over 37 candles reach each position within a group of four: 0, 5, 10 and 15 are
    // slots 0 to 3, and 35 ends the last full group.
    for (std::size_t at = 0; at < 37; at += 5) {
      for (std::size_t field = 0; field < 5; ++field) {
        std::vector<CandleItem> items;
        for (std::size_t i = 0; i < 37; ++i) {
          const double base = 200.0 + 30.0 * std::sin(static_cast<double>(i));
          items.push_back(CandleItem{static_cast<double>(i) * 3.7, base, base - 9.0, base + 11.0, base + 4.0,
                                     0xA0u, 0xB0u, static_cast<Rgba>(i)});
        }
        double* fields[] = {&items[at].x, &items[at].open, &items[at].high, &items[at].low, &items[at].close};
        *fields[field] = value;
        // Spacing 3.7 at hr 2 gives w = 6 and f = 2, so wicks, borders and bodies are all written:
        // 7.4 > 4 picks the outline and 6 > 4 keeps the body.
        const CandleParams params{3.7, 2.0, 2.0, 1, 1};
        SCOPED_TRACE(testing::Message() << "value " << value << " candle " << at << " field " << field);
        CommandLayer commands;
        push_candlesticks(items, params, commands);
        const CommandLayer expected = reference_candlesticks(items, params);
        ASSERT_EQ(commands.size(), expected.size());
        for (std::size_t i = 0; i < commands.size(); ++i) {
          ASSERT_EQ(commands[i], expected[i]) << "command " << i;
        }
      }
    }
  }
}

TEST(Candlesticks, CoincidingWickStartsOneColumnRightAndKeepsItsRightEdge) {
  CommandLayer commands;
  // hr 3: ww = 3, wa = 1. X = 30 and 32: the second wick would start at 31.
  const CandleItem candles[] = {{10, 20, 10, 40, 30, 1, 2, 3}, {32.0 / 3.0, 20, 10, 40, 30, 1, 2, 3}};
  push_candlesticks(candles, CandleParams{20, 3, 1, 1, 0}, commands);
  ASSERT_EQ(commands.size(), 6u);
  EXPECT_EQ(commands[0].get_if<FillRect>()->x, 29);
  EXPECT_EQ(commands[0].get_if<FillRect>()->width, 3);
  // Untrimmed, this wick is 31..33; column 31 already belongs to the first one, 29..31, which
  // leaves 32..33.
  EXPECT_EQ(commands[2].get_if<FillRect>()->x, 32);
  EXPECT_EQ(commands[2].get_if<FillRect>()->width, 2);
}

TEST(HistogramColumns, AdjacentColumnsSitOneGapApart) {
  struct Case {
    std::string name;
    ColumnParams params;
    std::vector<ColumnItem> items;
    std::vector<std::pair<std::int32_t, std::int32_t>> spans;  // left, right
  };
  // At spacing 6 a gap of one leaves five columns, two on each side of the centre: 8..12 and
  // 14..18, with 13 empty.
  const Case cases[] = {
      {"spacing 6", {6, 1, 1, 50}, {{10, 20, 0, 1}, {16, 20, 1, 1}}, {{8, 12}, {14, 18}}},
      // t = 4: extents 2 and 1. x 10.4 rounds left, so the later column moves;
      // then the narrowest width is 3 and the wider column loses a pixel.
      {"later column moves", {5, 1, 1, 50}, {{10.4, 20, 0, 1}, {14.4, 20, 1, 1}}, {{9, 11}, {13, 15}}},
      {"earlier column shrinks", {5, 1, 1, 50}, {{10.6, 20, 0, 1}, {14.4, 20, 1, 1}}, {{9, 10}, {13, 15}}},
      {"non-adjacent indexes keep their spans",
       {5, 1, 1, 50},
       {{10.4, 20, 0, 1}, {14.4, 20, 5, 1}},
       {{8, 11}, {12, 15}}},
      // S = 3, g = 1, t = 2: extents 1 and 0; the middle column shrinks to
      // one pixel and the others follow.
      {"narrow columns even out",
       {2.6, 1, 1, 50},
       {{10, 20, 0, 1}, {12.6, 20, 1, 1}, {15.2, 20, 2, 1}},
       {{10, 10}, {12, 12}, {15, 15}}},
      {"spacing below 2 has no gap", {1, 1, 1, 50}, {{10, 20, 0, 1}, {11, 20, 1, 1}}, {{10, 10}, {11, 11}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandLayer commands;
    push_histogram_columns(c.items, c.params, commands);
    const auto rects = fills(commands);
    ASSERT_EQ(rects.size(), c.spans.size());
    for (std::size_t i = 0; i < rects.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(rects[i].x, c.spans[i].first);
      EXPECT_EQ(rects[i].x + rects[i].width - 1, c.spans[i].second);
    }
  }
}

TEST(HistogramColumns, HeightsRunToTheBase) {
  struct Case {
    std::string name;
    double y, base, vr;
    std::int32_t top, height;
  };
  // Base and value rows both count: value row 10 and base row 40 give 31. The case named for hr 2
  // changes the vertical ratio, while the horizontal one stays 1.
  const Case cases[] = {
      {"value on the base", 40, 40, 1, 40, 1},
      {"above the base", 10, 40, 1, 10, 31},
      {"below the base", 60, 40, 1, 40, 21},
      // lh = 2, B = 79: the column covers rows 20..80
      {"hr 2 line height", 10, 40, 2, 20, 61},
      {"NaN value becomes row 0", std::numeric_limits<double>::quiet_NaN(), 40, 1, 0, 41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandLayer commands;
    const ColumnItem column{10, c.y, 0, 7};
    push_histogram_columns({&column, 1}, ColumnParams{6, 1, c.vr, c.base}, commands);
    const auto rects = fills(commands);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].y, c.top);
    EXPECT_EQ(rects[0].height, c.height);
    EXPECT_EQ(rects[0].color, 7u);
  }
}

TEST(BarGeometry, EmptyListsAndWildCoordinatesArePushedSaturated) {
  CommandLayer commands;
  push_ohlc_bars({}, BarParams{10, 1, 1, 1, 0}, commands);
  push_candlesticks({}, CandleParams{10, 1, 1, 1, 1}, commands);
  push_histogram_columns({}, ColumnParams{10, 1, 1, 0}, commands);
  EXPECT_TRUE(commands.empty());

  // From here the calls only have to return and push something; exact saturated candle fields are
  // compared in the reference tests.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const CandleItem candle{1e300, nan, -1e300, 1e300, 5, 1, 2, 3};
  push_candlesticks({&candle, 1}, CandleParams{nan, 1, 1, 1, 1}, commands);
  const BarItem bar{-1e300, nan, 1e300, -1e300, 0, 1};
  push_ohlc_bars({&bar, 1}, BarParams{1e300, 1, 1, 1, 0}, commands);
  EXPECT_FALSE(commands.empty());
}

}  // namespace
}  // namespace lumetracharts::render
