// The engine's record of one chart series: its type, pane and price-scale
// binding, row limit, options and highlight ranges, plus the error a row
// replacement reports. The rows themselves live in the chart core's DataLayer
// under the same SeriesId. Plain values; a removed series stays as a
// tombstone record that every lookup skips.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lumetracharts_core/data_layer.hpp"
#include "lumetracharts_core/price_format.hpp"
#include "lumetracharts_core/series_row_validation.hpp"

namespace lumetracharts::engine {

using core::SeriesId;

enum class SeriesType : std::uint8_t {
  Candlestick = 0,
  Bar = 1,
  Line = 2,
  // Also the brushable area, the only type that keeps highlight ranges.
  Area = 3,
  Histogram = 4,
  Baseline = 5,
};

enum class SeriesPresence : std::uint8_t {
  absent = 0,
  removed = 1,
  live = 2,
};

// The kind is kept as a raw code because the scale lookup gives every
// unknown code the left scale.
enum class PriceScaleKind : std::uint32_t {
  Right = 0,
  Left = 1,
  Default = 2,
  Overlay = 3,
};

// A price scale of a pane; the overlay id matters for overlays only.
struct ScaleBinding {
  PriceScaleKind kind = PriceScaleKind::Right;
  std::uint32_t overlay_id = 0;
  friend bool operator==(const ScaleBinding&, const ScaleBinding&) = default;
};

// Mode 1 bounds the series to max_rows; any other mode leaves it unbounded.
struct RowLimit {
  std::uint32_t mode = 0;
  std::uint64_t max_rows = 0;
};
inline constexpr std::uint32_t ROW_LIMIT_BOUNDED = 1;

// A highlighted stretch of an area series: logical indexes from min(from, to)
// up to, but excluding, max(from, to). Colours are packed 0xRRGGBBAA.
struct AreaBrushRange {
  double from = 0.0;
  double to = 0.0;
  double line_width = 1.0;
  std::uint32_t line_color = 0;
  std::uint32_t top_color = 0;
  std::uint32_t bottom_color = 0;
};

// How the area looks outside every highlight range.
struct AreaBrushStyle {
  double line_width = 1.0;
  std::uint32_t line_color = 0;
  std::uint32_t top_color = 0;
  std::uint32_t bottom_color = 0;
};

inline constexpr std::size_t MAX_HIGHLIGHT_RANGES = 64;

struct HighlightRanges {
  std::vector<AreaBrushRange> ranges;
  AreaBrushStyle style;
};

class ChartEngine;

inline constexpr std::uint8_t PRICE_LINE_PARTIAL = 0;
inline constexpr std::uint8_t PRICE_LINE_FULL = 1;
inline constexpr std::uint8_t PRICE_LINE_EXTENT_REJECTED = 2;
// Exactly "partial" or "full", case-sensitive; anything else is rejected.
std::uint8_t parse_price_line_extent(std::string_view text);

inline constexpr std::string_view DEFAULT_BID_COLOR = "#3e63dd";
inline constexpr std::string_view DEFAULT_ASK_COLOR = "#f7525f";

// The option fields of a series under their option keys. Colours are texts,
// read where something is drawn; an unset tri-state flag reads as true.
struct SeriesOptions {
  std::optional<double> line_width;
  std::optional<double> top_line_width;
  std::optional<double> bottom_line_width;
  std::optional<double> point_markers_radius;
  double base = 0.0;
  std::optional<std::string> color;
  std::optional<std::string> up_color;
  std::optional<std::string> down_color;
  std::optional<std::string> wick_up_color;
  std::optional<std::string> wick_down_color;
  std::optional<std::string> border_up_color;
  std::optional<std::string> border_down_color;
  std::optional<std::string> area_top_color;
  std::optional<std::string> area_bottom_color;
  std::optional<std::string> top_fill_color1;
  std::optional<std::string> top_fill_color2;
  std::optional<std::string> top_line_color;
  std::optional<std::string> bottom_fill_color1;
  std::optional<std::string> bottom_fill_color2;
  std::optional<std::string> bottom_line_color;
  std::optional<bool> wick_visible;
  std::optional<bool> border_visible;
  bool line_visible = true;
  bool invert_filled_area = false;
  bool point_markers = false;
  bool visible = true;
  bool open_visible = true;
  bool thin_bars = true;
  std::uint8_t line_style = 0;
  std::uint8_t line_type = 0;
  std::uint8_t top_line_style = 0;
  std::uint8_t bottom_line_style = 0;
  bool price_line_visible = true;
  std::optional<std::string> price_line_color;
  double price_line_width = 1.0;
  std::uint8_t price_line_style = 1;
  std::uint8_t price_line_source = 0;
  bool bid_ask_visible = false;
  std::optional<std::string> bid_color = std::string(DEFAULT_BID_COLOR);
  std::optional<std::string> ask_color = std::string(DEFAULT_ASK_COLOR);
  double bid_ask_line_width = 1.0;
  std::uint8_t bid_ask_line_style = 1;
  bool crosshair_marker_visible = false;
  double crosshair_marker_radius = 4.0;
  double crosshair_marker_border_width = 2.0;
  std::optional<std::string> crosshair_marker_border_color;
  std::optional<std::string> crosshair_marker_background_color;
  std::optional<double> baseline_value;
  std::string title;
  bool title_visible = true;
  bool last_value_visible = true;
  bool countdown_visible = true;
  bool histogram_updown = false;
  std::uint8_t price_line_extent = PRICE_LINE_PARTIAL;
  std::optional<double> bid;
  std::optional<double> ask;
  bool last_price_animation = false;
  core::PriceFormat price_format;

  // The compact JSON of a live series' options: all 60 keys in their fixed
  // order, with the pane and the scale binding of its record; none when no
  // live series has the id.
  static std::optional<std::string> to_json(const ChartEngine& engine, SeriesId id);

  bool wick_shown() const { return wick_visible.value_or(true); }
  bool border_shown() const { return border_visible.value_or(true); }
};

// A horizontal line the host attaches to a series at a price. The width is in
// device pixels and the style code goes to the renderer as it is.
struct SeriesPriceLine {
  std::string title;
  double price = 0.0;
  std::uint32_t color = 0;
  std::int32_t line_width = 1;
  std::uint32_t id = 0;
  bool line_visible = true;
  bool axis_label_visible = true;
  std::uint8_t line_style = 0;
  // The axis label's fill and text colours, when they parse; else the line
  // colour and its contrast colour.
  std::optional<std::string> axis_label_color;
  std::optional<std::string> axis_label_text_color;
};

inline constexpr std::uint32_t RANGE_BRUSH_IDLE = 0;
inline constexpr std::uint32_t RANGE_BRUSH_PRESSING = 1;

// A range of bars picked on a series by hovering, pressing and dragging.
// `live` is empty, [hovered] or [pressed at, current] during a press;
// `committed` holds a selection when it has two entries.
struct RangeBrush {
  std::uint32_t state = RANGE_BRUSH_IDLE;
  std::int64_t press_logical = 0;
  std::vector<std::int64_t> committed;
  std::vector<std::int64_t> live;
  // The lines' colour (the background's shade without one), their top below
  // the pane top in logical pixels (0 to 1000), and 1 for a third label line.
  std::optional<std::uint32_t> param_code;
  double param_size = 20.0;
  std::uint8_t param_flag = 0;
  // 1: presses in selective mode leave the brush alone.
  std::uint8_t press_exempt = 0;
  bool pressed = false;
  friend bool operator==(const RangeBrush&, const RangeBrush&) = default;
};

// A host-supplied record attached to a series, known to the engine by its
// kind code and its identity. A range brush's kind is its state (0 or 1).
struct NativePrimitive {
  std::uint32_t kind = 0;
  std::uint32_t id = 0;
  std::optional<RangeBrush> range_brush;
  // A time label's bar time (Unix seconds), text and colours; the text
  // colour defaults to the contrast colour of the fill.
  std::optional<std::int64_t> time;
  std::string text;
  std::uint32_t fill_color = 0;
  std::optional<std::uint32_t> text_color;

  bool is_range_brush() const { return kind <= RANGE_BRUSH_PRESSING && range_brush.has_value(); }
};

// The kind whose owner's crosshair readout the frame asks for.
inline constexpr std::uint32_t PRIMITIVE_CROSSHAIR_READOUT = 10;
// The kind that puts a boxed label on the time axis at its bar.
inline constexpr std::uint32_t PRIMITIVE_TIME_LABEL = 9;

struct SeriesRecord {
  SeriesId id = 0;
  SeriesType series_type = SeriesType::Candlestick;
  bool removed = false;
  // Position of the series' pane in the engine's pane list.
  std::uint64_t pane = 0;
  ScaleBinding price_scale;
  RowLimit row_limit;
  SeriesOptions options;
  std::optional<HighlightRanges> highlight_ranges;
  std::vector<SeriesPriceLine> price_lines;
  std::vector<NativePrimitive> primitives;

  // A live series in pane 0 on the right scale with the default options.
  static SeriesRecord make(SeriesId id, SeriesType type);
};

// Why a row replacement was refused: the id is not a live series, or the
// rows did not validate (the core's error, handed on unchanged).
struct SeriesDataError {
  std::variant<SeriesPresence, core::SeriesRowsError> detail;

  // 1 never added, 2 removed, then the row errors' own codes.
  std::uint8_t code() const;
  std::string display() const;
  friend bool operator==(const SeriesDataError&, const SeriesDataError&) = default;
};

}  // namespace lumetracharts::engine
