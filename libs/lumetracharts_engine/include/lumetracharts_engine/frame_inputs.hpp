// The inputs a frame was last prepared from: the viewport and pointer values
// and the revisions of the options, the series structure and the time scale.
// ChartEngine::prepare_frame compares them with the current engine fields and
// turns every difference into generation bumps, so that changes made without
// an engine operation (layout metrics, pointer, clocks) still rebuild what
// they touch. Plain values; floats compare by bit pattern.
#pragma once

#include <cstdint>
#include <optional>

namespace lumetracharts::engine {

// The pointer over the plot, logical pixels: x from the plot's left edge, y
// from the chart's top.
struct PointerPoint {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const PointerPoint&, const PointerPoint&) = default;
};

struct ViewportInputs {
  double width = 0.0;
  double height = 0.0;
  double scale_factor = 0.0;
  double plot_width = 0.0;
  double plot_height = 0.0;
  double plot_left = 0.0;
  double left_axis_width = 0.0;
  double right_axis_width = 0.0;
  std::uint64_t pane_count = 0;
};

struct PointerInputs {
  // Both quiet NaN without a crosshair point.
  double crosshair_x = 0.0;
  double crosshair_y = 0.0;
  std::uint8_t crosshair_mode = 0;
  std::uint8_t drawing_mode = 0;
  double animation_clock_ms = 0.0;
  std::optional<std::uint64_t> hovered_divider;
};

// Bit-pattern equality: a NaN equals the same NaN, 0.0 differs from -0.0.
bool same_inputs(const ViewportInputs& a, const ViewportInputs& b) noexcept;
bool same_inputs(const PointerInputs& a, const PointerInputs& b) noexcept;

struct FrameInputs {
  // Absent before the first prepared frame.
  std::optional<ViewportInputs> viewport;
  std::optional<PointerInputs> pointer;
  std::uint64_t options_revision = 0;
  std::uint64_t ordering_generation = 0;
  std::uint64_t time_scale_revision = 0;
};

}  // namespace lumetracharts::engine
