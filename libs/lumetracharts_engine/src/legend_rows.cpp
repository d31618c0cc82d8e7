/*
 * Builds the legend: one row for each series that can be found, in series order. With a logical
 * position the row shows the values exactly there; without one it shows the last row that holds a
 * value. Each number comes with its formatted text and, where there is one, the previous valid
 * close. A series without a value still gets a row, with its pane, scale and type but no prices.
 */
#include "lumetracharts_engine/legend_rows.hpp"

#include <cmath>

#include "lumetracharts_core/price_formatter.hpp"
#include "lumetracharts_engine/chart_engine.hpp"

namespace lumetracharts::engine {

namespace {

// The series' own format, then the host's, then the engine's default.
std::string value_label(const ChartEngine& engine, const SeriesRecord& record, double value) {
  if (auto text = core::format_series_price(value, record.options.price_format))
    return std::move(*text);
  if (engine.price_formatter) {
    if (auto text = engine.price_formatter(value))
      return std::move(*text);
  }
  auto text = core::format_price(value, engine.default_price_format);
  return text ? std::move(text).value() : std::string();
}

void fill(const ChartEngine& engine, const SeriesRecord& record, double v, LegendValue& field,
          std::optional<std::string>& text) {
  // The number is stored even when it is not finite, but then the text stays unset, so readers
  // should test the finite flag first.
  field = {std::isfinite(v), v};
  if (field.finite)
    text = value_label(engine, record, v);
}

// An overlay scale answers with its own name instead of a side. An unknown pane or overlay gives
// an empty string.
std::string scale_side(const ChartEngine& engine, const SeriesRecord& record) {
  if (record.pane >= engine.panes.size())
    return {};
  switch (record.price_scale.kind) {
    case PriceScaleKind::Right:
      return "right";
    case PriceScaleKind::Left:
      return "left";
    case PriceScaleKind::Overlay: {
      const OverlayScale* overlay = engine.panes[record.pane].find_overlay(record.price_scale.overlay_id);
      return overlay != nullptr ? overlay->name : std::string();
    }
    default:
      return {};
  }
}

}  // namespace

std::pmr::vector<LegendRow> series_legend(const ChartEngine& engine, std::optional<std::int64_t> logical,
                                          std::pmr::memory_resource* memory) {
  const auto axis = engine.data.axis();
  const auto time_at = [&](std::int64_t index, LegendRow& row) {
    // The sign is tested before the cast, since a negative index would become a huge unsigned one.
    // Positions outside the axis leave the row without a time.
    if (index >= 0 && static_cast<std::uint64_t>(index) < axis.size()) {
      row.has_time = true;
      row.time = axis[static_cast<std::size_t>(index)];
    }
  };
  std::pmr::vector<LegendRow> rows(memory);
  rows.reserve(engine.series_order().size());
  for (const SeriesId id : engine.series_order()) {
    const SeriesRecord* record = engine.find_series(id);
    if (record == nullptr)
      continue;
    LegendRow& row = rows.emplace_back();
    if (logical) {
      row.has_logical = true;
      row.logical = *logical;
      time_at(*logical, row);
    }
    row.scale_side = scale_side(engine, *record);
    row.pane = record->pane;
    row.series = id;
    row.series_type = record->series_type;

    const core::PlotList view = engine.data.series_view_or_empty(id);
    std::optional<std::uint64_t> found;
    if (logical) {
      // Exact matches only: a series with a gap at this position shows no value, not its nearest
      // neighbour's.
      const core::SearchResult exact = view.search_time(*logical, core::SearchMode::Exact);
      if (exact.found && !view.is_whitespace_row(exact.row))
        found = exact.row;
    } else {
      // The bound is exclusive, so passing the row count searches the whole series.
      found = view.last_valid_row_before(view.time_index().row_count());
    }
    if (!found)
      continue;
    const std::uint64_t r = *found;
    row.has_logical = true;
    row.logical = view.time_index().logical_of(r);
    // Cleared first, so that a time set from the requested position cannot outlive a failed lookup
    // for the row found.
    row.has_time = false;
    time_at(row.logical, row);

    const core::ValueColumns& columns = view.columns();
    if (record->series_type == SeriesType::Candlestick || record->series_type == SeriesType::Bar) {
      fill(engine, *record, columns.open()[r], row.open, row.open_text);
      fill(engine, *record, columns.high()[r], row.high, row.high_text);
      fill(engine, *record, columns.low()[r], row.low, row.low_text);
      fill(engine, *record, columns.close()[r], row.close, row.close_text);
    } else {
      fill(engine, *record, columns.close()[r], row.value, row.value_text);
    }
    // Skips rows without a value: if row 10 is shown and row 9 is whitespace, the close of row 8
    // is used. The first valid row has no previous value.
    if (const auto before = view.last_valid_row_before(r))
      fill(engine, *record, columns.close()[*before], row.previous, row.previous_text);
  }
  return rows;
}

}  // namespace lumetracharts::engine
