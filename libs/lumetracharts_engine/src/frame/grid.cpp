/*
 * Draws the layers behind a pane's content: an optional background gradient, then vertical lines
 * at time ticks and horizontal lines at price ticks. build_pane_grid asks grid_price_scale which
 * of the pane's scales supplies the price ticks, and reuses vectors in FrameScratch for the
 * candidates and the ticks. Positions are scaled by sx and sy and rounded to whole pixels.
 */
#include <algorithm>
#include <cmath>

#include "lumetracharts_core/css_color.hpp"
#include "lumetracharts_engine/axis_labels.hpp"
#include "lumetracharts_engine/chart_engine.hpp"
#include "lumetracharts_engine/frame_grid.hpp"
#include "lumetracharts_engine/frame_queries.hpp"
#include "lumetracharts_engine/series_frame_style.hpp"
#include "lumetracharts_render/whole_pixels.hpp"

namespace lumetracharts::engine {

namespace {

constexpr std::uint32_t kBackgroundDefault = 0x141414FFu;
constexpr std::uint32_t kGridDefault = 0x262626FFu;

std::uint32_t parsed_or(const std::string& text, std::uint32_t fallback) {
  return core::parse_css_color(text).value_or(fallback);
}

}  // namespace

// Gives nullopt for an unknown pane or one without price scales. The scratch vector is cleared and
// refilled with the candidates.
std::optional<ScaleBinding> grid_price_scale(const ChartEngine& engine, std::uint64_t pane,
                                             std::vector<ScaleBinding>& scratch) {
  if (pane >= engine.panes.size())
    return std::nullopt;
  const Pane& p = engine.panes[pane];
  scratch.clear();
  pane_price_scales(engine, pane, scratch);
  // Sorts by order first and side second, so the right side wins a tie: right (0, 0) comes before
  // left (0, 1), while left (0, 1) comes before right (1, 0).
  const auto key = [&](const ScaleBinding& b) -> std::pair<std::uint64_t, int> {
    switch (b.kind) {
      case PriceScaleKind::Right:
        return {p.right_order, 0};
      case PriceScaleKind::Left:
        return {p.left_order, 1};
      default: {
        const OverlayScale* overlay = p.find_overlay(b.overlay_id);
        return {overlay->order, overlay->side == SIDE_LEFT ? 1 : 0};
      }
    }
  };
  const auto best = std::min_element(scratch.begin(), scratch.end(),
                                     [&](const auto& a, const auto& b) { return key(a) < key(b); });
  if (best == scratch.end())
    return std::nullopt;
  return *best;
}

void build_pane_grid(const ChartEngine& engine, std::uint64_t pane, const FrameMetrics& metrics,
                     const render::ClipRect& clip, const VisibleRange& range,
                     std::span<const core::TimeTickMark> tick_marks, FrameScratch& scratch,
                     render::CommandList& out) {
  const core::ChartOptions& options = engine.options.options();
  const core::BackgroundOptions& background = options.layout.background;
  // Comes before the early returns, so a pane with no visible data still gets its gradient.
  if (background.is_gradient()) {
    out.push(render::GradientRect{static_cast<float>(metrics.plot_x), static_cast<float>(clip.y),
                                  static_cast<float>(metrics.device_width), static_cast<float>(clip.h),
                                  parsed_or(background.top_color, kBackgroundDefault),
                                  parsed_or(background.bottom_color, kBackgroundDefault)});
  }
  if (range.empty() || pane >= engine.panes.size())
    return;
  // Without a price scale the vertical lines are skipped as well, not just the horizontal ones.
  const auto binding = grid_price_scale(engine, pane, scratch.grid_candidates);
  if (!binding)
    return;
  const std::int32_t w = metrics.W;

  const core::GridLineOptions& vert = options.grid.vert_lines;
  if (!tick_marks.empty() && vert.visible) {
    const std::uint32_t color = parsed_or(vert.color, kGridDefault);
    const std::uint8_t style = render_line_style(vert.style);
    // Lines run one line width past the clip at both ends: y 100, height 200 and width 2 give 98
    // to 302. The sums use 64 bits and are saturated, so extreme clips cannot overflow.
    const std::int32_t y0 = render::saturate_i32(static_cast<std::int64_t>(clip.y) - w);
    const std::int32_t y1 = render::saturate_i32(static_cast<std::int64_t>(clip.y) + clip.h + w);
    for (const core::TimeTickMark& mark : core::marks_in_index_range(tick_marks, range.first, range.last)) {
      const std::int32_t x = render::round_i32(metrics.sx * engine.time_scale.index_to_x(mark.index));
      out.push(render::VerticalLine{x, y0, y1, w, color, style});
    }
  }

  const core::GridLineOptions& horz = options.grid.horz_lines;
  if (horz.visible) {
    const std::uint32_t color = parsed_or(horz.color, kGridDefault);
    const std::uint8_t style = render_line_style(horz.style);
    const std::int64_t base = price_scale_base(engine, pane, binding->kind, binding->overlay_id);
    const core::PriceScale& scale = engine.panes[pane].price_scale(binding->kind, binding->overlay_id);
    // A negative base is raised to 0 before the cast, since it would otherwise wrap to a huge
    // unsigned value.
    scale.tick_marks(static_cast<std::uint64_t>(std::max<std::int64_t>(base, 0)), 0.0, scratch.price_ticks);
    const std::int32_t x1 = render::saturate_i32(static_cast<std::int64_t>(metrics.device_width) + w);
    for (const core::PriceTickMark& tick : scratch.price_ticks) {
      // Tick positions are unscaled, hence the factor sy. The line starts at -w and ends at x1,
      // overshooting the plot on both sides like the vertical ones.
      out.push(render::HorizontalLine{render::round_i32(tick.y * metrics.sy), -w, x1, w, color, style});
    }
  }
}

}  // namespace lumetracharts::engine
