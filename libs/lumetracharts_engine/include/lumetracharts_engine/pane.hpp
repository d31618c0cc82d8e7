// One horizontal band of a chart: its right, left and default price scales,
// any overlay scales, its place in the plot (top, height, share of the plot
// height) and its two identities. The scales belong to the chart core; the
// pane only stacks them on the two sides of the plot and pushes its geometry
// into them. Plain value, UI thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumetracharts_core/price_scale.hpp"
#include "lumetracharts_engine/series_record.hpp"

namespace lumetracharts::engine {

// Sides of the plot, as overlay scales record them.
inline constexpr std::uint8_t SIDE_LEFT = 0;
inline constexpr std::uint8_t SIDE_RIGHT = 1;

// Pixels kept free above and below a scale's data, computed by the frame
// builder's auto-scale pass.
struct PixelMargins {
  double top = 0.0;
  double bottom = 0.0;
  friend bool operator==(const PixelMargins&, const PixelMargins&) = default;
};

struct OverlayScale {
  core::PriceScale scale;
  // The price_scale_id of the series that created it.
  std::string name;
  std::uint64_t order = 0;
  double axis_width = 0.0;
  PixelMargins auto_range;
  std::uint32_t id = 0;
  std::uint8_t side = SIDE_RIGHT;
  bool visible = false;
};

struct Pane {
  core::PriceScale right_scale{0.2, 0.1};
  core::PriceScale left_scale{0.2, 0.1};
  core::PriceScale default_scale{0.8, 0.0};
  std::vector<OverlayScale> overlays;
  std::uint64_t right_order = 0;
  std::uint64_t left_order = 0;
  // Right, left and default scale, in that order.
  std::array<PixelMargins, 3> auto_ranges{};
  double top = 0.0;
  double height = 0.0;
  double stretch = 1.0;
  std::optional<std::uint32_t> pane_key;
  std::uint32_t id = 0;
  // A kept pane is never removed for being empty.
  bool keep = false;

  // 0 right, 2 default, 3 the overlay with that id, any other code the left
  // scale. An overlay the pane lacks is a broken invariant and stops the
  // program: every binding that reaches here comes from a live series.
  core::PriceScale& price_scale(PriceScaleKind kind, std::uint32_t overlay_id);
  const core::PriceScale& price_scale(PriceScaleKind kind, std::uint32_t overlay_id) const;
  const OverlayScale* find_overlay(std::uint32_t overlay_id) const;
  const OverlayScale* find_overlay_named(std::string_view name) const;
  // The side's main scale and its overlays, ordered by position key (stable).
  std::vector<ScaleBinding> scales_on_side(std::uint8_t side) const;
  // The same scales in the same order, each handed to `visit(ScaleBinding)`
  // until it returns false; without a list, for the frame builder, which
  // asks for them for every axis label.
  template <typename Visit>
  void visit_scales_on_side(std::uint8_t side, Visit&& visit) const;
  // Right, left and default scale revisions, then the overlays' in list order.
  void scale_revisions(std::vector<std::uint64_t>& out) const;
  // Pushes the band into every scale and the auto-scale margins into the
  // scales' pixel margins (never into their price ranges).
  void update_scale_geometry();
};

template <typename Visit>
void Pane::visit_scales_on_side(std::uint8_t side, Visit&& visit) const {
  // Place -1 is the main scale, i the i-th overlay: ordered by (key, place),
  // the next scale is the least pair after the last one visited.
  using Place = std::pair<std::uint64_t, std::ptrdiff_t>;
  const auto count = static_cast<std::ptrdiff_t>(overlays.size());
  std::optional<Place> last;
  while (true) {
    std::optional<Place> next;
    for (std::ptrdiff_t at = -1; at < count; ++at) {
      if (at >= 0 && overlays[static_cast<std::size_t>(at)].side != side)
        continue;
      const Place place{at < 0 ? (side == SIDE_RIGHT ? right_order : left_order)
                               : overlays[static_cast<std::size_t>(at)].order,
                        at};
      if ((!last || place > *last) && (!next || place < *next))
        next = place;
    }
    if (!next)
      return;
    last = next;
    const ScaleBinding binding =
        next->second < 0
            ? ScaleBinding{side == SIDE_RIGHT ? PriceScaleKind::Right : PriceScaleKind::Left, 0}
            : ScaleBinding{PriceScaleKind::Overlay, overlays[static_cast<std::size_t>(next->second)].id};
    if (!visit(binding))
      return;
  }
}

}  // namespace lumetracharts::engine
