/*
 * Checks the indicator kernels against hand-worked values and against brute-force references
 * computed from the same columns. Most tests build columns, run a KernelState through
 * compute_indicator and read the outputs back as one optional per row, so a missing value and a
 * wrong value both fail. Resumed runs reuse one state, and rows before the start row must be
 * unchanged since the state last consumed them. Values are compared to a relative tolerance in the
 * general tests, and bit for bit where queues, resumed runs or vector widths must not alter the
 * rounding.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string_view>

#include <gtest/gtest.h>

#include "kernel_test_support.hpp"
#include "window_sums.hpp"

namespace lumetracharts::indicators {
namespace {

using testing::Columns;
using testing::expect_close;
using testing::flat_columns;
using testing::run_full;
using testing::Series;

// Marks a row that must have no value, such as one inside the warm-up. That differs from NaN,
// which is a value that is present.
constexpr auto none = std::nullopt;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each triple is high, low, close in that order, with rows 60 seconds apart. Volume stays empty,
// so a VWAP over these columns weighs every row as 1.
Columns hlc(const std::vector<std::array<double, 3>>& rows) {
  Columns c;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    c.times.push_back(static_cast<std::int64_t>(i) * 60);
    c.high.push_back(rows[i][0]);
    c.low.push_back(rows[i][1]);
    c.close.push_back(rows[i][2]);
  }
  return c;
}

// Replaces the times, and also the volumes: leaving out the last argument clears any volume the
// columns had. The caller must pass one time per row, since the shortest of times and prices sets
// the row count.
Columns with_times(Columns c, std::vector<std::int64_t> times, std::vector<double> volume = {}) {
  c.times = std::move(times);
  c.volume = std::move(volume);
  return c;
}

// One full run with one output checked. The output index counts from zero, and the expected series
// must have an entry for every row, warm-up rows included, because the sizes are compared first.
struct HandCase {
  std::string_view name;
  IndicatorParams params;
  Columns columns;
  std::size_t output;
  Series expected;
};

TEST(IndicatorKernels, MatchHandComputedValues) {
  // Bollinger over 1 and 3 has mean 2 and deviation 1 (dividing by n), so multiplier 2 gives 4 and
  // 0; a negative or NaN multiplier acts as 0. %K at row 1 is (11 - 8) / (12 - 8) = 75%. A flat
  // window repeats the previous %K, or gives 50 when there is none. ATR with a NaN high still has
  // |7 - 9| = 2. For VWAP, second -86401 belongs to the day before -86400, so the sums restart
  // between them; division rounding toward zero would put both in one day.
  const HandCase cases[] = {
      {"sma 3", IndicatorParams::sma(3), flat_columns({1, 2, 3, 4}), 0, {none, none, 2.0, 3.0}},
      {"wma 3 weighs the newest most",
       IndicatorParams::wma(3),
       flat_columns({1, 2, 3}),
       0,
       {none, none, 14.0 / 6.0}},
      {"ema 3 seeded by the mean",
       IndicatorParams::ema(3),
       flat_columns({1, 2, 3, 4}),
       0,
       {none, none, 2.0, 3.0}},
      {"ema 1 follows the values", IndicatorParams::ema(1), flat_columns({5, -1, 7}), 0, {5.0, -1.0, 7.0}},
      {"rsi 2 rising", IndicatorParams::rsi(2), flat_columns({1, 2, 3}), 0, {none, none, 100.0}},
      {"rsi 2 flat", IndicatorParams::rsi(2), flat_columns({5, 5, 5, 5}), 0, {none, none, 50.0, 50.0}},
      // Gains 2, 0, 2 and losses 0, 1, 0: averages 1 / 0.5, then 1.5 / 0.25.
      {"rsi 2 smoothed",
       IndicatorParams::rsi(2),
       flat_columns({1, 3, 2, 4}),
       0,
       {none, none, 100.0 - 100.0 / 3.0, 100.0 - 100.0 / 7.0}},
      {"bollinger 2 2", IndicatorParams::bollinger(2, 2.0), flat_columns({1, 3}), 0, {none, 4.0}},
      {"bollinger lower", IndicatorParams::bollinger(2, 2.0), flat_columns({1, 3}), 2, {none, 0.0}},
      {"bollinger -1 sits on the mean",
       IndicatorParams::bollinger(2, -1.0),
       flat_columns({1, 3}),
       0,
       {none, 2.0}},
      {"bollinger NaN multiplier", IndicatorParams::bollinger(2, kNaN), flat_columns({1, 3}), 2, {none, 2.0}},
      // True ranges 2, 3, 1: the mean 2.5 at row 2, then (2.5 + 1) / 2.
      {"atr 2",
       IndicatorParams::atr(2),
       hlc({{10, 8, 9}, {11, 9, 10}, {12, 9, 11}, {11, 10, 10}}),
       0,
       {none, none, 2.5, 1.75}},
      {"atr skips NaN terms", IndicatorParams::atr(1), hlc({{10, 8, 9}, {kNaN, 7, 10}}), 0, {none, 2.0}},
      {"stochastic %K",
       IndicatorParams::stochastic(2, 2),
       hlc({{10, 8, 9}, {12, 9, 11}, {11, 10, 10}}),
       0,
       {none, 75.0, 100.0 / 3.0}},
      {"stochastic %D",
       IndicatorParams::stochastic(2, 2),
       hlc({{10, 8, 9}, {12, 9, 11}, {11, 10, 10}}),
       1,
       {none, none, (75.0 + 100.0 / 3.0) / 2.0}},
      {"stochastic flat windows",
       IndicatorParams::stochastic(1, 1),
       hlc({{5, 5, 5}, {10, 0, 7.5}, {3, 3, 3}}),
       0,
       {50.0, 75.0, 75.0}},
      {"stochastic skips NaN highs",
       IndicatorParams::stochastic(2, 1),
       hlc({{10, 0, 5}, {kNaN, 2, 4}}),
       0,
       {none, 40.0}},
      // Fast EMA 1 is the close; slow EMA 2: 1.5, 2.5, 3.5.
      {"macd line", IndicatorParams::macd(1, 2, 2), flat_columns({1, 2, 3, 4}), 0, {none, 0.5, 0.5, 0.5}},
      {"macd signal", IndicatorParams::macd(1, 2, 2), flat_columns({1, 2, 3, 4}), 1, {none, none, 0.5, 0.5}},
      {"macd histogram",
       IndicatorParams::macd(1, 2, 2),
       flat_columns({1, 2, 3, 4}),
       2,
       {none, none, 0.0, 0.0}},
      {"ema ribbon output 2",
       IndicatorParams::ema_ribbon({1, 2, 3, 4, 5}),
       flat_columns({1, 2, 3}),
       1,
       {none, 1.5, 1.5 / 3.0 + 2.0}},
      {"vwap equal weights restart at midnight",
       IndicatorParams::vwap(),
       with_times(flat_columns({1, 2, 4}), {86400 - 60, 86400, 86460}),
       0,
       {1.0, 2.0, 3.0}},
      {"vwap negative times floor to the earlier day",
       IndicatorParams::vwap(),
       with_times(flat_columns({1, 3, 5}), {-86400 - 1, -86400, -1}),
       0,
       {1.0, 3.0, 4.0}},
      {"vwap volume weights, NaN weighs 0",
       IndicatorParams::vwap(),
       with_times(flat_columns({1, 2, 4}), {0, 60, 120}, {1, 3, kNaN}),
       0,
       {1.0, 1.75, 1.75}},
      {"vwap short volume column weighs 1",
       IndicatorParams::vwap(),
       with_times(flat_columns({1, 2}), {0, 60}, {1}),
       0,
       {1.0, 1.5}},
      {"vwap without weight takes the typical price",
       IndicatorParams::vwap(),
       with_times(hlc({{3, 0, 0}, {6, 0, 3}}), {0, 60}, {0, -2}),
       0,
       {1.0, 3.0}},
  };
  for (const auto& c : cases) {
    // The helper's ASSERT checks return only from the helper, so a failing case is reported under
    // its name and the loop goes on to the next one.
    SCOPED_TRACE(c.name);
    expect_close(run_full(c.params, c.columns)[c.output], c.expected);
  }
}

// A random walk with gaps: NaN highs or lows alone, NaN closes when asked
// (they stay in every average after them), and a day boundary every 400 rows.
Columns random_columns(std::size_t rows, std::uint32_t seed, bool close_gaps = true) {
  // A fixed seed makes a failure repeatable with the same standard library. The distributions'
  // algorithms are left to the library, so another one may draw other prices; no test may rely on
  // particular values.
  std::mt19937 rng(seed);
  std::normal_distribution<double> step(0.0, 1.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Columns c;
  double price = 100.0;
  for (std::size_t i = 0; i < rows; ++i) {
    price += step(rng);
    // 400 rows of 216 seconds make 86,400, one day. Starting a day before zero gives the first 400
    // rows negative times and puts a day boundary exactly at time zero.
    c.times.push_back(static_cast<std::int64_t>(i) * 216 - 86400);
    double high = price + unit(rng) * 2.0;
    double low = price - unit(rng) * 2.0;
    // The close is placed between high and low before the gaps are cut, so it stays finite in a
    // row that then loses its high or low.
    double close = low + (high - low) * unit(rng);
    // One draw decides all the gaps of a row, so they fall in separate ranges: below 0.01 the
    // close, above 0.99 the high, and from 0.985 to 0.99 the low. High and low are therefore never
    // missing together here; tied_columns covers that.
    const double gap = unit(rng);
    if (close_gaps && gap < 0.01)
      close = kNaN;
    if (gap > 0.99)
      high = kNaN;
    if (gap > 0.985 && gap <= 0.99)
      low = kNaN;
    c.high.push_back(high);
    c.low.push_back(low);
    c.close.push_back(close);
    // Draws below 0.02 give a negative volume, so VWAP meets weights it cannot use. That range
    // includes the NaN closes.
    c.volume.push_back(gap < 0.02 ? -1.0 : unit(rng) * 1000.0);
  }
  return c;
}

// Picks the reference for a kind and returns its outputs in the kernel's output order, since the
// caller compares them by index. A new kind needs a case here before it can join the brute-force
// test.
std::vector<Series> naive(const IndicatorParams& p, const Columns& c) {
  using namespace testing;
  switch (p.kind) {
    case IndicatorKind::Sma:
      return {naive_sma(c.close, p.period())};
    case IndicatorKind::Ema:
      return {naive_ema(present(c.close), p.period())};
    case IndicatorKind::EmaRibbon: {
      std::vector<Series> out;
      for (auto period : p.periods)
        out.push_back(naive_ema(present(c.close), period));
      return out;
    }
    case IndicatorKind::Bollinger:
      return naive_bollinger(c.close, p.period(), p.multiplier);
    case IndicatorKind::Rsi:
      return {naive_rsi(c.close, p.period())};
    case IndicatorKind::Macd:
      return naive_macd(c.close, p.fast(), p.slow(), p.signal());
    case IndicatorKind::Stochastic:
      return naive_stochastic(c, p.k_period(), p.d_period());
    case IndicatorKind::Atr:
      return {naive_atr(c, p.period())};
    case IndicatorKind::Vwap:
      return {naive_vwap(c)};
    case IndicatorKind::Wma:
      return {naive_wma(c.close, p.period())};
  }
  // Reached only by a kind without a case above. The empty result then fails the caller's size
  // check instead of passing unnoticed.
  return {};
}

// The sizes straddle the 16-row blocks of the windowed kinds and the
// 1,024-row checkpoints of the others; the periods include 1, and 500 runs
// past the short inputs.
TEST(IndicatorKernels, MatchBruteForceOverGappyColumns) {
  const IndicatorParams params[] = {
      IndicatorParams::sma(1),
      IndicatorParams::sma(20),
      IndicatorParams::sma(500),
      IndicatorParams::wma(1),
      IndicatorParams::wma(9),
      IndicatorParams::bollinger(20, 2.0),
      IndicatorParams::bollinger(1, 3.0),
      IndicatorParams::ema(1),
      IndicatorParams::ema(20),
      IndicatorParams::ema(500),
      IndicatorParams::ema_ribbon({8, 13, 21, 34, 55}),
      IndicatorParams::rsi(1),
      IndicatorParams::rsi(14),
      IndicatorParams::macd(12, 26, 9),
      IndicatorParams::macd(26, 12, 9),
      IndicatorParams::macd(1, 1, 1),
      IndicatorParams::stochastic(14, 3),
      IndicatorParams::stochastic(1, 1),
      IndicatorParams::atr(1),
      IndicatorParams::atr(14),
      IndicatorParams::vwap(),
  };
  // Sizes 0, 1 and 2 end inside most warm-ups. The 1,100-row set keeps its closes whole: one early
  // NaN would leave the running averages NaN to the end, and the rows after the checkpoint would
  // compare only NaN with NaN.
  const std::pair<std::size_t, bool> sets[] = {{0, true},  {1, true},   {2, true},
                                               {37, true}, {300, true}, {1100, false}};
  for (const auto& [rows, close_gaps] : sets) {
    const Columns columns = random_columns(rows, static_cast<std::uint32_t>(rows) + 7, close_gaps);
    for (const auto& p : params) {
      // The first two periods are enough to tell the parameter sets of one kind apart, such as
      // MACD 12/26 from 26/12.
      SCOPED_TRACE(std::string(indicator_key(p.kind)) + " " + std::to_string(p.periods[0]) + "/" +
                   std::to_string(p.periods[1]) + " over " + std::to_string(rows) + " rows");
      const auto actual = run_full(p, columns);
      const auto expected = naive(p, columns);
      // Must stop the test on a mismatch, because the loop below indexes both lists with the same
      // output number.
      ASSERT_EQ(actual.size(), expected.size());
      for (std::size_t o = 0; o < actual.size(); ++o) {
        SCOPED_TRACE(std::string(output_name(p.kind, o)));
        expect_close(actual[o], expected[o]);
      }
    }
  }
}

// Prices on a coarse grid, so that windows hold ties, with NaN gaps, runs of
// signed zeros and infinities: the stochastic's queues must find the very
// extremes a scan of each window finds, to the bit, in a full run and in
// runs resumed at the last bar and at a checkpoint.
Columns tied_columns(std::size_t rows, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> tick(-2, 2);
  std::uniform_int_distribution<int> odd(0, 99);
  Columns c;
  int level = 0;
  for (std::size_t i = 0; i < rows; ++i) {
    level += tick(rng);
    // Prices are multiples of 0.5, which a double holds exactly, so equal levels are true ties and
    // not merely near ones.
    const double base = static_cast<double>(level) * 0.5;
    double high = base + 0.5 * static_cast<double>(odd(rng) % 3);
    double low = base - 0.5 * static_cast<double>(odd(rng) % 3);
    double close = base;
    // Each of the six odd rows comes up about once in a hundred; the other rows keep their grid
    // prices.
    switch (odd(rng)) {
      case 0:
        high = kNaN;
        break;
      case 1:
        low = kNaN;
        break;
      case 2:
        // 0.0 and -0.0 compare equal but differ in their bits, so a comparison by bits also shows
        // which of two tied extremes was kept.
        high = low = close = (odd(rng) % 2 == 0) ? 0.0 : -0.0;
        break;
      case 3:
        high = std::numeric_limits<double>::infinity();
        break;
      case 4:
        low = -std::numeric_limits<double>::infinity();
        break;
      case 5:
        // With both gone, the row adds nothing to the extremes of its window, and a window of one
        // row has no extremes at all.
        high = low = kNaN;
        break;
      default:
        break;
    }
    c.times.push_back(static_cast<std::int64_t>(i) * 60);
    c.high.push_back(high);
    c.low.push_back(low);
    c.close.push_back(close);
    c.volume.push_back(1.0);
  }
  return c;
}

TEST(IndicatorKernels, StochasticQueuesFindTheWindowScansExtremesToTheBit) {
  // The periods run from a single row to 1,500, which is longer than the 1,024 rows between
  // checkpoints, so a resumed window can reach back past one.
  const std::pair<std::uint64_t, std::uint64_t> periods[] = {{1, 1},  {2, 3},   {3, 1},
                                                             {14, 3}, {200, 5}, {1500, 2}};
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    // The columns outlive the period loop: each pair appends a row and leaves its edits behind.
    // Later pairs therefore start from the changed data, while the state is new for each pair.
    Columns columns = tied_columns(3000, seed);
    for (const auto& period : periods) {
      const std::uint64_t k = period.first;
      const std::uint64_t d = period.second;
      SCOPED_TRACE("seed " + std::to_string(seed) + " %K " + std::to_string(k) + " %D " + std::to_string(d));
      const IndicatorParams p = IndicatorParams::stochastic(k, d);
      KernelState state(p);
      // Resumes the shared state at from_row, then recomputes the reference from scratch over the
      // current columns. Only rows from from_row on are compared, and none before the output's own
      // start. Every edit must lie at or after from_row, or the state would still hold the old
      // price. A failed ASSERT leaves this lambda only; the later steps still run.
      const auto check = [&](std::uint64_t from_row) {
        compute_indicator(state, testing::inputs_of(columns), from_row);
        const auto expected = testing::naive_stochastic(columns, k, d);
        for (std::size_t o = 0; o < 2; ++o) {
          const Series actual = testing::output_series(state, o, columns.close.size());
          for (std::size_t r = std::max<std::size_t>(from_row, state.output_start(o)); r < actual.size();
               ++r) {
            ASSERT_EQ(actual[r].has_value(), expected[o][r].has_value()) << "row " << r;
            if (actual[r]) {
              ASSERT_TRUE(testing::same_bits(*actual[r], *expected[o][r]))
                  << "output " << o << " row " << r << ": " << *actual[r] << " against " << *expected[o][r];
            }
          }
        }
      };
      // The full run must come first: the resumed runs below build on the rows it has consumed.
      check(0);
      // A streamed last bar, twice, then an appended bar and its update, a
      // change at a checkpoint's reach and a full run after an early change.
      for (const double move : {7.0, -3.0}) {
        // The high goes up by 7 and then down by 3. After the second update the higher value must
        // be gone, so a queue that still held the last bar's earlier high would report a wrong
        // maximum.
        columns.high.back() += move;
        columns.close.back() -= 0.5;
        check(columns.close.size() - 1);
      }
      // Taken before the push, so it is both the old row count and the index of the new row.
      const std::size_t appended = columns.close.size();
      columns.times.push_back(columns.times.back() + 60);
      columns.high.push_back(columns.high[appended - 1] + 0.5);
      columns.low.push_back(-0.0);
      columns.close.push_back(0.0);
      columns.volume.push_back(1.0);
      check(appended);
      // Raises the low to the high, so that with a %K period of 1 the window has no range. Its
      // value then comes from the rows before it, which the resumed state must still know.
      columns.low.back() = columns.high.back();
      check(appended);
      // Row 2500 lies far behind the last bar and is not a multiple of 1,024, so the state before
      // it must be rebuilt from an earlier row. All rows after it are compared again.
      columns.low[2500] = -0.0;
      check(2500);
      // The infinite high stays in the windows of rows 3 to k + 2, which for a %K period of 1,500
      // means up to row 1502.
      columns.high[3] = std::numeric_limits<double>::infinity();
      check(0);
    }
  }
}

TEST(IndicatorKernels, PeriodsBeyondTheRowsLeaveEveryOutputEmpty) {
  // With 50 rows the last index is 49. Periods of 51 would start at row 50, and so would RSI 50,
  // which needs one more row than its period; both are the nearest misses.
  const Columns columns = random_columns(50, 3);
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  const IndicatorParams params[] = {
      IndicatorParams::sma(huge),
      IndicatorParams::wma(51),
      IndicatorParams::bollinger(huge, 2),
      IndicatorParams::ema(51),
      IndicatorParams::rsi(50),
      IndicatorParams::atr(huge),
      IndicatorParams::macd(huge, huge, huge),
      IndicatorParams::stochastic(huge, huge),
      IndicatorParams::ema_ribbon({huge, huge, huge, huge, huge}),
  };
  for (const auto& p : params) {
    SCOPED_TRACE(indicator_key(p.kind));
    KernelState state(p);
    compute_indicator(state, testing::inputs_of(columns), 0);
    EXPECT_EQ(state.rows_computed(), 0u);
    for (std::size_t o = 0; o < state.output_count(); ++o) {
      EXPECT_TRUE(state.output(o).empty());
      // The start is held to the row count. The huge periods must give 50 as well, not a wrapped
      // sum that falls inside the rows.
      EXPECT_EQ(state.output_start(o), 50u);
    }
  }
}

TEST(IndicatorKernels, ZeroPeriodsRunAsPeriodOne) {
  const Columns columns = random_columns(40, 5);
  const std::pair<IndicatorParams, IndicatorParams> pairs[] = {
      {IndicatorParams::sma(0), IndicatorParams::sma(1)},
      {IndicatorParams::wma(0), IndicatorParams::wma(1)},
      {IndicatorParams::bollinger(0, 2), IndicatorParams::bollinger(1, 2)},
      {IndicatorParams::ema(0), IndicatorParams::ema(1)},
      {IndicatorParams::rsi(0), IndicatorParams::rsi(1)},
      {IndicatorParams::atr(0), IndicatorParams::atr(1)},
      {IndicatorParams::macd(0, 0, 0), IndicatorParams::macd(1, 1, 1)},
      {IndicatorParams::stochastic(0, 0), IndicatorParams::stochastic(1, 1)},
      {IndicatorParams::ema_ribbon({0, 0, 0, 0, 0}), IndicatorParams::ema_ribbon({1, 1, 1, 1, 1})},
  };
  for (const auto& [zero, one] : pairs) {
    SCOPED_TRACE(indicator_key(zero.kind));
    const auto a = run_full(zero, columns);
    const auto b = run_full(one, columns);
    // Period 0 has to match period 1 in the rows that are present as well as in the values,
    // because expect_close checks both.
    for (std::size_t o = 0; o < a.size(); ++o)
      expect_close(a[o], b[o]);
  }
}

TEST(IndicatorKernels, FromRowLimitsTheValuesHandedBackAndRowsComputed) {
  const Columns columns = random_columns(100, 9);
  // The longest warm-up here is the MACD signal's, 5 + 3 = row 8. All outputs are thus under way
  // by row 60, and each must start exactly there.
  for (const auto& p : {IndicatorParams::sma(10), IndicatorParams::ema(10), IndicatorParams::macd(3, 6, 4)}) {
    SCOPED_TRACE(indicator_key(p.kind));
    const auto full = run_full(p, columns);
    KernelState state(p);
    compute_indicator(state, testing::inputs_of(columns), 0);
    compute_indicator(state, testing::inputs_of(columns), 60);
    // Rows 60 to 99 make 40. The count covers the rows handed back by this call, not those of the
    // full run before it.
    EXPECT_EQ(state.rows_computed(), 40u);
    for (std::size_t o = 0; o < state.output_count(); ++o) {
      ASSERT_EQ(state.output_start(o), 60u);
      ASSERT_EQ(state.output(o).size(), 40u);
      // The first value after a resume shows whether the restored state is exact: an average
      // carried over wrongly would differ here first.
      EXPECT_TRUE(testing::same_bits(state.output(o)[0], *full[o][60]));
    }
    // A start past the rows empties the buffers and moves nothing.
    compute_indicator(state, testing::inputs_of(columns), 1000);
    EXPECT_EQ(state.rows_computed(), 0u);
    EXPECT_EQ(state.output_start(0), 100u);
    EXPECT_TRUE(state.output(0).empty());
  }
}

TEST(IndicatorKernels, RowCountIsTheShortestPriceColumn) {
  Columns columns = random_columns(30, 11);
  // Low is now the shortest price column, at 20 rows. The 5 volumes must not shorten the run
  // further, since rows past their end weigh 1.
  columns.low.resize(20);
  columns.volume.resize(5);
  KernelState state(IndicatorParams::vwap());
  compute_indicator(state, testing::inputs_of(columns), 0);
  EXPECT_EQ(state.rows_computed(), 20u);
  EXPECT_EQ(state.running().rows_consumed, 20u);
}

// The wide blocks must round exactly as the portable ones: the chart shows
// the same values on every processor, and a run resumed on another machine's
// checkpoint would otherwise disagree with its own history. The row counts
// leave tails of every block width, one runs over several of the stretches
// the output grows by, and the appends go after existing rows; the means
// must also be the brute-force window sums bit for bit.
TEST(IndicatorKernels, EveryLaneWidthGivesTheSameBits) {
  using detail::WindowLanes;
  // Portable stays at index 0, because the comparison at the end takes that entry as its baseline.
  std::vector<WindowLanes> widths = {WindowLanes::Portable};
  // A processor with 512-bit vectors also runs the 256-bit blocks, so both wide paths are tested
  // there. Asking for lanes beyond the best would run instructions the processor lacks.
  if (detail::best_window_lanes() != WindowLanes::Portable)
    widths.push_back(WindowLanes::Wide256);
  if (detail::best_window_lanes() == WindowLanes::Wide512)
    widths.push_back(WindowLanes::Wide512);
  if (widths.size() == 1)
    GTEST_SKIP() << "no wide vectors here";
  // 4,213 rows in all. The smallest size below is 64 + 32 + 16 + 5 = 117, which the 300-row period
  // skips.
  const Columns columns = random_columns(2 * 2'048 + 64 + 32 + 16 + 5, 29);
  for (const std::size_t rows :
       {columns.close.size(), std::size_t{1'000}, std::size_t{359}, std::size_t{64 + 32 + 16 + 5}}) {
    const std::span<const double> close = std::span<const double>(columns.close).first(rows);
    for (const std::uint64_t p : {1, 2, 7, 20, 300}) {
      if (p > rows)
        continue;
      SCOPED_TRACE(::testing::Message() << rows << " rows, period " << p);
      // Three buffers per width, at w * 3 + kernel: means, weighted means, bands. Each starts with
      // a 7.5 that the kernels must leave in place, because they append and do not overwrite.
      std::vector<std::vector<double>> out(widths.size() * 3, std::vector<double>{7.5});
      for (std::size_t w = 0; w < widths.size(); ++w) {
        detail::window_means(close, p, p - 1, out[w * 3], widths[w]);
        detail::window_weighted_means(close, p, p - 1, out[w * 3 + 1], widths[w]);
        std::vector<double> upper{7.5};
        std::vector<double> lower{7.5};
        detail::window_bands(close, p, p - 1, 2.0, upper, out[w * 3 + 2], lower, widths[w]);
        // Joins the bands into one buffer in the order basis, upper, lower, each with its own
        // leading 7.5, so one loop can compare all three.
        out[w * 3 + 2].insert(out[w * 3 + 2].end(), upper.begin(), upper.end());
        out[w * 3 + 2].insert(out[w * 3 + 2].end(), lower.begin(), lower.end());
      }
      const std::vector<double> prefix(close.begin(), close.end());
      const testing::Series naive[] = {testing::naive_sma(prefix, p), testing::naive_wma(prefix, p)};
      for (std::size_t w = 0; w < widths.size(); ++w) {
        // Bands have no reference here and are checked only against the portable run. Index r - p
        // + 2 steps over the 7.5: with p = 20 the first value, row 19, is at index 1. The unsigned
        // subtraction wraps there and the addition brings it back.
        for (int k = 0; k < 2; ++k) {
          for (std::size_t r = p - 1; r < rows; ++r)
            ASSERT_TRUE(testing::same_bits(out[w * 3 + k][r - p + 2], *naive[k][r]))
                << "width " << detail::window_lane_width(widths[w]) << " kernel " << k << " row " << r;
        }
      }
      for (std::size_t w = 1; w < widths.size(); ++w) {
        for (int k = 0; k < 3; ++k) {
          const auto& portable = out[k];
          const auto& wide = out[w * 3 + k];
          ASSERT_EQ(portable.size(), wide.size());
          // Rows p - 1 to rows - 1 give rows - p + 1 values, plus the leading 7.5. For 117 rows
          // and period 20 that is 99, and 297 for the three joined bands.
          ASSERT_EQ(portable.size(), k == 2 ? 3 * (rows - p + 2) : rows - p + 2);
          for (std::size_t i = 0; i < portable.size(); ++i)
            ASSERT_TRUE(testing::same_bits(portable[i], wide[i]))
                << "width " << detail::window_lane_width(widths[w]) << " kernel " << k << " value " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace lumetracharts::indicators
