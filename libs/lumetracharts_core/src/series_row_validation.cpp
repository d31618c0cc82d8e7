#include "lumetracharts_core/series_row_validation.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace lumetracharts::core {

namespace {

using torvelane::foundation::fail;

bool in_time_range(double t) {
  return t >= static_cast<double>(MIN_SERIES_TIME) && t <= static_cast<double>(MAX_SERIES_TIME);
}

// The time is never converted: a probable unit only makes the error clearer.
TimeUnitHint unit_hint(double t) {
  const double magnitude = std::fabs(t);
  if (magnitude >= 1e12 && in_time_range(t / 1e3)) {
    return TimeUnitHint::Milliseconds;
  }
  if (magnitude >= 1e15 && in_time_range(t / 1e6)) {
    return TimeUnitHint::Microseconds;
  }
  if (magnitude >= 1e18 && in_time_range(t / 1e9)) {
    return TimeUnitHint::Nanoseconds;
  }
  return TimeUnitHint::None;
}

bool usable(double value) { return std::isfinite(value); }

bool inconsistent(double open, double high, double low, double close) {
  if (std::isnan(open) && std::isnan(high) && std::isnan(low) && std::isnan(close)) {
    return false;
  }
  return open < low || open > high || high < low || high < close || low > close;
}

}  // namespace

torvelane::foundation::Result<ValidatedSeriesRows, SeriesRowsError> validate_series_rows(
    std::span<const double> times, std::span<const double> open, std::span<const double> high,
    std::span<const double> low, std::span<const double> close) {
  const std::size_t n = times.size();
  if (open.size() != n || high.size() != n || low.size() != n || close.size() != n) {
    return fail(SeriesRowsError{LengthMismatch{n, open.size(), high.size(), low.size(), close.size()}});
  }

  std::vector<std::int64_t> seconds(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = times[i];
    if (!std::isfinite(t)) {
      return fail(SeriesRowsError{InvalidTime{i, InvalidTimeReason::NotFinite, TimeUnitHint::None}});
    }
    if (t != std::trunc(t)) {
      return fail(SeriesRowsError{InvalidTime{i, InvalidTimeReason::NotWholeSeconds, TimeUnitHint::None}});
    }
    if (!in_time_range(t)) {
      return fail(SeriesRowsError{InvalidTime{i, InvalidTimeReason::OutOfRange, unit_hint(t)}});
    }
    seconds[i] = static_cast<std::int64_t>(t);
  }

  ValidatedSeriesRows out;
  SeriesDataReport& report = out.report;
  std::vector<std::size_t> kept;
  kept.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double o = open[i];
    const double h = high[i];
    const double l = low[i];
    const double c = close[i];
    const bool whitespace = std::isnan(o) && std::isnan(h) && std::isnan(l) && std::isnan(c);
    if (!whitespace) {
      if (!usable(o) || !usable(h) || !usable(l) || !usable(c)) {
        ++report.non_finite_rows;
        continue;
      }
      if (std::fabs(o) > MAX_SERIES_VALUE || std::fabs(h) > MAX_SERIES_VALUE || std::fabs(l) > MAX_SERIES_VALUE ||
          std::fabs(c) > MAX_SERIES_VALUE) {
        ++report.out_of_range_rows;
        continue;
      }
    }
    if (!kept.empty() && seconds[i] < seconds[kept.back()]) {
      report.reordered = true;
    }
    kept.push_back(i);
  }
  report.skipped_rows = report.non_finite_rows + report.out_of_range_rows;

  if (report.reordered) {
    // Positions are unique, so sorting by (time, position) keeps equal times
    // in input order, as a stable sort by time would.
    std::sort(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) {
      return seconds[a] != seconds[b] ? seconds[a] < seconds[b] : a < b;
    });
  }

  out.times.reserve(kept.size());
  out.open.reserve(kept.size());
  out.high.reserve(kept.size());
  out.low.reserve(kept.size());
  out.close.reserve(kept.size());
  for (const std::size_t i : kept) {
    if (!out.times.empty() && out.times.back() == seconds[i]) {
      // The later row with the same time wins.
      out.open.back() = open[i];
      out.high.back() = high[i];
      out.low.back() = low[i];
      out.close.back() = close[i];
      ++report.duplicate_times;
      continue;
    }
    out.times.push_back(seconds[i]);
    out.open.push_back(open[i]);
    out.high.push_back(high[i]);
    out.low.push_back(low[i]);
    out.close.push_back(close[i]);
  }
  report.rows = out.times.size();
  for (std::size_t r = 0; r < out.times.size(); ++r) {
    report.inconsistent_rows += inconsistent(out.open[r], out.high[r], out.low[r], out.close[r]) ? 1 : 0;
  }
  return out;
}

}  // namespace lumetracharts::core
