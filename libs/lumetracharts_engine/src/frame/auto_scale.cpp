/*
 * Fits the automatic price scales to the rows in view. It first lays out one accumulator per
 * scale, then merges the price range of each visible series into the accumulator of its scale, and
 * last writes the results to the scales that are set to automatic. Within a pane the accumulators
 * stand in the order right, left, default, overlays, and all three steps rely on it. Scale
 * revisions taken beforehand are compared at the end, so dependent generations are raised only
 * when a scale really changed.
 */
#include <cmath>
#include <limits>

#include "lumetracharts_engine/axis_labels.hpp"
#include "lumetracharts_engine/chart_engine.hpp"

namespace lumetracharts::engine {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

using Accumulator = FrameScratch::ScaleAccumulator;

// Lowest finite low and highest finite high of the rows [from, to), from the
// level-of-detail summaries: the rows holding both extremes are among the few
// rows the aggregate names, so no row scan is needed.
std::optional<core::PriceRange> rows_price_range(const core::PlotList& view, std::uint64_t from,
                                                 std::uint64_t to) {
  if (from >= to)
    return std::nullopt;
  // Without summaries the level count is 0, and the aggregate is asked for with no levels to draw
  // on.
  const std::uint64_t levels = view.summaries() != nullptr ? view.summaries()->level_count() : 0;
  const core::LodAggregate aggregate = view.aggregate_range(from, to, levels);
  const auto low = view.columns().low();
  const auto high = view.columns().high();
  double lo = kInf;
  double hi = -kInf;
  for (const std::uint64_t row : aggregate.row_list()) {
    if (std::isfinite(low[row]) && low[row] < lo)
      lo = low[row];
    if (std::isfinite(high[row]) && high[row] > hi)
      hi = high[row];
  }
  // Rows without a finite low (or high) leave nothing to fit to.
  if (!std::isfinite(lo) || !std::isfinite(hi))
    return std::nullopt;
  return core::PriceRange{lo, hi};
}

// A side that is not finite is ignored, so NaN and 5 give 5. If neither is finite the result is
// minus infinity, an open end that a later finite value can still replace.
double merge_min(double a, double b) {
  const bool fa = std::isfinite(a);
  const bool fb = std::isfinite(b);
  if (fa && fb)
    return std::fmin(a, b);
  if (fa)
    return a;
  if (fb)
    return b;
  return -kInf;
}

// The mirror of merge_min, with plus infinity as the open end.
double merge_max(double a, double b) {
  const bool fa = std::isfinite(a);
  const bool fb = std::isfinite(b);
  if (fa && fb)
    return std::fmax(a, b);
  if (fa)
    return a;
  if (fb)
    return b;
  return kInf;
}

// The first range is copied, not merged, because a fresh accumulator holds 0.0: merging 100 to 110
// into it would give 0 to 110.
void merge(Accumulator& into, const core::PriceRange& range) {
  if (!into.has_range) {
    into.has_range = true;
    into.min = range.min;
    into.max = range.max;
    return;
  }
  into.min = merge_min(into.min, range.min);
  into.max = merge_max(into.max, range.max);
}

// Percentage and indexed scales do not show prices, so a series' price step does not apply and 1
// is used, as it is for a scale without a series.
double scale_min_move(const ChartEngine& engine, std::uint64_t pane, PriceScaleKind kind,
                      std::uint32_t overlay_id, const core::PriceScale& scale) {
  if (scale.mode() == core::PriceScaleMode::Percentage || scale.mode() == core::PriceScaleMode::IndexedTo100)
    return 1.0;
  const SeriesRecord* record = series_on_scale(engine, pane, kind, overlay_id);
  return record != nullptr ? record->options.price_format.min_move : 1.0;
}

// Replaces the scale's pixel margins with (0, 0), bumping its revision when
// they were not (0, 0) already.
void clear_margins(core::PriceScale& scale, PixelMargins& copy) {
  copy = PixelMargins{};
  scale.set_margin_pixels(0.0, 0.0);
}

}  // namespace

void ChartEngine::auto_scale_price_scales() {
  ++frame_build_counters_.auto_scale_passes;
  auto& before = frame_cache.scale_revisions;
  before.resize(panes.size());
  // Taken before anything below touches a scale, so that cleared margins are covered by the
  // comparison as well as new ranges.
  for (std::size_t p = 0; p < panes.size(); ++p)
    panes[p].scale_revisions(before[p]);

  FrameScratch& s = frame_scratch_;
  const VisibleRange range = frame_visible_range();
  // With no visible range the scales are left exactly as they are.
  if (!range.empty()) {
    auto& accumulators = s.accumulators;
    auto& offsets = s.accumulator_offsets;
    accumulators.clear();
    offsets.clear();
    for (std::uint64_t p = 0; p < panes.size(); ++p) {
      Pane& pane = panes[p];
      // Records where each pane's accumulators begin. A first pane with 2 overlays fills slots 0
      // to 4, so the next pane starts at 5.
      offsets.push_back(accumulators.size());
      accumulators.push_back(
          {false, 0.0, 0.0, scale_min_move(*this, p, PriceScaleKind::Right, 0, pane.right_scale)});
      accumulators.push_back(
          {false, 0.0, 0.0, scale_min_move(*this, p, PriceScaleKind::Left, 0, pane.left_scale)});
      accumulators.push_back(
          {false, 0.0, 0.0, scale_min_move(*this, p, PriceScaleKind::Default, 0, pane.default_scale)});
      for (const OverlayScale& overlay : pane.overlays)
        accumulators.push_back(
            {false, 0.0, 0.0, scale_min_move(*this, p, PriceScaleKind::Overlay, overlay.id, overlay.scale)});
    }

    for (const SeriesRecord& record : series_) {
      // The lookup must return this very record; if several records shared an id, at most one of
      // them would count.
      if (record.removed || !record.options.visible || record.pane >= panes.size() ||
          find_series(record.id) != &record)
        continue;
      const core::PlotList view = data.series_view_or_empty(record.id);
      const auto [from, to] = view.time_index().index_range(range.first, range.last);
      const auto prices = rows_price_range(view, from, to);
      if (!prices)
        continue;
      // The value at the first visible position is the base for converting prices to the scale's
      // internal units; a series without a finite one is left out of the fit.
      const SeriesRow base = series_row_at(record.id, range.first);
      if (!base.has_finite_value)
        continue;
      Pane& pane = panes[record.pane];
      // Starts at the right scale's slot; the switch adds 1 for left, 2 for default and 3 + k for
      // overlay k.
      std::uint64_t slot = offsets[record.pane];
      switch (record.price_scale.kind) {
        case PriceScaleKind::Right:
          break;
        case PriceScaleKind::Default:
          slot += 2;
          break;
        case PriceScaleKind::Overlay: {
          std::uint64_t k = 0;
          while (k < pane.overlays.size() && pane.overlays[k].id != record.price_scale.overlay_id)
            ++k;
          // The overlay is not in this pane. The continue belongs to the loop over the series, not
          // to the switch, so the whole series is skipped.
          if (k == pane.overlays.size())
            continue;
          slot += 3 + k;
          break;
        }
        default:
          slot += 1;
          break;
      }
      const core::PriceScale& scale =
          pane.price_scale(record.price_scale.kind, record.price_scale.overlay_id);
      if (const auto internal = scale.range_to_internal(*prices, base.value))
        merge(accumulators[slot], *internal);
    }

    for (std::uint64_t p = 0; p < panes.size(); ++p) {
      Pane& pane = panes[p];
      const Accumulator* acc = &accumulators[offsets[p]];
      core::PriceScale* mains[3] = {&pane.right_scale, &pane.left_scale, &pane.default_scale};
      for (std::size_t k = 0; k < 3; ++k) {
        core::PriceScale& scale = *mains[k];
        // Margins are cleared on manual scales too, which is why this comes before the automatic
        // check.
        clear_margins(scale, pane.auto_ranges[k]);
        // A scale set by hand, or one without any usable series, keeps its present range.
        if (!scale.auto_scale() || !acc[k].has_range)
          continue;
        core::PriceRange fitted{acc[k].min, acc[k].max};
        // The default scale is stretched to include zero: 5 to 20 becomes 0 to 20, and -3 to -1
        // becomes -3 to 0. An end that is still open makes it 0 to 0.
        if (k == 2) {
          fitted = std::isfinite(fitted.min) && std::isfinite(fitted.max)
                       ? core::PriceRange{std::fmin(fitted.min, 0.0), std::fmax(fitted.max, 0.0)}
                       : core::PriceRange{0.0, 0.0};
        }
        scale.update_range(fitted, acc[k].min_move);
      }
      for (std::size_t k = 0; k < pane.overlays.size(); ++k) {
        OverlayScale& overlay = pane.overlays[k];
        clear_margins(overlay.scale, overlay.auto_range);
        const Accumulator& a = acc[3 + k];
        // Overlays are fitted to the data alone, without the stretch to zero.
        if (overlay.scale.auto_scale() && a.has_range)
          overlay.scale.update_range(core::PriceRange{a.min, a.max}, a.min_move);
      }
    }
  }

  bool changed = false;
  // Stops at the first pane whose revisions differ, since one change is enough.
  for (std::size_t p = 0; !changed && p < panes.size(); ++p) {
    panes[p].scale_revisions(s.revisions);
    changed = s.revisions != before[p];
  }
  if (changed) {
    // All dependent generations get the same new revision, so they count as changed together.
    const std::uint64_t r = bump_revision();
    auto& g = generations_;
    g.frame_generation = g.grid_generation = g.drawings_generation = g.trading_generation =
        g.overlay_generation = g.pointer_generation = g.series_generation = r;
  }
  // before refers to the frame cache, so the cache is left with the revisions after the fit;
  // otherwise the fit itself would look like a change later on.
  for (std::size_t p = 0; p < panes.size(); ++p)
    panes[p].scale_revisions(before[p]);
  frame_cache.generations.scale_generation = generations_.scale_generation;
}

}  // namespace lumetracharts::engine
