// The windowed kernels: every value is summed from its own window, oldest to
// newest from -0.0, so a value never depends on the rows outside its window.
// Each appends the values of rows first .. n - 1 (first >= p - 1). Where the
// processor has 512-bit or 256-bit vectors the blocks are summed eight or
// four rows a vector; the sums are the same, lane for lane, so every width
// gives the same bits.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace lumetracharts::indicators::detail {

enum class WindowLanes : std::uint8_t { Portable, Wide256, Wide512 };

// The widest vectors the processor runs.
WindowLanes best_window_lanes() noexcept;
// Rows summed side by side in one vector: 2, 4 or 8.
std::uint64_t window_lane_width(WindowLanes lanes) noexcept;
// The lanes window_bands sums with when asked for `lanes`.
WindowLanes bands_window_lanes(WindowLanes lanes) noexcept;

void window_means(std::span<const double> x, std::uint64_t p, std::uint64_t first, std::vector<double>& out,
                  WindowLanes lanes = best_window_lanes());
void window_weighted_means(std::span<const double> x, std::uint64_t p, std::uint64_t first,
                           std::vector<double>& out, WindowLanes lanes = best_window_lanes());
void window_bands(std::span<const double> x, std::uint64_t p, std::uint64_t first, double multiplier,
                  std::vector<double>& upper, std::vector<double>& basis, std::vector<double>& lower,
                  WindowLanes lanes = best_window_lanes());

}  // namespace lumetracharts::indicators::detail
