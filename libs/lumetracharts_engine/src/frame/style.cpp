/*
 * Turns a device scale factor and a plot size into pixel measures for drawing, and turns a series'
 * optional settings into a flat style with defaults filled in. The two jobs are independent of
 * each other. Metrics start by rounding the plot to whole device pixels, and the later sizes
 * derive from the horizontal and vertical ratios this gives. Style resolution also reads one data
 * row from the engine for the base value, so its result depends on the visible range as well as on
 * the options.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "lumetracharts_core/css_color.hpp"
#include "lumetracharts_core/line_style.hpp"
#include "lumetracharts_engine/chart_engine.hpp"
#include "lumetracharts_engine/frame_metrics.hpp"
#include "lumetracharts_engine/series_frame_style.hpp"

namespace lumetracharts::engine {

namespace {

// Converting an out-of-range double to an integer is undefined in C++, so the limits are tested
// before the cast. The negated comparison also sends NaN to 0.
std::uint32_t saturate_u32(double whole) {
  if (!(whole > 0.0))
    return 0;
  if (whole >= 4294967295.0)
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(whole);
}

// NaN fails both range comparisons below, so it needs a test of its own before the cast.
std::int32_t saturate_i32(double whole) {
  if (std::isnan(whole))
    return 0;
  if (whole >= 2147483647.0)
    return std::numeric_limits<std::int32_t>::max();
  if (whole <= -2147483648.0)
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(whole);
}

// Text that is absent and text that does not parse both give the fallback.
std::uint32_t color_or(const std::optional<std::string>& text, std::uint32_t fallback) {
  if (!text)
    return fallback;
  return core::parse_css_color(*text).value_or(fallback);
}

}  // namespace

// Zero, negative and NaN factors all fail the comparison, so the result is never below 0.01.
double effective_scale_factor(double scale_factor) noexcept {
  return scale_factor > 0.01 ? scale_factor : 0.01;
}

FrameMetrics compute_frame_metrics(double scale_factor, double plot_width, double plot_height,
                                   double plot_left) noexcept {
  const double d = effective_scale_factor(scale_factor);
  FrameMetrics m;
  // With a factor of 1.5 and a width of 101, round(151.5) is 152 and sx is 152 / 101, about 1.505,
  // so the width times sx is a whole pixel count. The floors of 1 keep an empty plot from dividing
  // by zero.
  m.sx = std::fmax(std::round(d * plot_width), 1.0) / std::fmax(plot_width, 1.0);
  m.sy = std::fmax(std::round(d * plot_height), 1.0) / std::fmax(plot_height, 1.0);
  m.device_width = std::max<std::uint32_t>(saturate_u32(std::round(plot_width * m.sx)), 1);
  m.plot_x = saturate_u32(std::round(d * plot_left));
  // A grid line is a one-pixel-wide line at the horizontal scale.
  m.W = core::line_thickness_px(1.0, m.sx);
  // This one takes the floor while line_px rounds: a ratio of 1.7 gives 1 here and 2 there.
  m.H = std::max(saturate_i32(std::floor(m.sy)), 1);
  m.line_px = std::max(saturate_i32(std::round(m.sx)), 1);
  // Integer division truncates, so a line_px of 2 or 3 gives -1 and a line_px of 1 gives 0.
  m.line_px_half = -(m.line_px / 2);
  m.line_px2 = std::max(saturate_i32(std::round(2.0 * m.sx)), 2);
  m.cap_px = std::max(saturate_i32(std::round(m.sy) + 1.0), 2);
  const auto sy = m.sy;
  m.sy3 = static_cast<float>(3.0 * sy);
  m.sy3_5 = static_cast<float>(3.5 * sy);
  m.sy4 = static_cast<float>(4.0 * sy);
  m.sy5 = static_cast<float>(5.0 * sy);
  m.sy10 = static_cast<float>(10.0 * sy);
  m.sy12 = static_cast<float>(12.0 * sy);
  const double small = std::fmin(m.sx, m.sy);
  m.m = static_cast<float>(small);
  m.m_at_least_1 = static_cast<float>(std::fmax(small, 1.0));
  m.m3 = static_cast<float>(3.0 * small);
  m.m4 = static_cast<float>(4.0 * small);
  m.m6 = static_cast<float>(6.0 * small);
  return m;
}

SeriesFrameStyle resolve_series_frame_style(const ChartEngine& engine, const SeriesRecord& record,
                                            const VisibleRange& range) {
  const SeriesOptions& o = record.options;
  SeriesFrameStyle s;
  s.point_markers_radius = o.point_markers_radius;
  s.pane_live = record.pane < engine.panes.size();
  s.pane = record.pane;
  s.price_scale_id = record.price_scale;
  // Must be set before the top and bottom widths, which inherit the resolved value.
  s.line_width = o.line_width.value_or(3.0);
  s.base = o.base;
  s.top_line_width = o.top_line_width.value_or(s.line_width);
  s.bottom_line_width = o.bottom_line_width.value_or(s.line_width);
  // An empty range has no first row to read. Then, or when that row has no finite value,
  // base_value keeps its initial state.
  if (!range.empty()) {
    const SeriesRow row = engine.series_row_at(record.id, range.first);
    if (row.has_finite_value)
      s.base_value = row.value;
  }
  s.series = record.id;
  s.color = color_or(o.color, 0x2196F3FFu);
  // The up and down colours must be resolved before the wick and border colours, which fall back
  // to them. A wick colour that does not parse therefore takes the resolved up or down colour.
  s.up_color = color_or(o.up_color, 0x089981FFu);
  s.down_color = color_or(o.down_color, 0xF7525FFFu);
  s.wick_up_color = color_or(o.wick_up_color, s.up_color);
  s.wick_down_color = color_or(o.wick_down_color, s.down_color);
  s.border_up_color = color_or(o.border_up_color, s.up_color);
  s.border_down_color = color_or(o.border_down_color, s.down_color);
  s.area_top_color = color_or(o.area_top_color, 0x08998166u);
  s.area_bottom_color = color_or(o.area_bottom_color, 0x08998100u);
  s.top_fill_color1 = color_or(o.top_fill_color1, 0x08998147u);
  s.top_fill_color2 = color_or(o.top_fill_color2, 0x0899810Du);
  s.top_line_color = color_or(o.top_line_color, 0x089981FFu);
  s.bottom_fill_color1 = color_or(o.bottom_fill_color1, 0xF7525F0Du);
  s.bottom_fill_color2 = color_or(o.bottom_fill_color2, 0xF7525F47u);
  s.bottom_line_color = color_or(o.bottom_line_color, 0xF7525FFFu);
  s.wick_visible = o.wick_shown();
  s.border_visible = o.border_shown();
  s.line_visible = o.line_visible;
  s.invert_filled_area = o.invert_filled_area;
  s.point_markers = o.point_markers;
  s.visible = o.visible;
  s.open_visible = o.open_visible;
  s.thin_bars = o.thin_bars;
  s.line_style = render_line_style(o.line_style);
  s.line_type = o.line_type;
  s.top_line_style = render_line_style(o.top_line_style);
  s.bottom_line_style = render_line_style(o.bottom_line_style);
  s.series_type = static_cast<std::uint8_t>(record.series_type);
  return s;
}

}  // namespace lumetracharts::engine
