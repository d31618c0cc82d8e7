// ChartEngine: the passive in-memory model behind one chart view: the shared
// time scale, the panes with their price scales, the series storage with the
// engine's record of every series, the options, the engine clock and the
// counters that tell the frame builder what changed. The view owns exactly
// one engine and calls it synchronously on the UI thread; there are no
// threads, locks, timers or files. Operations addressed to a series that is
// not live or a pane past the list do nothing and report false or none.
// A streamed row (DataLayer::upsert_row on `data`) followed by commit()
// allocates nothing while the time axis keeps its length.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumetracharts_core/chart_options_store.hpp"
#include "lumetracharts_core/data_layer.hpp"
#include "lumetracharts_core/price_formatter.hpp"
#include "lumetracharts_core/series_row_validation.hpp"
#include "lumetracharts_core/time_formatter.hpp"
#include "lumetracharts_core/time_scale.hpp"
#include "lumetracharts_core/time_tick_marks.hpp"
#include "lumetracharts_engine/axis_gestures.hpp"
#include "lumetracharts_engine/crosshair.hpp"
#include "lumetracharts_engine/drawing_geometry_cache.hpp"
#include "lumetracharts_engine/drawings.hpp"
#include "lumetracharts_engine/frame_build_counters.hpp"
#include "lumetracharts_engine/frame_cache.hpp"
#include "lumetracharts_engine/frame_metrics.hpp"
#include "lumetracharts_engine/generations.hpp"
#include "lumetracharts_engine/hit_test.hpp"
#include "lumetracharts_engine/indicators.hpp"
#include "lumetracharts_engine/pane.hpp"
#include "lumetracharts_engine/price_alerts.hpp"
#include "lumetracharts_engine/series_record.hpp"
#include "lumetracharts_engine/trading_lines.hpp"
#include "lumetracharts_render/path_building.hpp"

#include "foundation/json/parse.hpp"
#include "foundation/json/value.hpp"
#include "foundation/result.hpp"

namespace lumetracharts::engine {

class TextMeasure;

struct ChangedSeries {
  SeriesId id = 0;
  std::uint64_t revision = 0;
};

// The series picked by a click and the times of its highlighted rows.
struct SeriesHighlight {
  std::vector<std::int64_t> times;
  SeriesId series = 0;
};

struct SeriesRow {
  bool has_finite_value = false;
  std::uint64_t row = 0;
  double value = 0.0;
};

// Where a price scale's axis box lies: x from the chart's left edge.
struct AxisBox {
  double x = 0.0;
  std::uint8_t side = SIDE_RIGHT;
  double width = 0.0;
  friend bool operator==(const AxisBox&, const AxisBox&) = default;
};

using TextMeasurer = std::function<double(std::string_view text, double font_size, std::string_view family,
                                          std::uint16_t weight, bool italic)>;
using HostPriceFormatter = std::function<std::optional<std::string>(double price)>;
using HostTimeFormatter = std::function<std::optional<std::string>(std::int64_t time)>;
// Time and tick-mark type (0 year, 1 month, 2 day of month, 3 time, 4 time
// with seconds) to the host's own time-axis label.
using TickMarkFormatter = std::function<std::optional<std::string>(std::int64_t time, std::uint8_t type)>;

// The minimum height a divider drag leaves a pane.
inline constexpr double MIN_PANE_HEIGHT = 24.0;
// More panes than a screen has rows of minimum height serve nothing; the cap
// keeps a far-off pane position from creating panes without end.
inline constexpr std::uint64_t MAX_PANES = 1024;

class ChartEngine {
 public:
  // One pane, and the main candlestick series (id 0) on its right scale.
  ChartEngine(double width, double height, double scale_factor);
  ChartEngine(const ChartEngine&) = delete;
  ChartEngine& operator=(const ChartEngine&) = delete;
  ChartEngine(ChartEngine&&) = default;
  ChartEngine& operator=(ChartEngine&&) = default;

  // Change tracking. Each bumps `revision` and copies it into its set of
  // generations; each returns the new revision.
  std::uint64_t invalidate_all();
  std::uint64_t invalidate_content();
  std::uint64_t mark_series_changed(SeriesId id);
  std::uint64_t invalidate_drawings();
  std::uint64_t invalidate_overlay();
  std::uint64_t invalidate_price_alerts();
  std::uint64_t invalidate_clock();
  std::uint64_t invalidate_clock_and_layout();
  std::uint64_t bump_revision();
  // A change of the chart's structure: every generation, the series
  // ordering's too, takes the new revision, so that nothing built before it
  // survives.
  std::uint64_t invalidate_structure();
  std::uint64_t ordering_generation() const noexcept { return ordering_generation_; }
  // Moved only by the change-tracking operations above.
  std::uint64_t revision() const noexcept { return revision_; }
  const Generations& generations() const noexcept { return generations_; }

  // The drawing mode the frame draws the crosshair with: 0 free, 1 snapped
  // to the series values while a drawing tool is held. Whether it changed.
  bool set_drawing_mode(std::uint8_t mode);
  std::uint8_t drawing_mode() const noexcept { return drawing_mode_; }
  // The options' crosshair mode (0 normal, 1 magnet, 2 hidden, 3 magnet to
  // the bar's prices), kept by apply_options.
  std::uint8_t crosshair_mode() const noexcept { return crosshair_mode_; }

  // The chart's size in logical pixels and the device scale factor. The next
  // frame compares them with what it was last built for and rebuilds what
  // they touch.
  void resize(double width, double height, double scale_factor);
  double width() const noexcept { return width_; }
  double height() const noexcept { return height_; }
  double scale_factor() const noexcept { return scale_factor_; }

  // The pointer over the plot (x from the plot's left edge, y from the
  // chart's top), which the crosshair follows at the next frame.
  void place_pointer(PointerPoint point);
  void clear_pointer();
  const std::optional<PointerPoint>& pointer() const noexcept { return pointer_; }
  // The series and the pane divider under the pointer. A change draws the
  // overlay again; each answers whether it changed.
  bool hover_series(std::optional<SeriesId> id);
  bool hover_divider(std::optional<std::uint64_t> divider);
  const std::optional<SeriesId>& hovered_series() const noexcept { return hovered_series_; }
  const std::optional<std::uint64_t>& hovered_divider() const noexcept { return hovered_divider_; }
  // The pointer left the chart or gave up what it was doing: no crosshair
  // and nothing hovered, and the overlay that showed them is drawn again.
  void leave_pointer();

  // The drawing the user picked, or none; the drawings are drawn again with
  // its handles.
  void select_drawing(std::optional<std::uint32_t> id);
  const std::optional<std::uint32_t>& selected_drawing() const noexcept { return selected_drawing_; }

  // Counts of layer rebuilds and conflation work since the host last zeroed
  // them, for diagnostics.
  const FrameBuildCounters& frame_build_counters() const noexcept { return frame_build_counters_; }
  void reset_frame_build_counters() noexcept { frame_build_counters_ = {}; }

  // Makes a change of rows consistent: carries stored logical coordinates
  // over a moved time axis, follows the right edge, extends or rebuilds the
  // tick marks, sets the bar count and the base index.
  void commit();
  SeriesPresence has_series(SeriesId id) const;

  // Series and their data.
  SeriesId add_series(SeriesType type);
  // The removed ids; empty when `id` is not live.
  std::vector<SeriesId> remove_series(SeriesId id);
  void set_series_type(SeriesId id, SeriesType type);
  // Validates first; on any failure nothing changes. Equal value columns on a
  // type other than candlestick or bar are stored as single-value rows.
  torvelane::foundation::Result<core::SeriesDataReport, SeriesDataError> set_series_data(
      SeriesId id, std::span<const double> times, std::span<const double> open, std::span<const double> high,
      std::span<const double> low, std::span<const double> close);
  bool set_series_row_limit(SeriesId id, std::uint32_t mode, std::uint64_t max_rows);
  // Cuts a bounded series back to m - floor(m / 32) rows once it holds more
  // than m, so that streaming trims once per m / 32 rows.
  bool enforce_series_row_limit(SeriesId id);
  // Stores at most 64 well-formed ranges on a live area series.
  bool set_series_markers(SeriesId id, AreaBrushStyle style, std::vector<AreaBrushRange> ranges);
  // Takes the ranges of a live series away; whether it had any.
  bool clear_series_markers(SeriesId id);
  // Replaces the options of a live series as a whole (the host's own
  // defaults, a title, the visibility): the series are ordered and the
  // chart built again. False when the series is not live.
  bool set_series_options(SeriesId id, SeriesOptions replacement);
  SeriesRow series_row_at(SeriesId id, std::int64_t logical) const;
  // Appends a host price line of width max(width, 1) device pixels; the id
  // counter advances whether or not the series is live.
  std::uint32_t add_series_price_line(SeriesId id, double price, std::uint32_t color, std::int32_t line_width,
                                      std::uint8_t style, std::string title);
  // Gives the primitive the next id and attaches it to a live series; the id
  // is spent even when the series is not live.
  std::optional<std::uint32_t> insert_native_primitive(SeriesId id, NativePrimitive primitive);
  bool remove_native_primitive(std::uint32_t primitive);
  // The live record of `id`, or null.
  const SeriesRecord* find_series(SeriesId id) const;
  // Every record at the position of its series' storage slot, removed ones
  // too (the list never shrinks), and the live series in drawing and legend
  // order.
  const std::vector<SeriesRecord>& series() const noexcept { return series_; }
  const std::vector<SeriesId>& series_order() const noexcept { return series_order_; }

  // Options, time-scale operations and the clock. Only text that is not
  // JSON is refused; a key of the wrong type or range is skipped.
  torvelane::foundation::Result<void, torvelane::foundation::json::ParseError> apply_options(
      std::string_view text);
  void scroll_to_realtime();
  std::optional<std::pair<double, double>> visible_time_range() const;
  void set_visible_time_range(double from, double to);
  void set_now(double now_seconds);
  // Seconds until the current bar of `id` closes at time `now_seconds`.
  std::optional<double> bar_close_countdown(SeriesId id, double now_seconds) const;
  // Whether a visible series shows its bar countdown at `at`.
  bool any_countdown_at(double at) const;

  // Panes and their price scales.
  std::optional<AxisBox> price_axis_box(std::uint64_t pane, PriceScaleKind kind,
                                        std::uint32_t overlay_id) const;
  // x from the plot's left edge.
  std::optional<ScaleBinding> price_scale_at_x(std::uint64_t pane, double x) const;
  void move_series_to_scale(SeriesId id, PriceScaleKind kind, std::uint32_t overlay_id);
  std::optional<double> series_y_to_price(SeriesId id, double y) const;
  std::optional<double> series_price_to_y(SeriesId id, double price) const;
  // The value at the first visible row of the first visible series on that
  // pane and scale (kind 3: with that overlay id); 0 without a visible range,
  // such a series or a finite value there.
  double scale_base_value_by_id(std::uint64_t pane, PriceScaleKind kind, std::uint32_t overlay_id) const;
  void reset_price_scales();
  // The "leftPriceScale" and "rightPriceScale" keys of an options document,
  // applied to the scales of every pane.
  void apply_price_axis_options(const torvelane::foundation::json::Value& document);
  void apply_axis_defaults_to_pane(Pane& pane) const;

  // Option patches of one price scale and one series. Only a text that is
  // not a JSON object, or a target that does not exist, fails the call; a
  // key of the wrong kind or range is skipped on its own.
  bool apply_price_scale_options(std::uint64_t pane, PriceScaleKind kind, std::uint32_t overlay_id,
                                 std::string_view text);
  // Right and left visibility is chart-wide; the default scale is never shown.
  bool set_price_scale_visible(std::uint64_t pane, PriceScaleKind kind, std::uint32_t overlay_id,
                               bool visible);
  // The engine revision advances before the text is read, so a refused patch
  // still rebuilds the next frame. "price_format" is applied after all other
  // keys.
  bool apply_series_options(SeriesId id, std::string_view text);
  // True when a known "type" was stored for a live series.
  bool parse_price_format(SeriesId id, std::string_view text);

  // Hit testing of series: x from the plot's left edge, y from the chart's
  // top, logical pixels. The topmost best hit wins; a point hit beats any
  // line or body hit. Each series test zeroes the conflation counters and
  // adds its own work.
  std::optional<SeriesId> hit_test(double x, double y);
  SeriesHit hit_test_series(SeriesId id, double x, double y);
  // Sets the highlight of a live series, or clears it for none or an id
  // that is not live; the same id again moves no generation.
  void highlight_series(std::optional<SeriesId> id);
  const std::optional<SeriesHighlight>& series_highlight() const noexcept { return series_highlight_; }

  // Frame building. prepare_frame turns changed frame inputs into generation
  // bumps and moves nothing when called again without a change;
  // auto_scale_price_scales fits every auto-scaled price scale to the visible
  // rows; build_frame updates `frame` from the cached lists, rebuilding only
  // those whose generation moved.
  void prepare_frame();
  void auto_scale_price_scales();
  // What the axes and the host layout read of the pane frames: the frame
  // inputs taken, the panes stacked again when the layout generation moved
  // since they were last stacked (setting layout_valid and
  // laid_out_revision), and the price scales fitted again when the scale
  // generation moved since they were last fitted.
  void prepare_pane_frames();
  // Stacks the panes in the plot height with one pixel between neighbours,
  // each weighing max(stretch, 0.01); a plot size that is not above 0 is
  // first replaced by the chart size (at least 1).
  void layout_panes();
  // The layout's axis font (fontSize x 11/12, else 11) stored in every price
  // scale that differs; each store bumps that scale's revision.
  void apply_axis_font_size();
  // The rows the time scale shows, clamped to the time index; empty without
  // a width, bars, a base index or time points.
  VisibleRange frame_visible_range() const;
  void build_frame(render::RenderFrame& frame);
  // The pointer clamped to the plot; none without a pointer or at a position
  // that is not finite.
  std::optional<PointerPoint> crosshair_point() const;
  // The crosshair's bar at plot x: the nearest bar, halfway going left,
  // clamped to the visible range and, with doNotSnapToHiddenSeriesIndices,
  // moved to the nearest bar where a visible series has a value.
  std::int64_t crosshair_row_at(double x) const;
  // The scale of the pane's first visible series not on the default scale
  // (the right scale without one) and its coordinate base at `first`.
  CrosshairScale crosshair_scale_for_pane(std::uint64_t pane, std::int64_t first) const;
  // The value of a visible series of the pane at the crosshair's bar nearest
  // to y: its close, or with `all_values` the open, high, low and close of
  // bar-like series.
  std::optional<SnappedPrice> snap_price_to_series(std::uint64_t pane, double x, double y,
                                                   bool all_values) const;
  // The crosshair's price and y in the pane, snapped as the crosshair mode
  // says.
  CrosshairPrice crosshair_price_at(std::uint64_t pane, double x, double y, std::int64_t first) const;

  // Pane lookups, the pointer readout and the axis gestures. y from the
  // chart's top, x from the plot's left edge, logical pixels.
  // The first pane with top <= y < top + height; the last pane answers for
  // everything else (0 without panes).
  std::uint64_t pane_index_at_y(double y) const;
  // The first pane with top <= y <= top + height.
  std::optional<std::uint64_t> pane_containing_y(double y) const;
  std::optional<PointerReadout> price_axis_pointer(double x, double y);
  // Press of a plot drag: records the pan on the scale of the series under
  // the pointer (the highlighted one first) and names the scale, none when
  // nothing will pan.
  std::optional<ScaleBinding> begin_price_scale_drag(std::uint64_t pane, double x, double y);
  // Moves. Apart from an unknown pane or overlay id each bumps the engine
  // revision and invalidates content, even when the scale stays as it was.
  void price_scale_drag_to(std::uint64_t pane, PriceScaleKind kind, std::uint32_t overlay_id, double y);
  void price_axis_drag_to(std::uint64_t pane, PriceScaleKind kind, std::uint32_t overlay_id, double y);
  void zoom_price_scale(std::uint64_t pane, PriceScaleKind kind, std::uint32_t overlay_id, double y,
                        double delta);
  void time_axis_drag_to(double x);
  // Presses and releases of the axis drags.
  void begin_price_axis_drag(std::uint64_t pane, PriceScaleKind kind, std::uint32_t overlay_id, double y);
  void end_price_axis_drag(std::uint64_t pane, PriceScaleKind kind, std::uint32_t overlay_id);
  void end_price_scale_drag(std::uint64_t pane, PriceScaleKind kind, std::uint32_t overlay_id);
  bool begin_time_axis_drag(double x);
  void end_time_axis_drag();

  // The colour a series shows at one of its rows, by the rules its geometry
  // colours the row with. A baseline series takes its side of `level`
  // (from baseline_level) when the level is known.
  std::uint32_t series_color_at_row(const SeriesRecord& record, std::uint64_t row, bool level_known,
                                    double level) const;
  // The series' baseline_value, else the middle of its finite values over the
  // visible logical range [first, last]; not found for an unknown series or
  // no such value.
  struct BaselineLevel {
    bool found = false;
    double level = 0.0;
  };
  BaselineLevel baseline_level(SeriesId id, std::int64_t first, std::int64_t last) const;

  // Price alerts and the event queue. A refused list leaves the engine as it
  // was; events beyond the newest 256 are lost, oldest first.
  torvelane::foundation::Result<void, PriceAlertError> replace_price_alerts(
      std::vector<ChartPriceAlert> alerts);
  std::vector<ChartEvent> drain_events();
  // The add-alert button at the crosshair (side 255 without one), and its
  // click: a hit queues an alert request and answers true. x from the plot's
  // left edge, y from the chart's top.
  AlertLabelGeometry alert_label_geometry() const;
  bool hit_alert_label(double x, double y);

  // Indicators. add_indicator answers the output series, or nothing for a dead
  // source or volume series, a volume series on a kind other than VWAP, a
  // zero period or a MACD whose fast period exceeds its slow one.
  std::vector<SeriesId> add_indicator(const IndicatorParams& params, SeriesId source, bool use_volume_series,
                                      SeriesId volume_series);
  std::optional<IndicatorOutputInfo> indicator_output_info(SeriesId series) const;
  // The host's report of streamed rows: recomputes the dependants, then commits.
  void update_indicators_for_series(SeriesId series, IndicatorRowChange change);
  void run_pending_indicator_updates();
  void add_reference_lines(SeriesId series, double low, double high);

  // Range brushes. Modes of a press: 1 every brush, 0 those not exempt, 2 none
  // (every brush is only reset). x from the plot's left edge.
  struct RangeBrushParams {
    std::optional<std::uint32_t> param_code;
    double param_size = 20.0;
    std::uint8_t param_flag = 0;
    std::uint8_t press_exempt = 0;
  };
  std::optional<std::uint32_t> add_range_brush(SeriesId id, const RangeBrushParams& params);
  bool hover_range_brushes(double x);
  bool press_range_brushes(double x, std::uint8_t mode);
  bool release_range_brushes();
  // Forgets the selection and the press of one range brush; whether it had
  // either.
  bool clear_range_brush(std::uint32_t primitive);
  struct RangeBrushSelection {
    std::int64_t from = 0;
    std::int64_t to = 0;
    bool rising = false;
    friend bool operator==(const RangeBrushSelection&, const RangeBrushSelection&) = default;
  };
  std::optional<RangeBrushSelection> range_brush_selection(std::uint32_t id) const;

  // Adding, moving, resizing and removing panes.
  std::optional<std::uint64_t> add_pane(bool keep);
  bool move_series_to_pane(SeriesId id, std::uint64_t target, double stretch);
  void remove_pane_if_empty(std::uint64_t pane);
  void resize_pane_divider(std::uint64_t divider, double dy);

  // Drawings. Anchors are in data space; x from the plot's left edge and y
  // from the chart's top in logical pixels. Each operation says what it
  // invalidates; unknown ids and panes change nothing else.
  // Creates a finished drawing with a fresh id; a style text that does not
  // parse is ignored. False for an unknown pane, a wrong anchor count,
  // a non-finite anchor or an exhausted id counter.
  std::pair<bool, std::uint32_t> restore_drawing(DrawingKind kind, std::uint64_t pane_index,
                                                 std::vector<DrawingPoint> points,
                                                 std::optional<std::string_view> style);
  // The compact JSON array of every drawing; "" when writing fails.
  std::string export_drawings_json() const;
  std::optional<std::string> drawing_style_json(std::uint32_t id) const;
  bool restyle_drawing(std::uint32_t id, std::string_view patch);
  // Neither invalidates nor records undo: the caller records the removal.
  std::optional<std::pair<Drawing, std::uint64_t>> delete_drawing(std::uint32_t id);
  void insert_drawing_at(Drawing drawing, std::uint64_t position);
  void clear_drawings();
  const Drawing* find_drawing(std::uint32_t id) const;
  Drawing snapshot_drawing(const Drawing& drawing) const { return drawing; }

  // Undo history of drawings, 100 entries deep.
  void push_drawing_undo(DrawingUndoEntry entry);
  bool undo_drawings();
  bool redo_drawings();
  const std::vector<DrawingUndoEntry>& undo_stack() const noexcept { return undo_stack_; }
  const std::vector<DrawingUndoEntry>& redo_stack() const noexcept { return redo_stack_; }

  // Coordinates of a pane and one of its three built-in scales.
  double scale_base_value(std::uint64_t pane_index, core::DrawingPriceScale binding) const;
  double right_scale_base_value(std::uint64_t pane_index) const;
  std::optional<ScreenPoint> anchor_to_screen(std::uint64_t pane_index, core::DrawingPriceScale binding,
                                              double logical, double price) const;
  std::optional<DrawingPoint> screen_to_anchor(std::uint64_t pane_index, core::DrawingPriceScale binding,
                                               double x, double y) const;
  std::optional<std::vector<ScreenPoint>> drawing_screen_points(const Drawing& drawing) const;
  // The same into `out`, whose storage is kept for the next call; false, with
  // `out` empty, when the drawing's scale cannot place it.
  bool drawing_screen_points(const Drawing& drawing, std::vector<ScreenPoint>& out) const;
  DrawingScaleContext drawing_scale_context(std::uint64_t pane_index, core::DrawingPriceScale binding) const;
  DrawingPoint magnet_anchor(std::uint64_t pane_index, core::DrawingPriceScale binding, double x, double y,
                             double logical, double price) const;
  std::optional<DrawingPoint> constrain_anchor(std::uint64_t pane_index, core::DrawingPriceScale binding,
                                               DrawingKind kind, DrawingPoint fixed,
                                               DrawingPoint candidate) const;

  // Placement anchor by anchor, brush strokes, the text-edit target.
  bool begin_placement(DrawingKind kind, std::optional<std::string_view> style);
  void update_placement_preview(double x, double y, bool magnet, bool constrain);
  PlacementOutcome add_placement_point(double x, double y, bool magnet, bool constrain);
  std::uint32_t finish_path();
  bool remove_last_path_point();
  void cancel_placement();
  std::uint32_t commit_placement(Drawing drawing);
  bool begin_brush_stroke(std::optional<std::string_view> style, double x, double y);
  bool brush_add_point(double x, double y);
  std::uint32_t finish_brush_stroke();
  void cancel_brush();
  void set_text_edit_target(bool enabled, std::uint32_t id);
  // The brush stroke in progress and the text drawing being edited.
  const std::optional<Drawing>& brush_stroke() const noexcept { return brush_stroke_; }
  const std::optional<std::uint32_t>& text_edit_target() const noexcept { return text_edit_target_; }

  // Hit testing and the edit gesture that follows a press.
  std::optional<DrawingHit> hit_test_drawings(double x, double y, bool use_cache, double handle_radius,
                                              double body_tolerance);
  bool begin_drawing_edit(double x, double y, double handle_radius, double body_tolerance);
  void drag_drawing_edit(double x, double y, bool magnet, bool constrain);
  void end_drawing_edit();
  const std::optional<DrawingEditGesture>& edit_gesture() const noexcept { return edit_gesture_; }
  void rebase_drawing_gestures();

  // Bounds, culling and cached screen geometry.
  void update_drawing_bounds(std::uint32_t id);
  // Ids in stacking order; the span lives in the cache until the next call.
  std::span<const std::uint32_t> visible_drawings(std::uint64_t pane_index,
                                                  std::optional<ScreenPoint> point_filter);
  std::optional<std::span<const ScreenPoint>> cached_drawing_screen_points(
      const Drawing& drawing, const DrawingScaleContext& context);
  // The drawing of an id from `visible_drawings` with its cached points;
  // nothing for a stale id or a drawing its scale cannot place.
  std::optional<CachedDrawing> cached_visible_drawing(std::uint32_t id);
  // Text width and font size of a drawing's label in logical pixels.
  std::pair<double, double> drawing_text_extent(const Drawing& drawing) const;

  // The record. Hosts read it and write the layout metrics and the clocks.
  core::TimeScale time_scale;
  core::ChartOptionsStore options;
  core::DataLayer data;
  std::vector<Pane> panes;
  std::uint32_t next_pane_id = 2;
  std::uint32_t next_pane_key = 2;
  std::uint32_t next_price_line_id = 1;
  std::uint32_t next_primitive_id = 1;
  std::vector<PendingIndicatorUpdate> pending_indicator_updates;
  std::vector<Indicator> indicators;
  std::vector<ChartPriceAlert> price_alerts;
  std::vector<PositionLine> position_lines;
  std::vector<OrderLine> order_lines;
  TradingColors trading_colors = DEFAULT_TRADING_COLORS;
  OrderDrag order_drag;
  std::deque<ChartEvent> events;
  std::uint32_t alert_request_counter = 0;
  // The add-alert button's icon and the pixel size it was made for.
  render::PixelBuffer alert_icon_mask;
  std::uint32_t alert_icon_pixels = 0;
  std::string date_format = std::string(core::DEFAULT_DATE_PATTERN);
  core::MonthNames month_names = core::default_month_names();
  std::vector<ChangedSeries> changed_series;
  core::TimeTickMarks tick_marks;
  std::uint64_t tick_marks_rows = 0;
  std::uint64_t committed_time_index_revision = 0;
  std::optional<std::int64_t> first_time;
  std::optional<std::int64_t> last_time;
  core::PriceFormatter default_price_format = core::DEFAULT_PRICE_FORMATTER;
  std::optional<double> now;
  double animation_clock_ms = 0.0;
  bool time_scale_visible = true;
  bool time_visible = true;
  bool seconds_visible = false;
  bool ticks_visible = false;
  double time_axis_minimum_height = 0.0;
  std::uint32_t tick_mark_max_character_length = 8;
  double plot_width;
  double plot_height;
  double plot_left = 0.0;
  double left_axis_width = 0.0;
  double right_axis_width = 0.0;
  double left_scale_width = 0.0;
  double right_scale_width = 0.0;
  // Set once the panes were stacked at laid_out_revision, the layout
  // generation of that moment.
  bool layout_valid = false;
  std::uint64_t laid_out_revision = 0;
  // Bold time labels at the largest tick weight in view.
  bool allow_bold_labels = true;
  TextMeasurer text_measurer;
  // Decimals of the prices on trading-line labels; unset, they are trimmed.
  std::optional<std::uint32_t> trading_price_precision;
  HostPriceFormatter price_formatter;
  HostTimeFormatter time_formatter;
  TickMarkFormatter tick_mark_formatter;
  bool gesture_rebase_pending = false;
  FrameCache frame_cache;

  // Drawings, their gestures and history.
  std::vector<Drawing> drawings;
  std::uint32_t next_drawing_id = 1;
  std::optional<Drawing> placement;
  std::optional<DrawingPoint> placement_preview;
  std::vector<DrawingPoint> brush_samples;
  std::uint64_t brush_pane = 0;
  ScreenPoint brush_last_screen;
  DrawingGeometryCache drawing_geometry_cache;

 private:
  // The host layout counts its passes with the frame's own counters.
  friend std::uint64_t compute_host_layout(ChartEngine& engine, const TextMeasure& axis_font,
                                           const TextMeasure& countdown_font);
  // The tests' reach into the records, for the states no operation leaves
  // behind (a binding to a scale or pane that does not exist), whose
  // fallbacks they pin.
  friend struct ChartEngineTestPeer;

  std::vector<SeriesRecord> series_;
  std::vector<SeriesId> series_order_;
  std::optional<SeriesHighlight> series_highlight_;
  // Changed only by the drawing operations, which keep the geometry cache,
  // the selection and the history in step with them.
  std::optional<Drawing> brush_stroke_;
  std::optional<std::uint32_t> text_edit_target_;
  std::optional<DrawingEditGesture> edit_gesture_;
  std::vector<DrawingUndoEntry> undo_stack_;
  std::vector<DrawingUndoEntry> redo_stack_;

  // Moved only through the operations above: the ordering by every change
  // of the series list, the drawing mode by set_drawing_mode, the
  // crosshair mode by the options.
  std::uint64_t revision_ = 0;
  std::uint64_t ordering_generation_ = 1;
  Generations generations_;
  std::uint8_t drawing_mode_ = 0;
  std::uint8_t crosshair_mode_ = 0;
  double width_;
  double height_;
  double scale_factor_;
  std::optional<PointerPoint> pointer_;
  std::optional<SeriesId> hovered_series_;
  std::optional<std::uint64_t> hovered_divider_;
  std::optional<std::uint32_t> selected_drawing_;
  FrameBuildCounters frame_build_counters_;

  SeriesRecord* live_record(SeriesId id);
  const SeriesRecord* live_record(SeriesId id) const;
  // The first record carrying the id, found by scanning, if its series is live.
  SeriesRecord* scan_live_record(SeriesId id);
  Pane make_pane(double stretch, bool keep);
  bool pane_counters_exhausted() const;
  bool pane_is_empty(std::uint64_t pane) const;
  void renumber_after_removed_pane(std::uint64_t removed);
  void renumber_price_alerts(std::uint64_t removed_pane);
  void push_alert_request(std::size_t pane, double price, std::uint8_t side);
  // The output changes of one kernel run; at most one per output.
  struct OutputChange {
    SeriesId series = 0;
    std::uint64_t from_row = 0;
    std::uint64_t revision = 0;
    bool full = false;
  };
  std::size_t recompute_indicator(std::size_t index, std::uint64_t from_row, bool full,
                                  std::array<OutputChange, indicators::MAX_OUTPUTS>& changes);
  // The logical index under plot x, none outside the plot.
  std::optional<std::int64_t> range_brush_logical_at(double x) const;
  bool series_has_value_at(SeriesId id, std::int64_t logical) const;
  void follow_right_edge(bool time_index_changed);
  void update_tick_marks(bool time_index_changed, bool indexes_moved);
  void filter_series_highlight();
  // Recomputes the highlighted rows when their series' rows were replaced.
  void refresh_series_highlight(SeriesId changed);
  std::optional<double> series_price_base(const SeriesRecord& record) const;
  const core::PriceScale* bound_scale(const SeriesRecord& record) const;
  // The addressed scale, null for an unknown pane or overlay id.
  core::PriceScale* addressed_scale(std::uint64_t pane, PriceScaleKind kind, std::uint32_t overlay_id);
  void apply_time_scale_keys(const torvelane::foundation::json::Object& time_scale_options);

  std::uint64_t changed_revision(SeriesId id) const;
  void build_pane_lists(std::uint64_t pane, const FrameMetrics& metrics, const VisibleRange& range,
                        const Generations& seen);

  // Drawing internals.
  class CacheBorrow;
  bool drawing_cache_borrowed_ = false;
  void remap_drawings(const core::AxisMoveMap& moves);
  void renumber_drawings_after_removed_pane(std::uint64_t removed);
  void rebuild_drawing_cache();
  void end_drawing_references(bool clear_selection);
  void replace_all_drawings(const std::vector<Drawing>* saved);
  void apply_drawing_undo(const DrawingUndoEntry& entry, bool backwards);
  void discard_drawing_gestures();
  // Whether the screen under a gesture moved since it was last based.
  bool drawing_view_moved() const;
  std::optional<std::uint64_t> drawing_position(std::uint32_t id) const;
  const core::PriceScale* drawing_scale(std::uint64_t pane_index, core::DrawingPriceScale binding) const;
  std::optional<DrawingPoint> placement_candidate(const Drawing& p, std::uint64_t pane, double x, double y,
                                                  bool magnet, bool constrain) const;
  std::optional<double> snap_logical(double logical) const;
  std::uint32_t store_new_drawing(Drawing drawing);
  void build_pane_drawings(std::uint64_t pane, const FrameMetrics& metrics, render::CommandList& list,
                           std::vector<DrawingRegion>& regions, ListLengths& preview_start);
  void build_drawing_overlay(std::uint64_t pane, const FrameMetrics& metrics, render::CommandList& list);
  // Screen points of hit tests, of the drawings list and of the selection's
  // handles; kept so that steady frames and hovering allocate nothing.
  std::vector<ScreenPoint> drawing_scratch_points_;
  std::vector<ScreenPoint> drawing_scratch_device_;
  std::vector<ScreenPoint> drawing_scratch_selection_;
  std::vector<render::Point> drawing_scratch_markers_;

  // The scale generation the price scales were last fitted at by
  // prepare_pane_frames.
  std::optional<std::uint64_t> scales_fitted_generation_;
  std::vector<std::uint8_t> tick_mark_weights_;
  FrameScratch frame_scratch_;
  HitTestScratch hit_test_scratch_;
  torvelane::foundation::json::Parser parser_{
      torvelane::foundation::json::ParseOptions{128, torvelane::foundation::json::RepeatedKey::KeepLast}};
};

}  // namespace lumetracharts::engine
