// Host rows as raw f64 bytes: whatever validate_series_rows accepts must be a
// well-formed row set, and whatever it rejects must name a real fault.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lumetracharts_core/series_row_validation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumetracharts::core;
  if (size < 1) {
    return 0;
  }
  // The first byte chooses a length for each of the five sequences, so that
  // mismatches are reachable; the rest fills them in turn.
  const bool mismatch = (data[0] & 0x80) != 0;
  const std::size_t doubles = (size - 1) / sizeof(double);
  std::size_t rows = doubles / 5;
  std::vector<double> columns[5];
  std::size_t next = 0;
  for (int c = 0; c < 5; ++c) {
    const std::size_t length = (mismatch && c == (data[0] & 0x7F) % 5) ? rows / 2 : rows;
    for (std::size_t i = 0; i < length; ++i) {
      double value = 0.0;
      std::memcpy(&value, data + 1 + (next++) * sizeof(double), sizeof(double));
      // Small integers as times are far likelier to pass than random bits.
      if (c == 0 && (data[0] & 0x40) != 0) {
        value = std::fmod(std::trunc(value), 1e6);
        if (std::isnan(value)) {
          value = 0.0;
        }
      }
      columns[c].push_back(value);
    }
  }
  const auto result = validate_series_rows(columns[0], columns[1], columns[2], columns[3], columns[4]);
  if (!result) {
    if (const auto* bad = std::get_if<InvalidTime>(&result.error().detail)) {
      const double t = columns[0].at(bad->index);
      const bool faulty = !std::isfinite(t) || t != std::trunc(t) ||
                          t < static_cast<double>(MIN_SERIES_TIME) ||
                          t > static_cast<double>(MAX_SERIES_TIME);
      if (!faulty) {
        std::abort();
      }
    } else if (!mismatch) {
      std::abort();
    }
    return 0;
  }
  const ValidatedSeriesRows& out = *result;
  const std::size_t n = out.times.size();
  if (out.open.size() != n || out.high.size() != n || out.low.size() != n || out.close.size() != n ||
      out.report.rows != n ||
      out.report.rows + out.report.skipped_rows + out.report.duplicate_times != rows) {
    std::abort();
  }
  for (std::size_t i = 1; i < n; ++i) {
    if (out.times[i] <= out.times[i - 1]) {
      std::abort();
    }
  }
  return 0;
}
