#include "terminal_chrome/tab_drag.hpp"

#include <algorithm>
#include <cmath>

namespace torvelane::terminal_chrome {
namespace {

// The pointer carries no picture: a drag view is one invisible pixel.
ui::AnyElement invisible_pixel() {
  ui::Div pixel = ui::div();
  pixel.size(ui::px(1.0F), ui::px(1.0F)).style([](ui::Style& s) { s.opacity = 0.0F; });
  return ui::into_element(std::move(pixel));
}

struct TabDragView {
  ui::AnyElement render(ui::UiWindow&, ui::EntityContext<TabDragView>&) { return invisible_pixel(); }
};

struct SplitDragView {
  ui::AnyElement render(ui::UiWindow&, ui::EntityContext<SplitDragView>&) { return invisible_pixel(); }
};

}  // namespace

float workspace_tab_grab_offset(float x) {
  if (!std::isfinite(x))
    return TAB_GRAB_FALLBACK;
  return std::clamp(x, 0.0F, WORKSPACE_TAB_WIDTH);
}

float tab_list_drag_offset(float pointer_x, float grab_offset, float list_origin_x) {
  return pointer_x - grab_offset - list_origin_x - TAB_LIST_INSET;
}

std::optional<std::size_t> workspace_tab_drop_index(float offset, std::size_t tab_count) {
  if (tab_count == 0 || !std::isfinite(offset))
    return std::nullopt;
  if (offset < TAB_SLOT_THRESHOLD || tab_count == 1)
    return 0;
  // Thresholds reached: 67 is the first, each further one 134 on. Counted in
  // double and capped before the conversion, so a huge offset cannot
  // overflow the index.
  const double reached =
      std::floor((static_cast<double>(offset) - TAB_SLOT_THRESHOLD) / WORKSPACE_TAB_PITCH) + 1.0;
  const auto last = static_cast<double>(tab_count - 1);
  return static_cast<std::size_t>(std::min(reached, last));
}

float dragged_tab_displacement(float pointer_x, float grab_offset, float list_origin_x, std::size_t index) {
  return pointer_x - grab_offset -
         (list_origin_x + TAB_LIST_INSET + static_cast<float>(index) * WORKSPACE_TAB_PITCH);
}

ui::AnyView make_tab_drag_view(ui::UiWindow& window) {
  return ui::AnyView(window.app().entities().create<TabDragView>());
}

ui::AnyView make_split_drag_view(ui::UiWindow& window) {
  return ui::AnyView(window.app().entities().create<SplitDragView>());
}

ui::Div& split_drag_source(ui::Div& handle, WorkspaceSplitDrag payload) {
  return handle.on_drag<WorkspaceSplitDrag>(payload,
                                            [](const WorkspaceSplitDrag&, ui::Point, ui::UiWindow& window) {
                                              return make_split_drag_view(window);
                                            });
}

}  // namespace torvelane::terminal_chrome
