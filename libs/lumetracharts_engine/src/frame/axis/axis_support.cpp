/*
 * Answers what the axes need to know about rows, scales and series: which rows are in view, how a
 * price reads on a scale, and a series' last value. Text is built by first converting the price to
 * the scale's displayed value and then choosing a formatter. Failure yields an empty range, empty
 * string or empty optional.
 */
#include "axis_support.hpp"

#include <cmath>

#include "lumetracharts_core/price_formatter.hpp"
#include "lumetracharts_engine/axis_labels.hpp"

namespace lumetracharts::engine::detail {

VisibleRange axis_visible_rows(const ChartEngine& engine) {
  const core::TimeScale& ts = engine.time_scale;
  // The negated comparison also returns no rows when either width is NaN.
  if (!(ts.width() >= ts.bar_spacing()))
    return {};
  return engine.frame_visible_range();
}

double displayed_value(const core::PriceScale& scale, double price, double base) {
  if (scale.mode() == core::PriceScaleMode::Logarithmic)
    return price;
  return scale.to_internal(price, base);
}

std::string default_price_text(const ChartEngine& engine, double price) {
  auto text = core::format_price(price, engine.default_price_format);
  return text ? std::move(text).value() : std::string();
}

std::string displayed_value_text(const ChartEngine& engine, const SeriesRecord* record,
                                 const core::PriceScale& scale, double price, double base) {
  const double v = displayed_value(scale, price, base);
  if (record != nullptr)
    return format_series_price_label(engine, *record, scale, v);
  // Percentages are handled before the host formatter, which therefore never sees them here.
  if (scale.mode() == core::PriceScaleMode::Percentage) {
    auto text = core::format_percent(v, core::DEFAULT_PRICE_FORMATTER);
    return text ? std::move(text).value() : std::string();
  }
  if (engine.price_formatter) {
    if (auto text = engine.price_formatter(v))
      return std::move(*text);
  }
  return default_price_text(engine, v);
}

bool is_live(const ChartEngine& engine, const SeriesRecord& record) {
  // Compares addresses, so a copy of a record, or one whose id now resolves to another record, is
  // not live.
  return !record.removed && engine.find_series(record.id) == &record;
}

std::optional<double> last_series_value(const ChartEngine& engine, const SeriesRecord& record,
                                        std::int64_t last, std::uint64_t* row) {
  const core::PlotList view = engine.data.series_view_or_empty(record.id);
  if (view.columns().rows() == 0)
    return std::nullopt;
  // A series may have no row exactly at `last`, so the nearest earlier one is taken.
  const core::SearchResult found = view.search_time(last, core::SearchMode::ExactOrPrevious);
  if (!found.found)
    return std::nullopt;
  // The bound is exclusive, hence the + 1 that lets the found row itself qualify.
  const auto r = view.last_valid_row_before(found.row + 1);
  if (!r || *r >= view.columns().rows())
    return std::nullopt;
  // Written only on success, and counted in the series' own view rather than in the time index.
  if (row != nullptr)
    *row = *r;
  return view.columns().close()[*r];
}

}  // namespace lumetracharts::engine::detail
