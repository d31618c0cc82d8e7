// The pointer on the chart: the gesture the left button drives, the hover
// (dividers first, then drawings, then series), the crosshair and the
// cursor, presses by drawing tool, releases, the wheel and the right press
// that leaves a context-menu request for the desktop.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "chart_integration/chart_view.hpp"
#include "lumetracharts_core/price_format.hpp"
#include "lumetracharts_core/price_formatter.hpp"

namespace torvelane::chart_integration {

using lumetracharts::core::PriceScale;
using lumetracharts::core::PriceScaleMode;
using lumetracharts::core::TimeScaleFlag;
using lumetracharts::engine::DRAWING_BODY_TOLERANCE;
using lumetracharts::engine::DRAWING_HANDLE_RADIUS;
using lumetracharts::engine::DrawingKind;
using lumetracharts::engine::PlacementResult;
using lumetracharts::engine::PointerPoint;
using lumetracharts::engine::PriceScaleKind;

namespace {

constexpr std::uint8_t PATH_TOOL = 6;
constexpr std::uint8_t BRUSH_TOOL = 7;
constexpr std::uint8_t TEXT_TOOL = 8;
// Kept as a byte because chart_type is compared with it directly. On this chart type a press in
// the plot skips series highlighting and can brush a range.
constexpr std::uint8_t BRUSHABLE_AREA = static_cast<std::uint8_t>(ChartType::BrushableArea);
// Wheel lines are this many pixels; 100 pixels make one zoom step, capped
// at a step of 1.5 per event.
constexpr double WHEEL_LINE_PIXELS = 32.0;
constexpr double WHEEL_STEP_PIXELS = 100.0;
constexpr double WHEEL_MAX_ZOOM = 1.5;
// 100 wheel pixels sideways scroll the bars by 80 pixels, which is 10 bars at a spacing of 8.
constexpr double WHEEL_SCROLL_PIXELS = 80.0;

// The brush tool and tool 0 have no placed kind, so on_mouse_down goes past its placement branch
// to the brush or to select_mode_press.
std::optional<DrawingKind> placed_kind(std::uint8_t tool) {
  switch (tool) {
    case 1:
      return DrawingKind::trend_line;
    case 2:
      return DrawingKind::horizontal_line;
    case 3:
      return DrawingKind::vertical_line;
    case 4:
      return DrawingKind::horizontal_ray;
    case 5:
      return DrawingKind::rectangle;
    case PATH_TOOL:
      return DrawingKind::path;
    case TEXT_TOOL:
      return DrawingKind::text;
    default:
      return std::nullopt;
  }
}

bool snap_held(const ui::Modifiers& modifiers) {
  return modifiers.control || modifiers.platform;
}

// Only the normal and logarithmic modes take a range by hand.
bool manual_mode(const PriceScale& scale) {
  return scale.mode() == PriceScaleMode::Normal || scale.mode() == PriceScaleMode::Logarithmic;
}

// A vertical drag needs a range that is set and not automatic. Other scales stay put while the
// plot pans sideways.
bool pans_by_hand(const PriceScale& scale) {
  return !scale.auto_scale() && manual_mode(scale) && scale.range().has_value();
}

// Translates the cursor name that comes with a drawing hit. An unknown name gives the crosshair.
std::uint8_t drawing_cursor(std::string_view name) {
  if (name == "move")
    return CURSOR_GRAB;
  if (name == "ns-resize")
    return CURSOR_RESIZE_VERTICAL;
  if (name == "ew-resize")
    return CURSOR_RESIZE_HORIZONTAL;
  if (name == "pointer")
    return CURSOR_POINTING_HAND;
  if (name == "nwse-resize")
    return CURSOR_RESIZE_NWSE;
  if (name == "nesw-resize")
    return CURSOR_RESIZE_NESW;
  return CURSOR_CROSSHAIR;
}

std::string shortest(float value) {
  char buffer[32];
  // Without a format argument to_chars writes the shortest digits that read back as the same
  // float, so 32 bytes are ample.
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc())
    return "0";
  return std::string(buffer, end);
}

// A wheel delta in pixels; nothing that is not finite.
double wheel_pixels(float delta, bool in_lines) {
  // Three lines count as 96 pixels. A zero result is what on_scroll_wheel takes as no movement.
  const double d = static_cast<double>(delta) * (in_lines ? WHEEL_LINE_PIXELS : 1.0);
  return std::isfinite(d) ? d : 0.0;
}

}  // namespace

ui::CursorStyle chart_cursor(std::uint8_t code) noexcept {
  switch (code) {
    case CURSOR_GRAB:
      return ui::CursorStyle::OpenHand;
    case CURSOR_GRABBING:
      return ui::CursorStyle::ClosedHand;
    case CURSOR_POINTING_HAND:
      return ui::CursorStyle::PointingHand;
    case CURSOR_RESIZE_HORIZONTAL:
      return ui::CursorStyle::ResizeLeftRight;
    case CURSOR_RESIZE_VERTICAL:
      return ui::CursorStyle::ResizeUpDown;
    case CURSOR_RESIZE_NWSE:
      return ui::CursorStyle::ResizeUpLeftDownRight;
    case CURSOR_RESIZE_NESW:
      return ui::CursorStyle::ResizeUpRightDownLeft;
    case CURSOR_RESIZE_ROW:
      return ui::CursorStyle::ResizeRow;
    default:
      return ui::CursorStyle::Crosshair;
  }
}

// x is measured from the plot's left edge and y from the canvas top, so x is negative over a left
// axis and y exceeds plot_height over the time axis. A window x of 300 with the canvas at 100 and
// plot_left at 50 gives 150.
std::array<double, 2> LumetraChartView::plot_point(ui::Point window_point) const {
  return {static_cast<double>(window_point.x) - static_cast<double>(canvas_origin[0]) - engine.plot_left,
          static_cast<double>(window_point.y) - static_cast<double>(canvas_origin[1])};
}

std::optional<std::uint64_t> LumetraChartView::divider_under(double y) const {
  // A divider is named by the pane above it, so the top of pane 1 is divider 0. The first pane has
  // no divider at its top.
  for (std::size_t pane = 1; pane < engine.panes.size(); ++pane) {
    if (std::fabs(y - engine.panes[pane].top) <= DIVIDER_REACH)
      return pane - 1;
  }
  return std::nullopt;
}

std::optional<LumetraChartView::PriceAxisHit> LumetraChartView::price_axis_under(double x, double y) const {
  // The finite test is needed because a NaN would slip through the comparisons. Heights below the
  // plot belong to the time axis.
  if (!std::isfinite(x) || !std::isfinite(y) || y > engine.plot_height)
    return std::nullopt;
  // The plot's own edges belong to the plot.
  if (x >= 0.0 && x <= engine.plot_width)
    return std::nullopt;
  const std::uint64_t pane = engine.pane_index_at_y(y);
  const auto scale = engine.price_scale_at_x(pane, x);
  if (!scale)
    return std::nullopt;
  return PriceAxisHit{pane, *scale};
}

bool LumetraChartView::update_snap_mode(const ui::Modifiers& modifiers) {
  // The snap modifier has an effect here only while a tool is armed. If the engine reports no
  // change of mode, no frame is asked for.
  const std::uint8_t mode = snap_held(modifiers) && active_tool != 0 ? 1 : 0;
  if (!engine.set_drawing_mode(mode))
    return false;
  invalidate_frame();
  return true;
}

void LumetraChartView::end_gesture() {
  // The state is taken out first, so the gesture already reads as none while the engine closes its
  // side. The alternative held tells which engine drag has to be ended; a divider drag has nothing
  // to close.
  const PointerGesture::State ended = std::exchange(gesture.state, std::monostate{});
  if (const auto* pan = std::get_if<PointerGesture::Pan>(&ended)) {
    engine.time_scale.end_scroll();
    if (pan->scale)
      engine.end_price_scale_drag(pan->pane, pan->scale->kind, pan->scale->overlay_id);
  } else if (std::holds_alternative<PointerGesture::BrushSelection>(ended)) {
    // The brushed range stays; only the press in progress goes.
    (void)engine.release_range_brushes();
    apply_brush_style();
  } else if (std::holds_alternative<PointerGesture::TimeAxisDrag>(ended)) {
    engine.end_time_axis_drag();
  } else if (const auto* axis = std::get_if<PointerGesture::PriceAxisDrag>(&ended)) {
    engine.end_price_axis_drag(axis->pane, axis->scale.kind, axis->scale.overlay_id);
  }
}

void LumetraChartView::place_crosshair(double x, double y) {
  crosshair_position = {x, y};
  const bool on_divider = divider_under(y).has_value();
  // Outside the plot or on a divider the position is still remembered, but the engine's pointer is
  // cleared.
  const bool inside = x >= 0.0 && x <= engine.plot_width && y >= 0.0 && y <= engine.plot_height;
  if (!on_divider && inside)
    engine.place_pointer(PointerPoint{x, y});
  else
    engine.clear_pointer();
  invalidate_frame();
}

void LumetraChartView::set_pointer(double x, double y) {
  // The gesture has to end first, because update_hover looks for drawings and series only when
  // none is running. Code that wants to keep a drag alive calls update_hover and place_crosshair
  // itself. A position of (-1, -1) stands for no pointer in the plot.
  end_gesture();
  update_hover(x, y);
  place_crosshair(x, y);
}

void LumetraChartView::update_hover(double x, double y) {
  const auto set_divider = [this](std::optional<std::uint64_t> divider) {
    if (engine.hover_divider(divider))
      invalidate_frame();
  };
  const auto set_series = [this](std::optional<SeriesId> series) {
    if (engine.hover_series(series))
      invalidate_frame();
  };

  // While a divider is dragged its hover mark is taken away, but the row-resize cursor stays even
  // if the pointer runs ahead of it.
  const bool divider_drag = gesture.is<PointerGesture::DividerDrag>();
  bool on_divider = false;
  if (divider_drag) {
    set_divider(std::nullopt);
  } else {
    const auto divider = divider_under(y);
    set_divider(divider);
    on_divider = divider.has_value();
  }

  std::optional<std::string_view> drawing_hit;
  bool chart_hit = false;
  if (!on_divider && active_tool == 0 && gesture.none()) {
    if (const auto hit = engine.hit_test_drawings(x, y, true, DRAWING_HANDLE_RADIUS, DRAWING_BODY_TOLERANCE))
      drawing_hit = hit->cursor;
  }
  // Series are tried only when no drawing was hit, so a drawing lying over a series gets the
  // hover.
  if (!on_divider && active_tool == 0 && gesture.none() && !drawing_hit) {
    const auto hit = engine.hit_test(x, y);
    chart_hit = hit.has_value();
    const auto* record = hit ? engine.find_series(*hit) : nullptr;
    set_series(record != nullptr && record->options.visible ? hit : std::nullopt);
  } else {
    set_series(std::nullopt);
  }

  // The first match sets the cursor: dividers, then a drawing being edited, an armed tool, a
  // drawing or series under the pointer, and last the axes or the running gesture.
  if (on_divider || divider_drag) {
    cursor_style = CURSOR_RESIZE_ROW;
  } else if (engine.edit_gesture()) {
    cursor_style = CURSOR_GRABBING;
  } else if (active_tool != 0) {
    cursor_style = CURSOR_CROSSHAIR;
  } else if (drawing_hit) {
    cursor_style = drawing_cursor(*drawing_hit);
  } else if (chart_hit) {
    cursor_style = CURSOR_POINTING_HAND;
  } else if (gesture.none()) {
    if (y > engine.plot_height)
      cursor_style = CURSOR_RESIZE_HORIZONTAL;
    else if (price_axis_under(x, y))
      cursor_style = CURSOR_RESIZE_VERTICAL;
    else
      cursor_style = CURSOR_CROSSHAIR;
  } else if (gesture.is<PointerGesture::Pan>()) {
    cursor_style = CURSOR_GRABBING;
  } else if (gesture.is<PointerGesture::TimeAxisDrag>()) {
    cursor_style = CURSOR_RESIZE_HORIZONTAL;
  } else if (gesture.is<PointerGesture::PriceAxisDrag>()) {
    cursor_style = CURSOR_RESIZE_VERTICAL;
  } else {
    cursor_style = CURSOR_CROSSHAIR;
  }
}

void LumetraChartView::on_modifiers_changed(const ui::Modifiers& modifiers) {
  (void)update_snap_mode(modifiers);
}

void LumetraChartView::abort_pointer() {
  // Drops a drawing edit, a brush stroke and its waiting sample, but does not touch gesture. Both
  // callers in this document run set_pointer first, which ends it.
  engine.end_drawing_edit();
  engine.cancel_brush();
  pending_brush_sample.reset();
  engine.set_drawing_mode(0);
  engine.leave_pointer();
  cursor_style = CURSOR_CROSSHAIR;
  invalidate_frame();
}

void LumetraChartView::on_hover_changed(bool hovered) {
  if (hovered)
    return;
  set_pointer(-1.0, -1.0);
  abort_pointer();
}

bool LumetraChartView::start_text_edit_on(std::uint32_t drawing) {
  const auto* found = engine.find_drawing(drawing);
  // A drawing of another kind is refused, so that a double click on it goes on as an ordinary
  // press.
  if (found == nullptr || found->kind != DrawingKind::text)
    return false;
  engine.set_text_edit_target(true, drawing);
  engine.select_drawing(drawing);
  invalidate_frame();
  return true;
}

void LumetraChartView::on_mouse_down(const ui::MouseDownEvent& event) {
  // The count caps how much a long traced session writes to stderr.
  if (trace && mouse_trace_count < MOUSE_TRACE_LIMIT) {
    ++mouse_trace_count;
    std::fprintf(stderr, "TORVELANE_CHART_MOUSE_DOWN {\"x\":%s,\"y\":%s}\n",
                 shortest(event.position.x).c_str(), shortest(event.position.y).c_str());
  }
  clicked = true;
  (void)update_snap_mode(event.modifiers);
  const auto [x, y] = plot_point(event.position);
  const int clicks = event.click_count;
  const bool shift = event.modifiers.shift;

  // Tested before everything else, so a press on an alert label neither pans the chart nor places
  // a point.
  if (engine.hit_alert_label(x, y)) {
    end_gesture();
    cursor_style = CURSOR_POINTING_HAND;
    invalidate_frame();
    return;
  }
  // Dividers and axes come before text editing and tools. They can be dragged with a tool armed,
  // without adding a point or ending the text edit.
  if (divider_under(y) || y > engine.plot_height || price_axis_under(x, y)) {
    begin_gesture(x, y, clicks, shift);
    return;
  }

  if (engine.text_edit_target()) {
    // During an edit, a double click on a text drawing moves the edit there and a single click on
    // the edited text keeps it. Other presses end the edit and then go on as usual.
    const auto hit = engine.hit_test_drawings(x, y, true, DRAWING_HANDLE_RADIUS, DRAWING_BODY_TOLERANCE);
    if (hit && clicks > 1 && start_text_edit_on(hit->drawing_id)) {
      after_press(x, y);
      return;
    }
    if (hit && clicks <= 1 && hit->drawing_id == *engine.text_edit_target()) {
      after_press(x, y);
      return;
    }
    (void)finish_text_edit();
  }

  const bool snap = snap_held(event.modifiers);
  if (const auto kind = placed_kind(active_tool)) {
    const bool path = active_tool == PATH_TOOL;
    // A double click that finishes a path may lose its own point, not the
    // path.
    const bool finishing = path && clicks > 1;
    // A placement already under way takes the next point; otherwise one is begun first. If that
    // fails, the press falls back to the chart, except for the double click that ends a path.
    if (!engine.placement && !engine.begin_placement(*kind, std::nullopt)) {
      if (!finishing) {
        press_fallback(x, y, clicks, shift);
        return;
      }
    } else {
      const auto outcome = engine.add_placement_point(x, y, snap, shift);
      invalidate_frame();
      if (outcome.result == PlacementResult::Completed) {
        // Copied because active_tool is cleared before the text test. A placed text goes straight
        // into editing, and view_revision is not raised here for it.
        const std::uint8_t tool = active_tool;
        active_tool = 0;
        cursor_style = CURSOR_CROSSHAIR;
        engine.set_drawing_mode(0);
        if (tool == TEXT_TOOL)
          (void)start_text_edit_on(outcome.id);
        else
          saturating_increment(view_revision);
      } else if (outcome.result == PlacementResult::Idle && !finishing) {
        press_fallback(x, y, clicks, shift);
        return;
      }
    }
    // The tool is tested again because a completed placement above has already cleared it.
    if (finishing && active_tool == PATH_TOOL && engine.finish_path() != 0) {
      active_tool = 0;
      cursor_style = CURSOR_CROSSHAIR;
      engine.set_drawing_mode(0);
      invalidate_frame();
      saturating_increment(view_revision);
    }
    after_press(x, y);
    return;
  }
  if (active_tool == BRUSH_TOOL) {
    // When no stroke can be started, the press is treated like one on the chart itself.
    if (!engine.begin_brush_stroke(std::nullopt, x, y)) {
      press_fallback(x, y, clicks, shift);
      return;
    }
    invalidate_frame();
    after_press(x, y);
    return;
  }
  select_mode_press(x, y, clicks, event.modifiers);
}

void LumetraChartView::select_mode_press(double x, double y, int clicks, const ui::Modifiers& modifiers) {
  const auto hit = engine.hit_test_drawings(x, y, true, DRAWING_HANDLE_RADIUS, DRAWING_BODY_TOLERANCE);
  if (hit && clicks > 1 && start_text_edit_on(hit->drawing_id)) {
    after_press(x, y);
    return;
  }
  // A locked drawing is selected but begin_drawing_edit is not reached, so the moves that follow
  // do not drag it.
  if (hit && locked_ids.contains(hit->drawing_id)) {
    engine.end_drawing_edit();
    engine.select_drawing(hit->drawing_id);
    invalidate_frame();
    after_press(x, y);
    return;
  }
  if (engine.begin_drawing_edit(x, y, DRAWING_HANDLE_RADIUS, DRAWING_BODY_TOLERANCE)) {
    invalidate_frame();
    after_press(x, y);
    return;
  }
  // The press missed the drawings, so the selection goes, and the same press still counts for the
  // series or the pan below.
  if (engine.selected_drawing()) {
    engine.select_drawing(std::nullopt);
    invalidate_frame();
  }
  press_fallback(x, y, clicks, modifiers.shift);
}

void LumetraChartView::press_fallback(double x, double y, int clicks, bool shift) {
  // On an axis, with a tool armed or on a brushable area chart the press starts a gesture directly
  // and leaves the series highlight alone.
  if (y > engine.plot_height || price_axis_under(x, y) || active_tool != 0 || chart_type == BRUSHABLE_AREA) {
    begin_gesture(x, y, clicks, shift);
    return;
  }
  if (const auto hit = engine.hit_test(x, y)) {
    // Pressing a series that is already highlighted, with no drawing selected, changes nothing. A
    // press on a series does not start a pan either.
    const bool already = engine.series_highlight() && engine.series_highlight()->series == *hit;
    if (!already || engine.selected_drawing()) {
      engine.highlight_series(*hit);
      engine.select_drawing(std::nullopt);
      invalidate_frame();
    }
    update_hover(x, y);
    place_crosshair(x, y);
    return;
  }
  if (engine.series_highlight()) {
    engine.highlight_series(std::nullopt);
    invalidate_frame();
  }
  begin_gesture(x, y, clicks, shift);
}

void LumetraChartView::after_press(double x, double y) {
  // Ends a press that a drawing or a tool has used: the series highlight goes and no gesture
  // begins.
  if (engine.series_highlight())
    engine.highlight_series(std::nullopt);
  update_hover(x, y);
  place_crosshair(x, y);
}

void LumetraChartView::begin_gesture(double x, double y, int click_count, bool shift) {
  // Ends a gesture left over from before, so that its drag in the engine is closed before another
  // one opens.
  set_pointer(x, y);
  const bool below = y > engine.plot_height;
  const auto axis = price_axis_under(x, y);
  // A double click resets and starts no drag. On the time axis it restores the options, on a price
  // axis the price scales, and on a brushable area chart it clears the brushed range.
  if (click_count > 1) {
    if (below) {
      engine.time_scale.reset_to_options();
      engine.invalidate_all();
    } else if (axis) {
      engine.reset_price_scales();
    } else if (chart_type == BRUSHABLE_AREA && brush_band) {
      (void)engine.clear_range_brush(*brush_band);
      apply_brush_style();
    }
    place_crosshair(x, y);
    return;
  }

  // divider_under looks at the height alone, so a divider also wins over the price axis beside it.
  if (const auto divider = divider_under(y)) {
    (void)engine.hover_divider(std::nullopt);
    gesture.state = PointerGesture::DividerDrag{*divider, y};
  } else if (below) {
    if (engine.time_scale.scroll_start_x())
      engine.time_scale.end_scroll();
    (void)engine.begin_time_axis_drag(x);
    gesture.state = PointerGesture::TimeAxisDrag{};
  } else if (axis) {
    const PriceScale& scale = engine.panes[axis->pane].price_scale(axis->scale.kind, axis->scale.overlay_id);
    // A scale without a range, or in a mode that takes none by hand, cannot be stretched. The
    // press then leaves no gesture behind.
    if (manual_mode(scale) && scale.range()) {
      engine.invalidate_all();
      engine.begin_price_axis_drag(axis->pane, axis->scale.kind, axis->scale.overlay_id, y);
      gesture.state = PointerGesture::PriceAxisDrag{axis->pane, axis->scale};
    }
  } else if (x >= 0.0 && y >= 0.0 && y <= engine.plot_height) {
    // Shift on a brushable area chart brushes a range instead of panning.
    if (shift && chart_type == BRUSHABLE_AREA && active_tool == 0) {
      track_pointer(x, y);
      return;
    }
    (void)engine.time_scale.begin_scroll(x);
    const std::uint64_t pane = engine.pane_index_at_y(y);
    std::optional<ScaleBinding> chosen = engine.begin_price_scale_drag(pane, x, y);
    // The scale the engine picked is kept only if it can be moved by hand. Otherwise the pane's
    // right scale is tried and then its left one.
    if (chosen && !pans_by_hand(engine.panes[pane].price_scale(chosen->kind, chosen->overlay_id)))
      chosen.reset();
    if (!chosen && pane < engine.panes.size()) {
      for (const PriceScaleKind kind : {PriceScaleKind::Right, PriceScaleKind::Left}) {
        PriceScale& scale = engine.panes[pane].price_scale(kind, 0);
        if (pans_by_hand(scale)) {
          scale.begin_scale_drag(y);
          chosen = ScaleBinding{kind, 0};
          break;
        }
      }
    }
    // An empty binding means the pan moves along the time axis only.
    gesture.state = PointerGesture::Pan{pane, chosen};
  }
  update_hover(x, y);
  place_crosshair(x, y);
}

void LumetraChartView::track_pointer(double x, double y) {
  set_pointer(x, y);
  // The selection gesture is set only if the engine took the press; otherwise the pointer merely
  // hovers.
  if (engine.press_range_brushes(x, 1)) {
    gesture.state = PointerGesture::BrushSelection{};
    apply_brush_style();
  }
  update_hover(x, y);
  place_crosshair(x, y);
}

void LumetraChartView::on_mouse_move(const ui::MouseMoveEvent& event) {
  (void)update_snap_mode(event.modifiers);
  const auto [x, y] = plot_point(event.position);
  const bool held = event.pressed_button == ui::MouseButton::Left;
  const bool snap = snap_held(event.modifiers);
  const bool shift = event.modifiers.shift;
  if (!gesture.none()) {
    // A move without the left button means its release was not seen here, so the gesture ends now
    // instead of following the pointer.
    if (!held) {
      set_pointer(x, y);
      return;
    }
    if (const auto* pan = std::get_if<PointerGesture::Pan>(&gesture.state)) {
      engine.time_scale.scroll_drag_to(x);
      engine.invalidate_content();
      if (pan->scale)
        engine.price_scale_drag_to(pan->pane, pan->scale->kind, pan->scale->overlay_id, y);
    } else if (gesture.is<PointerGesture::BrushSelection>()) {
      (void)engine.hover_range_brushes(x);
      apply_brush_style();
    } else if (gesture.is<PointerGesture::TimeAxisDrag>()) {
      engine.time_axis_drag_to(x);
    } else if (const auto* axis = std::get_if<PointerGesture::PriceAxisDrag>(&gesture.state)) {
      engine.price_axis_drag_to(axis->pane, axis->scale.kind, axis->scale.overlay_id, y);
    } else if (auto* divider = std::get_if<PointerGesture::DividerDrag>(&gesture.state)) {
      engine.resize_pane_divider(divider->divider, y - divider->last_y);
      // The divider moves by the step since the last event: y going 200, 205, 212 gives 5 and then
      // 7. Without this line the second step would be 12.
      divider->last_y = y;
      layout_dirty = true;
    }
    invalidate_frame();
    update_hover(x, y);
    // place_crosshair is avoided here because it would show the crosshair whenever the pointer
    // runs ahead of the divider.
    if (gesture.is<PointerGesture::DividerDrag>()) {
      crosshair_position = {x, y};
      engine.clear_pointer();
    } else {
      place_crosshair(x, y);
    }
    return;
  }
  if (engine.brush_stroke()) {
    if (held) {
      // The point is set aside, not added to the stroke here, and the next move overwrites it if
      // it is still waiting.
      pending_brush_sample = std::array<double, 2>{x, y};
    } else {
      pending_brush_sample.reset();
      engine.cancel_brush();
      engine.invalidate_overlay();
    }
    place_crosshair(x, y);
    return;
  }
  if (engine.edit_gesture()) {
    if (held) {
      engine.drag_drawing_edit(x, y, snap, shift);
    } else {
      // The button is already up, so the edit ends where the last drag left it.
      engine.end_drawing_edit();
      saturating_increment(view_revision);
    }
    place_crosshair(x, y);
    return;
  }
  if (engine.placement) {
    // Points are set by presses, so the preview follows the pointer whether or not the button is
    // held.
    engine.update_placement_preview(x, y, snap, shift);
    place_crosshair(x, y);
    return;
  }
  update_hover(x, y);
  place_crosshair(x, y);
}

void LumetraChartView::on_mouse_up(const ui::MouseUpEvent& event) {
  finish_pointer_release(event);
}

void LumetraChartView::on_mouse_up_outside(const ui::MouseUpEvent& event) {
  finish_pointer_release(event);
}

void LumetraChartView::finish_pointer_release(const ui::MouseUpEvent& event) {
  const auto [x, y] = plot_point(event.position);
  const bool snap = snap_held(event.modifiers);
  if (engine.brush_stroke()) {
    // The waiting sample is dropped because the release point itself closes the stroke. The tool
    // is disarmed afterwards, so another stroke needs it chosen again.
    pending_brush_sample.reset();
    if (engine.brush_add_point(x, y))
      invalidate_frame();
    (void)engine.finish_brush_stroke();
    active_tool = 0;
    cursor_style = CURSOR_CROSSHAIR;
    engine.set_drawing_mode(0);
    saturating_increment(view_revision);
    invalidate_frame();
    return;
  }
  if (engine.edit_gesture()) {
    // One last drag brings the drawing to the release point, which may lie beyond the last move
    // event.
    engine.drag_drawing_edit(x, y, snap, event.modifiers.shift);
    engine.end_drawing_edit();
    saturating_increment(view_revision);
    invalidate_frame();
    return;
  }
  // With no stroke or edit to finish, this ends whatever gesture is running and refreshes the
  // hover.
  set_pointer(x, y);
}

void LumetraChartView::on_scroll_wheel(const ui::ScrollWheelEvent& event) {
  const double dx = wheel_pixels(event.delta.x, event.in_lines);
  const double dy = wheel_pixels(event.delta.y, event.in_lines);
  const auto [x, y] = plot_point(event.position);
  if (const double z = dy / WHEEL_STEP_PIXELS; z != 0.0) {
    // The size is capped and the sign kept: 50 pixels give 0.75, and -300 give -1.5.
    const double d = std::copysign(std::min(std::fabs(z), 1.0) * WHEEL_MAX_ZOOM, z);
    const auto axis = y > engine.plot_height ? std::nullopt : price_axis_under(x, y);
    if (axis) {
      engine.zoom_price_scale(axis->pane, axis->scale.kind, axis->scale.overlay_id, y, d);
    } else {
      const bool stays = engine.time_scale.flag(TimeScaleFlag::RightBarStaysOnScroll);
      // The time axis zooms about the pointer, where the keys zoom about the middle of the plot.
      engine.time_scale.zoom(x, d, !stays);
      engine.invalidate_all();
    }
    invalidate_frame();
  }
  const auto& scale = engine.time_scale;
  // A sideways wheel is ignored during a drag of the time scale, as it would shift the offset
  // under that drag. An empty scale is left alone too.
  const bool dragging = scale.scroll_start_x() || scale.scale_start_x();
  const bool can_scroll = scale.width() != 0.0 && scale.bar_count() > 0 && scale.base_index().has_value();
  if (const double h = dx / WHEEL_STEP_PIXELS; h != 0.0 && !dragging && can_scroll) {
    const std::uint64_t before = scale.revision();
    // With a spacing of 8, a dx of 50 is half a step, so 40 pixels or 5 bars are added to the
    // offset.
    engine.time_scale.set_right_offset(h * WHEEL_SCROLL_PIXELS / scale.bar_spacing() + scale.right_offset());
    // An unchanged revision means the scale did not move, so no redraw is asked for.
    if (scale.revision() != before) {
      engine.invalidate_all();
      invalidate_frame();
    }
  }
  update_hover(x, y);
  place_crosshair(x, y);
}

void LumetraChartView::on_right_mouse_down(const ui::MouseDownEvent& event) {
  clicked = true;
  (void)finish_text_edit();
  set_pointer(-1.0, -1.0);
  abort_pointer();
  const auto [x, y] = plot_point(event.position);
  // The right and left scales ask for the axis menu. Other positions go on to the chart menu, with
  // a price if one can be read.
  if (const auto axis = price_axis_under(x, y); axis && axis->scale.kind == PriceScaleKind::Right) {
    context_menu_request = PriceAxisMenuRequest{false, axis->pane, event.position};
    return;
  } else if (axis && axis->scale.kind == PriceScaleKind::Left) {
    context_menu_request = PriceAxisMenuRequest{true, axis->pane, event.position};
    return;
  }
  ChartMenuRequest request{std::nullopt, event.position};
  // Anywhere in the plot the pointer stands at a price: the hit series' own,
  // else the pane's on its first shown series' scale, in that series' format.
  if (const auto readout = engine.price_axis_pointer(x, y)) {
    const lumetracharts::engine::SeriesRecord* record = nullptr;
    if (readout->hit_series) {
      record = engine.find_series(*readout->hit_series);
    } else {
      for (const lumetracharts::engine::SeriesRecord& candidate : engine.series()) {
        if (!candidate.removed && candidate.options.visible && candidate.pane == readout->pane_index) {
          record = &candidate;
          break;
        }
      }
    }
    // A hit series that is hidden, or a price that is not finite, leaves the request without a
    // price text.
    if (record != nullptr && record->options.visible && std::isfinite(readout->price)) {
      request.price_text =
          lumetracharts::core::format_series_price(readout->price, record->options.price_format);
      // The series' own format comes first, then the engine's formatter, then the default format.
      // If the last one fails as well, the menu is still requested without a text.
      if (!request.price_text && engine.price_formatter)
        request.price_text = engine.price_formatter(readout->price);
      if (!request.price_text) {
        if (auto text = lumetracharts::core::format_price(readout->price, engine.default_price_format))
          request.price_text = std::move(*text);
      }
    }
  }
  context_menu_request = std::move(request);
}

std::optional<ContextMenuRequest> LumetraChartView::take_context_menu_request() {
  // Reading the request clears it, so one right press opens one menu. A later press replaces a
  // request that has not been taken.
  return std::exchange(context_menu_request, std::nullopt);
}

bool LumetraChartView::take_clicked() {
  // Set by left and right presses, and cleared by this read, so several presses between two reads
  // count as one.
  return std::exchange(clicked, false);
}

}  // namespace torvelane::chart_integration
