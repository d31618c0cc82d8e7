/*
 * Deletes the chart selection or toggles the lock of the selected drawing, then redraws the
 * surface.
 */
#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::workspace_surface {

void WorkspaceSurface::delete_chart_selection(Context& cx) {
  if (!chart_view)
    return;
  chart_view->update([](ChartView& view, ui::EntityContext<ChartView>& vcx) {
    if (view.delete_selection())
      vcx.notify();
  });
  // Captured after the delete, so the stored state matches what is left on the chart.
  capture_chart_state();
  cx.notify();
}

void WorkspaceSurface::toggle_selected_drawing_lock(Context& cx) {
  if (!chart_view)
    return;
  chart_view->update([](ChartView& view, ui::EntityContext<ChartView>& vcx) {
    const std::optional<std::uint32_t> selected = view.engine.selected_drawing();
    // With nothing selected this is false, and the view decides whether the lock request changes
    // anything.
    const bool locked = selected && view.locked_ids.contains(*selected);
    if (view.set_selected_drawing_locked(!locked))
      vcx.notify();
  });
  cx.notify();
}

}  // namespace torvelane::workspace_surface
