// Running a kernel over test columns and reading its outputs back as one
// optional value per row.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "lumetracharts_indicators/compute_indicator.hpp"
#include "reference.hpp"

namespace lumetracharts::indicators::testing {

inline IndicatorInputs inputs_of(const Columns& c) {
  return {c.times, c.high, c.low, c.close, c.volume};
}

// Rows one minute apart with high = low = close = x, as a line source gives them.
inline Columns flat_columns(const std::vector<double>& x) {
  Columns c;
  for (std::size_t i = 0; i < x.size(); ++i)
    c.times.push_back(static_cast<std::int64_t>(i) * 60);
  c.high = c.low = c.close = x;
  return c;
}

inline Series output_series(const KernelState& state, std::size_t output, std::uint64_t rows) {
  Series out(rows);
  const auto values = state.output(output);
  for (std::size_t i = 0; i < values.size(); ++i)
    out[state.output_start(output) + i] = values[i];
  return out;
}

inline std::vector<Series> run_full(const IndicatorParams& params, const Columns& columns) {
  KernelState state(params);
  compute_indicator(state, inputs_of(columns), 0);
  std::vector<Series> out;
  for (std::size_t o = 0; o < state.output_count(); ++o) {
    out.push_back(output_series(state, o, inputs_of(columns).rows()));
  }
  return out;
}

inline bool same_bits(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) ||
         std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

inline std::string show(const std::optional<double>& v) {
  return v ? std::to_string(*v) : std::string("none");
}

// Same rows present, values equal to a relative 1e-9 (NaN equal to NaN).
inline void expect_close(const Series& actual, const Series& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t r = 0; r < actual.size(); ++r) {
    SCOPED_TRACE("row " + std::to_string(r));
    ASSERT_EQ(actual[r].has_value(), expected[r].has_value())
        << show(actual[r]) << " vs " << show(expected[r]);
    if (!actual[r])
      continue;
    const double a = *actual[r];
    const double e = *expected[r];
    if (std::isnan(e) || std::isinf(e)) {
      EXPECT_TRUE(same_bits(a, e)) << a << " vs " << e;
    } else {
      EXPECT_NEAR(a, e, 1e-9 * std::max(1.0, std::fabs(e)));
    }
  }
}

}  // namespace lumetracharts::indicators::testing
