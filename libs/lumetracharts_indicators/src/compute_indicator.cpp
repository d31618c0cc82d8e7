#include "lumetracharts_indicators/compute_indicator.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "fatal_error.hpp"
#include "periods.hpp"
#include "window_sums.hpp"

namespace lumetracharts::indicators {

using detail::effective;
using detail::fatal_error;

std::uint64_t IndicatorInputs::rows() const {
  return std::min({times.size(), high.size(), low.size(), close.size()});
}

namespace {

// The longest stochastic window scanned row by row rather than kept in queues.
constexpr std::uint64_t STOCHASTIC_SCAN_PERIOD = 32;

// One exponential average of a fixed period over a stream of values.
struct Ema {
  std::uint64_t period;
  double alpha;
  double keep;

  explicit Ema(std::uint64_t p)
      : period(effective(p)), alpha(2.0 / (static_cast<double>(period) + 1.0)), keep(1.0 - alpha) {}

  // Whether the average has a value after x.
  bool add(EmaAccumulator& a, double x) const {
    if (a.count < period) {
      a.sum += x;
      ++a.count;
      if (a.count < period) {
        return false;
      }
      a.average = a.sum / static_cast<double>(period);
      return true;
    }
    a.average = keep * a.average + alpha * x;
    return true;
  }
};

// Wilder's smoothing of the values of rows 1, 2, ...: summed up to row p,
// the mean at row p, smoothed after it.
struct Wilder {
  std::uint64_t period;
  double divisor;
  double carried;

  explicit Wilder(std::uint64_t p)
      : period(effective(p)),
        divisor(static_cast<double>(period)),
        carried(static_cast<double>(period - 1)) {}

  void add(WilderAccumulator& a, std::uint64_t row, double x) const {
    if (row <= period) {
      a.sum += x;
      if (row == period) {
        a.average = a.sum / divisor;
      }
      return;
    }
    a.average = (a.average * carried + x) / divisor;
  }
};

double relative_strength_index(double average_gain, double average_loss) {
  // A NaN loss is "not 0" and gives NaN.
  if (average_loss != 0.0) {
    return 100.0 - 100.0 / (average_gain / average_loss + 1.0);
  }
  return average_gain == 0.0 ? 50.0 : 100.0;
}

double true_range(double high, double low, double previous_close) {
  double best = std::numeric_limits<double>::quiet_NaN();
  for (const double term : {high - low, std::fabs(high - previous_close), std::fabs(low - previous_close)}) {
    if (!std::isnan(term) && (std::isnan(best) || term > best)) {
      best = term;
    }
  }
  return best;
}

// RSI's gain and loss side by side.
typedef double Pair __attribute__((vector_size(16)));

std::int64_t utc_day(std::int64_t seconds) {
  constexpr std::int64_t kDay = 86400;
  std::int64_t day = seconds / kDay;
  if (seconds % kDay != 0 && seconds < 0) {
    --day;
  }
  return day;
}

}  // namespace

// Runs one kernel over one state; a friend of KernelState so that the state's
// fields stay out of the engine's reach.
struct KernelRun {
  KernelState& state;
  const IndicatorInputs& inputs;
  std::uint64_t n;
  std::array<std::uint64_t, MAX_OUTPUTS> start{};

  void prepare_outputs(std::uint64_t from_row) {
    for (std::size_t i = 0; i < state.output_count_; ++i) {
      start[i] = std::min(std::max(warmup_row(state.params_, i), from_row), n);
      state.outputs_[i].clear();
      state.outputs_[i].reserve(n - start[i]);
      state.output_start_[i] = start[i];
    }
    state.rows_computed_ = n - start[0];
  }

  // Where the resumable kinds continue, and with which accumulators.
  std::uint64_t resume(std::uint64_t from_row, Accumulators& acc) {
    RunningState& rs = state.running_;
    const std::uint64_t m = std::min(n, from_row);
    std::uint64_t row = 0;
    if (n > 0 && n == rs.rows_consumed && from_row == n - 1 && rs.before_last) {
      // Ascending rows: only the newest can be at or past the last row.
      while (!rs.checkpoints.empty() && rs.checkpoints.back().row >= from_row) {
        rs.checkpoints.pop_back();
      }
      acc = *rs.before_last;
      row = n - 1;
    } else if (m == rs.rows_consumed && rs.current) {
      acc = *rs.current;
      row = m;
    } else {
      // The state before the last row is only known again once that row is run.
      rs.before_last.reset();
      while (!rs.checkpoints.empty() && rs.checkpoints.back().row >= m) {
        rs.checkpoints.pop_back();
      }
      if (rs.checkpoints.empty()) {
        acc = Accumulators{};
      } else {
        acc = rs.checkpoints.back().accumulators;
        row = rs.checkpoints.back().row + 1;
      }
    }
    if (state.params_.kind == IndicatorKind::Stochastic) {
      const std::uint64_t first_k = effective(state.params_.k_period()) - 1;
      const std::uint64_t kept = row > first_k ? row - first_k : 0;
      if (rs.k_history.size() > kept) {
        rs.k_history.resize(kept);
      }
    }
    state.last_run_first_row_ = row;
    return row;
  }

  // Steps the accumulators from `row` to n, saving them before the last row
  // and after every checkpoint row; step(acc, begin, end) consumes rows
  // [begin, end).
  template <class Step>
  void drive(std::uint64_t from_row, Step&& step) {
    Accumulators acc;
    std::uint64_t row = resume(from_row, acc);
    RunningState& rs = state.running_;
    while (row < n) {
      const std::uint64_t boundary = (row / CHECKPOINT_INTERVAL + 1) * CHECKPOINT_INTERVAL;
      const std::uint64_t end = std::min(boundary, n);
      if (end == n) {
        if (row < n - 1) {
          step(acc, row, n - 1);
        }
        rs.before_last = acc;
        step(acc, n - 1, n);
      } else {
        step(acc, row, end);
      }
      if (end == boundary) {
        rs.checkpoints.push_back({end - 1, acc});
      }
      row = end;
    }
    rs.current = acc;
    rs.rows_consumed = n;
  }

  void ema(Accumulators& a, std::uint64_t begin, std::uint64_t end) const {
    const Ema ema(state.params_.period());
    const double* x = inputs.close.data();
    std::vector<double>& out = state.outputs_[0];
    EmaAccumulator acc = a.ema[0];
    std::uint64_t r = begin;
    // Until seeded the average takes the general path; after it the loop is
    // the bare recurrence.
    for (; r < end && acc.count < ema.period; ++r) {
      ema.add(acc, x[r]);
      if (r >= start[0]) {
        if (acc.count < ema.period) {
          fatal_error("EMA after warmup");
        }
        out.push_back(acc.average);
      }
    }
    double average = acc.average;
    for (; r < end && r < start[0]; ++r) {
      average = ema.keep * average + ema.alpha * x[r];
    }
    for (; r < end; ++r) {
      average = ema.keep * average + ema.alpha * x[r];
      out.push_back(average);
    }
    acc.average = average;
    a.ema[0] = acc;
  }

  void ribbon(Accumulators& a, std::uint64_t begin, std::uint64_t end) const {
    const double* x = inputs.close.data();
    for (std::size_t i = 0; i < MAX_OUTPUTS; ++i) {
      const Ema ema(state.params_.periods[i]);
      EmaAccumulator acc = a.ema[i];
      std::vector<double>& out = state.outputs_[i];
      for (std::uint64_t r = begin; r < end; ++r) {
        const bool has_value = ema.add(acc, x[r]);
        if (r >= start[i]) {
          if (!has_value) {
            fatal_error("EMA ribbon output after warmup");
          }
          out.push_back(acc.average);
        }
      }
      a.ema[i] = acc;
    }
  }

  void macd(Accumulators& a, std::uint64_t begin, std::uint64_t end) const {
    const Ema fast(state.params_.fast());
    const Ema slow(state.params_.slow());
    const Ema signal(state.params_.signal());
    const double* x = inputs.close.data();
    auto& out = state.outputs_;
    EmaAccumulator f = a.ema[0];
    EmaAccumulator s = a.ema[1];
    EmaAccumulator g = a.ema[2];
    double last = a.last_macd;
    for (std::uint64_t r = begin; r < end; ++r) {
      const bool fast_ready = fast.add(f, x[r]);
      const bool slow_ready = slow.add(s, x[r]);
      if (!(fast_ready && slow_ready)) {
        if (r >= start[0]) {
          fatal_error("MACD line after warmup");
        }
        continue;
      }
      last = f.average - s.average;
      const bool signal_ready = signal.add(g, last);
      if (r >= start[0]) {
        out[0].push_back(last);
      }
      if (r >= start[1]) {
        if (!signal_ready) {
          fatal_error("MACD signal after warmup");
        }
        out[1].push_back(g.average);
        out[2].push_back(last - g.average);
      }
    }
    a.ema[0] = f;
    a.ema[1] = s;
    a.ema[2] = g;
    a.last_macd = last;
  }

  void rsi(Accumulators& a, std::uint64_t begin, std::uint64_t end) const {
    const Wilder wilder(state.params_.period());
    const std::uint64_t p = wilder.period;
    const double* c = inputs.close.data();
    std::vector<double>& out = state.outputs_[0];
    // Gains and losses side by side: one division smooths both.
    Pair sums{a.gain.sum, a.loss.sum};
    Pair averages{a.gain.average, a.loss.average};
    const auto moves = [c](std::uint64_t i) {
      const double change = c[i] - c[i - 1];
      // A NaN change stays NaN in both.
      return Pair{std::max(change, 0.0), std::max(-change, 0.0)};
    };
    std::uint64_t i = std::max<std::uint64_t>(begin, 1);
    for (; i < end && i <= p; ++i) {
      sums += moves(i);
      if (i == p) {
        averages = sums / wilder.divisor;
      }
      if (i >= start[0]) {
        if (i < p) {
          fatal_error("RSI after warmup");
        }
        out.push_back(relative_strength_index(averages[0], averages[1]));
      }
    }
    for (; i < end; ++i) {
      averages = (averages * wilder.carried + moves(i)) / wilder.divisor;
      if (i >= start[0]) {
        out.push_back(relative_strength_index(averages[0], averages[1]));
      }
    }
    a.gain = {sums[0], averages[0]};
    a.loss = {sums[1], averages[1]};
  }

  void atr(Accumulators& a, std::uint64_t begin, std::uint64_t end) const {
    const Wilder wilder(state.params_.period());
    const double* h = inputs.high.data();
    const double* l = inputs.low.data();
    const double* c = inputs.close.data();
    std::vector<double>& out = state.outputs_[0];
    WilderAccumulator ranges = a.gain;
    for (std::uint64_t i = std::max<std::uint64_t>(begin, 1); i < end; ++i) {
      wilder.add(ranges, i, true_range(h[i], l[i], c[i - 1]));
      if (i >= start[0]) {
        if (i < wilder.period) {
          fatal_error("ATR after warmup");
        }
        out.push_back(ranges.average);
      }
    }
    a.gain = ranges;
  }

  // A short window scanned row by row: its few comparisons cost less than
  // the queues' bookkeeping, and a row's cost stays bounded by
  // STOCHASTIC_SCAN_PERIOD whatever the period.
  void stochastic_scan(Accumulators& a, std::uint64_t begin, std::uint64_t end) const {
    const std::uint64_t k = effective(state.params_.k_period());
    const std::uint64_t d = effective(state.params_.d_period());
    const double* h = inputs.high.data();
    const double* l = inputs.low.data();
    const double* c = inputs.close.data();
    std::vector<double>& history = state.running_.k_history;
    for (std::uint64_t i = std::max(begin, k - 1); i < end; ++i) {
      double highest = -std::numeric_limits<double>::infinity();
      double lowest = std::numeric_limits<double>::infinity();
      // Comparisons with NaN are false, so NaN highs and lows drop out.
      for (std::uint64_t j = i + 1 - k; j <= i; ++j) {
        if (h[j] > highest) {
          highest = h[j];
        }
        if (l[j] < lowest) {
          lowest = l[j];
        }
      }
      double value = 0.0;
      if (highest > lowest) {
        value = (c[i] - lowest) * 100.0 / (highest - lowest);
      } else {
        value = history.empty() ? 50.0 : a.last_k;
      }
      a.last_k = value;
      history.push_back(value);
      if (i >= start[0]) {
        state.outputs_[0].push_back(value);
      }
      if (i >= start[1]) {
        double sum = -0.0;
        for (auto it = history.end() - static_cast<std::ptrdiff_t>(d); it != history.end(); ++it) {
          sum += *it;
        }
        state.outputs_[1].push_back(sum / static_cast<double>(d));
      }
    }
  }

  // The stochastic's window extremes as two monotonic queues of row indices,
  // each over a ring: a row is pushed once and dropped once, so a row costs
  // the same whatever the period. A queue keeps rows whose value the rows
  // after them have not strictly beaten, so its front is the window's extreme
  // and, among equal values (0.0 and -0.0 among them), the oldest, the one a
  // scan of the window keeping the first strict improvement finds. NaN values
  // are never pushed, as the scan's comparisons skip them.
  struct ExtremeQueue {
    std::uint64_t* slots = nullptr;
    // The ring's size less one; the size is a power of two.
    std::uint64_t mask = 0;
    // Positions of the oldest row and past the newest, counted without wrap.
    std::uint64_t head = 0;
    std::uint64_t tail = 0;

    std::uint64_t size() const { return tail - head; }
    std::uint64_t at(std::uint64_t offset) const { return slots[(head + offset) & mask]; }
    std::uint64_t front() const { return slots[head & mask]; }
    // `beaten(older, row)`: the row's value is strictly past the older one's.
    template <class Beaten>
    void push(std::uint64_t row, Beaten&& beaten) {
      while (tail != head && beaten(slots[(tail - 1) & mask], row)) {
        --tail;
      }
      slots[tail & mask] = row;
      ++tail;
    }
    // Rows kept from a queue, oldest first; they are in queue order already.
    void restore(const std::vector<std::uint64_t>& rows) {
      std::copy(rows.begin(), rows.end(), slots);
      head = 0;
      tail = rows.size();
    }
    void drop_before(std::uint64_t first_row) {
      while (tail != head && slots[head & mask] < first_row) {
        ++head;
      }
    }
  };

  void stochastic(Accumulators& a, std::uint64_t begin, std::uint64_t end) {
    const std::uint64_t k = effective(state.params_.k_period());
    const std::uint64_t d = effective(state.params_.d_period());
    const double* h = inputs.high.data();
    const double* l = inputs.low.data();
    const double* c = inputs.close.data();
    if (k <= STOCHASTIC_SCAN_PERIOD) {
      stochastic_scan(a, begin, end);
      return;
    }
    const std::uint64_t first = std::max(begin, k - 1);
    if (first >= end) {
      return;
    }
    const auto higher = [h](std::uint64_t older, std::uint64_t row) { return h[older] < h[row]; };
    const auto lower = [l](std::uint64_t older, std::uint64_t row) { return l[older] > l[row]; };
    const auto push = [&](std::uint64_t row) {
      if (!std::isnan(h[row])) {
        highs.push(row, higher);
      }
      if (!std::isnan(l[row])) {
        lows.push(row, lower);
      }
    };
    StochasticRing& ring = state.stochastic_ring_;
    // The queues carry on from where the last step left them when that is
    // this step's first row (the previous step of this run, or the end of the
    // last run for appended rows), or start from the queues kept before the
    // last row (a streamed last bar); a run promises only the rows before its
    // resume point unchanged, so queues of an earlier run are taken only
    // there. Otherwise they are filled from the window before the first row.
    if (ring.valid && ring.row == first && (queues_ready || first == state.last_run_first_row_)) {
      highs = {ring.slots.data(), ring.mask, ring.high_head, ring.high_tail};
      lows = {ring.slots.data() + ring.mask + 1, ring.mask, ring.low_head, ring.low_tail};
    } else {
      const std::uint64_t ring_size = std::bit_ceil(std::min(k, n));
      if (ring.slots.size() < 2 * ring_size) {
        ring.slots.resize(2 * ring_size);
      }
      ring.mask = ring_size - 1;
      highs = {ring.slots.data(), ring.mask, 0, 0};
      lows = {ring.slots.data() + ring_size, ring.mask, 0, 0};
      const StochasticQueues& kept = state.stochastic_before_last_;
      if (kept.valid && kept.row == first && first == state.last_run_first_row_) {
        highs.restore(kept.highs);
        lows.restore(kept.lows);
        from_kept = true;
      } else {
        for (std::uint64_t j = first + 1 - k; j < first; ++j) {
          push(j);
        }
      }
    }
    queues_ready = true;
    if (first + 1 == n && !from_kept) {
      keep_queues(state.stochastic_before_last_, first);
    }

    // Every buffer is sized for the step at once and written through a
    // pointer, so that the loop keeps its positions in registers.
    std::vector<double>& history = state.running_.k_history;
    const std::size_t history_base = history.size();
    history.resize(history_base + (end - first));
    double* const k_values = history.data() + history_base;
    const auto output = [&](std::size_t o) {
      std::vector<double>& out = state.outputs_[o];
      const std::uint64_t from = std::max(first, start[o]);
      const std::size_t base = out.size();
      out.resize(base + (end > from ? end - from : 0));
      return out.data() + base;
    };
    double* k_out = output(0);
    double* d_out = output(1);
    const double divisor = static_cast<double>(d);
    double last_k = a.last_k;
    for (std::uint64_t i = first; i < end; ++i) {
      // Dropped first, so that a queue never holds more than the k rows of a window.
      highs.drop_before(i + 1 - k);
      lows.drop_before(i + 1 - k);
      push(i);
      const double highest = highs.size() > 0 ? h[highs.front()] : -std::numeric_limits<double>::infinity();
      const double lowest = lows.size() > 0 ? l[lows.front()] : std::numeric_limits<double>::infinity();
      double value = 0.0;
      if (highest > lowest) {
        value = (c[i] - lowest) * 100.0 / (highest - lowest);
      } else {
        value = history_base + (i - first) == 0 ? 50.0 : last_k;
      }
      last_k = value;
      double* const at = k_values + (i - first);
      *at = value;
      if (i >= start[0]) {
        *k_out++ = value;
      }
      if (i >= start[1]) {
        double sum = -0.0;
        for (const double* it = at - (d - 1); it <= at; ++it) {
          sum += *it;
        }
        *d_out++ = sum / divisor;
      }
    }
    a.last_k = last_k;
    ring.high_head = highs.head;
    ring.high_tail = highs.tail;
    ring.low_head = lows.head;
    ring.low_tail = lows.tail;
    ring.valid = true;
    ring.row = end;
  }

  void keep_queues(StochasticQueues& into, std::uint64_t row) const {
    into.valid = true;
    into.row = row;
    into.highs.clear();
    into.lows.clear();
    for (std::uint64_t i = 0; i < highs.size(); ++i) {
      into.highs.push_back(highs.at(i));
    }
    for (std::uint64_t i = 0; i < lows.size(); ++i) {
      into.lows.push_back(lows.at(i));
    }
  }

  void vwap(Accumulators& a, std::uint64_t begin, std::uint64_t end) const {
    const std::int64_t* t = inputs.times.data();
    const double* h = inputs.high.data();
    const double* l = inputs.low.data();
    const double* c = inputs.close.data();
    const std::span<const double> volume = inputs.volume;
    std::vector<double>& out = state.outputs_[0];
    for (std::uint64_t i = begin; i < end; ++i) {
      const std::int64_t day = utc_day(t[i]);
      if (!a.has_day || day != a.day) {
        a.has_day = true;
        a.day = day;
        a.price_volume = 0.0;
        a.volume = 0.0;
      }
      const double typical = (h[i] + l[i] + c[i]) / 3.0;
      double weight = 1.0;
      if (i < volume.size()) {
        weight = std::isnan(volume[i]) ? 0.0 : std::max(volume[i], 0.0);
      }
      a.price_volume += typical * weight;
      a.volume += weight;
      if (i >= start[0]) {
        out.push_back(a.volume > 0.0 ? a.price_volume / a.volume : typical);
      }
    }
  }

  void windowed() {
    const std::uint64_t p = effective(state.params_.period());
    const std::span<const double> close = inputs.close.first(n);
    state.last_run_first_row_ = start[0];
    switch (state.params_.kind) {
      case IndicatorKind::Sma:
        detail::window_means(close, p, start[0], state.outputs_[0]);
        break;
      case IndicatorKind::Wma:
        detail::window_weighted_means(close, p, start[0], state.outputs_[0]);
        break;
      default: {
        const double m = state.params_.multiplier;
        // NaN and non-positive multipliers collapse the band onto the mean.
        detail::window_bands(close, p, start[0], m > 0.0 ? m : 0.0, state.outputs_[0], state.outputs_[1],
                             state.outputs_[2]);
        break;
      }
    }
  }

  // The stochastic's queues within this run, and the row they have reached.
  ExtremeQueue highs{};
  ExtremeQueue lows{};
  // Whether a step of this run has set the queues, and whether they came
  // from the queues kept before the last row.
  bool queues_ready = false;
  bool from_kept = false;

  void run(std::uint64_t from_row) {
    prepare_outputs(from_row);
    switch (state.params_.kind) {
      case IndicatorKind::Sma:
      case IndicatorKind::Wma:
      case IndicatorKind::Bollinger:
        windowed();
        return;
      case IndicatorKind::Ema:
        drive(from_row, [this](Accumulators& a, std::uint64_t b, std::uint64_t e) { ema(a, b, e); });
        return;
      case IndicatorKind::EmaRibbon:
        drive(from_row, [this](Accumulators& a, std::uint64_t b, std::uint64_t e) { ribbon(a, b, e); });
        return;
      case IndicatorKind::Macd:
        drive(from_row, [this](Accumulators& a, std::uint64_t b, std::uint64_t e) { macd(a, b, e); });
        return;
      case IndicatorKind::Rsi:
        drive(from_row, [this](Accumulators& a, std::uint64_t b, std::uint64_t e) { rsi(a, b, e); });
        return;
      case IndicatorKind::Atr:
        drive(from_row, [this](Accumulators& a, std::uint64_t b, std::uint64_t e) { atr(a, b, e); });
        return;
      case IndicatorKind::Stochastic:
        drive(from_row, [this](Accumulators& a, std::uint64_t b, std::uint64_t e) { stochastic(a, b, e); });
        return;
      case IndicatorKind::Vwap:
        drive(from_row, [this](Accumulators& a, std::uint64_t b, std::uint64_t e) { vwap(a, b, e); });
        return;
    }
  }
};

void compute_indicator(KernelState& state, const IndicatorInputs& inputs, std::uint64_t from_row) {
  KernelRun run{state, inputs, inputs.rows()};
  run.run(from_row);
}

}  // namespace lumetracharts::indicators
