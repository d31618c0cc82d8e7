// KernelState: everything one indicator keeps between kernel runs: its
// parameters, the output buffers of the last run and, for the kinds that carry
// values from row to row, the accumulators after the last row, before the last
// row, and after every 1,024th row, so that a changed last bar or appended rows
// cost one row each and a change further back replays at most 1,024 rows.
// Not thread-safe; buffers keep their capacity between runs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lumetracharts_indicators/indicator_kind.hpp"

namespace lumetracharts::indicators {

inline constexpr std::uint64_t CHECKPOINT_INTERVAL = 1024;
// What an output buffer may keep of its capacity once its values were handed on.
inline constexpr std::size_t RETAINED_OUTPUT_CAPACITY = 65536;

// An exponential average: summed until `count` reaches the period, then
// seeded with the mean and smoothed.
struct EmaAccumulator {
  std::uint64_t count = 0;
  double sum = -0.0;
  double average = 0.0;
  bool operator==(const EmaAccumulator&) const = default;
};

// A Wilder average (RSI gains and losses, ATR true ranges): summed up to the
// row equal to the period, then smoothed.
struct WilderAccumulator {
  double sum = -0.0;
  double average = 0.0;
  bool operator==(const WilderAccumulator&) const = default;
};

// The accumulators of every resumable kind; each kind uses its own fields.
struct Accumulators {
  // EMA: [0]; ribbon: [0..4]; MACD: fast [0], slow [1], signal [2].
  std::array<EmaAccumulator, MAX_OUTPUTS> ema{};
  double last_macd = 0.0;
  // RSI: gains and losses; ATR: true ranges in `gain`.
  WilderAccumulator gain;
  WilderAccumulator loss;
  // Stochastic: the %K values so far are kept apart (RunningState::k_history);
  // the last one is the previous %K of a flat window.
  double last_k = 0.0;
  // VWAP: the UTC day being summed.
  bool has_day = false;
  std::int64_t day = 0;
  double price_volume = 0.0;
  double volume = 0.0;
  bool operator==(const Accumulators&) const = default;
};

struct Checkpoint {
  // The accumulators after this row.
  std::uint64_t row = 0;
  Accumulators accumulators;
  bool operator==(const Checkpoint&) const = default;
};

struct RunningState {
  std::optional<Accumulators> current;
  std::uint64_t rows_consumed = 0;
  std::optional<Accumulators> before_last;
  // One per row r with (r + 1) divisible by CHECKPOINT_INTERVAL, ascending.
  std::vector<Checkpoint> checkpoints;
  // Stochastic: every %K from row k - 1 to the last row consumed, the window
  // that %D averages; rows before a resume point never change, so a resume
  // only cuts it back.
  std::vector<double> k_history;
};

// The stochastic's queues of a window's extreme rows (oldest first) as they
// stood before `row` was consumed.
struct StochasticQueues {
  bool valid = false;
  std::uint64_t row = 0;
  std::vector<std::uint64_t> highs;
  std::vector<std::uint64_t> lows;
};

// The ring holding the stochastic's two queues (highs in the first half,
// lows in the second) and their positions, valid before `row` is consumed.
struct StochasticRing {
  std::vector<std::uint64_t> slots;
  std::uint64_t mask = 0;
  std::uint64_t high_head = 0;
  std::uint64_t high_tail = 0;
  std::uint64_t low_head = 0;
  std::uint64_t low_tail = 0;
  bool valid = false;
  std::uint64_t row = 0;
};

class KernelState {
 public:
  explicit KernelState(const IndicatorParams& params);

  const IndicatorParams& params() const { return params_; }
  std::size_t output_count() const { return output_count_; }
  // The values of rows output_start(i) .. n - 1 from the last run.
  std::span<const double> output(std::size_t i) const { return outputs_[i]; }
  std::uint64_t output_start(std::size_t i) const { return output_start_[i]; }
  std::size_t output_capacity(std::size_t i) const { return outputs_[i].capacity(); }
  std::uint64_t rows_computed() const { return rows_computed_; }
  const RunningState& running() const { return running_; }
  // The first row the last run consumed (its resume point); the row count
  // when it consumed none. Windowed kinds read their windows and report the
  // first output's start.
  std::uint64_t last_run_first_row() const { return last_run_first_row_; }

  // Empties the output buffers once their values were handed on, shrinking
  // any whose capacity passed RETAINED_OUTPUT_CAPACITY back to it.
  void clear_outputs();

 private:
  friend struct KernelRun;

  IndicatorParams params_;
  std::size_t output_count_ = 0;
  std::array<std::vector<double>, MAX_OUTPUTS> outputs_;
  std::array<std::uint64_t, MAX_OUTPUTS> output_start_{};
  std::uint64_t rows_computed_ = 0;
  std::uint64_t last_run_first_row_ = 0;
  RunningState running_;
  // The stochastic's queues of its window's extreme rows: in their ring as
  // the last run left them, and copied as they stood before the last row.
  StochasticRing stochastic_ring_;
  StochasticQueues stochastic_before_last_;
};

}  // namespace lumetracharts::indicators
