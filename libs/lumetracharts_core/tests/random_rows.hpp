// Random row values for the oracle tests: few distinct values so that ties are
// common, with whitespace rows, partial NaN rows and infinities mixed in.
#pragma once

#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "lumetracharts_core/value_columns.hpp"

namespace lumetracharts::core::testing {

inline double random_value(std::mt19937_64& rng) {
  const int pick = static_cast<int>(rng() % 20);
  if (pick == 0) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (pick == 1) {
    return (rng() % 2 == 0) ? std::numeric_limits<double>::infinity()
                            : -std::numeric_limits<double>::infinity();
  }
  return static_cast<double>(rng() % 7);
}

// Whitespace, flat and OHLC rows in roughly equal measure.
inline RowValues random_row(std::mt19937_64& rng) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  switch (rng() % 4) {
    case 0:
      return {nan, nan, nan, nan};
    case 1:
      return RowValues::flat(static_cast<double>(rng() % 7));
    default:
      return {random_value(rng), random_value(rng), random_value(rng), random_value(rng)};
  }
}

inline ValueColumns random_columns(std::mt19937_64& rng, std::uint64_t rows, bool single) {
  if (single) {
    ColumnVector<double> values(rows);
    for (double& value : values) {
      value = random_value(rng);
    }
    return ValueColumns::single(std::move(values));
  }
  ValueColumns columns;
  columns.widen_to_ohlc();
  for (std::uint64_t r = 0; r < rows; ++r) {
    columns.append_row(random_row(rng));
  }
  return columns;
}

}  // namespace lumetracharts::core::testing
