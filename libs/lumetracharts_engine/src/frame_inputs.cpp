/*
 * Finds out what changed since the previous frame and raises the matching generation counters, so
 * that later work runs only when it is stale. prepare_frame compares the viewport, pointer,
 * options, series order and scale revisions with copies held in the frame cache, invalidates
 * according to the difference and then stores the new copies. prepare_pane_frames runs that first,
 * then lays out the panes and fits the price scales if their generations have moved. The order
 * matters, because both checks read counters that the comparison may just have raised.
 */
#include <bit>
#include <cmath>
#include <limits>

#include "lumetracharts_engine/chart_engine.hpp"
#include "lumetracharts_engine/frame_inputs.hpp"

namespace lumetracharts::engine {

namespace {

// Compares bit patterns because NaN is never equal to itself. prepare_frame uses NaN for a missing
// pointer, and with == that would look like a change on each frame. In return, 0.0 and -0.0 count
// as different.
bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace

bool same_inputs(const ViewportInputs& a, const ViewportInputs& b) noexcept {
  return same_bits(a.width, b.width) && same_bits(a.height, b.height) &&
         same_bits(a.scale_factor, b.scale_factor) && same_bits(a.plot_width, b.plot_width) &&
         same_bits(a.plot_height, b.plot_height) && same_bits(a.plot_left, b.plot_left) &&
         same_bits(a.left_axis_width, b.left_axis_width) &&
         same_bits(a.right_axis_width, b.right_axis_width) && a.pane_count == b.pane_count;
}

bool same_inputs(const PointerInputs& a, const PointerInputs& b) noexcept {
  return same_bits(a.crosshair_x, b.crosshair_x) && same_bits(a.crosshair_y, b.crosshair_y) &&
         a.crosshair_mode == b.crosshair_mode && a.drawing_mode == b.drawing_mode &&
         same_bits(a.animation_clock_ms, b.animation_clock_ms) && a.hovered_divider == b.hovered_divider;
}

std::optional<PointerPoint> ChartEngine::crosshair_point() const {
  // A position that is not a number says nothing about where the pointer
  // is: clamped, it would put the crosshair in a corner.
  if (!pointer_ || !std::isfinite(pointer_->x) || !std::isfinite(pointer_->y))
    return std::nullopt;
  // Keeps the point at most one unit short of the plot size: 800 allows 0 to 799, and a size of 1
  // or less allows only 0.
  const auto clamp = [](double v, double size) {
    const double top = std::fmax(size - 1.0, 0.0);
    return std::fmin(std::fmax(v, 0.0), top);
  };
  return PointerPoint{clamp(pointer_->x, plot_width), clamp(pointer_->y, plot_height)};
}

void ChartEngine::apply_axis_font_size() {
  const double f = options.options().layout.font_size;
  // A layout size of 12 gives 11. A size that is zero, negative or not finite gives 11 as well.
  const double font = std::isfinite(f) && f > 0.0 ? f * 11.0 / 12.0 : 11.0;
  const auto set_font = [&](core::PriceScale& scale) {
    if (!(scale.font_size() == font))
      scale.set_font_size(font);
  };
  for (Pane& pane : panes) {
    set_font(pane.right_scale);
    set_font(pane.left_scale);
    set_font(pane.default_scale);
    for (OverlayScale& overlay : pane.overlays)
      set_font(overlay.scale);
  }
}

void ChartEngine::prepare_pane_frames() {
  prepare_frame();
  if (!layout_valid || laid_out_revision != generations_.layout_generation) {
    layout_panes();
    laid_out_revision = generations_.layout_generation;
    layout_valid = true;
  }
  // The generation is recorded after the fit, so a value raised while fitting counts as already
  // handled and does not start another fit next time.
  if (scales_fitted_generation_ != generations_.scale_generation) {
    auto_scale_price_scales();
    scales_fitted_generation_ = generations_.scale_generation;
  }
}

void ChartEngine::prepare_frame() {
  // Comes before the comparisons so that a price scale revision moved by a font change is noticed
  // in this same call.
  apply_axis_font_size();

  const ViewportInputs viewport{width_,    height_,         scale_factor_,    plot_width,  plot_height,
                                plot_left, left_axis_width, right_axis_width, panes.size()};
  const auto point = crosshair_point();
  constexpr double kNoPoint = std::numeric_limits<double>::quiet_NaN();
  const PointerInputs pointer_inputs{point ? point->x : kNoPoint,
                                     point ? point->y : kNoPoint,
                                     crosshair_mode_,
                                     drawing_mode_,
                                     animation_clock_ms,
                                     hovered_divider_};

  FrameInputs& seen = frame_cache.frame_inputs;
  const auto bump = [&](auto&& assign) { assign(bump_revision()); };
  // Only the first test that matches acts, so the broadest invalidation comes first and a pointer
  // change matters only when nothing above it differs.
  if (!seen.viewport || !same_inputs(*seen.viewport, viewport) ||
      seen.options_revision != options.revision()) {
    invalidate_all();
  } else if (seen.ordering_generation != ordering_generation_) {
    invalidate_content();
  } else if (!seen.pointer || !same_inputs(*seen.pointer, pointer_inputs)) {
    invalidate_overlay();
  }
  // Stands apart from the chain above and can act in addition to it. The counters take one new
  // revision, but the layout counter is put back, so a time scale change alone does not make
  // prepare_pane_frames lay out the panes again.
  if (seen.time_scale_revision != time_scale.revision()) {
    bump([&](std::uint64_t r) {
      const std::uint64_t layout = generations_.layout_generation;
      generations_ = Generations{r, r, r, r, r, r, r, r, r};
      generations_.layout_generation = layout;
    });
  }

  auto& cached = frame_cache.scale_revisions;
  // A different pane count is already a difference. It also keeps the loop from running, so
  // cached[p] is never read past its end.
  bool scales_differ = cached.size() != panes.size();
  for (std::size_t p = 0; !scales_differ && p < panes.size(); ++p) {
    panes[p].scale_revisions(frame_scratch_.revisions);
    scales_differ = frame_scratch_.revisions != cached[p];
  }
  if (scales_differ) {
    bump([&](std::uint64_t r) {
      const std::uint64_t layout = generations_.layout_generation;
      // The scale generation is kept here as well as the layout one. Raising it would make
      // prepare_pane_frames fit the price scales again merely because a price scale had changed.
      const std::uint64_t scale = generations_.scale_generation;
      generations_ = Generations{r, r, r, r, r, r, r, r, r};
      generations_.layout_generation = layout;
      generations_.scale_generation = scale;
    });
  }

  seen.viewport = viewport;
  seen.pointer = pointer_inputs;
  seen.options_revision = options.revision();
  seen.ordering_generation = ordering_generation_;
  seen.time_scale_revision = time_scale.revision();
  if (scales_differ) {
    cached.resize(panes.size());
    for (std::size_t p = 0; p < panes.size(); ++p)
      panes[p].scale_revisions(cached[p]);
  }
}

}  // namespace lumetracharts::engine
