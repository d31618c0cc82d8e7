/*
 * Answers read-only questions about scales and data: which price scales of a pane are in use, what
 * a plot column holds at a row, and which value a scale starts from. Both scale queries match a
 * series to a scale with the same pane and binding test. Nothing here changes the engine; results
 * are returned or appended to the caller's vector.
 */
#include "lumetracharts_engine/frame_queries.hpp"

#include <cmath>
#include <limits>

#include "fatal_error.hpp"

namespace lumetracharts::engine {

namespace {

// NaN and out-of-range values are settled before the cast, which would be undefined for them. As a
// double the upper literal rounds to 2 to the power 63, so the test has to be >= and not >.
std::int64_t saturate_i64(double whole) {
  if (std::isnan(whole)) {
    return 0;
  }
  if (whole >= 9223372036854775807.0) {
    return std::numeric_limits<std::int64_t>::max();
  }
  if (whole <= -9223372036854775808.0) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(whole);
}

// The overlay id is compared only for overlays, which is why callers can pass 0 for the left and
// right scales.
bool on_scale(const SeriesRecord& record, std::uint64_t pane, PriceScaleKind kind, std::uint32_t overlay_id) {
  return record.pane == pane && record.price_scale.kind == kind &&
         (kind != PriceScaleKind::Overlay || record.price_scale.overlay_id == overlay_id);
}

bool scale_has_series(const ChartEngine& engine, std::uint64_t pane, PriceScaleKind kind,
                      std::uint32_t overlay_id) {
  // The visible option of a series is not tested here, unlike in scale_base_value_by_id, so a
  // hidden series can keep its scale listed.
  for (const SeriesId id : engine.series_order()) {
    const SeriesRecord* record = engine.find_series(id);
    if (record != nullptr && on_scale(*record, pane, kind, overlay_id)) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Appends right, then left, then overlays in pane order. The vector is not cleared, so entries
// already in it stay.
void pane_price_scales(const ChartEngine& engine, std::uint64_t pane, std::vector<ScaleBinding>& out) {
  if (pane >= engine.panes.size()) {
    return;
  }
  const core::ChartOptions& options = engine.options.options();
  if (options.right_price_scale.visible && scale_has_series(engine, pane, PriceScaleKind::Right, 0)) {
    out.push_back(ScaleBinding{PriceScaleKind::Right, 0});
  }
  if (options.left_price_scale.visible && scale_has_series(engine, pane, PriceScaleKind::Left, 0)) {
    out.push_back(ScaleBinding{PriceScaleKind::Left, 0});
  }
  const Pane& p = engine.panes[pane];
  for (const OverlayScale& overlay : p.overlays) {
    // A repeated id answers with the first overlay that carries it.
    const OverlayScale* first = p.find_overlay(overlay.id);
    if (first == nullptr || !first->visible) {
      continue;
    }
    if (scale_has_series(engine, pane, PriceScaleKind::Overlay, overlay.id)) {
      out.push_back(ScaleBinding{PriceScaleKind::Overlay, overlay.id});
    }
  }
}

double plot_column_value(const core::PlotList& view, std::uint64_t row, std::uint8_t selector) {
  const auto column = view.columns().column(selector);
  // A row past the end of the column is a fatal error and is not treated as a missing value.
  if (row >= column.size()) {
    detail::fatal_error("plot column row out of range");
  }
  return column[row];
}

double ChartEngine::scale_base_value_by_id(std::uint64_t pane, PriceScaleKind kind,
                                           std::uint32_t overlay_id) const {
  const auto base = time_scale.base_index();
  if (time_scale.width() == 0.0 || !base) {
    return 0.0;
  }
  const double right = static_cast<double>(*base) + time_scale.right_offset();
  // Counts bars back from the right edge. With a right of 99, a width of 800 and a spacing of 8,
  // left is 99 - 100 + 1 = 0.
  const double left = right - time_scale.width() / time_scale.bar_spacing() + 1.0;
  // A spacing wider than the scale leaves no visible range.
  if (!(left <= right)) {
    return 0.0;
  }
  const std::uint64_t rows = data.axis().size();
  if (rows == 0) {
    return 0.0;
  }
  // Widens the range to whole bars, then limits it to rows that exist.
  const std::int64_t first = std::max<std::int64_t>(saturate_i64(std::floor(left)), 0);
  const std::int64_t last = std::min(static_cast<std::int64_t>(rows - 1), saturate_i64(std::ceil(right)));
  if (first > last) {
    return 0.0;
  }
  for (const SeriesRecord& record : series_) {
    if (record.removed || !record.options.visible || !on_scale(record, pane, kind, overlay_id)) {
      continue;
    }
    // The first visible series on the scale decides alone. If its row has no finite value the
    // answer is 0.0, and later series are not tried.
    const SeriesRow row = series_row_at(record.id, first);
    return row.has_finite_value ? row.value : 0.0;
  }
  return 0.0;
}

}  // namespace lumetracharts::engine
