// The device sizes of one frame build, derived from the engine's scale
// factor and plot geometry: horizontal and vertical device scales, the
// plot's device width and left edge, thin-line widths and the scaled sizes
// the list builders share. A scale factor that is NaN or below 0.01 counts
// as 0.01. Pure, no allocation.
#pragma once

#include <cstdint>

namespace lumetracharts::engine {

struct FrameMetrics {
  double sx = 1.0;
  double sy = 1.0;
  std::uint32_t device_width = 1;
  std::uint32_t plot_x = 0;
  // Thin vertical and horizontal line widths.
  std::int32_t W = 1;
  std::int32_t H = 1;
  std::int32_t line_px = 1;
  std::int32_t line_px_half = 0;  // -(line_px div 2)
  std::int32_t line_px2 = 2;
  std::int32_t cap_px = 2;
  // 3, 3.5, 4, 5, 10 and 12 times sy.
  float sy3 = 3.0f, sy3_5 = 3.5f, sy4 = 4.0f, sy5 = 5.0f, sy10 = 10.0f, sy12 = 12.0f;
  // m = min(sx, sy): m, max(m, 1), 3m, 4m, 6m.
  float m = 1.0f, m_at_least_1 = 1.0f, m3 = 3.0f, m4 = 4.0f, m6 = 6.0f;
};

// The scale factor the device sizes are computed with.
double effective_scale_factor(double scale_factor) noexcept;

FrameMetrics compute_frame_metrics(double scale_factor, double plot_width, double plot_height,
                                   double plot_left) noexcept;

}  // namespace lumetracharts::engine
