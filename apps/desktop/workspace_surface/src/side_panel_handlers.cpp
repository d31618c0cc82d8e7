/*
 * Connects mouse events on the side panel's elements to methods of the workspace surface. Each
 * attach function registers callbacks that hold the WeakSurface by value, since they run long
 * after the function has returned, and reach the surface through on_surface. A resize begins on
 * the handle but is followed and ended on the whole workspace. Press handlers stop propagation,
 * while the move and release handlers let the event travel on.
 */
#include "workspace_surface/side_panel_handlers.hpp"

#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::workspace_surface {

namespace {

// Passes the surface and its context to f through the weak handle. The inner lambda refers to f by
// reference, as the callers' lambdas do with the event, so none of them may be stored for later.
template <typename F>
void on_surface(const WeakSurface& surface, F&& f) {
  surface.update([&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { f(s, cx); });
}

}  // namespace

// Only the horizontal position matters: it is the starting point that later moves are measured
// against.
void attach_side_panel_resize(ui::Div& handle, WeakSurface surface) {
  handle.on_mouse_down(ui::MouseButton::Left,
                       [surface](const ui::MouseDownEvent& event, ui::UiWindow&, ui::EventControl& control) {
                         on_surface(surface, [&](WorkspaceSurface& s, WorkspaceSurface::Context&) {
                           s.begin_side_panel_drag(event.position.x);
                         });
                         control.stop_propagation();
                       });
}

// Tracking sits on the workspace because the pointer easily leaves a narrow handle during a drag.
// Each move also reports whether the left button is still down, so the surface can notice a
// release that happened elsewhere.
void attach_side_panel_drag_tracking(ui::Div& workspace, WeakSurface surface) {
  workspace.on_mouse_move([surface](const ui::MouseMoveEvent& event, ui::UiWindow&, ui::EventControl&) {
    on_surface(surface, [&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
      s.drag_side_panel(event.position.x, event.pressed_button == ui::MouseButton::Left, cx);
    });
  });
  workspace.on_mouse_up(
      ui::MouseButton::Left, [surface](const ui::MouseUpEvent&, ui::UiWindow&, ui::EventControl&) {
        on_surface(surface, [](WorkspaceSurface& s, WorkspaceSurface::Context&) { s.end_side_panel_drag(); });
      });
}

void attach_close_side_panel(ui::Div& button, WeakSurface surface) {
  button.on_mouse_down(
      ui::MouseButton::Left, [surface](const ui::MouseDownEvent&, ui::UiWindow&, ui::EventControl& control) {
        on_surface(surface,
                   [](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { s.close_order_book_panel(cx); });
        control.stop_propagation();
      });
}

void attach_column_settings_toggle(ui::Div& button, WeakSurface surface) {
  button.on_mouse_down(ui::MouseButton::Left, [surface](const ui::MouseDownEvent&, ui::UiWindow&,
                                                        ui::EventControl& control) {
    on_surface(surface, [](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { s.toggle_column_menu(cx); });
    control.stop_propagation();
  });
}

void attach_column_menu_dismissal(ui::Div& layer, WeakSurface surface) {
  layer.on_mouse_down(
      ui::MouseButton::Left, [surface](const ui::MouseDownEvent&, ui::UiWindow&, ui::EventControl& control) {
        on_surface(surface,
                   [](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { s.dismiss_column_menu(cx); });
        control.stop_propagation();
      });
}

// Stops left, right and middle presses at the panel, so a click inside it does not reach a handler
// behind it, such as a dismissal layer.
void keep_presses(ui::Div& panel) {
  for (const ui::MouseButton button :
       {ui::MouseButton::Left, ui::MouseButton::Right, ui::MouseButton::Middle})
    panel.on_mouse_down(button, [](const ui::MouseDownEvent&, ui::UiWindow&, ui::EventControl& control) {
      control.stop_propagation();
    });
}

}  // namespace torvelane::workspace_surface
