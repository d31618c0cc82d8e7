// What indicator outputs add to their line: the shaded band between an
// oscillator's reference levels and the fill between the upper and lower
// Bollinger lines. Both push into the series' entry.
#pragma once

#include <cstdint>
#include <span>

#include "lumetracharts_engine/series_geometry.hpp"

namespace lumetracharts::engine {

// RSI (30/70) and stochastic (20/80) first outputs only.
void push_reference_band(const SeriesGeometryContext& c);
// Bollinger upper lines only, and only when the lower line has as many
// points, at least two.
void push_bollinger_fill(const SeriesGeometryContext& c, std::span<const render::PathPoint> points,
                         std::uint32_t line_color);

}  // namespace lumetracharts::engine
