/*
 * Sets up the chart view around the engine and feeds it. A publication's integer bars become
 * columns of doubles, loaded into series 0 for price and a separate overlay series for volume;
 * adopt_publication then takes over the title, the scale factors and the precision. The price
 * columns stay in primary_rows so that apply_chart_type can load them again after a change of
 * type. Changes to what is drawn go through invalidate_frame, often with layout_dirty set as well.
 * The brushable area type adds a range brush and its own styling on top of series 0.
 */
#include "chart_integration/chart_view.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>

#include "bar_decimals.hpp"
#include "foundation/json/parse.hpp"
#include "foundation/json/value.hpp"
#include "lumetracharts_core/default_chart_options.hpp"

namespace torvelane::chart_integration {

namespace json = foundation::json;
using lumetracharts::engine::PriceScaleKind;
using lumetracharts::engine::ROW_LIMIT_BOUNDED;
using lumetracharts::engine::SeriesOptions;
using lumetracharts::engine::SeriesRecord;
using lumetracharts::engine::SeriesType;

namespace {

constexpr std::uint8_t BRUSHABLE_AREA = static_cast<std::uint8_t>(ChartType::BrushableArea);

// Codes 3 and 5 both map to Area; the brushable type differs only by the brush that
// sync_brush_band adds. An unknown code falls back to candlesticks.
SeriesType engine_series_type(std::uint8_t chart_type) {
  switch (chart_type) {
    case 1:
      return SeriesType::Bar;
    case 2:
      return SeriesType::Line;
    case 3:
    case 5:
      return SeriesType::Area;
    case 4:
      return SeriesType::Baseline;
    default:
      return SeriesType::Candlestick;
  }
}

double power_of_ten(std::uint8_t exponent) {
  return std::pow(10.0, static_cast<double>(exponent));
}

// Folds only A to Z, independent of locale; other bytes must match exactly.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) {
             return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
           };
           return lower(x) == lower(y);
         });
}

// Two draws are joined because one random_device draw is an unsigned int, which is usually 32
// bits.
std::uint64_t random_key() {
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

}  // namespace

std::string_view market_update_kind_name(MarketUpdateKind kind) noexcept {
  switch (kind) {
    case MarketUpdateKind::Snapshot:
      return "snapshot";
    case MarketUpdateKind::Append:
      return "append";
    case MarketUpdateKind::TailReplace:
      return "tail_replace";
    case MarketUpdateKind::None:
      break;
  }
  return "none";
}

void PrimaryRows::clear() noexcept {
  time.clear();
  open.clear();
  high.clear();
  low.clear();
  close.clear();
}

// The key is drawn at random for each view, so the same drawing ids hash differently from one view
// to the next. It must stay fixed for as long as a set uses it, or stored ids could no longer be
// found.
std::size_t KeyedIdHash::operator()(std::uint32_t id) const noexcept {
  // splitmix64 finaliser over the keyed id.
  std::uint64_t z = (static_cast<std::uint64_t>(id) ^ key) + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return static_cast<std::size_t>(z ^ (z >> 31));
}

// Starts from two decimals, or fewer if the instrument's scale is smaller, and rises to what the
// bars need. With scale 4 the start is 2, and a bar for which bar_decimals gives 3 raises it to 3.
// Scale 0 returns 0 without looking at the bars.
std::uint8_t display_price_precision(const ChartPublication& publication) {
  const std::uint8_t scale = publication.instrument.price_scale;
  std::uint8_t decimals = std::min<std::uint8_t>(scale, 2);
  if (scale == 0)
    return decimals;
  for (const ReplayBar& bar : publication.batch.bars())
    decimals = std::max(decimals, detail::bar_decimals(bar.bar, scale));
  return decimals;
}

std::string publication_legend_title(const ChartPublication& publication) {
  const BarDefinition& definition = publication.bar_definition;
  std::string cadence;
  // A trade count takes precedence over calendar months, and both over the interval in seconds.
  if (definition.trade_count) {
    cadence = std::to_string(*definition.trade_count) + "t";
  } else if (definition.calendar_months) {
    cadence = std::to_string(*definition.calendar_months) + "M";
  } else {
    const std::uint32_t s = definition.interval_seconds;
    // Picks the largest unit that divides the interval evenly: 300 gives "5m", 5400 is not a whole
    // number of hours and gives "90m", and 90 gives "90s".
    if (s % 86400 == 0)
      cadence = std::to_string(s / 86400) + "D";
    else if (s % 3600 == 0)
      cadence = std::to_string(s / 3600) + "h";
    else if (s % 60 != 0)
      cadence = std::to_string(s) + "s";
    else
      cadence = std::to_string(s / 60) + "m";
  }
  const std::string& venue = publication.instrument.venue_id;
  const std::string shown_venue =
      ascii_equal_ignoring_case(venue, "rithmic") ? std::string("Rithmic") : venue;
  return publication.instrument.symbol + " \u00B7 " + cadence + " \u00B7 " + shown_venue;
}

// The default options go in before the volume series is added, and the series exists from the
// start, hidden, so volume_series is a valid id for every later step. The three queues are
// reserved to the market queue's bound up front.
LumetraChartView::LumetraChartView(bool dark_theme) : engine(1024.0, 640.0, 1.0), dark(dark_theme) {
  locked_ids = DrawingIdSet(0, KeyedIdHash{random_key()});
  apply_default_options();
  volume_series = add_volume_overlay_series();
  // Only the variable's presence counts; an empty value turns tracing on too.
  trace = std::getenv("TORVELANE_LIVE_EVIDENCE") != nullptr;
  drained_.reserve(MARKET_QUEUE_BOUND);
  accepted_.reserve(MARKET_QUEUE_BOUND);
  stream_rows_.reserve(MARKET_QUEUE_BOUND);
}

LumetraChartView LumetraChartView::make(bool dark) {
  LumetraChartView view(dark);
  view.engine.set_series_row_limit(0, ROW_LIMIT_BOUNDED, VIEW_BAR_LIMIT);
  view.engine.set_series_row_limit(view.volume_series, ROW_LIMIT_BOUNDED, VIEW_BAR_LIMIT);
  return view;
}

// Loads the bars first, as candlesticks (type 0), then sets the row limits, the stream position
// and the display state. If ChartMarketHost::install refuses the publication, the view is still
// returned with its bars but without a market host.
LumetraChartView LumetraChartView::make_with_publication(const ChartPublication& publication, bool dark) {
  LumetraChartView view(dark);
  view.install_publication_bars(view.volume_series, publication, {}, 0);
  view.engine.set_series_row_limit(0, ROW_LIMIT_BOUNDED, VIEW_BAR_LIMIT);
  view.engine.set_series_row_limit(view.volume_series, ROW_LIMIT_BOUNDED, VIEW_BAR_LIMIT);
  view.market_host = ChartMarketHost::install(publication);
  view.adopt_publication(publication);
  return view;
}

// Replaces everything derived from the previous publication. display_precision has to be set
// before apply_price_format, which reads it.
void LumetraChartView::adopt_publication(const ChartPublication& publication) {
  provenance.clear();
  record_bar_provenance(provenance, publication.batch.bars());
  legend_title = publication_legend_title(publication);
  price_factor = power_of_ten(publication.instrument.price_scale);
  volume_factor = power_of_ten(publication.instrument.quantity_scale);
  display_precision = display_price_precision(publication);
  price_decimals = publication.instrument.price_scale;
  apply_price_format();
}

// Applies the defaults as patches over the current options, so a setting the defaults also name is
// overwritten. The font patch comes last and wins where both name the same key. Font options that
// do not parse end the process, since they are built in and not user input.
void LumetraChartView::apply_default_options() {
  const json::Value document = lumetracharts::core::default_chart_options_json(dark);
  engine.options.apply_patch(document);
  engine.apply_price_axis_options(document);
  engine.invalidate_all();
  auto font = json::parse(lumetracharts::core::DEFAULT_CHART_FONT_OPTIONS_JSON);
  if (!font) {
    std::fputs("the default chart font options are valid\n", stderr);
    std::abort();
  }
  engine.options.apply_patch(*font);
}

void LumetraChartView::apply_theme(bool dark_theme) {
  dark = dark_theme;
  apply_default_options();
  invalidate_frame();
  layout_dirty = true;
}

// Returns false, with the revision untouched, for a mode above 3, for the mode already set, and
// when the engine refuses the patch.
bool LumetraChartView::set_crosshair_mode(std::uint8_t mode) {
  if (mode > 3 || mode == engine.crosshair_mode())
    return false;
  // For mode 1 this builds {"crosshair":{"mode":1}}.
  const std::string patch = R"({"crosshair":{"mode":)" + std::to_string(mode) + "}}";
  if (!engine.apply_options(patch))
    return false;
  saturating_increment(view_revision);
  return true;
}

void LumetraChartView::invalidate_frame() {
  // The emptied panes are set aside in spare_panes_ with their layers still in place. The check
  // keeps a second call in a row from replacing those spares with an empty list.
  if (!frame_cache.panes.empty()) {
    for (lumetracharts::render::PaneFrame& pane : frame_cache.panes) {
      for (lumetracharts::render::CommandLayer& layer : pane.layers)
        layer.clear();
      pane.points.clear();
    }
    spare_panes_ = std::move(frame_cache.panes);
  }
  // A moved-from vector has an unspecified content, so it is cleared explicitly.
  frame_cache.panes.clear();
  frame_cache.scale_factor = 1.0;
  frame_cache.frame_commands.clear();
}

void LumetraChartView::scroll_to_realtime() {
  engine.scroll_to_realtime();
  invalidate_frame();
  layout_dirty = true;
  initial_fit_done = true;
}

// Takes nanoseconds and hands the engine seconds, so 1500000000 becomes 1.5. An empty or reversed
// range is refused before anything changes.
bool LumetraChartView::set_visible_time_range(std::int64_t from_ns, std::int64_t to_ns) {
  if (from_ns >= to_ns)
    return false;
  engine.set_visible_time_range(static_cast<double>(from_ns) / 1e9, static_cast<double>(to_ns) / 1e9);
  invalidate_frame();
  layout_dirty = true;
  initial_fit_done = true;
  return true;
}

SeriesId LumetraChartView::add_volume_overlay_series() {
  const SeriesId id = engine.add_series(SeriesType::Histogram);
  if (const SeriesRecord* record = engine.find_series(id)) {
    // Starting from a copy of the current options keeps the ones not set here.
    SeriesOptions options = record->options;
    options.visible = false;
    options.histogram_updown = true;
    options.title = "Volume";
    options.title_visible = true;
    options.countdown_visible = false;
    (void)engine.set_series_options(id, std::move(options));
  }
  engine.move_series_to_scale(id, PriceScaleKind::Default, 0);
  if (!engine.panes.empty())
    engine.panes.front().default_scale.set_margins(0.8, 0.0);
  engine.parse_price_format(id, R"({"type":"volume"})");
  return id;
}

// Loads the publication's bars followed by the extra ones, in that order, into both series. The
// columns are filled together, so index i means the same bar in each of them.
void LumetraChartView::install_publication_bars(SeriesId volume, const ChartPublication& publication,
                                                std::span<const ReplayBar> extra, std::uint8_t type) {
  const double prices = power_of_ten(publication.instrument.price_scale);
  const double quantities = power_of_ten(publication.instrument.quantity_scale);
  const std::size_t count = publication.batch.bars().size() + extra.size();
  PrimaryRows rows;
  std::vector<double> volumes;
  for (auto* column : {&rows.time, &rows.open, &rows.high, &rows.low, &rows.close, &volumes})
    column->reserve(count);
  const auto append = [&](const ReplayBar& replay) {
    const CanonicalBar& bar = replay.bar;
    // The bar's whole open second, which validation ties to its floored
    // exchange time; a sub-second timestamp would not be a row time.
    rows.time.push_back(static_cast<double>(bar.open_time));
    // Prices are integers scaled by a power of ten: with price scale 2, an open of 123456 becomes
    // 1234.56. Volumes use the quantity scale in the same way.
    rows.open.push_back(static_cast<double>(bar.open) / prices);
    rows.high.push_back(static_cast<double>(bar.high) / prices);
    rows.low.push_back(static_cast<double>(bar.low) / prices);
    rows.close.push_back(static_cast<double>(bar.close) / prices);
    volumes.push_back(static_cast<double>(bar.volume) / quantities);
  };
  for (const ReplayBar& bar : publication.batch.bars())
    append(bar);
  for (const ReplayBar& bar : extra)
    append(bar);
  // Moved into the member before loading, because the calls below and later reloads in
  // apply_chart_type read from primary_rows.
  primary_rows = std::move(rows);
  engine.set_series_type(0, engine_series_type(type));
  if (!primary_rows.empty()) {
    (void)engine.set_series_data(0, primary_rows.time, primary_rows.open, primary_rows.high, primary_rows.low,
                                 primary_rows.close);
  }
  // The options are written back only when the symbol differs from the title already set.
  if (const SeriesRecord* primary = engine.find_series(0);
      primary != nullptr && primary->options.title != publication.instrument.symbol) {
    SeriesOptions options = primary->options;
    options.title = publication.instrument.symbol;
    (void)engine.set_series_options(0, std::move(options));
  }
  (void)engine.set_series_data(volume, primary_rows.time, volumes, volumes, volumes, volumes);
}

// Formats series 0 and the other live series that share its price scale, so that one axis does not
// mix precisions. An override wins over the precision found from the bars, and 18 decimals is the
// cap.
void LumetraChartView::apply_price_format() {
  const std::uint8_t chosen = precision_override.value_or(display_precision);
  const std::uint8_t precision = std::min<std::uint8_t>(18, chosen);
  std::string min_move = "1";
  // The smallest move is one unit of the last decimal: precision 3 gives "0." + "00" + "1" =
  // 0.001, and precision 0 keeps "1". Writing it as text avoids a rounded double in the JSON.
  if (precision > 0)
    min_move = "0." + std::string(precision - 1, '0') + "1";
  const std::string text =
      R"({"type":"price","precision":)" + std::to_string(precision) + R"(,"min_move":)" + min_move + "}";
  const SeriesRecord* primary = engine.find_series(0);
  if (primary == nullptr)
    return;
  const std::uint64_t pane = primary->pane;
  const auto binding = primary->price_scale;
  std::vector<SeriesId> ids;
  for (const SeriesRecord& record : engine.series()) {
    if (record.removed || record.pane != pane || record.price_scale.kind != binding.kind)
      continue;
    // Overlay scales share one kind, so they are told apart by their id as well.
    if (binding.kind == PriceScaleKind::Overlay && record.price_scale.overlay_id != binding.overlay_id)
      continue;
    ids.push_back(record.id);
  }
  // The ids are gathered first so that no format is changed while the engine's series list is
  // being walked.
  for (const SeriesId id : ids)
    engine.parse_price_format(id, text);
}

// When leaving the brushable type, the brush goes before the series changes type. The rows are
// then loaded again from primary_rows; with none loaded, only the type changes.
void LumetraChartView::apply_chart_type() {
  if (chart_type != BRUSHABLE_AREA)
    remove_brush_band();
  engine.set_series_type(0, engine_series_type(chart_type));
  if (!primary_rows.empty()) {
    (void)engine.set_series_data(0, primary_rows.time, primary_rows.open, primary_rows.high, primary_rows.low,
                                 primary_rows.close);
  }
  sync_brush_band();
  invalidate_frame();
  layout_dirty = true;
}

// Can be called with no band present; the markers and the remembered width are cleared in either
// case.
void LumetraChartView::remove_brush_band() {
  if (brush_band) {
    engine.remove_native_primitive(*brush_band);
    brush_band.reset();
  }
  (void)engine.clear_series_markers(0);
  remembered_line_width.reset();
}

// Repeated calls add nothing twice: the band is created once and the line width read once, and
// both are kept until remove_brush_band drops them.
void LumetraChartView::sync_brush_band() {
  if (chart_type != BRUSHABLE_AREA) {
    remove_brush_band();
    return;
  }
  if (!brush_band) {
    ChartEngine::RangeBrushParams params;
    params.param_size = 20.0;
    brush_band = engine.add_range_brush(0, params);
  }
  // The width is read through the series' JSON form. If it cannot be found there, it stays unset
  // and apply_brush_style leaves the style as it is.
  if (!remembered_line_width) {
    if (const auto options = SeriesOptions::to_json(engine, 0)) {
      if (auto parsed = json::parse(*options); parsed && parsed->is_object()) {
        if (const json::Value* width = parsed->if_object()->find("line_width"); width != nullptr)
          remembered_line_width = width->get_double();
      }
    }
  }
  apply_brush_style();
}

void LumetraChartView::apply_brush_style() {
  if (!brush_band || !remembered_line_width)
    return;
  // The low byte of each colour is zero so that the opacity can be ORed in: BLUE | 0x66 gives
  // 0x2862FF66.
  constexpr std::uint32_t BLUE = 0x2862FF00;
  constexpr std::uint32_t GREEN = 0x04998100;
  constexpr std::uint32_t RED = 0xEF535000;
  const double width = *remembered_line_width;
  const auto selection = engine.range_brush_selection(*brush_band);
  std::vector<lumetracharts::engine::AreaBrushRange> ranges;
  lumetracharts::engine::AreaBrushStyle style{width, BLUE | 0xFF, BLUE | 0x66, BLUE | 0x00};
  if (selection) {
    // With a selection, the area as a whole is faded and the selected range alone gets the strong
    // colours, green when rising and red otherwise.
    style = {width, BLUE | 0x33, BLUE | 0x0D, BLUE | 0x00};
    const std::uint32_t hue = selection->rising ? GREEN : RED;
    // An index that is negative or too large for 32 bits becomes 0, so a selection starting at -3
    // is drawn from 0.
    const auto index = [](std::int64_t logical) {
      return logical < 0 || logical > std::numeric_limits<std::uint32_t>::max()
                 ? 0.0
                 : static_cast<double>(logical);
    };
    ranges.push_back(
        {index(selection->from), index(selection->to), width, hue | 0xFF, hue | 0x66, hue | 0x00});
  }
  engine.set_series_markers(0, style, std::move(ranges));
}

}  // namespace torvelane::chart_integration
