// The frame builder's memory between builds: per pane the cached command
// lists, each stamped with the generation it was built from, the scale
// revisions and generations the last build saw, and the scratch buffers a
// build reuses so that an unchanged or overlay-only build allocates nothing
// once warm. Lives inside the engine; UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "lumetracharts_core/time_tick_marks.hpp"
#include "lumetracharts_engine/conflation.hpp"
#include "lumetracharts_engine/frame_inputs.hpp"
#include "lumetracharts_engine/generations.hpp"
#include "lumetracharts_engine/ordering.hpp"
#include "lumetracharts_engine/series_frame_style.hpp"
#include "lumetracharts_engine/series_record.hpp"
#include "lumetracharts_render/bar_geometry.hpp"
#include "lumetracharts_render/command_list.hpp"
#include "lumetracharts_render/render_command.hpp"
#include "lumetracharts_render/render_frame.hpp"

namespace lumetracharts::engine {

struct CachedCommandList {
  render::CommandList list;
  // The covering generation and the frame generation at the time of the build.
  std::uint64_t generation = 0;
  std::uint64_t frame_generation = 0;
};

// One series' geometry in its pane.
struct SeriesLayerEntry {
  render::CommandList list;
  // max(grid generation, the series' changed revision) when built.
  std::uint64_t generation = 0;
  std::uint64_t frame_generation = 0;
  std::uint64_t grid_generation_seen = 0;
  std::uint64_t revision_seen = 0;
  SeriesId series = 0;
};

// The part of a pane's drawings list that one drawing produced.
struct DrawingRegion {
  std::uint64_t commands_start = 0;
  std::uint64_t commands_end = 0;
  std::uint64_t points_start = 0;
  std::uint64_t points_end = 0;
  std::uint32_t drawing = 0;
};

struct ListLengths {
  std::uint64_t commands = 0;
  std::uint64_t points = 0;
};

struct PaneLayerCache {
  CachedCommandList grid;
  std::vector<SeriesLayerEntry> series_entries;
  CachedCommandList series_extras;
  // The animation clock the additions' pulse was drawn at.
  double series_extras_clock_ms = 0.0;
  CachedCommandList drawings;
  std::vector<DrawingRegion> drawing_regions;
  CachedCommandList alert_lines;
  CachedCommandList overlay;
  render::ClipRect clip;
  // Where the gesture previews begin in `drawings`.
  ListLengths drawings_preview_start;
};

struct FrameCache {
  FrameInputs frame_inputs;
  std::vector<PaneLayerCache> pane_caches;
  // Per pane: right, left and default scale revisions, then the overlays'.
  std::vector<std::vector<std::uint64_t>> scale_revisions;
  // The generations at the end of the last build; the pointer slot is the
  // chart view's.
  Generations generations;
  bool valid = false;
};

// The visible logical range of a build, inclusive; empty when first > last.
struct VisibleRange {
  std::int64_t first = 0;
  std::int64_t last = -1;
  bool empty() const { return first > last; }
};

// Buffers reused by every build.
struct FrameScratch {
  DrawOrderScratch draw_order_scratch;
  std::vector<SeriesDrawEntry> draw_order;
  std::vector<SeriesFrameStyle> styles;
  // Per pane and scale of one auto-scale pass.
  struct ScaleAccumulator {
    bool has_range = false;
    double min = 0.0;
    double max = 0.0;
    double min_move = 1.0;
  };
  std::vector<ScaleAccumulator> accumulators;
  std::vector<std::uint64_t> accumulator_offsets;
  std::vector<std::uint64_t> revisions;
  std::vector<core::TimeTickMark> tick_marks;
  std::vector<core::PriceTickMark> price_ticks;
  std::vector<ScaleBinding> grid_candidates;
  ConflationScratch conflation;
  std::vector<ConflatedOhlcRow> ohlc_rows;
  std::vector<ConflatedHistogramRow> histogram_rows;
  std::vector<render::CandleItem> candles;
  std::vector<render::BarItem> bars;
  std::vector<render::ColumnItem> columns;
  std::vector<std::uint64_t> value_rows;
  // The rows of a Bollinger band's lower line.
  std::vector<std::uint64_t> band_rows;
  // Per indicator, its outputs: the groups of the draw order.
  std::vector<std::span<const SeriesId>> indicator_outputs;
  std::vector<render::PathPoint> line_points;
  std::vector<std::int64_t> line_logical;
  std::vector<std::uint32_t> line_colors;
  // A baseline's runs above and below its level: flat points, with the
  // offset where each run starts.
  struct Runs {
    std::vector<render::PathPoint> points;
    std::vector<std::size_t> starts;
    void clear() noexcept {
      points.clear();
      starts.clear();
    }
  };
  Runs top_runs;
  Runs bottom_runs;
};

}  // namespace lumetracharts::engine
