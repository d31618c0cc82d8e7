// The view's indicator menu over the engine's indicators: eleven kinds with
// fixed parameters, volume being the view's own hidden series shown rather
// than an engine indicator. A kind whose outputs do not come out complete
// leaves nothing behind.
#include <algorithm>
#include <array>

#include "chart_integration/chart_view.hpp"

namespace torvelane::chart_integration {

using lumetracharts::engine::IndicatorOutputInfo;
using lumetracharts::engine::SeriesOptions;
using lumetracharts::engine::SeriesRecord;
using lumetracharts::indicators::IndicatorParams;

namespace {

// The position in this table is the kind's code, and plan_of and the tests for 0 (volume) and 1
// (vwap) rely on it. Reordering the entries or inserting one would change what existing codes
// mean.
constexpr std::array<std::string_view, INDICATOR_KIND_COUNT> KIND_KEYS{
    "volume", "vwap", "sma", "ema", "ema_ribbon", "wma", "bollinger", "rsi", "macd", "stochastic", "atr"};

// What the engine is asked for and how many output series must come back for the result to count
// as complete.
struct KindPlan {
  IndicatorParams params;
  // Zero: at least one output.
  std::size_t exact_outputs = 0;
};

// Expects a code from 1 to 10. The default stands for 10 but would also take 0 or anything larger,
// so add_indicator deals with volume and out-of-range codes before calling.
KindPlan plan_of(std::uint8_t code) {
  switch (code) {
    case 1:
      return {IndicatorParams::vwap()};
    case 2:
      return {IndicatorParams::sma(20)};
    case 3:
      return {IndicatorParams::ema(20)};
    case 4:
      return {IndicatorParams::ema_ribbon({5, 10, 20, 50, 200}), 5};
    case 5:
      return {IndicatorParams::wma(20)};
    case 6:
      return {IndicatorParams::bollinger(20, 2.0), 3};
    case 7:
      return {IndicatorParams::rsi(14)};
    case 8:
      return {IndicatorParams::macd(12, 26, 9), 3};
    case 9:
      return {IndicatorParams::stochastic(14, 3), 2};
    default:
      return {IndicatorParams::atr(14)};
  }
}

// Tells whether any series remains that is not removed and is neither a nor, if given, b.
bool live_other_than(const ChartEngine& engine, SeriesId a, std::optional<SeriesId> b) {
  return std::any_of(engine.series().begin(), engine.series().end(), [&](const SeriesRecord& record) {
    return !record.removed && record.id != a && (!b || record.id != *b);
  });
}

}  // namespace

std::uint8_t LumetraChartView::parse_indicator_kind(std::string_view key) {
  const auto found = std::find(KIND_KEYS.begin(), KIND_KEYS.end(), key);
  if (found == KIND_KEYS.end())
    return UNKNOWN_INDICATOR;
  return static_cast<std::uint8_t>(found - KIND_KEYS.begin());
}

// An unknown code gives an empty view, the counterpart of UNKNOWN_INDICATOR in the lookup above.
std::string_view LumetraChartView::indicator_kind_key(std::uint8_t code) {
  return code < KIND_KEYS.size() ? KIND_KEYS[code] : std::string_view{};
}

bool LumetraChartView::show_series(SeriesId id, bool visible) {
  // The content is invalidated even when the series is missing or already in the wanted state; the
  // return value alone tells whether anything changed.
  engine.invalidate_content();
  const SeriesRecord* record = engine.find_series(id);
  if (record == nullptr || record->options.visible == visible)
    return false;
  // The record is read-only here, so its options are copied, altered and handed back whole.
  SeriesOptions options = record->options;
  options.visible = visible;
  return engine.set_series_options(id, std::move(options));
}

// Returns the series that stand for the new indicator. On failure it gives the rejected code, or
// UNKNOWN_INDICATOR when there is no market host, whatever the code was.
foundation::Result<std::vector<SeriesId>, std::uint8_t> LumetraChartView::add_indicator(std::uint8_t code) {
  if (!market_host || code >= INDICATOR_KIND_COUNT)
    return foundation::fail(market_host ? code : UNKNOWN_INDICATOR);
  std::vector<SeriesId> result;
  if (code == 0) {
    // No series is created for volume, so adding it twice just shows the same one again and
    // returns the same id.
    volume_overlay_shown = true;
    (void)show_series(volume_series, true);
    result.push_back(volume_series);
  } else {
    const KindPlan plan = plan_of(code);
    const bool vwap = code == 1;
    std::vector<SeriesId> outputs = engine.add_indicator(plan.params, 0, vwap, volume_series);
    // An exact count of 0 in the plan accepts any non-empty result; otherwise the count must
    // match, so macd with 2 outputs instead of 3 is undone below.
    const bool complete = plan.exact_outputs == 0 ? !outputs.empty() : outputs.size() == plan.exact_outputs;
    if (!complete) {
      for (const SeriesId id : outputs)
        (void)engine.remove_series(id);
      return foundation::fail(code);
    }
    // The outputs' axis is on the side the user put the chart's own on,
    // in the indicator's pane as in the price pane.
    if (const SeriesRecord* primary = engine.find_series(0);
        primary != nullptr && primary->price_scale.kind == lumetracharts::engine::PriceScaleKind::Left) {
      for (const SeriesId id : outputs)
        engine.move_series_to_scale(id, lumetracharts::engine::PriceScaleKind::Left, 0);
    }
    // Without a fixed count just the first output is reported, though any others stay in the
    // engine. The completeness check has made sure there is one.
    if (plan.exact_outputs == 0)
      outputs.resize(1);
    result = std::move(outputs);
  }
  // The hidden-label flags belong to the view, so they are applied again to reach the series just
  // added.
  apply_series_label_visibility();
  invalidate_frame();
  layout_dirty = true;
  saturating_increment(view_revision);
  return result;
}

// Lists indicators in series order, one entry for each instance however many outputs it has.
// Bollinger's three series share one first output and so give one entry. The result has the form
// restore_indicators takes.
std::vector<ActiveIndicator> LumetraChartView::active_indicators() const {
  std::vector<ActiveIndicator> entries;
  std::vector<SeriesId> instances;
  for (const SeriesId id : engine.series_order()) {
    const SeriesRecord* record = engine.find_series(id);
    if (id == volume_series) {
      // Volume is listed while its overlay is switched on, even if the series is hidden; hidden
      // and removed are separate states.
      if (volume_overlay_shown)
        entries.push_back({record != nullptr && record->options.visible, 0});
      continue;
    }
    const std::optional<IndicatorOutputInfo> info = engine.indicator_output_info(id);
    if (!info || std::find(instances.begin(), instances.end(), info->first_output) != instances.end())
      continue;
    const std::uint8_t code = parse_indicator_kind(info->key);
    if (code == UNKNOWN_INDICATOR)
      continue;
    instances.push_back(info->first_output);
    // An instance counts as visible if at least one of its outputs is.
    const bool visible =
        std::any_of(engine.series().begin(), engine.series().end(), [&](const SeriesRecord& other) {
          if (other.removed || !other.options.visible)
            return false;
          const auto other_info = engine.indicator_output_info(other.id);
          return other_info && other_info->first_output == info->first_output;
        });
    entries.push_back({visible, code});
  }
  return entries;
}

// Adds the entries in order and hides those saved as hidden. It stops at the first failure and
// returns that error code; indicators added before it stay in the chart.
std::uint8_t LumetraChartView::restore_indicators(std::span<const ActiveIndicator> entries) {
  for (const ActiveIndicator& entry : entries) {
    auto added = add_indicator(entry.kind);
    if (!added)
      return added.error();
    if (entry.visible)
      continue;
    // This hides the series but leaves the overlay flag set, so volume still appears in the list
    // of active indicators.
    if (entry.kind == 0) {
      (void)set_indicator_visibility(IndicatorTarget::Volume, 0, false);
      continue;
    }
    // add_indicator returns series ids, while visibility works on an instance, so the first output
    // is looked up from the series.
    const std::optional<IndicatorOutputInfo> info =
        added->empty() ? std::nullopt : engine.indicator_output_info(added->front());
    if (!info)
      return entry.kind;
    (void)set_indicator_visibility(IndicatorTarget::Instance, info->first_output, false);
  }
  return INDICATORS_RESTORED;
}

// Returns true only if at least one series changed, and only then asks for a redraw. An instance
// id matching no output gives an empty list and false.
bool LumetraChartView::set_indicator_visibility(IndicatorTarget target, SeriesId instance, bool visible) {
  std::vector<SeriesId> ids;
  switch (target) {
    case IndicatorTarget::Primary:
      ids.push_back(0);
      break;
    case IndicatorTarget::Volume:
      if (!volume_overlay_shown)
        return false;
      ids.push_back(volume_series);
      break;
    case IndicatorTarget::Instance:
      for (const SeriesId id : engine.series_order()) {
        const auto info = engine.indicator_output_info(id);
        if (info && info->first_output == instance)
          ids.push_back(id);
      }
      break;
  }
  if (ids.empty())
    return false;
  bool changed = false;
  // show_series stands before the "or" so that it runs for every id; the other way round, the
  // first change would stop the rest from being switched.
  for (const SeriesId id : ids)
    changed = show_series(id, visible) || changed;
  if (!changed)
    return false;
  invalidate_frame();
  layout_dirty = true;
  saturating_increment(view_revision);
  return true;
}

bool LumetraChartView::remove_all_indicators() {
  // While its overlay is off, the volume series is left out of the test, so a chart with just the
  // primary and that hidden series has nothing to remove and returns false.
  const std::optional<SeriesId> kept_volume =
      volume_overlay_shown ? std::nullopt : std::optional<SeriesId>(volume_series);
  if (!live_other_than(engine, 0, kept_volume))
    return false;
  // The highlight is released before its series can go; one on the primary series, id 0, is kept.
  if (engine.series_highlight() && engine.series_highlight()->series != 0)
    engine.highlight_series(std::nullopt);
  // The ids are gathered first because removing series while walking the engine's list would
  // change the list under the loop.
  std::vector<SeriesId> others;
  for (const SeriesRecord& record : engine.series()) {
    if (!record.removed && record.id != 0)
      others.push_back(record.id);
  }
  for (const SeriesId id : others) {
    // Volume is hidden and switched off but never removed, since the view needs the series again
    // when volume is next added.
    if (id == volume_series) {
      (void)show_series(id, false);
      volume_overlay_shown = false;
    } else {
      (void)engine.remove_series(id);
    }
  }
  invalidate_frame();
  layout_dirty = true;
  saturating_increment(view_revision);
  return true;
}

// The switched-off volume series does not count, which matches the test at the start of
// remove_all_indicators.
bool LumetraChartView::has_non_primary_series() const {
  return std::any_of(engine.series().begin(), engine.series().end(), [&](const SeriesRecord& record) {
    return !record.removed && record.id != 0 && (record.id != volume_series || volume_overlay_shown);
  });
}

void LumetraChartView::set_series_label_visibility(bool title, bool last_value, bool price_line) {
  // The arguments say shown and the fields say hidden, so equal values mean a change: title true
  // while title_labels_hidden is true turns the titles back on.
  const bool changed = title == title_labels_hidden || last_value == last_value_labels_hidden ||
                       price_line == price_line_labels_hidden;
  title_labels_hidden = !title;
  last_value_labels_hidden = !last_value;
  price_line_labels_hidden = !price_line;
  apply_series_label_visibility();
  invalidate_frame();
  layout_dirty = true;
  if (changed)
    saturating_increment(view_revision);
}

}  // namespace torvelane::chart_integration

namespace torvelane::chart_integration {

// Anything but a removal goes to set_indicator_visibility, which does its own redraw and revision
// step. Removal works for volume and for indicator instances; the primary row returns false.
bool LumetraChartView::on_legend_row_action(const LegendRowAction& action) {
  if (!action.remove)
    return set_indicator_visibility(action.row_kind, action.series, action.show);
  if (action.row_kind == IndicatorTarget::Volume) {
    if (!volume_overlay_shown)
      return false;
    volume_overlay_shown = false;
    (void)show_series(volume_series, false);
    engine.mark_series_changed(volume_series);
  } else if (action.row_kind != IndicatorTarget::Instance || !remove_indicator_instance(action.series)) {
    return false;
  }
  invalidate_frame();
  layout_dirty = true;
  saturating_increment(view_revision);
  return true;
}

bool LumetraChartView::remove_indicator_instance(SeriesId instance) {
  // Only outputs named by the instance go: an id that is not an instance
  // (the primary series, the volume series, a later output) removes nothing,
  // where handing it to the engine would take that series and its dependants.
  std::vector<SeriesId> outputs;
  // Matching ids are collected before the first removal, so the series order is not walked while
  // it changes.
  for (const SeriesId id : engine.series_order()) {
    const auto info = engine.indicator_output_info(id);
    if (info && info->first_output == instance)
      outputs.push_back(id);
  }
  // One successful removal is enough for true. An output that yields an empty result does not
  // reset it, and the call comes first so that it runs for every output.
  bool removed = false;
  for (const SeriesId id : outputs)
    removed = !engine.remove_series(id).empty() || removed;
  return removed;
}

}  // namespace torvelane::chart_integration
