// LumetraChartView: the UI entity that shows one chart in a chart pane. It
// owns its ChartEngine (series 0 is the primary market series, beside a
// hidden volume overlay), the market host that queues live updates and runs
// recovery requests, the frame painter and the cached frame, the provenance
// of recent bars and the view-wide flags the desktop persists. Every
// operation runs on the UI thread; nothing here is shared with another
// thread. An operation that changes what the chart shows empties the frame
// cache so that the next render rebuilds it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "chart_integration/chart_market_host.hpp"
#include "chart_integration/chart_type.hpp"
#include "chart_integration/publication.hpp"
#include "chart_integration/replay_consumer.hpp"
#include "foundation/result.hpp"
#include "lumetracharts_engine/chart_engine.hpp"
#include "lumetracharts_engine/host_layout.hpp"
#include "lumetracharts_engine/text_measure.hpp"
#include "lumetracharts_render/render_frame.hpp"
#include "lumetracharts_render_ui/frame_painter.hpp"
#include "ui_framework/entity.hpp"
#include "ui_framework/executor.hpp"
#include "ui_framework/geometry.hpp"
#include "ui_framework/input.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::ui {
class Application;
class TextSystem;
class Window;
}  // namespace torvelane::ui

namespace torvelane::chart_integration {

using lumetracharts::engine::ChartEngine;
using lumetracharts::engine::ChartPriceAlert;
using lumetracharts::engine::ScaleBinding;
using lumetracharts::engine::SeriesId;
// The time axis' height before a frame is laid out: 0 while it is hidden,
// else ceil(fontSize x 11/12 + 10) (21 for a font size that is not positive
// and finite) made even, at least the timeScale's minimumHeight.
using lumetracharts::engine::time_axis_height;

// The kind of the last market update a render applied; the values are the
// names the rebuild trace prints.
enum class MarketUpdateKind : std::uint8_t { None = 0, Snapshot = 1, Append = 2, TailReplace = 3 };

std::string_view market_update_kind_name(MarketUpdateKind kind) noexcept;

// The most bars whose provenance a view keeps, and the rows each of its
// series keeps.
inline constexpr std::uint64_t VIEW_BAR_LIMIT = 4096;
// The most drawings one persisted text restores.
inline constexpr std::size_t MAX_RESTORED_DRAWINGS = 10000;

// An element of a persisted drawing list that a restore left out: its place
// in the list and why ("persisted drawing kind is invalid", ...).
struct RefusedDrawing {
  std::size_t index = 0;
  std::string_view reason;
  friend bool operator==(const RefusedDrawing&, const RefusedDrawing&) = default;
};

// Time (seconds), open, high, low and close of the primary series as last
// installed from market data, ordered by time.
struct PrimaryRows {
  std::vector<double> time;
  std::vector<double> open;
  std::vector<double> high;
  std::vector<double> low;
  std::vector<double> close;

  std::size_t size() const noexcept { return time.size(); }
  bool empty() const noexcept { return time.empty(); }
  void clear() noexcept;
};

// A set of drawing ids whose hash is keyed per view, so that a crafted list
// of ids cannot pile up in one bucket.
struct KeyedIdHash {
  std::uint64_t key = 0;
  std::size_t operator()(std::uint32_t id) const noexcept;
};
using DrawingIdSet = std::unordered_set<std::uint32_t, KeyedIdHash>;

struct PaneBand {
  float x = 0.0F, y = 0.0F, width = 0.0F, height = 0.0F;
};

// Label widths as the window's text system shapes them, in one font of the
// chart's layout family.
class ShapedTextMeasure final : public lumetracharts::engine::TextMeasure {
 public:
  ShapedTextMeasure(ui::TextSystem& text_system, std::string_view family, float size)
      : text_system_(&text_system), family_(family), size_(size) {}
  std::string_view font_family() const override { return family_; }
  float font_size() const override { return size_; }
  double text_width(std::string_view text, std::uint16_t weight) const override;

 private:
  ui::TextSystem* text_system_;
  std::string_view family_;
  float size_;
};

// Decimals the bars of a publication need, at least min(price scale, 2).
std::uint8_t display_price_precision(const ChartPublication& publication);
// Symbol, cadence and venue joined by " · ".
std::string publication_legend_title(const ChartPublication& publication);

// The text after `"key":` in a JSON text the engine wrote (its keys are
// unique), leading white space removed; a text search, not a parse.
std::optional<std::string_view> find_json_value_text(std::string_view json, std::string_view key);

// Price-axis state bits (bytes from the least significant): byte 0 is 1 with a
// precision override, 0 without, NO_PRICE_AXIS_STATE for an axis without a
// target series (its side then in byte 1); byte 1 the override's decimals;
// bits 16..26 the flags below; byte 4 the side (1 left); byte 5 the mode.
inline constexpr std::uint64_t NO_PRICE_AXIS_STATE = 2;
enum PriceAxisFlag : unsigned {
  PRICE_LINE_SHOWN = 0,
  LAST_VALUE_SHOWN = 1,
  TITLE_SHOWN = 2,
  COUNTDOWN_SHOWN = 3,
  TITLE_LABELS_SHOWN = 4,
  LAST_VALUE_LABELS_SHOWN = 5,
  AUTO_SCALE = 6,
  INVERT_SCALE = 7,
  BID_ASK_SHOWN = 8,
  ALIGN_LABELS = 9,
  PRICE_LINE_LABELS_SHOWN = 10,
};
constexpr bool price_axis_flag(std::uint64_t state, PriceAxisFlag flag) noexcept {
  return ((state >> (16U + flag)) & 1U) != 0;
}

// Indicator kinds of the view's menu, by code: 0 "volume" (the view's own
// volume series), then "vwap", "sma", "ema", "ema_ribbon", "wma",
// "bollinger", "rsi", "macd", "stochastic", "atr".
inline constexpr std::uint8_t INDICATOR_KIND_COUNT = 11;
// An unknown key, or an add without market data.
inline constexpr std::uint8_t UNKNOWN_INDICATOR = 255;
// What a restore that put back every entry answers.
inline constexpr std::uint8_t INDICATORS_RESTORED = 254;

struct ActiveIndicator {
  bool visible = true;
  std::uint8_t kind = 0;
  friend bool operator==(const ActiveIndicator&, const ActiveIndicator&) = default;
};

enum class IndicatorTarget : std::uint8_t { Primary = 0, Volume = 1, Instance = 2 };

// A click on a legend row's button: remove the row's series, or show or
// hide it. An indicator row names its instance (the id of its first output
// series) and acts on every output of it.
struct LegendRowAction {
  IndicatorTarget row_kind = IndicatorTarget::Primary;
  SeriesId series = 0;
  bool remove = false;
  bool show = false;
};

// The view's pointer cursor, by code; the render shows it on the chart
// surface.
inline constexpr std::uint8_t CURSOR_GRAB = 0;
inline constexpr std::uint8_t CURSOR_GRABBING = 1;
inline constexpr std::uint8_t CURSOR_CROSSHAIR = 2;
inline constexpr std::uint8_t CURSOR_POINTING_HAND = 3;
inline constexpr std::uint8_t CURSOR_RESIZE_HORIZONTAL = 4;
inline constexpr std::uint8_t CURSOR_RESIZE_VERTICAL = 5;
// Up-left to down-right, and up-right to down-left.
inline constexpr std::uint8_t CURSOR_RESIZE_NWSE = 6;
inline constexpr std::uint8_t CURSOR_RESIZE_NESW = 7;
inline constexpr std::uint8_t CURSOR_RESIZE_ROW = 8;
ui::CursorStyle chart_cursor(std::uint8_t code) noexcept;

// A point is on a pane divider this close to the top of a pane but the
// first, in logical pixels.
inline constexpr double DIVIDER_REACH = 4.0;
// The most TORVELANE_CHART_MOUSE_DOWN lines one view prints.
inline constexpr std::uint8_t MOUSE_TRACE_LIMIT = 8;

// What the pointer is doing with the left button held. Starting one ends
// the one before.
struct PointerGesture {
  // Dragging the plot: the time scale, and the chosen price scale, if any.
  struct Pan {
    std::uint64_t pane = 0;
    std::optional<ScaleBinding> scale;
  };
  // Selecting a range on a brushable-area chart.
  struct BrushSelection {};
  struct TimeAxisDrag {};
  struct PriceAxisDrag {
    std::uint64_t pane = 0;
    ScaleBinding scale;
  };
  struct DividerDrag {
    std::uint64_t divider = 0;
    double last_y = 0.0;
  };
  using State = std::variant<std::monostate, Pan, BrushSelection, TimeAxisDrag, PriceAxisDrag, DividerDrag>;
  State state;

  bool none() const noexcept { return std::holds_alternative<std::monostate>(state); }
  template <typename G>
  bool is() const noexcept {
    return std::holds_alternative<G>(state);
  }
};

// Left for the desktop, which takes it every frame and opens the chart menu
// or the price-axis menu at the pointer's window position.
struct ChartMenuRequest {
  std::optional<std::string> price_text;
  ui::Point position;
};
struct PriceAxisMenuRequest {
  bool left = false;
  std::uint64_t pane = 0;
  ui::Point position;
};
using ContextMenuRequest = std::variant<ChartMenuRequest, PriceAxisMenuRequest>;

// The wait from `now` to the next whole wall-clock second; a full second on
// a boundary or before the epoch.
std::chrono::nanoseconds delay_to_next_second(std::chrono::system_clock::time_point now) noexcept;

// What the chart did with a key: consumed keys stop propagating; a key typed
// into a text drawing also suppresses the window's own handling of it.
struct KeyHandling {
  bool consumed = false;
  bool prevent_default = false;
  friend bool operator==(const KeyHandling&, const KeyHandling&) = default;
};

class LumetraChartView {
 public:
  using TextResult = foundation::Result<void, std::string>;

  // An empty chart: engine 1024 x 640 at scale 1 with the theme's default
  // options and the chart font, a hidden volume overlay, 4096-row limits.
  static LumetraChartView make(bool dark);
  // The same, showing the publication, with a market host when the
  // publication can be followed.
  static LumetraChartView make_with_publication(const ChartPublication& publication, bool dark);

  LumetraChartView(LumetraChartView&&) = default;
  LumetraChartView& operator=(LumetraChartView&&) = default;

  void apply_theme(bool dark);
  // False for a mode above 3, the current mode, or a patch the engine refuses.
  bool set_crosshair_mode(std::uint8_t mode);
  void invalidate_frame();
  void scroll_to_realtime();
  // Nanoseconds since the epoch; false, changing nothing, unless from < to.
  bool set_visible_time_range(std::int64_t from_ns, std::int64_t to_ns);
  SeriesId add_volume_overlay_series();
  // The publication's bars followed by `extra` as the primary series and
  // the volume series, under the chart type's series kind.
  void install_publication_bars(SeriesId volume, const ChartPublication& publication,
                                std::span<const ReplayBar> extra, std::uint8_t type);
  // The current precision (the override, else display_precision) as the
  // price format of every series on the primary series' price scale.
  void apply_price_format();

  // Price axes, addressed by pane and side (false right, true left). An axis
  // without a target series has no state and takes no command. A command's
  // low byte selects it, its high byte is the argument.
  std::optional<SeriesId> price_axis_target(std::uint64_t pane, bool left) const;
  std::uint64_t price_axis_state(std::uint64_t pane, bool left) const;
  bool apply_price_axis_command(std::uint64_t pane, bool left, std::uint16_t command);
  // Replays a persisted state on pane 0 as commands.
  bool restore_price_axis(std::uint64_t state);
  // Flips one of the five boolean label options of a live series.
  bool toggle_series_flag(SeriesId id, std::string_view key);
  // The three label switches, written to every series but the primary one
  // (the volume series only while it is shown).
  void apply_series_label_visibility();

  // Indicators. An instance is named by the id of its first output series.
  // A failed add answers its kind code (UNKNOWN_INDICATOR without market
  // data) and leaves no series behind.
  static std::uint8_t parse_indicator_kind(std::string_view key);
  static std::string_view indicator_kind_key(std::uint8_t code);
  foundation::Result<std::vector<SeriesId>, std::uint8_t> add_indicator(std::uint8_t code);
  std::vector<ActiveIndicator> active_indicators() const;
  // INDICATORS_RESTORED, or the first kind that failed; those before it stay.
  std::uint8_t restore_indicators(std::span<const ActiveIndicator> entries);
  bool set_indicator_visibility(IndicatorTarget target, SeriesId instance, bool visible);
  bool remove_all_indicators();
  bool has_non_primary_series() const;
  void set_series_label_visibility(bool title, bool last_value, bool price_line);
  // True when the chart changed; the click never propagates. The primary
  // series' row cannot be removed.
  bool on_legend_row_action(const LegendRowAction& action);

  // Drawing tools and the selection. Every command ends the interactions in
  // progress first. A text drawing whose edit ends without text is removed,
  // undoably.
  void cancel_drawing_tool();
  void select_drawing_tool(std::uint8_t tool);
  void clear_drawings();
  bool undo_redo_drawings(bool undo);
  bool set_selected_drawing_locked(bool locked);
  bool delete_selected_drawing();
  bool finish_text_edit();
  bool set_edited_text(std::string_view text);
  // The selected drawing, else the selected series other than the primary
  // one (the volume series is hidden, not removed).
  bool delete_selection();

  // A key while the chart has focus: text for an edited text drawing (no
  // caret: both deletes remove from the end), then gestures and navigation.
  KeyHandling on_key_down(const ui::KeyDownEvent& event);

  // Pointer input on the chart surface. Events carry window positions; the
  // operations taking x and y work in plot coordinates: x from the plot's
  // left edge, y from the chart's top, in logical pixels. The render's
  // routing decides which event reaches which handler and whether it
  // propagates on.
  void on_mouse_down(const ui::MouseDownEvent& event);
  void on_mouse_up(const ui::MouseUpEvent& event);
  void on_mouse_up_outside(const ui::MouseUpEvent& event);
  void finish_pointer_release(const ui::MouseUpEvent& event);
  void on_right_mouse_down(const ui::MouseDownEvent& event);
  void on_mouse_move(const ui::MouseMoveEvent& event);
  void on_scroll_wheel(const ui::ScrollWheelEvent& event);
  void on_modifiers_changed(const ui::Modifiers& modifiers);
  // Only the pointer leaving the chart does anything.
  void on_hover_changed(bool hovered);
  // Ends the gesture, updates the hover and places the crosshair; (-1, -1)
  // hides it.
  void set_pointer(double x, double y);
  void update_hover(double x, double y);
  struct PriceAxisHit {
    std::uint64_t pane = 0;
    ScaleBinding scale;
  };
  // The axis strip beside the plot that holds the point; none over the plot
  // and below it.
  std::optional<PriceAxisHit> price_axis_under(double x, double y) const;
  void begin_gesture(double x, double y, int click_count, bool shift);
  // Moves the brush band of a brushable-area chart to the pointer.
  void track_pointer(double x, double y);
  // The divider within DIVIDER_REACH of y; dividers exist with two panes
  // or more. Divider d lies at the top of pane d + 1.
  std::optional<std::uint64_t> divider_under(double y) const;
  std::array<double, 2> plot_point(ui::Point window_point) const;
  // The desktop's side: each is handed over once.
  std::optional<ContextMenuRequest> take_context_menu_request();
  bool take_clicked();

  // The entity's render: drains the market queue, keeps the refresh task
  // running and returns the chart surface.
  ui::AnyElement render(ui::UiWindow& window, ui::EntityContext<LumetraChartView>& cx);
  // The blinking caret of the edited text drawing, placed within the
  // surface; none without an edited drawing that has a screen position.
  struct CaretPlacement {
    float left = 0.0F;
    float top = 0.0F;
    float height = 0.0F;
    std::uint32_t drawing = 0;
  };
  std::optional<CaretPlacement> caret_placement(ui::TextSystem& text_system) const;

  // Chart types.
  void apply_chart_type();
  void sync_brush_band();
  void apply_brush_style();

  // Persisted drawings, locks and alerts. A text that is no array, or holds
  // more than MAX_RESTORED_DRAWINGS elements, fails and leaves drawings and
  // locks as they were. Otherwise the chart's drawings are replaced by every
  // element the reader and the engine accept; each one refused is left out,
  // listed in the result and kept as stored, so that what the chart saves
  // next still holds it.
  using DrawingRestoreResult = foundation::Result<std::vector<RefusedDrawing>, std::string>;
  DrawingRestoreResult restore_drawings(std::string_view text, std::span<const std::uint32_t> locked_ids);
  // What the desktop persists: the engine's export with the stored texts of
  // the refused elements after it; while the chart has no drawings, a text
  // that could not be read at all comes back as it was. Empty when the
  // engine's export fails.
  std::string export_drawings_json() const;
  std::vector<std::uint32_t> locked_drawing_ids() const;
  TextResult replace_price_alerts(std::vector<ChartPriceAlert> alerts);

  // Market data. An update is handed back when there is no host or the queue
  // was full.
  std::optional<ChartMarketUpdate> enqueue_market_update(ChartMarketUpdate update);
  // True when installed, false when ignored or refused.
  foundation::Result<bool, ReplayError> apply_recovery_snapshot(std::uint64_t request_id,
                                                                const ChartPublication& publication);
  ChartMarketStatus market_data_status() const;
  // Takes the whole queue and applies it; the render calls it first. A
  // rejected batch reaches nothing of the chart and asks for a snapshot.
  MarketUpdateKind apply_queued_market_updates();

  // The canvas' two callbacks. The rebuild runs before every paint and
  // rebuilds the cached frame only when its inputs changed; the host layout
  // runs only on a size or scale change, a dirty layout or the first pass.
  // `kind` is what the render's drain applied. The paint never rebuilds.
  void rebuild_frame(ui::Bounds canvas, ui::Window& window, ui::TextSystem& text_system,
                     MarketUpdateKind kind);
  void paint(ui::Bounds canvas, ui::Window& window, ui::Application& app);

  // The record. The operations above keep it consistent; the desktop and the
  // render read it.
  ChartEngine engine;
  std::optional<double> remembered_line_width;
  std::optional<std::array<double, 2>> pending_brush_sample;
  std::optional<std::uint64_t> market_apply_nanos;
  std::optional<ChartMarketHost> market_host;
  lumetracharts::render_ui::FramePainter painter;
  std::string legend_title;
  std::vector<PaneBand> pane_bands;
  lumetracharts::render::RenderFrame frame_cache;
  PrimaryRows primary_rows;
  std::optional<std::uint32_t> brush_band;
  ProvenanceStore provenance{VIEW_BAR_LIMIT};
  DrawingIdSet locked_ids;
  // The stored texts of the elements the last restore refused, and the whole
  // text of a restore into an empty chart that could not read it at all.
  std::vector<std::string> refused_drawing_texts;
  std::optional<std::string> unread_drawing_state;
  double price_factor = 1.0;
  double volume_factor = 1.0;
  std::array<float, 2> canvas_origin{0.0F, 0.0F};
  std::uint64_t view_revision = 0;
  SeriesId volume_series = 0;
  std::array<float, 2> last_size{0.0F, 0.0F};
  float last_scale = 0.0F;
  std::optional<std::uint8_t> precision_override;
  std::uint16_t rebuild_trace_count = 0;
  bool dark = false;
  bool volume_overlay_shown = false;
  bool legend_flag = false;
  // Kept by the desktop while the pane waits for its market data; the legend
  // shows "Loading" on the market row meanwhile.
  bool loading = false;
  bool layout_dirty = true;
  bool initial_fit_done = false;
  bool clicked = false;
  bool title_labels_hidden = false;
  bool last_value_labels_hidden = false;
  bool price_line_labels_hidden = false;
  bool trace = false;
  std::uint8_t chart_type = 0;
  std::uint8_t active_tool = 0;
  std::uint8_t cursor_style = 2;
  std::uint8_t display_precision = 2;
  std::uint8_t price_decimals = 2;
  std::uint8_t mouse_trace_count = 0;
  // The pane bands moved in the last rebuild; the render re-renders the view
  // so that what is placed per pane follows, and clears it.
  bool rerender_requested = false;
  // Rebuild passes that built a frame, for diagnostics.
  std::uint64_t frames_built = 0;
  PointerGesture gesture;
  std::optional<ContextMenuRequest> context_menu_request;
  // Where the pointer was last placed, in plot coordinates, whether or not
  // the crosshair shows there.
  std::array<double, 2> crosshair_position{-1.0, -1.0};
  // The pending refresh of the next wall-clock second, if any, and how many
  // were armed (by the render, or by the task itself while no countdown
  // shows), for diagnostics.
  ui::Task refresh_task;
  // Arms the once-a-second task in `refresh_task`.
  void start_refresh_task(const ui::WeakEntity<LumetraChartView>& weak, ui::ForegroundExecutor& foreground);
  std::uint64_t refresh_tasks_started = 0;
  ui::FocusHandle focus_handle;

 private:
  explicit LumetraChartView(bool dark);

  void apply_default_options();
  std::optional<KeyHandling> typed_text_key(const ui::KeyDownEvent& event);
  KeyHandling navigation_key(std::string_view key, bool shift);
  // A right offset that is not finite is dropped; the key is consumed anyway.
  bool store_right_offset(double offset);
  void end_gesture();
  void place_crosshair(double x, double y);
  // The drawing-snap mode from the modifiers held; true when it changed.
  bool update_snap_mode(const ui::Modifiers& modifiers);
  // Ends everything the pointer was doing; crosshair and hover go.
  void abort_pointer();
  void select_mode_press(double x, double y, int clicks, const ui::Modifiers& modifiers);
  void press_fallback(double x, double y, int clicks, bool shift);
  void after_press(double x, double y);
  bool start_text_edit_on(std::uint32_t drawing);
  void drop_drawing_gestures();
  void settle_interactions();
  // Sets a live series' visibility; true when it changed.
  bool show_series(SeriesId id, bool visible);
  // Every live output of the instance; true when something was removed.
  bool remove_indicator_instance(SeriesId instance);
  // What a publication installed from a snapshot or a recovery replaces:
  // bars, chart type, provenance, title, factors, precisions and format.
  void reinstall_publication(const ChartPublication& publication, std::span<const ReplayBar> extra);
  // The publication's provenance, title, factors, precisions and format,
  // whether it makes the view or replaces what the view shows.
  void adopt_publication(const ChartPublication& publication);
  void remove_brush_band();
  // Streams rows into a series; true when at least one was upserted.
  bool feed_series(SeriesId id, bool volume_values);
  void insert_primary_row(double time, double open, double high, double low, double close);
  void push_host_overlay(const lumetracharts::engine::AxesFrame& axes, double canvas_width);

  // The engine revision the cached frame was built at.
  std::optional<std::uint64_t> built_revision_;
  // The panes of the frame last invalidated, emptied, for the next build to
  // fill: a market update invalidates the frame, and a build into fresh
  // panes allocated every command layer anew each time.
  std::vector<lumetracharts::render::PaneFrame> spare_panes_;

  // Drain scratch, reserved once: the batch taken from the host's queue
  // (swapped, so neither side's storage is given up) and the bars accepted
  // from it.
  std::vector<ChartMarketUpdate> drained_;
  std::vector<const ReplayBar*> accepted_;
  struct StreamRow {
    double time, open, high, low, close, volume;
  };
  std::vector<StreamRow> stream_rows_;
};

}  // namespace torvelane::chart_integration
