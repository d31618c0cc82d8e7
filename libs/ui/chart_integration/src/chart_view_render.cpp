// The chart view's render: the once-a-second refresh, the market drain, and
// the chart surface, whose canvas rebuilds and paints the frame, with the
// text caret and the legend over it, and whose listeners hand pointer,
// wheel, key and modifier input to the view.
#include <chrono>
#include <cmath>

#include "chart_integration/chart_legend.hpp"
#include "chart_integration/chart_view.hpp"
#include "lumetracharts_render_ui/text_shaping.hpp"
#include "ui_framework/elements.hpp"

namespace torvelane::chart_integration {

using lumetracharts::core::TextHAlign;
using lumetracharts::core::TextVAlign;
using lumetracharts::engine::DrawingKind;

namespace {

using Weak = ui::WeakEntity<LumetraChartView>;
using Context = ui::EntityContext<LumetraChartView>;

constexpr float CARET_WIDTH = 1.5F;
// Gap between the anchor and the text beside, above or below it; centred text gets none along that
// direction.
constexpr double CARET_PAD = 4.0;
constexpr double TEXT_DRAWING_FONT_SIZE = 18.0;

// Runs `f` on the view, when it still lives, and renders it again.
template <typename F>
void with_view(const Weak& weak, F&& f) {
  (void)weak.update([&](LumetraChartView& view, Context& cx) {
    // The notify follows every call, whether or not `f` changed anything. When the view is gone
    // neither runs, so results that `f` writes to captured variables keep their initial values.
    f(view);
    cx.notify();
  });
}

// The grey is a lightness from 0 to 1: 240 / 255, about 0.94, on a dark chart and 20 / 255, about
// 0.08, on a light one. The id carries the drawing's id, so carets of different drawings stay
// separate elements.
ui::Div text_caret(const LumetraChartView::CaretPlacement& caret, bool dark) {
  const float shade = (dark ? 240.0F : 20.0F) / 255.0F;
  ui::Div caret_div = ui::div();
  caret_div.id(ui::ElementId::numbered_as("chart_text_caret", caret.drawing))
      .style([&](ui::Style& s) {
        s.position = ui::Position::Absolute;
        s.inset.left = ui::px(caret.left);
        s.inset.top = ui::px(caret.top);
        s.width = ui::px(CARET_WIDTH);
        s.height = ui::px(caret.height);
      })
      .bg(ui::Hsla{0.0F, 0.0F, shade, 1.0F});
  return caret_div;
}

}  // namespace

// Time left until the next whole second: at 12.3 s past the epoch it is 0.7 s. Exactly on a second
// it is a full second, never zero, so the timer cannot fire again at once for the same second.
// Times at or before the epoch also give a full second, since their remainder would be negative.
std::chrono::nanoseconds delay_to_next_second(std::chrono::system_clock::time_point now) noexcept {
  constexpr std::chrono::nanoseconds second = std::chrono::seconds(1);
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  if (since <= std::chrono::nanoseconds::zero())
    return second;
  const std::chrono::nanoseconds into = since % second;
  return into == std::chrono::nanoseconds::zero() ? second : second - into;
}

void LumetraChartView::start_refresh_task(const ui::WeakEntity<LumetraChartView>& weak,
                                          ui::ForegroundExecutor& foreground) {
  // A one-shot timer that is re-armed each time, so the delay is worked out afresh from the clock
  // and lateness does not add up. It holds the view weakly: once the view is gone the callback
  // does nothing and the chain ends.
  refresh_task =
      foreground.timer(delay_to_next_second(std::chrono::system_clock::now()), [weak, &foreground] {
        (void)weak.update([&](LumetraChartView& view, Context& cx) {
          // Cleared before anything else, because render starts a new task only when this one is
          // no longer valid. Left in place, it would stop the refresh after the first notify.
          view.refresh_task = ui::Task();
          // Only a shown countdown changes with the second: the render it asks
          // for starts the next task. Otherwise the window has nothing new to
          // draw, and the task follows on by itself.
          const double now =
              std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
          if (view.engine.any_countdown_at(now))
            cx.notify();
          else
            view.start_refresh_task(weak, foreground);
        });
      });
  saturating_increment(refresh_tasks_started);
}

// Gives the caret's box for the text drawing being edited, or nothing when no edit is under way,
// the drawing or its first point is missing, or the anchor falls outside the plot's width. The
// anchor's x is relative to the plot, so plot_left is added to reach the surface's coordinates.
std::optional<LumetraChartView::CaretPlacement> LumetraChartView::caret_placement(
    ui::TextSystem& text_system) const {
  if (!engine.text_edit_target())
    return std::nullopt;
  const lumetracharts::engine::Drawing* drawing = engine.find_drawing(*engine.text_edit_target());
  if (drawing == nullptr || drawing->points.empty())
    return std::nullopt;
  const auto& anchor = drawing->points.front();
  const auto screen = engine.anchor_to_screen(drawing->pane_index, drawing->style.price_scale_id,
                                              anchor.logical, anchor.price);
  // The engine places anchors beyond the visible bars too; a caret there
  // would stand outside the chart.
  if (!screen || !std::isfinite(screen->y) || !(screen->x >= 0.0 && screen->x <= engine.plot_width))
    return std::nullopt;

  const auto& layout = engine.options.options().layout;
  const auto& style = drawing->style;
  const double size = style.text_size.value_or(drawing->kind == DrawingKind::text ? TEXT_DRAWING_FONT_SIZE
                                                                                  : layout.font_size);
  const double width =
      static_cast<double>(lumetracharts::render_ui::shape_and_measure_text(
                              text_system, style.text, layout.font_family, static_cast<float>(size),
                              style.text_weight.value_or(400), style.text_italic)
                              .width);
  // Empty text has no width, so one font size stands in for it when the caret is aligned.
  const double extent = style.text.empty() ? size : width;

  // First finds the text's left edge, then moves to its end. With the anchor at 210 and a text 60
  // wide, right alignment gives 210 - 64 = 146 and a caret at 206; centred text gives 180 and 240.
  // Empty text at size 18 leaves a right-aligned caret at 210 - 22 = 188.
  double left = screen->x + engine.plot_left;
  switch (style.text_h_align) {
    case TextHAlign::right:
      left -= CARET_PAD + extent;
      break;
    case TextHAlign::left:
      left += CARET_PAD;
      break;
    case TextHAlign::center:
      left -= extent / 2.0;
      break;
  }
  if (!style.text.empty())
    left += width;
  double middle = screen->y;
  // Bottom alignment puts the text below the anchor and top alignment above it. At size 18 the
  // middle moves by 4 + 9 = 13 either way.
  if (style.text_v_align == TextVAlign::bottom)
    middle += CARET_PAD + size / 2.0;
  else if (style.text_v_align == TextVAlign::top)
    middle -= CARET_PAD + size / 2.0;
  // The caret is 1.2 font sizes tall and centred on the middle: at size 18 it is 21.6 high and
  // starts 10.8 above it.
  return CaretPlacement{static_cast<float>(left), static_cast<float>(middle - 0.6 * size),
                        static_cast<float>(1.2 * size), drawing->id};
}

ui::AnyElement LumetraChartView::render(ui::UiWindow& window, ui::EntityContext<LumetraChartView>& cx) {
  const Weak weak = cx.weak();
  // Renders also come from input and market data, so a new task starts only when none is pending;
  // otherwise each render would replace the timer.
  if (!refresh_task.valid())
    start_refresh_task(weak, window.app().application().foreground());

  // Drained before the legend is built, so the legend already sees the new data. The kind of
  // update is kept for the canvas, whose rebuild needs it later in the same frame.
  const MarketUpdateKind kind = apply_queued_market_updates();
  // Created once and kept by the view, so keyboard focus survives later renders.
  if (!focus_handle)
    focus_handle = window.focus_handle();
  const ui::FocusHandle focus = focus_handle;
  // Placed by the pane bands of the last rebuild: a rebuild that moves them
  // asks for the render that follows.
  const ui::ElementList<ChartLegendRow> legend_rows = build_legend_rows(*this);
  ui::ElementList<ui::AnyElement> legend =
      legend_pane_elements(weak, legend_rows, legend_palette(dark), loading, pane_bands, window);

  ui::Div surface = ui::div();
  surface.id(ui::ElementId::for_entity("lumetra_chart_surface", cx.id()))
      .key_context("LumetraChart")
      .track_focus(focus)
      .style([this](ui::Style& s) {
        s.position = ui::Position::Relative;
        s.width = ui::relative(1.0F);
        s.height = ui::relative(1.0F);
        s.cursor = chart_cursor(cursor_style);
      });

  // The canvas takes two callbacks: the first rebuilds the frame for the bounds that layout
  // settled on, the second paints it. Both hold the view weakly and do nothing once it is gone.
  // The bool handed from one to the other carries no information.
  surface.child(ui::canvas<bool>(
                    [weak, kind](ui::Bounds bounds, ui::UiWindow& w) {
                      (void)weak.update([&](LumetraChartView& view, Context& view_cx) {
                        view.rebuild_frame(bounds, w.window(), w.text_system(), kind);
                        // Whatever is placed per pane follows moved panes.
                        if (view.rerender_requested) {
                          // Reset before the notify, so one request leads to one further render
                          // instead of repeating on every frame.
                          view.rerender_requested = false;
                          view_cx.notify();
                        }
                      });
                      return true;
                    },
                    [weak](ui::Bounds bounds, bool&, ui::UiWindow& w) {
                      (void)weak.update([&](LumetraChartView& view, Context&) {
                        view.paint(bounds, w.window(), w.app().application());
                      });
                    })
                    .size(ui::relative(1.0F), ui::relative(1.0F)));

  // Added after the canvas and before the legend, so the caret is drawn over the chart and the
  // legend over both.
  if (const auto caret = caret_placement(window.text_system())) {
    surface.child(ui::with_animation<ui::Div>(
        text_caret(*caret, dark), ui::ElementId::numbered_as("chart_text_caret_blink", caret->drawing),
        ui::Animation::once(std::chrono::seconds(1)).repeating(), [](ui::Div caret_div, float progress) {
          // Shown for the first half of each second and hidden for the second: progress 0.3 gives
          // opacity 1, 0.7 gives 0.
          caret_div.style_ref().opacity = progress < 0.5F ? 1.0F : 0.0F;
          return caret_div;
        }));
  }

  surface.children(std::move(legend));

  surface
      .on_mouse_down(ui::MouseButton::Left,
                     [weak, focus](const ui::MouseDownEvent& e, ui::UiWindow& w, ui::EventControl& control) {
                       // Focus is taken on the press, so key events reach the chart from then on.
                       // The right button does the same before its own handler.
                       focus.focus(w);
                       with_view(weak, [&](LumetraChartView& view) { view.on_mouse_down(e); });
                       control.stop_propagation();
                     })
      .on_mouse_down(ui::MouseButton::Right,
                     [weak, focus](const ui::MouseDownEvent& e, ui::UiWindow& w, ui::EventControl& control) {
                       focus.focus(w);
                       with_view(weak, [&](LumetraChartView& view) { view.on_right_mouse_down(e); });
                       control.stop_propagation();
                     })
      .on_mouse_up(ui::MouseButton::Left,
                   [weak](const ui::MouseUpEvent& e, ui::UiWindow&, ui::EventControl& control) {
                     with_view(weak, [&](LumetraChartView& view) { view.on_mouse_up(e); });
                     control.stop_propagation();
                   })
      .on_mouse_up_out(ui::MouseButton::Left,
                       [weak](const ui::MouseUpEvent& e, ui::UiWindow&, ui::EventControl&) {
                         // A release outside the surface reaches the view here, since the listener
                         // above hears only releases over it. Propagation goes on, so the element
                         // under the pointer still gets the event.
                         with_view(weak, [&](LumetraChartView& view) { view.on_mouse_up_outside(e); });
                       })
      .on_mouse_move([weak](const ui::MouseMoveEvent& e, ui::UiWindow&, ui::EventControl&) {
        with_view(weak, [&](LumetraChartView& view) { view.on_mouse_move(e); });
      })
      .on_scroll_wheel([weak](const ui::ScrollWheelEvent& e, ui::UiWindow&, ui::EventControl& control) {
        with_view(weak, [&](LumetraChartView& view) { view.on_scroll_wheel(e); });
        control.stop_propagation();
      })
      .on_key_down([weak](const ui::KeyDownEvent& e, ui::UiWindow&, ui::EventControl& control) {
        // Filled in by the view during the call. Stopping propagation and preventing the default
        // are separate answers, so a key can do either, both or neither.
        KeyHandling handled;
        with_view(weak, [&](LumetraChartView& view) { handled = view.on_key_down(e); });
        if (handled.consumed)
          control.stop_propagation();
        if (handled.prevent_default)
          control.prevent_default();
      })
      .on_modifiers_changed([weak](const ui::ModifiersChangedEvent& e, ui::UiWindow&) {
        with_view(weak, [&](LumetraChartView& view) { view.on_modifiers_changed(e.modifiers); });
      })
      .on_hover([weak](bool hovered, ui::UiWindow&) {
        // Only leaving is passed on; entering needs no call and causes no render here.
        if (!hovered)
          with_view(weak, [](LumetraChartView& view) { view.on_hover_changed(false); });
      });
  // The middle button, and the right button's release, end here.
  const auto swallow_down = [](const ui::MouseDownEvent&, ui::UiWindow&, ui::EventControl& control) {
    control.stop_propagation();
  };
  const auto swallow_up = [](const ui::MouseUpEvent&, ui::UiWindow&, ui::EventControl& control) {
    control.stop_propagation();
  };
  surface.on_mouse_down(ui::MouseButton::Middle, swallow_down)
      .on_mouse_up(ui::MouseButton::Middle, swallow_up)
      .on_mouse_up(ui::MouseButton::Right, swallow_up);
  return ui::into_element(std::move(surface));
}

}  // namespace torvelane::chart_integration
