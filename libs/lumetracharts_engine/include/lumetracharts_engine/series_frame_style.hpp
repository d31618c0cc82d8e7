// The resolved style of one series for one frame build: its colours parsed
// with their defaults, widths, flags, line styles mapped to the renderer's
// three dash kinds, its pane and scale binding and the base value of its
// scale. Built once per build for every live series, in draw order. Plain
// value, no allocation.
#pragma once

#include <cstdint>
#include <optional>

#include "lumetracharts_core/line_style.hpp"
#include "lumetracharts_engine/series_record.hpp"

namespace lumetracharts::engine {

class ChartEngine;
struct VisibleRange;

// The renderer's dash code of a stored line style.
inline std::uint8_t render_line_style(core::LineStyle stored) noexcept {
  return static_cast<std::uint8_t>(core::line_dash_for_style(stored));
}

struct SeriesFrameStyle {
  std::optional<double> point_markers_radius;
  bool pane_live = false;
  std::uint64_t pane = 0;
  ScaleBinding price_scale_id;
  double line_width = 3.0;
  double base = 0.0;
  double top_line_width = 3.0;
  double bottom_line_width = 3.0;
  double base_value = 0.0;
  SeriesId series = 0;
  std::uint32_t color = 0;
  std::uint32_t up_color = 0;
  std::uint32_t down_color = 0;
  std::uint32_t wick_up_color = 0;
  std::uint32_t wick_down_color = 0;
  std::uint32_t border_up_color = 0;
  std::uint32_t border_down_color = 0;
  std::uint32_t area_top_color = 0;
  std::uint32_t area_bottom_color = 0;
  std::uint32_t top_fill_color1 = 0;
  std::uint32_t top_fill_color2 = 0;
  std::uint32_t top_line_color = 0;
  std::uint32_t bottom_fill_color1 = 0;
  std::uint32_t bottom_fill_color2 = 0;
  std::uint32_t bottom_line_color = 0;
  bool wick_visible = true;
  bool border_visible = true;
  bool line_visible = true;
  bool invert_filled_area = false;
  bool point_markers = false;
  bool visible = true;
  bool open_visible = true;
  bool thin_bars = true;
  std::uint8_t line_style = 0;
  std::uint8_t line_type = 0;
  std::uint8_t top_line_style = 0;
  std::uint8_t bottom_line_style = 0;
  std::uint8_t series_type = 0;
  // From the draw order: the state of the series' group (0 plain, 1
  // highlighted, 2 hovered on top) and whether the group is an indicator's.
  std::uint8_t group_state = 0;
  bool indicator_group = false;
};

// `range` is the build's visible logical range.
SeriesFrameStyle resolve_series_frame_style(const ChartEngine& engine, const SeriesRecord& record,
                                            const VisibleRange& range);

}  // namespace lumetracharts::engine
