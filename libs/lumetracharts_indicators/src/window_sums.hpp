// The windowed kernels: every value is summed from its own window, oldest to
// newest from -0.0, so a value never depends on the rows outside its window.
// Each appends the values of rows first .. n - 1 (first >= p - 1). Where the
// processor has 256-bit vectors the blocks are summed four rows a vector; the
// sums are the same, lane for lane, so both ways give the same bits.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace lumetracharts::indicators::detail {

enum class WindowLanes : std::uint8_t { Portable, Wide };

// Wide when the processor runs 256-bit vectors, else portable.
WindowLanes best_window_lanes() noexcept;

void window_means(std::span<const double> x, std::uint64_t p, std::uint64_t first, std::vector<double>& out,
                  WindowLanes lanes = best_window_lanes());
void window_weighted_means(std::span<const double> x, std::uint64_t p, std::uint64_t first,
                           std::vector<double>& out, WindowLanes lanes = best_window_lanes());
void window_bands(std::span<const double> x, std::uint64_t p, std::uint64_t first, double multiplier,
                  std::vector<double>& upper, std::vector<double>& basis, std::vector<double>& lower,
                  WindowLanes lanes = best_window_lanes());

}  // namespace lumetracharts::indicators::detail
