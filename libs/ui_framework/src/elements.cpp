/*
 * Lays out and paints images, SVG glyphs and animated wrappers. Layout runs first: request_layout
 * fetches a missing asset and registers a layout node, and paint then draws into bounds_, or does
 * nothing if the asset is missing or the box has no area. An animation instead builds a child from
 * its eased progress and returns that child's layout id as its own.
 */
#include "ui_framework/elements.hpp"

#include <algorithm>
#include <cmath>

namespace torvelane::ui {

// ---- images ----

LayoutId Img::request_layout(UiWindow& window) {
  if (!image_ && !path_.empty()) {
    image_scale_ = std::max(window.window().scale_factor(), 1.0F);
    // SVG assets are rasterised at the display's scale, so their intrinsic
    // size in logical pixels is the raster's over that scale.
    image_ = window.app().image_asset(path_, image_scale_);
    // A PNG's pixels count as logical pixels: at scale 2, a 200-pixel-wide PNG lays out 200 wide,
    // while a 200-pixel SVG raster lays out 100 wide.
    if (image_ && path_.ends_with(".png"))
      image_scale_ = 1.0F;
  }
  const float iw = image_ ? static_cast<float>(image_->width()) / image_scale_ : 0.0F;
  const float ih = image_ ? static_cast<float>(image_->height()) / image_scale_ : 0.0F;
  // The sizes are captured by value, so measuring never reaches back into this element. For a
  // 200x100 image with a known width of 50, the height is 50 * 100 / 200 = 25.
  layout_ = window.layout().add_measured(style_, [iw, ih](const MeasureRequest& r) {
    // A size the layout fixed keeps the image's aspect ratio for the other.
    if (r.known_width && !r.known_height)
      return Size{*r.known_width, iw > 0.0F ? *r.known_width * ih / iw : 0.0F};
    if (r.known_height && !r.known_width)
      return Size{ih > 0.0F ? *r.known_height * iw / ih : 0.0F, *r.known_height};
    return Size{r.known_width.value_or(iw), r.known_height.value_or(ih)};
  });
  return layout_;
}

void Img::paint(UiWindow& window) {
  if (!image_ || bounds_.size.width <= 0.0F || bounds_.size.height <= 0.0F)
    return;
  (void)window.window().paint_image(bounds_, style_.corner_radii, image_,
                                    grayscale_ ? Grayscale::yes : Grayscale::no);
}

// ---- SVG glyphs ----

LayoutId Svg::request_layout(UiWindow& window) {
  if (!document_ && !path_.empty())
    document_ = window.app().svg_asset(path_);
  layout_ = window.layout().add(style_, {});
  return layout_;
}

void Svg::paint(UiWindow& window) {
  if (!document_ || bounds_.size.width <= 0.0F || bounds_.size.height <= 0.0F)
    return;
  // The colour as of paint: a hover style above may have changed it.
  const Hsla color = style_.text.color.value_or(window.text_style().color);
  (void)window.window().paint_svg(bounds_, *document_, color, rotation_);
}

// ---- animations ----

float linear(float t) {
  return t;
}
float ease_out_quint(float t) {
  return 1.0F - std::pow(1.0F - t, 5.0F);
}

float Animation::progress(foundation::Duration elapsed) const {
  // Must come first, since the remainder and the divisions below need a non-zero duration.
  if (duration <= foundation::Duration::zero())
    return easing(1.0F);
  elapsed = std::max(elapsed, foundation::Duration::zero());
  float t = 0.0F;
  // A repeating run wraps: 2.5 s into a 1 s animation gives t = 0.5.
  if (repeat) {
    t = static_cast<float>(static_cast<double>((elapsed % duration).count()) /
                           static_cast<double>(duration.count()));
  } else {
    t = elapsed >= duration ? 1.0F
                            : static_cast<float>(static_cast<double>(elapsed.count()) /
                                                 static_cast<double>(duration.count()));
  }
  return easing(std::clamp(t, 0.0F, 1.0F));
}

LayoutId AnimationElement::request_layout(UiWindow& window) {
  struct Start {
    foundation::MonotonicClock::time_point at;
  };
  const auto start = window.element_state<Start>(id_, [&] { return Start{window.frame_time()}; });
  foundation::Duration elapsed = window.frame_time() - start->at;
  // With animations off, a repeating one rests at its start, a one-shot shows its end state, and
  // neither requests frames.
  if (!window.app().animations_enabled())
    elapsed = animation_.repeat ? foundation::Duration::zero() : animation_.duration;
  else if (!animation_.finished(elapsed))
    window.request_animation_frame(animation_.frames_per_second);
  child_ = build_(animation_.progress(elapsed));
  return child_->request_layout(window);
}

}  // namespace torvelane::ui
