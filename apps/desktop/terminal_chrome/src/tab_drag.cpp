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

float row_width_of(std::size_t tab_count, float tab_width) {
  if (tab_count == 0)
    return TAB_LIST_INSET;
  return TAB_LIST_INSET + static_cast<float>(tab_count) * (tab_width + WORKSPACE_TAB_GAP) - WORKSPACE_TAB_GAP;
}

}  // namespace

TabStripGeometry workspace_tab_strip_geometry(float room, std::size_t tab_count) {
  const float available = std::isfinite(room) ? std::max(room, 0.0F) : 0.0F;
  TabStripGeometry strip;
  strip.row_width = row_width_of(tab_count, WORKSPACE_TAB_WIDTH);
  if (tab_count > 0 && strip.row_width > available) {
    // Whole pixels, so that every tab edge and label lands on the pixel grid.
    const float shared = (available - TAB_LIST_INSET + WORKSPACE_TAB_GAP) / static_cast<float>(tab_count);
    strip.tab_width =
        std::clamp(std::floor(shared - WORKSPACE_TAB_GAP), WORKSPACE_TAB_MIN_WIDTH, WORKSPACE_TAB_WIDTH);
    strip.row_width = row_width_of(tab_count, strip.tab_width);
  }
  strip.viewport_width = std::min(strip.row_width, available);
  return strip;
}

float workspace_tab_strip_scroll(const TabStripGeometry& strip, float scroll,
                                 std::optional<std::size_t> reveal) {
  float kept = std::isfinite(scroll) ? scroll : 0.0F;
  if (reveal) {
    const float left = TAB_LIST_INSET + static_cast<float>(*reveal) * strip.pitch();
    const float right = left + strip.tab_width;
    if (right > kept + strip.viewport_width)
      kept = right - strip.viewport_width;
    // Checked last: a viewport narrower than the tab shows its left part.
    if (left - TAB_LIST_INSET < kept)
      kept = left - TAB_LIST_INSET;
  }
  return std::clamp(kept, 0.0F, strip.max_scroll());
}

float workspace_tab_row_pitch(float row_width, std::size_t tab_count) {
  if (tab_count == 0 || !std::isfinite(row_width))
    return WORKSPACE_TAB_PITCH;
  const float shared = (row_width - TAB_LIST_INSET + WORKSPACE_TAB_GAP) / static_cast<float>(tab_count);
  return std::min(shared, WORKSPACE_TAB_PITCH);
}

float workspace_tab_grab_offset(float x, float tab_width) {
  if (!std::isfinite(x))
    return tab_width / 2.0F;
  return std::clamp(x, 0.0F, tab_width);
}

float tab_list_drag_offset(float pointer_x, float grab_offset, float row_origin_x) {
  return pointer_x - grab_offset - row_origin_x - TAB_LIST_INSET;
}

std::optional<std::size_t> workspace_tab_drop_index(float offset, std::size_t tab_count, float pitch) {
  if (tab_count == 0 || !std::isfinite(offset) || !std::isfinite(pitch) || pitch <= 0.0F)
    return std::nullopt;
  const float threshold = pitch / 2.0F;
  if (offset < threshold || tab_count == 1)
    return 0;
  // Thresholds reached: half a pitch is the first, each further one a pitch
  // on. Counted in double and capped before the conversion, so a huge
  // offset cannot overflow the index.
  const double reached =
      std::floor((static_cast<double>(offset) - threshold) / static_cast<double>(pitch)) + 1.0;
  const auto last = static_cast<double>(tab_count - 1);
  return static_cast<std::size_t>(std::min(reached, last));
}

float dragged_tab_displacement(float pointer_x, float grab_offset, float row_origin_x, std::size_t index,
                               float pitch) {
  return pointer_x - grab_offset - (row_origin_x + TAB_LIST_INSET + static_cast<float>(index) * pitch);
}

ui::AnyView make_tab_drag_view(ui::UiWindow& window) {
  return ui::AnyView(window.app().entities().create<TabDragView>());
}

}  // namespace torvelane::terminal_chrome
