#include "lumetracharts_core/series_row_validation.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace lumetracharts::core {

namespace {

using torvelane::foundation::fail;

bool inconsistent(double open, double high, double low, double close) {
  if (std::isnan(open) && std::isnan(high) && std::isnan(low) && std::isnan(close)) {
    return false;
  }
  return open < low || open > high || high < low || high < close || low > close;
}

// The output arrays, with the inconsistency count kept current as rows are
// appended and overwritten by later rows of the same time.
struct Output {
  ValidatedSeriesRows rows;

  void reserve(std::size_t n) {
    rows.times.reserve(n);
    rows.open.reserve(n);
    rows.high.reserve(n);
    rows.low.reserve(n);
    rows.close.reserve(n);
  }
  void clear() {
    rows.times.clear();
    rows.open.clear();
    rows.high.clear();
    rows.low.clear();
    rows.close.clear();
  }
  // Appends the row, or lets it replace the last one when the times are equal.
  void put(std::int64_t t, double o, double h, double l, double c) {
    SeriesDataReport& report = rows.report;
    if (!rows.times.empty() && rows.times.back() == t) {
      report.inconsistent_rows -=
          inconsistent(rows.open.back(), rows.high.back(), rows.low.back(), rows.close.back());
      rows.open.back() = o;
      rows.high.back() = h;
      rows.low.back() = l;
      rows.close.back() = c;
      ++report.duplicate_times;
    } else {
      rows.times.push_back(t);
      rows.open.push_back(o);
      rows.high.push_back(h);
      rows.low.push_back(l);
      rows.close.push_back(c);
    }
    report.inconsistent_rows += inconsistent(o, h, l, c);
  }
};

// True for a row that stays; a dropped row is counted by its reason.
bool keep_row(SeriesDataReport& report, double o, double h, double l, double c) {
  switch (check_row_values(o, h, l, c)) {
    case RowValuesCheck::Usable:
      return true;
    case RowValuesCheck::NonFinite:
      ++report.non_finite_rows;
      return false;
    case RowValuesCheck::OutOfRange:
      ++report.out_of_range_rows;
      return false;
  }
  return false;
}

}  // namespace

RowValuesCheck check_row_values(double o, double h, double l, double c) {
  if (std::isnan(o) && std::isnan(h) && std::isnan(l) && std::isnan(c)) {
    return RowValuesCheck::Usable;  // whitespace holds its place
  }
  if (!std::isfinite(o) || !std::isfinite(h) || !std::isfinite(l) || !std::isfinite(c)) {
    return RowValuesCheck::NonFinite;
  }
  if (std::fabs(o) > MAX_SERIES_VALUE || std::fabs(h) > MAX_SERIES_VALUE || std::fabs(l) > MAX_SERIES_VALUE ||
      std::fabs(c) > MAX_SERIES_VALUE) {
    return RowValuesCheck::OutOfRange;
  }
  return RowValuesCheck::Usable;
}

torvelane::foundation::Result<ValidatedSeriesRows, SeriesRowsError> validate_series_rows(
    std::span<const double> times, std::span<const double> open, std::span<const double> high,
    std::span<const double> low, std::span<const double> close) {
  const std::size_t n = times.size();
  if (open.size() != n || high.size() != n || low.size() != n || close.size() != n) {
    return fail(SeriesRowsError{LengthMismatch{n, open.size(), high.size(), low.size(), close.size()}});
  }

  // One pass checks every time in input order and, while the kept rows
  // ascend (the usual case), writes the output directly.
  Output out;
  out.reserve(n);
  SeriesDataReport& report = out.rows.report;
  bool ordered = true;
  for (std::size_t i = 0; i < n; ++i) {
    const auto time = time_from_seconds_f64(times[i]);
    if (!time) {
      return fail(SeriesRowsError{InvalidTime{i, time.error().reason, time.error().hint}});
    }
    if (!ordered) {
      continue;
    }
    if (!keep_row(report, open[i], high[i], low[i], close[i])) {
      continue;
    }
    const std::int64_t seconds = *time;
    if (!out.rows.times.empty() && seconds < out.rows.times.back()) {
      ordered = false;
    } else {
      out.put(seconds, open[i], high[i], low[i], close[i]);
    }
  }

  if (!ordered) {
    out.clear();
    report = SeriesDataReport{};
    report.reordered = true;
    // (time, position) pairs: positions are unique, so the sort keeps equal
    // times in input order, as a stable sort by time would.
    std::vector<std::pair<std::int64_t, std::size_t>> kept;
    kept.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (keep_row(report, open[i], high[i], low[i], close[i])) {
        kept.emplace_back(static_cast<std::int64_t>(times[i]), i);
      }
    }
    std::sort(kept.begin(), kept.end());
    for (const auto& [t, i] : kept) {
      out.put(t, open[i], high[i], low[i], close[i]);
    }
  }
  report.skipped_rows = report.non_finite_rows + report.out_of_range_rows;
  report.rows = out.rows.times.size();
  return std::move(out.rows);
}

}  // namespace lumetracharts::core
