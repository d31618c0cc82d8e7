/*
 * Fades and slides an overlay into or out of view, with the opacity driving the top margin so that
 * both movements stay in step.
 */
#include "desktop_clients/animation_steps.hpp"

#include <algorithm>

namespace torvelane::desktop_clients {

ui::Div chrome_overlay_transition_step(ui::Div element, std::size_t /*animation_index*/, float progress,
                                       bool closing) {
  // A NaN progress clamps to 0, like a progress below the range.
  const float p = progress >= 1.0F ? 1.0F : (progress > 0.0F ? progress : 0.0F);
  const float opacity = closing ? 1.0F - p : p;
  ui::Style& style = element.style_ref();
  style.opacity = opacity;
  // At full opacity the offset is 0. Closing at progress 0.25 gives opacity 0.75 and a quarter of
  // the slide upwards.
  style.margin.top = ui::px((1.0F - opacity) * -CHROME_OVERLAY_SLIDE_PX);
  return element;
}

ui::Animation chrome_overlay_transition_animation() {
  return ui::Animation::once(CHROME_OVERLAY_TRANSITION_DURATION).with_easing(ui::ease_out_quint);
}

}  // namespace torvelane::desktop_clients
