// Brute-force indicator values for the tests: every value recomputed from the
// definitions over the whole prefix, no windows kept, no resumption.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace lumetracharts::indicators::testing {

// One output over every row; rows without a value are nullopt.
using Series = std::vector<std::optional<double>>;

// Row r sits at index r in each column. The functions below take the row count from close, while
// volume may be shorter. naive_vwap divides times by 86400, so they count seconds.
struct Columns {
  std::vector<std::int64_t> times;
  std::vector<double> high;
  std::vector<double> low;
  std::vector<double> close;
  std::vector<double> volume;
};

// Summing starts at -0.0 because adding it changes no value. Starting at 0.0 would turn the sum of
// a window of -0.0 values into +0.0, a different bit pattern.
inline Series naive_sma(const std::vector<double>& x, std::uint64_t p) {
  Series out(x.size());
  for (std::size_t r = 0; r < x.size(); ++r) {
    // Written as r + 1 >= p because r - p would wrap in unsigned arithmetic. With p = 20 the first
    // value is at row 19.
    if (r + 1 >= p) {
      double sum = -0.0;
      for (std::size_t j = r + 1 - p; j <= r; ++j)
        sum += x[j];
      out[r] = sum / static_cast<double>(p);
    }
  }
  return out;
}

inline Series naive_wma(const std::vector<double>& x, std::uint64_t p) {
  Series out(x.size());
  for (std::size_t r = 0; r < x.size(); ++r) {
    if (r + 1 >= p) {
      double sum = -0.0;
      // Weight 1 goes to the oldest row and p to the newest: for p = 3 and r = 5, 1*x[3] + 2*x[4]
      // + 3*x[5], divided by 3*4*0.5 = 6.
      for (std::size_t j = 1; j <= p; ++j)
        sum += static_cast<double>(j) * x[r + j - p];
      out[r] = sum / (static_cast<double>(p) * static_cast<double>(p + 1) * 0.5);
    }
  }
  return out;
}

// Upper, basis, lower.
inline std::vector<Series> naive_bollinger(const std::vector<double>& x, std::uint64_t p, double k) {
  std::vector<Series> out(3, Series(x.size()));
  const Series mean = naive_sma(x, p);
  for (std::size_t r = 0; r < x.size(); ++r) {
    // Rows without a mean come before row p - 1, where r + 1 - p below would wrap.
    if (!mean[r])
      continue;
    double squares = -0.0;
    for (std::size_t j = r + 1 - p; j <= r; ++j)
      squares += (x[j] - *mean[r]) * (x[j] - *mean[r]);
    // Divides by p, not p - 1, and a negative or NaN k counts as 0. For values 1 and 3 with p = 2
    // and k = 2, the mean is 2, the deviation 2 and the bands 4 and 0.
    const double deviation = std::sqrt(squares / static_cast<double>(p)) * (k > 0 ? k : 0.0);
    out[0][r] = *mean[r] + deviation;
    out[1][r] = *mean[r];
    out[2][r] = *mean[r] - deviation;
  }
  return out;
}

// The EMA of the values that exist, seeded with the mean of the first p.
inline Series naive_ema(const Series& x, std::uint64_t p) {
  Series out(x.size());
  const double alpha = 2.0 / (static_cast<double>(p) + 1.0);
  std::vector<double> seen;
  double average = 0.0;
  for (std::size_t r = 0; r < x.size(); ++r) {
    // A gap neither counts toward the seed nor moves the average, so the seed falls on the p-th
    // value that exists, not on row p - 1.
    if (!x[r])
      continue;
    seen.push_back(*x[r]);
    // With p = 3 alpha is 0.5: the values 1, 2, 3, 5 seed 2 at the third, then give 0.5*2 + 0.5*5
    // = 3.5.
    if (seen.size() == p) {
      double sum = -0.0;
      for (double v : seen)
        sum += v;
      average = sum / static_cast<double>(p);
    } else if (seen.size() > p) {
      average = (1.0 - alpha) * average + alpha * *x[r];
    } else {
      continue;
    }
    out[r] = average;
  }
  return out;
}

// NaN becomes a value that exists, not a gap, so naive_ema counts it and carries it on.
inline Series present(const std::vector<double>& x) {
  return Series(x.begin(), x.end());
}

// Wilder averages of v[1..]: the mean of rows 1..p at row p, smoothed after.
inline Series naive_wilder(const std::vector<double>& v, std::uint64_t p) {
  Series out(v.size());
  double average = 0.0;
  // v[0] is never read, since callers put row-to-row changes here and row 0 has no predecessor.
  // With p = 2 and v[1..3] = 1, 3, 5, row 2 gets 2 and row 3 gets (2*1 + 5)/2 = 3.5.
  for (std::size_t i = 1; i < v.size(); ++i) {
    if (i == p) {
      double sum = -0.0;
      for (std::size_t j = 1; j <= p; ++j)
        sum += v[j];
      average = sum / static_cast<double>(p);
    } else if (i > p) {
      average = (average * static_cast<double>(p - 1) + v[i]) / static_cast<double>(p);
    } else {
      continue;
    }
    out[i] = average;
  }
  return out;
}

inline Series naive_rsi(const std::vector<double>& c, std::uint64_t p) {
  std::vector<double> gains(c.size()), losses(c.size());
  for (std::size_t i = 1; i < c.size(); ++i) {
    const double change = c[i] - c[i - 1];
    // A NaN change goes into both series, and from there each Wilder average stays NaN to the end.
    gains[i] = std::isnan(change) ? change : std::max(change, 0.0);
    losses[i] = std::isnan(change) ? change : std::max(-change, 0.0);
  }
  const Series g = naive_wilder(gains, p);
  const Series l = naive_wilder(losses, p);
  Series out(c.size());
  for (std::size_t i = 0; i < c.size(); ++i) {
    // Both averages share p and length, so they have values on the same rows and one test covers
    // both.
    if (!g[i])
      continue;
    // A zero average loss would divide by zero: it gives 100, or 50 when there was no gain either.
    // Otherwise gain 3 and loss 1 give 100 - 100/4 = 75.
    if (*l[i] != 0.0 || std::isnan(*l[i])) {
      out[i] = 100.0 - 100.0 / (*g[i] / *l[i] + 1.0);
    } else {
      out[i] = *g[i] == 0.0 ? 50.0 : 100.0;
    }
  }
  return out;
}

inline Series naive_atr(const Columns& in, std::uint64_t p) {
  std::vector<double> ranges(in.close.size());
  for (std::size_t i = 1; i < in.close.size(); ++i) {
    const double terms[] = {in.high[i] - in.low[i], std::fabs(in.high[i] - in.close[i - 1]),
                            std::fabs(in.low[i] - in.close[i - 1])};
    // NaN terms are dropped, so the range is NaN only if all three are. High 12, low 10 and
    // previous close 7 give 2, 5 and 3, hence 5.
    double best = std::numeric_limits<double>::quiet_NaN();
    for (double t : terms) {
      if (!std::isnan(t))
        best = std::isnan(best) ? t : std::max(best, t);
    }
    ranges[i] = best;
  }
  return naive_wilder(ranges, p);
}

// MACD, signal, histogram.
inline std::vector<Series> naive_macd(const std::vector<double>& c, std::uint64_t fast, std::uint64_t slow,
                                      std::uint64_t signal) {
  const Series f = naive_ema(present(c), fast);
  const Series s = naive_ema(present(c), slow);
  std::vector<Series> out(3, Series(c.size()));
  for (std::size_t r = 0; r < c.size(); ++r) {
    // The line starts where the slower EMA does. For 12, 26, 9 that is row 25, and the signal,
    // seeded from nine of these values, starts at row 33.
    if (f[r] && s[r])
      out[0][r] = *f[r] - *s[r];
  }
  out[1] = naive_ema(out[0], signal);
  for (std::size_t r = 0; r < c.size(); ++r) {
    if (out[1][r])
      out[2][r] = *out[0][r] - *out[1][r];
  }
  return out;
}

// %K, %D.
inline std::vector<Series> naive_stochastic(const Columns& in, std::uint64_t k, std::uint64_t d) {
  const std::size_t n = in.close.size();
  std::vector<Series> out(2, Series(n));
  std::optional<double> previous;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 1 < k)
      continue;
    double hh = -std::numeric_limits<double>::infinity();
    double ll = std::numeric_limits<double>::infinity();
    for (std::size_t j = i + 1 - k; j <= i; ++j) {
      if (!std::isnan(in.high[j]))
        hh = std::max(hh, in.high[j]);
      if (!std::isnan(in.low[j]))
        ll = std::min(ll, in.low[j]);
    }
    // A flat window, or one whose highs or lows are all NaN, has hh <= ll and repeats the previous
    // %K, or 50 at the start. With ll = 10, hh = 20 and close 17 the value is 70.
    const double value = hh > ll ? (in.close[i] - ll) * 100.0 / (hh - ll) : previous.value_or(50.0);
    out[0][i] = value;
    previous = value;
    // %K starts at row k - 1 and %D needs d of them, so its first row is k + d - 2: row 15 for 14
    // and 3.
    if (i + 2 >= k + d) {
      double sum = -0.0;
      for (std::size_t j = i + 1 - d; j <= i; ++j)
        sum += *out[0][j];
      out[1][i] = sum / static_cast<double>(d);
    }
  }
  return out;
}

inline Series naive_vwap(const Columns& in) {
  const std::size_t n = in.close.size();
  Series out(n);
  for (std::size_t i = 0; i < n; ++i) {
    // floor puts times below zero in the earlier day: -1 falls in day -1, where truncation would
    // give day 0.
    const auto day = [&](std::size_t r) {
      return static_cast<std::int64_t>(std::floor(static_cast<double>(in.times[r]) / 86400.0));
    };
    // Walks back to the first row of the same day, so the sums restart with each day.
    std::size_t first = i;
    while (first > 0 && day(first - 1) == day(i))
      --first;
    double pv = 0.0;
    double v = 0.0;
    double tp = 0.0;
    for (std::size_t r = first; r <= i; ++r) {
      tp = (in.high[r] + in.low[r] + in.close[r]) / 3.0;
      // Rows past the end of the volume column weigh 1; a NaN or negative volume weighs 0.
      double w = 1.0;
      if (r < in.volume.size())
        w = std::isnan(in.volume[r]) || in.volume[r] < 0 ? 0.0 : in.volume[r];
      pv += tp * w;
      v += w;
    }
    // tp now holds row i's own typical price, the fallback when the day has no volume so far.
    out[i] = v > 0.0 ? pv / v : tp;
  }
  return out;
}

}  // namespace lumetracharts::indicators::testing
