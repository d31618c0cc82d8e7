/*
 * Checks that an indicator recomputed from a changed row gives the same bits as one computed from
 * row 0, and that it replays no more rows than expected. The tests build random bars, run
 * compute_indicator once over all of them, edit, append or cut rows, then run the same KernelState
 * again with a from_row. A fresh state with the same parameters serves as the reference, and its
 * running values and checkpoints are compared as well as its outputs. The last test covers the
 * output buffers' capacity instead.
 */
#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "kernel_test_support.hpp"

namespace lumetracharts::indicators {
namespace {

using testing::Columns;
using testing::inputs_of;
using testing::same_bits;

// The same seed gives the same bars within a build. The offsets keep low <= close <= high. At 300
// seconds a row a day has 288 rows, so the longer walks cross several day boundaries.
Columns walk(std::size_t rows, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  Columns c;
  double price = 50.0;
  for (std::size_t i = 0; i < rows; ++i) {
    price += unit(rng);
    c.times.push_back(1'700'000'000 + static_cast<std::int64_t>(i) * 300);
    c.high.push_back(price + 1.0 + unit(rng));
    c.low.push_back(price - 1.0 + unit(rng));
    c.close.push_back(price);
    c.volume.push_back(100.0 + 50.0 * unit(rng));
  }
  return c;
}

// Leaves the time alone, so an edited bar stays in its day, and keeps low < close < high.
void set_row(Columns& c, std::size_t row, double price) {
  c.high[row] = price + 0.75;
  c.low[row] = price - 0.5;
  c.close[row] = price;
  c.volume[row] = 10.0 + price;
}

// Needs at least one row, as the new time is the last one plus 300. The zeros only make room for
// set_row, which writes by index.
void append_row(Columns& c, double price) {
  c.times.push_back(c.times.back() + 300);
  c.high.push_back(0);
  c.low.push_back(0);
  c.close.push_back(0);
  c.volume.push_back(0);
  set_row(c, c.close.size() - 1, price);
}

// All five columns must be cut together, or rows would no longer line up.
void truncate(Columns& c, std::size_t rows) {
  c.times.resize(rows);
  c.high.resize(rows);
  c.low.resize(rows);
  c.close.resize(rows);
  c.volume.resize(rows);
}

// The incremental state's last run must hand back exactly the tail that a
// fresh run from row 0 computes.
void expect_matches_full_run(const KernelState& state, const Columns& columns) {
  // Both states must have equal parameters, so the fresh one takes them from the state under test.
  // A failed ASSERT below leaves only this helper, and the calling test goes on.
  KernelState fresh(state.params());
  compute_indicator(fresh, inputs_of(columns), 0);
  for (std::size_t o = 0; o < state.output_count(); ++o) {
    SCOPED_TRACE("output " + std::to_string(o));
    const auto tail = state.output(o);
    const auto all = fresh.output(o);
    ASSERT_GE(state.output_start(o), fresh.output_start(o));
    // The resumed output may start later than the full one. If they start at rows 2500 and 19,
    // skip is 2481 and tail[0] is compared with all[2481]. The check above keeps this unsigned
    // subtraction from wrapping.
    const std::size_t skip = state.output_start(o) - fresh.output_start(o);
    ASSERT_EQ(tail.size() + skip, all.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
      ASSERT_TRUE(same_bits(tail[i], all[skip + i])) << "row " << state.output_start(o) + i;
    }
  }
  // Equal outputs are not enough: a wrong running value or checkpoint would show only in a later
  // run that resumes from it.
  EXPECT_EQ(state.running().current, fresh.running().current);
  EXPECT_EQ(state.running().checkpoints, fresh.running().checkpoints);
}

// The kinds that carry a running state from row to row and are expected to keep checkpoints. SMA,
// WMA and Bollinger have their own test, which expects none.
const IndicatorParams kResumable[] = {
    IndicatorParams::ema(20),
    IndicatorParams::ema_ribbon({8, 13, 21, 34, 55}),
    IndicatorParams::rsi(14),
    IndicatorParams::macd(12, 26, 9),
    IndicatorParams::stochastic(14, 3),
    IndicatorParams::atr(14),
    IndicatorParams::vwap(),
};

std::vector<std::uint64_t> checkpoint_rows(const KernelState& state) {
  std::vector<std::uint64_t> rows;
  for (const auto& c : state.running().checkpoints)
    rows.push_back(c.row);
  return rows;
}

TEST(IndicatorResume, ChangeInTheMiddleReplaysFromTheCheckpointBelowIt) {
  for (const auto& p : kResumable) {
    SCOPED_TRACE(indicator_key(p.kind));
    Columns columns = walk(3000, 1);
    KernelState state(p);
    compute_indicator(state, inputs_of(columns), 0);
    // Checkpoints sit on the last row of each block of 1024. The next would be row 3071, past the
    // last row, 2999.
    EXPECT_EQ(checkpoint_rows(state), (std::vector<std::uint64_t>{1023, 2047}));

    set_row(columns, 2500, 40.0);
    compute_indicator(state, inputs_of(columns), 2500);
    // The nearest checkpoint below row 2500 is 2047, so replay begins one row after it, yet output
    // is handed back only from the changed row.
    EXPECT_EQ(state.last_run_first_row(), 2048u);
    EXPECT_EQ(state.output_start(0), 2500u);
    expect_matches_full_run(state, columns);

    // Cutting rows off the end: the checkpoint at 2047 is past the new end.
    truncate(columns, 1500);
    compute_indicator(state, inputs_of(columns), 1500);
    EXPECT_EQ(state.last_run_first_row(), 1024u);
    EXPECT_EQ(checkpoint_rows(state), (std::vector<std::uint64_t>{1023}));
    expect_matches_full_run(state, columns);

    // Cut back to a checkpoint's row, nothing is replayed, so the state before
    // the new last row is unknown: changing that row must replay it.
    truncate(columns, 1024);
    compute_indicator(state, inputs_of(columns), 1024);
    EXPECT_EQ(state.last_run_first_row(), 1024u);
    set_row(columns, 1023, 45.0);
    compute_indicator(state, inputs_of(columns), 1023);
    // The checkpoint at 1023 already includes the old row 1023, so it cannot serve here, and no
    // earlier one exists.
    EXPECT_EQ(state.last_run_first_row(), 0u);
    expect_matches_full_run(state, columns);

    // A change before the first checkpoint starts over.
    set_row(columns, 500, 60.0);
    compute_indicator(state, inputs_of(columns), 500);
    EXPECT_EQ(state.last_run_first_row(), 0u);
    expect_matches_full_run(state, columns);
  }
}

// Streaming as the chart sees it: the last bar changes a few times, then a
// bar is appended, across the checkpoint at row 2047.
TEST(IndicatorResume, StreamedBarsCostOneRowAndMatchAFullRun) {
  for (const auto& p : kResumable) {
    SCOPED_TRACE(indicator_key(p.kind));
    // Twelve appends take 2040 rows to 2052. Row 2047 is appended in the eighth pass and then
    // rewritten three times in the ninth, which tests replacing a checkpoint's own row.
    Columns columns = walk(2040, 2);
    KernelState state(p);
    compute_indicator(state, inputs_of(columns), 0);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> price(45.0, 55.0);
    for (int bar = 0; bar < 12; ++bar) {
      for (int tick = 0; tick < 3; ++tick) {
        const std::uint64_t n = columns.close.size();
        set_row(columns, n - 1, price(rng));
        compute_indicator(state, inputs_of(columns), n - 1);
        ASSERT_EQ(state.last_run_first_row(), n - 1);
        // No output exists before the warm-up row, so the start is the later of the two.
        ASSERT_EQ(state.output_start(0), std::max(warmup_row(p, 0), n - 1));
        expect_matches_full_run(state, columns);
      }
      const std::uint64_t n = columns.close.size();
      append_row(columns, price(rng));
      // n is the length before the append and so the index of the new row.
      compute_indicator(state, inputs_of(columns), n);
      ASSERT_EQ(state.last_run_first_row(), n);
      expect_matches_full_run(state, columns);
    }
    // Rewriting row 2047 must replace its checkpoint, not add a second one.
    EXPECT_EQ(checkpoint_rows(state), (std::vector<std::uint64_t>{1023, 2047}));
  }
}

// The last-bar shortcut only holds while the previous run's last row is the
// changed one; a from_row of n - 1 after an append must not reuse it.
TEST(IndicatorResume, LastRowRunAfterAnAppendReplaysTheAppendedRows) {
  for (const auto& p : kResumable) {
    SCOPED_TRACE(indicator_key(p.kind));
    Columns columns = walk(200, 4);
    KernelState state(p);
    compute_indicator(state, inputs_of(columns), 0);
    append_row(columns, 51.0);
    append_row(columns, 52.0);
    // The state has seen rows up to 199, while 200 and 201 are new. Starting at 201 would leave
    // out row 200, and with no checkpoint this early the run must go back to row 0.
    compute_indicator(state, inputs_of(columns), 201);
    EXPECT_EQ(state.last_run_first_row(), 0u);
    expect_matches_full_run(state, columns);
  }
}

TEST(IndicatorResume, WindowedKindsRecomputeOnlyTheirWindows) {
  Columns columns = walk(3000, 5);
  for (const auto& p :
       {IndicatorParams::sma(20), IndicatorParams::wma(20), IndicatorParams::bollinger(20, 2)}) {
    SCOPED_TRACE(indicator_key(p.kind));
    KernelState state(p);
    compute_indicator(state, inputs_of(columns), 0);
    set_row(columns, 2999, 10.0);
    compute_indicator(state, inputs_of(columns), 2999);
    // Each value depends only on the inputs in its window, so changing the last row costs one row
    // and needs no saved state.
    EXPECT_EQ(state.rows_computed(), 1u);
    EXPECT_TRUE(state.running().checkpoints.empty());
    expect_matches_full_run(state, columns);
  }
}

TEST(IndicatorResume, ClearOutputsCapsTheRetainedCapacity) {
  const Columns big = walk(RETAINED_OUTPUT_CAPACITY + 100, 6);
  // With period 1 every row has a value, so 100 rows above the cap are enough to make the outputs
  // outgrow it.
  KernelState state(IndicatorParams::bollinger(1, 1));
  compute_indicator(state, inputs_of(big), 0);
  ASSERT_GT(state.output(0).size(), RETAINED_OUTPUT_CAPACITY);
  state.clear_outputs();
  for (std::size_t o = 0; o < 3; ++o) {
    EXPECT_TRUE(state.output(o).empty());
    EXPECT_EQ(state.output_capacity(o), RETAINED_OUTPUT_CAPACITY);
  }
  // Buffers within the cap keep what they had.
  const Columns small = walk(1000, 7);
  // This run is smaller than the last, so the capacity must stay at the cap and not shrink to the
  // 1000 rows in use.
  compute_indicator(state, inputs_of(small), 0);
  state.clear_outputs();
  EXPECT_EQ(state.output_capacity(0), RETAINED_OUTPUT_CAPACITY);
}

}  // namespace
}  // namespace lumetracharts::indicators
