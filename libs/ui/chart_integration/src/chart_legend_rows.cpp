// The legend's rows, read from the view's engine at the crosshair's bar.
#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "chart_integration/chart_legend.hpp"
#include "lumetracharts_engine/legend_rows.hpp"

namespace torvelane::chart_integration {

using lumetracharts::engine::IndicatorOutputInfo;
using lumetracharts::engine::LegendRow;
using lumetracharts::engine::SeriesRecord;

namespace {

// Casting a NaN or out-of-range double to an integer is undefined in C++, so those inputs are
// settled before the cast: NaN gives 0, and a value past either end gives the nearest i64 limit.
std::int64_t saturate_to_i64(double v) {
  if (std::isnan(v))
    return 0;
  // 2^63 is the first double past the largest i64.
  constexpr double LIMIT = 9223372036854775808.0;
  // LIMIT itself does not fit in an i64, hence >= here. -LIMIT is exactly the smallest i64 and
  // casts without loss, hence the strict < in the lower test.
  if (v >= LIMIT)
    return std::numeric_limits<std::int64_t>::max();
  if (v < -LIMIT)
    return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// Linear search by series id. The pointer returned points into the caller's entries, so it must
// not outlive them; null means the series has no entry.
const LegendRow* entry_of(std::span<const LegendRow> entries, SeriesId id) {
  const auto found =
      std::find_if(entries.begin(), entries.end(), [&](const LegendRow& e) { return e.series == id; });
  return found == entries.end() ? nullptr : &*found;
}

// A bar that closes where it opened counts as Up. Without an entry, or with an open or close that
// is not finite, there is nothing to compare and the result is Neutral.
LegendDirection direction_of(const LegendRow* entry) {
  if (entry == nullptr || !entry->open.finite || !entry->close.finite)
    return LegendDirection::Neutral;
  return entry->close.value >= entry->open.value ? LegendDirection::Up : LegendDirection::Down;
}

// A missing text still yields an item, such as "O --", so the row keeps its shape when a value is
// absent.
ui::ElementString labelled(std::string_view label, const std::optional<std::string>& text) {
  ui::ElementString item = ui::element_string(label);
  item += ' ';
  item += text ? std::string_view(*text) : std::string_view("--");
  return item;
}

}  // namespace

// Turns the crosshair's x into a bar index by counting bar widths back from the right edge.
// Without a crosshair it gives nullopt. The result is not clamped to the loaded bars, so it can be
// negative or lie past the last bar.
std::optional<std::int64_t> legend_logical_row(const ChartEngine& engine) {
  const auto point = engine.crosshair_point();
  if (!point)
    return std::nullopt;
  const auto& scale = engine.time_scale;
  const double base = static_cast<double>(scale.base_index().value_or(0));
  // With base 100, no right offset, width 801 and spacing 8, x = 760 lies 40 pixels left of the
  // last pixel column, which is 5 bars, so the index is 95. At x = 756 it is 94.5, which the ceil
  // below also takes to 95.
  const double logical = base + scale.right_offset() - (scale.width() - 1.0 - point->x) / scale.bar_spacing();
  // Six decimals first, so that a bar edge computed a hair above a whole
  // index does not round up to the next bar.
  const double rounded = std::round(logical * 1e6) / 1e6;
  // The ceil gives a fractional position to the bar on its right. Without the rounding above,
  // 95.0000000001 would come out as 96.
  return saturate_to_i64(std::ceil(rounded));
}

// Gives each row a distinct number: 0 for the market, 1 for volume, and the indicator id plus 2
// for the others, so indicator 3 becomes 5. The id is widened before the addition so that the sum
// is done in 64 bits.
std::uint64_t legend_row_number(const ChartLegendRow& row) noexcept {
  switch (row.kind) {
    case IndicatorTarget::Primary:
      return 0;
    case IndicatorTarget::Volume:
      return 1;
    case IndicatorTarget::Instance:
      break;
  }
  return static_cast<std::uint64_t>(row.indicator_id) + 2;
}

// Rows come out in a fixed order: market, volume if its overlay is shown, then one row per
// indicator instance. A hidden series keeps its row but gets no values.
ui::ElementList<ChartLegendRow> build_legend_rows(const LumetraChartView& view) {
  const ChartEngine& engine = view.engine;
  const std::pmr::vector<LegendRow> entries =
      lumetracharts::engine::series_legend(engine, legend_logical_row(engine), ui::element_memory());
  ui::ElementList<ChartLegendRow> rows(ui::element_memory());
  rows.reserve(entries.size());

  // Looked up outside the market block because the volume row takes its direction from this entry
  // too.
  const LegendRow* market_entry = entry_of(entries, 0);
  if (const SeriesRecord* market = engine.find_series(0)) {
    ChartLegendRow& row = rows.emplace_back();
    row.kind = IndicatorTarget::Primary;
    row.pane = market->pane;
    row.visible = market->options.visible;
    const bool ohlc = view.chart_type == static_cast<std::uint8_t>(ChartType::Candles) ||
                      view.chart_type == static_cast<std::uint8_t>(ChartType::Bars);
    // The four prices are listed for candles and bars only. Other chart types leave the market row
    // with its title and direction but no values.
    if (row.visible && market_entry != nullptr && ohlc) {
      row.values.reserve(4);
      row.values.push_back({labelled("O", market_entry->open_text), std::nullopt});
      row.values.push_back({labelled("H", market_entry->high_text), std::nullopt});
      row.values.push_back({labelled("L", market_entry->low_text), std::nullopt});
      row.values.push_back({labelled("C", market_entry->close_text), std::nullopt});
    }
    row.direction = direction_of(market_entry);
    // The view's own title wins, then the series title, then a fixed word, so the row is not left
    // untitled.
    row.title.assign(!view.legend_title.empty()       ? std::string_view(view.legend_title)
                     : !market->options.title.empty() ? std::string_view(market->options.title)
                                                      : std::string_view("Asset"));
  }

  if (view.volume_overlay_shown) {
    if (const SeriesRecord* volume = engine.find_series(view.volume_series)) {
      ChartLegendRow& row = rows.emplace_back();
      row.title = "Volume";
      row.kind = IndicatorTarget::Volume;
      row.pane = volume->pane;
      row.visible = volume->options.visible;
      const LegendRow* entry = entry_of(entries, view.volume_series);
      if (row.visible && entry != nullptr && entry->value_text)
        row.values.push_back({ui::element_string(*entry->value_text), std::nullopt});
      // Volume has no direction of its own here; it follows the market bar's open and close.
      row.direction = direction_of(market_entry);
    }
  }

  // Each live record's output info, once: an instance gathers its outputs
  // from these in series-record order.
  struct Output {
    // Points into the engine's own records, so the series list must not change while outputs is in
    // use.
    const SeriesRecord* record;
    IndicatorOutputInfo info;
  };
  ui::ElementList<Output> outputs(ui::element_memory());
  for (const SeriesRecord& record : engine.series()) {
    if (record.removed)
      continue;
    if (auto info = engine.indicator_output_info(record.id))
      outputs.push_back({&record, *info});
  }
  ui::ElementList<SeriesId> instances(ui::element_memory());
  // The engine's series order decides the order of the rows, while outputs decides the order of
  // the values inside a row.
  for (const SeriesId id : engine.series_order()) {
    const auto listed =
        std::find_if(outputs.begin(), outputs.end(), [&](const Output& o) { return o.record->id == id; });
    if (listed == outputs.end())
      continue;
    // The first output's id stands for the whole instance. If series 4, 5 and 6 all report
    // first_output 4, the first one met creates a row with id 4 and the other two are skipped by
    // the check below.
    const SeriesId instance = listed->info.first_output;
    if (std::find(instances.begin(), instances.end(), instance) != instances.end())
      continue;
    instances.push_back(instance);
    const auto of_instance = [&](const Output& o) { return o.info.first_output == instance; };
    // The search cannot come back empty, since the listed output itself matches.
    const Output& first = *std::find_if(outputs.begin(), outputs.end(), of_instance);
    const bool ribbon = first.info.key == "ema_ribbon";
    // Several outputs in one row need their names to be told apart. The ribbon is the exception
    // and shows bare values.
    const bool named = first.info.output_count > 1 && !ribbon;
    ChartLegendRow& row = rows.emplace_back();
    row.kind = IndicatorTarget::Instance;
    row.indicator_id = instance;
    row.pane = first.record->pane;
    // One visible output is enough to make the row visible; hidden outputs are then left out one
    // by one in the loop below.
    row.visible = std::any_of(outputs.begin(), outputs.end(),
                              [&](const Output& o) { return of_instance(o) && o.record->options.visible; });
    row.title.assign(ribbon ? std::string_view("EMA Ribbon") : std::string_view(first.record->options.title));
    if (!row.visible)
      continue;
    for (const Output& output : outputs) {
      if (!of_instance(output) || !output.record->options.visible)
        continue;
      const LegendRow* entry = entry_of(entries, output.record->id);
      if (entry == nullptr || !entry->value_text)
        continue;
      ui::ElementString text(ui::element_memory());
      if (named)
        text.append(output.info.output_name).append(" ");
      text += *entry->value_text;
      const std::optional<std::string>& color = output.record->options.color;
      // Each value carries its line's colour, or the legend's default when the series sets none.
      row.values.push_back({std::move(text), ui::element_string(color ? std::string_view(*color)
                                                                      : LEGEND_DEFAULT_LINE_COLOR)});
    }
  }
  return rows;
}

}  // namespace torvelane::chart_integration
