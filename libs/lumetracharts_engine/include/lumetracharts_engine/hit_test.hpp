// Which series lies under the pointer, answered from the geometry the frame
// shows: the visible rows of a series are conflated exactly as for drawing,
// projected to logical pixels and tested with fixed pixel tolerances (3 px
// around bars and columns, 3 px plus half the line width or the marker
// radius around lines). The bar and polyline tests are plain functions that
// the drawings reuse; the highlight samples pick at most 12 rows along a
// series. Every entry point is total: non-finite pointers, empty series and
// missing scales give no hit.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lumetracharts_engine/conflation.hpp"
#include "lumetracharts_engine/curve_control_points.hpp"
#include "lumetracharts_engine/series_record.hpp"

namespace lumetracharts::engine {

class ChartEngine;

inline constexpr std::uint8_t HIT_BODY = 0;
inline constexpr std::uint8_t HIT_LINE = 1;
inline constexpr std::uint8_t HIT_POINT = 2;
inline constexpr std::uint8_t HIT_NONE = 255;

inline constexpr double HIT_TOLERANCE = 3.0;

struct SeriesHit {
  // Pixels from the pointer to what was hit; 0 inside a bar's body.
  double distance = 0.0;
  SeriesId series = 0;
  std::uint8_t kind = HIT_NONE;
};

struct ShapeHit {
  std::uint8_t kind = HIT_NONE;
  double distance = 0.0;
};

// Line modes of the polyline test.
inline constexpr std::uint8_t LINE_STRAIGHT = 0;
inline constexpr std::uint8_t LINE_STEPPED = 1;
inline constexpr std::uint8_t LINE_SMOOTHED = 2;

// Points ascend in x. A marker within r + t wins over any line; a lone point
// is hit along a horizontal bar of half-length max(spacing / 2, t + max(w/2, r)).
ShapeHit hit_test_polyline(std::span<const CurvePoint> points, double x, double y, std::uint8_t mode,
                           double line_width, bool markers, double marker_radius, double bar_spacing,
                           double tolerance);
// Bars ascend in x. Neighbouring keys split the space between them at the
// midpoint; a bar without a neighbour reaches half a spacing. Kind body.
ShapeHit hit_test_bars(std::span<const HitTestBar> bars, double x, double y, double bar_spacing);

// Sorted row times of up to 12 rows spread along a live series, one per
// 96 px of its span and at least its first and last row; empty otherwise.
std::vector<std::int64_t> series_highlight_times(const ChartEngine& engine, SeriesId id);

// Buffers the engine's hit tests reuse, so that a test allocates only while
// they grow.
struct HitTestScratch {
  ConflationScratch conflation;
  std::vector<ConflatedOhlcRow> ohlc;
  std::vector<ConflatedHistogramRow> histogram;
  std::vector<std::uint64_t> rows;
  std::vector<HitTestBar> bars;
  std::vector<CurvePoint> points;
};

}  // namespace lumetracharts::engine
