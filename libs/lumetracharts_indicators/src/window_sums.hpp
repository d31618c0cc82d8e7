// The windowed kernels: every value is summed from its own window, oldest to
// newest from -0.0, so a value never depends on the rows outside its window.
// Each appends the values of rows first .. n - 1 (first >= p - 1).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace lumetracharts::indicators::detail {

void window_means(std::span<const double> x, std::uint64_t p, std::uint64_t first, std::vector<double>& out);
void window_weighted_means(std::span<const double> x, std::uint64_t p, std::uint64_t first,
                           std::vector<double>& out);
void window_bands(std::span<const double> x, std::uint64_t p, std::uint64_t first, double multiplier,
                  std::vector<double>& upper, std::vector<double>& basis, std::vector<double>& lower);

}  // namespace lumetracharts::indicators::detail
