/*
 * Turns the engine's state into a render frame, rebuilding only the cached command lists whose
 * inputs have changed. build_frame settles layout, visible range and price scales first, then
 * resolves the series styles in draw order. For each pane it calls build_pane_lists, which
 * compares the current generations with those of the previous build, and then assemble_pane_frame,
 * which copies the cached lists into the output. Since all lists of a pane share one point array
 * in the output, commands that refer to points are rebased while they are copied. The generations
 * are stored at the end, ready for the next comparison.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "lumetracharts_engine/chart_engine.hpp"
#include "lumetracharts_engine/crosshair.hpp"
#include "lumetracharts_engine/frame_assembly.hpp"
#include "lumetracharts_engine/frame_grid.hpp"
#include "lumetracharts_engine/pointer_overlays.hpp"
#include "lumetracharts_engine/series_geometry.hpp"
#include "lumetracharts_render/command_operations.hpp"
#include "saturating_cast.hpp"

namespace lumetracharts::engine {

namespace {

using detail::saturate_i64;

// Converts without ever casting an out-of-range double, which would be undefined. NaN and
// negatives give 0, large values the maximum, and a fraction is cut off, so callers round first.
std::uint32_t clamp_u32(double whole) {
  if (!(whole > 0.0))
    return 0;
  if (whole >= 4294967295.0)
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(whole);
}

// Works in 64 bits so that a negative shift cannot wrap: index 40 with shift -25 gives 15, while
// index 10 with the same shift is held at 0.
std::uint32_t shifted_index(std::uint32_t index, std::int64_t shift) {
  const std::int64_t moved = static_cast<std::int64_t>(index) + shift;
  if (moved < 0)
    return 0;
  return moved > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                           : static_cast<std::uint32_t>(moved);
}

void stamp(CachedCommandList& list, std::uint64_t generation, std::uint64_t frame_generation) {
  list.generation = generation;
  list.frame_generation = frame_generation;
}

// The pointer goes into the vector itself, so adding or erasing entries invalidates it. Null means
// that the series has no entry yet.
SeriesLayerEntry* find_entry(std::vector<SeriesLayerEntry>& entries, SeriesId id) {
  for (auto& entry : entries) {
    if (entry.series == id)
      return &entry;
  }
  return nullptr;
}

const SeriesLayerEntry* find_entry(const std::vector<SeriesLayerEntry>& entries, SeriesId id) {
  // The other overload only reads, so casting const away here modifies nothing.
  return find_entry(const_cast<std::vector<SeriesLayerEntry>&>(entries), id);
}

// Comparing bits lets a NaN equal itself, which == would not. A clock that stays NaN therefore
// does not count as changed on every frame.
bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

bool on_pane(const SeriesFrameStyle& style, std::uint64_t pane) {
  return style.pane_live && style.pane == pane && style.visible;
}

}  // namespace

// Copies one slice of a cached list, commands and points, and moves the point indices to where the
// points land in the output. Ends past the source are cut back to its size, so the maximum value
// can be passed for "up to the end". The commands of the slice must refer only to points inside
// the slice.
void extend_layer_part(const render::CommandList& source, std::uint64_t commands_begin,
                       std::uint64_t commands_end, std::uint64_t points_begin, std::uint64_t points_end,
                       render::CommandLayer& commands, std::vector<render::PathPoint>& points) {
  const std::uint64_t l = source.commands.size();
  const std::uint64_t n = source.points.size();
  const std::uint64_t c0 = std::min(commands_begin, l);
  const std::uint64_t c1 = std::min(commands_end, l);
  // An empty command range copies no points either, as nothing would refer to them.
  if (c0 >= c1)
    return;
  const std::uint64_t p0 = std::min(points_begin, n);
  // The max keeps p1 from falling below p0, so the iterator range is never reversed.
  const std::uint64_t p1 = std::max(p0, std::min(points_end, n));
  // Must be taken before the insert below changes points.size(). With 10 points in the output and
  // a slice starting at point 30, the shift is -20, so a first_point of 32 becomes 12.
  const std::int64_t shift =
      static_cast<std::int64_t>(points.size()) - static_cast<std::int64_t>(points_begin);
  points.insert(points.end(), source.points.begin() + static_cast<std::ptrdiff_t>(p0),
                source.points.begin() + static_cast<std::ptrdiff_t>(p1));
  for (std::uint64_t i = c0; i < c1; ++i) {
    // Copied straight into place and rebased there (see frame_extend_layer).
    render::RenderCommand& copy = commands.emplace_back(source.commands[i]);
    if (auto* polyline = copy.get_if<render::Polyline>()) {
      polyline->first_point = shifted_index(polyline->first_point, shift);
    } else if (auto* area = copy.get_if<render::AreaFill>()) {
      area->first_point = shifted_index(area->first_point, shift);
    } else if (auto* band = copy.get_if<render::BandFill>()) {
      band->upper_first_point = shifted_index(band->upper_first_point, shift);
      band->lower_first_point = shifted_index(band->lower_first_point, shift);
    }
  }
}

// Joins the cached lists of one pane into its two layers: the grid goes into the first, everything
// else into the second. The order of the calls is the order of the commands, so moving one changes
// what covers what. The cache is only read, which lets an unchanged list be copied again on the
// next frame.
void assemble_pane_frame(const PaneLayerCache& cache, std::span<const SeriesFrameStyle> styles,
                         std::uint64_t pane, bool reserve, const FrameMetrics& metrics,
                         render::PaneFrame& out, const RaisedDrawings& raised) {
  out.clip = cache.clip;
  for (auto& layer : out.layers)
    layer.clear();
  out.points.clear();
  auto& layer0 = out.layers[0];
  auto& layer1 = out.layers[1];
  auto& points = out.points;

  // Sums up what the copies below will append, to avoid growing step by step. Clearing a vector
  // keeps its capacity, so build_frame asks for this only on the first build.
  if (reserve) {
    std::uint64_t commands = cache.series_extras.list.commands.size() + cache.drawings.list.commands.size() +
                             cache.alert_lines.list.commands.size() + cache.overlay.list.commands.size();
    std::uint64_t total_points = cache.grid.list.points.size() + cache.series_extras.list.points.size() +
                                 cache.drawings.list.points.size() + cache.alert_lines.list.points.size() +
                                 cache.overlay.list.points.size();
    for (const SeriesFrameStyle& style : styles) {
      if (!on_pane(style, pane))
        continue;
      if (const SeriesLayerEntry* entry = find_entry(cache.series_entries, style.series)) {
        commands += entry->list.commands.size();
        total_points += entry->list.points.size();
      }
    }
    layer0.reserve(cache.grid.list.commands.size());
    layer1.reserve(commands);
    points.reserve(total_points);
  }

  render::frame_extend_layer(cache.grid.list, layer0, points);

  // Walks the styles in their given order on each pass, so series of the same group keep the draw
  // order worked out by build_frame.
  const auto copy_series = [&](auto&& wanted) {
    for (const SeriesFrameStyle& style : styles) {
      if (!on_pane(style, pane) || !wanted(style))
        continue;
      if (const SeriesLayerEntry* entry = find_entry(cache.series_entries, style.series))
        render::frame_extend_layer(entry->list, layer1, points);
    }
  };
  copy_series(
      [](const SeriesFrameStyle& s) { return s.group_state == DRAW_STATE_NORMAL && s.indicator_group; });
  // Drawings share one cached list. Their regions let single drawings be picked out by raised
  // state, so selecting one can move it forward without rebuilding the list.
  const auto copy_drawings = [&](std::uint8_t state) {
    for (const DrawingRegion& region : cache.drawing_regions) {
      if (raised.state_of(region.drawing) == state)
        extend_layer_part(cache.drawings.list, region.commands_start, region.commands_end,
                          region.points_start, region.points_end, layer1, points);
    }
  };
  copy_drawings(0);
  copy_series(
      [](const SeriesFrameStyle& s) { return s.group_state == DRAW_STATE_NORMAL && !s.indicator_group; });
  copy_series([](const SeriesFrameStyle& s) { return s.group_state == DRAW_STATE_HIGHLIGHTED; });
  copy_drawings(1);
  copy_series([](const SeriesFrameStyle& s) { return s.group_state == DRAW_STATE_HOVERED; });
  copy_drawings(3);
  // The tail of the drawings list from this start on belongs to no region pass; it is copied after
  // the drawings and series.
  const ListLengths& preview = cache.drawings_preview_start;
  extend_layer_part(cache.drawings.list, preview.commands, std::numeric_limits<std::uint64_t>::max(),
                    preview.points, std::numeric_limits<std::uint64_t>::max(), layer1, points);
  render::frame_extend_layer(cache.series_extras.list, layer1, points);
  render::frame_extend_layer(cache.alert_lines.list, layer1, points);
  render::frame_extend_layer(cache.overlay.list, layer1, points);

  // The lists are built relative to the plot's left edge, so the offset is applied to the copies
  // only. The clip is left alone because build_pane_lists has already put plot_x into it.
  if (metrics.plot_x != 0) {
    const auto dx = static_cast<std::int32_t>(std::min<std::uint32_t>(metrics.plot_x, INT32_MAX));
    for (auto& layer : out.layers)
      render::offset_commands_x(layer, dx);
    const auto fdx = static_cast<float>(metrics.plot_x);
    for (auto& point : points)
      point.x += fdx;
  }
}

// Gives the logical indices of the bars in view, partly visible ones included. With base index 99,
// no right offset, width 500 and spacing 10, left is 99 - 50 + 1 = 50, so the range is 50 to 99.
VisibleRange ChartEngine::frame_visible_range() const {
  const auto base = time_scale.base_index();
  const std::uint64_t k = data.axis().size();
  // An empty axis has to leave here, because k - 1 below is unsigned and would wrap.
  if (time_scale.width() == 0.0 || time_scale.bar_count() == 0 || !base || k == 0)
    return {};
  const double right = static_cast<double>(*base) + time_scale.right_offset();
  const double left = right - time_scale.width() / time_scale.bar_spacing() + 1.0;
  VisibleRange range;
  range.first = std::max<std::int64_t>(saturate_i64(std::floor(left)), 0);
  // Capped at the last axis entry, since a positive right offset reaches into the blank space
  // after the data. The lower end is held at 0 in the same way.
  range.last = std::min(saturate_i64(std::ceil(right)), static_cast<std::int64_t>(k - 1));
  return range;
}

// Returns 0 for a series without a recorded change, which build_pane_lists compares like any other
// revision.
std::uint64_t ChartEngine::changed_revision(SeriesId id) const {
  for (const ChangedSeries& changed : changed_series) {
    if (changed.id == id)
      return changed.revision;
  }
  return 0;
}

// Shares the plot height among the panes by stretch, leaving 1 unit between neighbours. For a
// height of 301 and stretches 2 and 1, 300 units are available: the panes get 200 and 100, with
// tops at 0 and 201.
void ChartEngine::layout_panes() {
  const double pw = std::fmax(plot_width > 0.0 ? plot_width : width_, 1.0);
  const double ph = std::fmax(plot_height > 0.0 ? plot_height : height_, 1.0);
  plot_width = pw;
  plot_height = ph;
  const auto n = static_cast<double>(panes.size());
  const double available = std::fmax(ph - (n - 1.0), 1.0);
  double sum = 0.0;
  // The floor of 0.01 keeps the sum above zero and gives a pane with zero or negative stretch a
  // sliver of height. The same floor is needed in the height formula, or the shares would not add
  // up.
  for (const Pane& pane : panes)
    sum += std::fmax(pane.stretch, 0.01);
  double top = 0.0;
  for (Pane& pane : panes) {
    pane.top = top;
    pane.height = available * std::fmax(pane.stretch, 0.01) / sum;
    top += pane.height + 1.0;
    // Runs once this pane's top and height are set.
    pane.update_scale_geometry();
  }
  ++frame_build_counters_.pane_layouts;
}

// Refreshes the cached lists of one pane. Each list has its own condition, so moving the
// crosshair, for example, need not touch the series geometry.
void ChartEngine::build_pane_lists(std::uint64_t p, const FrameMetrics& metrics, const VisibleRange& range,
                                   const Generations& seen) {
  FrameScratch& s = frame_scratch_;
  PaneLayerCache& cache = frame_cache.pane_caches[p];
  const Pane& pane = panes[p];
  const Generations& current = generations_;
  // A changed grid generation forces the series entries to be rebuilt as well as the grid.
  const bool grid_changed = current.grid_generation != seen.grid_generation;

  cache.clip = render::ClipRect{metrics.plot_x, clamp_u32(std::round(pane.top * metrics.sy)),
                                metrics.device_width, clamp_u32(std::round(pane.height * metrics.sy))};

  if (grid_changed || current.layout_generation != seen.layout_generation) {
    cache.grid.list.clear();
    build_pane_grid(*this, p, metrics, cache.clip, range, s.tick_marks, s, cache.grid.list);
    stamp(cache.grid, current.grid_generation, current.frame_generation);
    ++frame_build_counters_.grid_rebuilds;
  }

  // The cheap generation test comes first. Only when it finds nothing are the entries checked one
  // by one, until a missing or outdated one turns up.
  bool series_block = grid_changed || current.series_generation != seen.series_generation;
  for (std::size_t i = 0; !series_block && i < s.styles.size(); ++i) {
    const SeriesFrameStyle& style = s.styles[i];
    if (!on_pane(style, p))
      continue;
    const SeriesLayerEntry* entry = find_entry(cache.series_entries, style.series);
    series_block = entry == nullptr || entry->grid_generation_seen != current.grid_generation ||
                   entry->revision_seen != changed_revision(style.series);
  }
  if (series_block) {
    // Drops entries of series that no longer have a style at all. A series that is merely hidden
    // keeps its entry.
    std::erase_if(cache.series_entries, [&](const SeriesLayerEntry& entry) {
      return std::none_of(s.styles.begin(), s.styles.end(),
                          [&](const SeriesFrameStyle& style) { return style.series == entry.series; });
    });
    cache.series_extras.list.clear();
    if (range.empty()) {
      // Nothing is visible: entries drawn for an earlier range would show
      // bars that are gone.
      for (SeriesLayerEntry& entry : cache.series_entries)
        entry.list.clear();
    } else {
      for (const SeriesFrameStyle& style : s.styles) {
        if (!on_pane(style, p))
          continue;
        // This pointer is used only within one turn of the loop, because emplace_back in a later
        // turn may move the entries.
        SeriesLayerEntry* entry = find_entry(cache.series_entries, style.series);
        if (entry == nullptr) {
          cache.series_entries.emplace_back();
          entry = &cache.series_entries.back();
          entry->series = style.series;
        }
        const std::uint64_t changed = changed_revision(style.series);
        // When only the series generation moved, entries that are still current are kept, so a
        // change to one series leaves the geometry of the others alone.
        if (!grid_changed && entry->grid_generation_seen == current.grid_generation &&
            entry->revision_seen == changed)
          continue;
        entry->list.clear();
        const core::PriceScale& scale =
            pane.price_scale(style.price_scale_id.kind, style.price_scale_id.overlay_id);
        build_series_geometry(SeriesGeometryContext{*this, style, scale, range, time_scale.bar_spacing(),
                                                    metrics.sx, metrics.sy, entry->list, s,
                                                    frame_build_counters_, pane.top, pane.height});
        // Records what the entry was built from. The staleness checks above compare exactly these
        // two fields, so they must be set whenever the list is redone.
        entry->grid_generation_seen = current.grid_generation;
        entry->revision_seen = changed;
        entry->generation = std::max(current.grid_generation, changed);
        entry->frame_generation = current.frame_generation;
        ++frame_build_counters_.series_entry_rebuilds;
      }
      build_series_extras(*this, p, metrics, range, cache.series_extras.list);
    }
    // Remembering the clock keeps the pulse branch below from redoing additions that were just
    // built for this same time.
    cache.series_extras_clock_ms = animation_clock_ms;
    stamp(cache.series_extras, current.series_generation, current.frame_generation);
  } else if (p == 0 && !same_bits(cache.series_extras_clock_ms, animation_clock_ms) &&
             last_price_pulse_on(*this)) {
    // The pulse follows the animation clock, which moves no series
    // generation: only the additions are redone.
    cache.series_extras.list.clear();
    build_series_extras(*this, p, metrics, range, cache.series_extras.list);
    cache.series_extras_clock_ms = animation_clock_ms;
  }

  if (current.drawings_generation != seen.drawings_generation) {
    // The regions and the preview start index into this list, so the one call renews all three
    // together.
    build_pane_drawings(p, metrics, cache.drawings.list, cache.drawing_regions, cache.drawings_preview_start);
    stamp(cache.drawings, current.drawings_generation, current.frame_generation);
    ++frame_build_counters_.drawings_rebuilds;
  }
  // The cache's valid flag is tested too, so the first build fills this list even if the trading
  // generations already agree.
  if (!(current.trading_generation == seen.trading_generation && frame_cache.valid)) {
    cache.alert_lines.list.clear();
    build_alert_lines(*this, p, metrics, cache.alert_lines.list);
    stamp(cache.alert_lines, current.trading_generation, current.frame_generation);
    ++frame_build_counters_.alert_lines_rebuilds;
  }
  // Four builders append to this one list, so it is cleared once and rebuilt as a whole; their
  // call order decides which overlay lies on top.
  if (current.overlay_generation != seen.overlay_generation) {
    cache.overlay.list.clear();
    build_drawing_overlay(p, metrics, cache.overlay.list);
    build_crosshair_overlay(*this, p, metrics, range, cache.overlay.list);
    build_range_brush_overlay(*this, p, metrics, cache.overlay.list);
    build_highlight_markers(*this, p, metrics, range, cache.overlay.list);
    stamp(cache.overlay, current.overlay_generation, current.frame_generation);
    ++frame_build_counters_.overlay_rebuilds;
  }
}

void ChartEngine::build_frame(render::RenderFrame& frame) {
  prepare_frame();
  // Layout comes before the range and the metrics, since layout_panes may replace plot_width and
  // plot_height with fallbacks.
  if (generations_.layout_generation != frame_cache.generations.layout_generation)
    layout_panes();
  const VisibleRange range = frame_visible_range();
  if (generations_.scale_generation != frame_cache.generations.scale_generation)
    auto_scale_price_scales();
  if (gesture_rebase_pending || drawing_view_moved())
    rebase_drawing_gestures();
  gesture_rebase_pending = false;

  // What the lists were last built from; generations bumped from here on are
  // seen by the next build.
  const Generations seen = frame_cache.generations;
  const FrameMetrics metrics = compute_frame_metrics(scale_factor_, plot_width, plot_height, plot_left);
  frame.scale_factor = scale_factor_;

  FrameScratch& s = frame_scratch_;
  s.indicator_outputs.clear();
  for (const Indicator& indicator : indicators)
    s.indicator_outputs.emplace_back(indicator.outputs);
  compute_series_draw_order(
      DrawOrderInputs{series_order_, s.indicator_outputs,
                      series_highlight_ ? std::optional(series_highlight_->series) : std::nullopt,
                      hovered_series_, options.options().hovered_series_on_top},
      s.draw_order_scratch, s.draw_order);
  s.styles.clear();
  for (const SeriesDrawEntry& entry : s.draw_order) {
    const SeriesRecord* record = find_series(entry.series);
    // A series in the draw order without a record gets no style and so is not drawn.
    if (record == nullptr)
      continue;
    SeriesFrameStyle style = resolve_series_frame_style(*this, *record, range);
    style.group_state = entry.group_state;
    style.indicator_group = entry.indicator_group;
    s.styles.push_back(style);
  }

  // At least one pane frame exists even without panes; it is emptied further down.
  const std::size_t pane_frames = std::max<std::size_t>(panes.size(), 1);
  frame.panes.resize(pane_frames);

  s.tick_marks.clear();
  // The same condition guards the grid rebuild in build_pane_lists. The two must stay in step, or
  // the grid would be built from the empty tick list.
  if (generations_.grid_generation != seen.grid_generation ||
      generations_.layout_generation != seen.layout_generation) {
    // The grid draws only the marks in view: a handful, whatever the history.
    const auto marks = tick_marks.marks_for_spacing_in(
        time_scale.bar_spacing(), 10.0 * static_cast<double>(tick_mark_max_character_length), range.first,
        range.last);
    s.tick_marks.assign(marks.begin(), marks.end());
  }

  frame_cache.pane_caches.resize(pane_frames);
  // Read before the loop, as the flag is set only at the end of the build.
  const bool first_build = !frame_cache.valid;
  for (std::uint64_t p = 0; p < panes.size(); ++p) {
    build_pane_lists(p, metrics, range, seen);
    // Runs for every pane on each build, even if no list was rebuilt, because series order and
    // raised drawings can change without new geometry.
    assemble_pane_frame(
        frame_cache.pane_caches[p], s.styles, p, first_build, metrics, frame.panes[p],
        RaisedDrawings{selected_drawing_,
                       edit_gesture_ ? std::optional(edit_gesture_->drawing_id) : std::nullopt,
                       text_edit_target_});
  }
  // Without this, the frame would still hold the contents of a pane that has since been removed.
  if (panes.empty()) {
    render::PaneFrame& empty = frame.panes[0];
    for (auto& layer : empty.layers)
      layer.clear();
    empty.points.clear();
    empty.clip = {};
  }

  // All generations but the pointer's are recorded as built. That one keeps its earlier value, so
  // this function does not mark pointer changes as seen.
  const std::uint64_t pointer_seen = frame_cache.generations.pointer_generation;
  frame_cache.generations = generations_;
  frame_cache.generations.pointer_generation = pointer_seen;
  frame_cache.scale_revisions.resize(panes.size());
  for (std::size_t p = 0; p < panes.size(); ++p)
    panes[p].scale_revisions(frame_cache.scale_revisions[p]);
  frame_cache.valid = true;
}

}  // namespace lumetracharts::engine
