// Period arithmetic shared by the warm-up table and the kernels.
#pragma once

#include <cstdint>
#include <limits>

namespace lumetracharts::indicators::detail {

// A period of 0 is run as 1: the warm-up table already treats both alike, and
// a kernel must never reach an output start without a value.
constexpr std::uint64_t effective(std::uint64_t period) {
  return period == 0 ? 1 : period;
}

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

}  // namespace lumetracharts::indicators::detail
