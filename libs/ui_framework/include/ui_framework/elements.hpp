// Leaf elements beyond text: images, monochrome SVG glyphs and canvases
// whose prepaint and paint the caller writes, and the animation wrapper
// that rebuilds its child from the progress of an animation each frame,
// keeping the animation's start under its element id. Like every element
// they are built for one frame and consumed by it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ui_framework/ui_window.hpp"

namespace torvelane::ui {

// A leaf with its own box style, sized by it (and, for images, by the
// image where the style leaves a size auto).
template <typename Self>
class StyledLeaf : public Element {
 public:
  template <typename Edit>
  Self& style(Edit&& edit) {
    edit(style_);
    return self();
  }
  Self& size(Length w, Length h) {
    style_.width = w, style_.height = h;
    return self();
  }
  Self& w(Length l) {
    style_.width = l;
    return self();
  }
  Self& h(Length l) {
    style_.height = l;
    return self();
  }
  Self& text_color(Hsla c) {
    style_.text.color = c;
    return self();
  }
  const Bounds& bounds() const { return bounds_; }
  void prepaint(UiWindow& window, Point origin) override {
    const Bounds local = window.layout().bounds(layout_);
    bounds_ = {{origin.x + local.origin.x, origin.y + local.origin.y}, local.size};
  }

 protected:
  Self& self() { return static_cast<Self&>(*this); }
  Style style_;
  LayoutId layout_;
  Bounds bounds_;
};

// ---- images ----

class Img final : public StyledLeaf<Img> {
 public:
  explicit Img(std::shared_ptr<const RenderImage> image) : image_(std::move(image)) {}
  // An image the application's asset source holds (PNG or SVG).
  explicit Img(std::string_view asset_path) : path_(element_string(asset_path)) {}
  Img& grayscale(bool on = true) {
    grayscale_ = on;
    return *this;
  }
  Img& rounded(float radius) {
    style_.corner_radii = Corners::all(radius);
    return *this;
  }
  LayoutId request_layout(UiWindow& window) override;
  void paint(UiWindow& window) override;
  // What the element shows this frame; none when its asset could not be made.
  const std::shared_ptr<const RenderImage>& image() const { return image_; }

 private:
  std::shared_ptr<const RenderImage> image_;
  ElementString path_{element_memory()};
  float image_scale_ = 1.0F;  // device pixels of the image per logical pixel
  bool grayscale_ = false;
};
inline Img img(std::shared_ptr<const RenderImage> image) {
  return Img(std::move(image));
}
inline Img img(std::string_view asset_path) {
  return Img(asset_path);
}

// ---- SVG glyphs ----

// A monochrome SVG painted in the element's text colour (inherited unless
// set), turned by `rotation` of a full turn around its centre.
class Svg final : public StyledLeaf<Svg> {
 public:
  Svg() = default;
  // Kept in the frame's arena while a frame is drawn, as the element is.
  Svg& path(std::string_view asset_path) {
    path_.assign(asset_path);
    return *this;
  }
  Svg& document(SvgDocument doc) {
    document_ = std::move(doc);
    return *this;
  }
  Svg& with_rotation(float turns) {
    rotation_ = turns;
    return *this;
  }
  LayoutId request_layout(UiWindow& window) override;
  void paint(UiWindow& window) override;
  float rotation() const { return rotation_; }
  std::string_view asset_path() const { return path_; }

 private:
  ElementString path_{element_memory()};
  std::optional<SvgDocument> document_;
  float rotation_ = 0.0F;
};
inline Svg svg() {
  return Svg();
}

// ---- canvases ----

// `prepaint` runs once the bounds are known and makes what `paint` draws
// with; both see the window, so they can paint primitives, register input
// handlers and ask for state. Both are kept in the frame's arena.
template <typename T>
class Canvas final : public StyledLeaf<Canvas<T>> {
 public:
  using PrepaintFn = ElementFn<T(Bounds, UiWindow&)>;
  using PaintFn = ElementFn<void(Bounds, T&, UiWindow&)>;
  Canvas(PrepaintFn prepaint, PaintFn paint) : prepaint_(std::move(prepaint)), paint_(std::move(paint)) {}
  LayoutId request_layout(UiWindow& window) override {
    this->layout_ = window.layout().add(this->style_, {});
    return this->layout_;
  }
  void prepaint(UiWindow& window, Point origin) override {
    StyledLeaf<Canvas<T>>::prepaint(window, origin);
    state_.emplace(prepaint_(this->bounds_, window));
  }
  void paint(UiWindow& window) override {
    if (state_)
      paint_(this->bounds_, *state_, window);
  }

 private:
  PrepaintFn prepaint_;
  PaintFn paint_;
  std::optional<T> state_;
};
template <typename T>
Canvas<T> canvas(typename Canvas<T>::PrepaintFn prepaint, typename Canvas<T>::PaintFn paint) {
  return Canvas<T>(std::move(prepaint), std::move(paint));
}

// ---- animations ----

// Maps the elapsed fraction of an animation (0..1) to its progress.
using Easing = std::function<float(float)>;
float linear(float t);
float ease_out_quint(float t);

struct Animation {
  foundation::Duration duration{};
  bool repeat = false;
  Easing easing = linear;
  // At most this many frames a second; 0: as many as the display shows
  // (never more than 60).
  std::uint32_t frames_per_second = 0;

  static Animation once(foundation::Duration d) { return {d, false, linear}; }
  Animation& repeating() {
    repeat = true;
    return *this;
  }
  Animation& with_easing(Easing e) {
    easing = std::move(e);
    return *this;
  }
  Animation& at_most(std::uint32_t frames) {
    frames_per_second = frames;
    return *this;
  }
  // The progress `elapsed` after the start: eased, cycling when repeating,
  // 1 once a single run has ended.
  float progress(foundation::Duration elapsed) const;
  bool finished(foundation::Duration elapsed) const { return !repeat && elapsed >= duration; }
};

// Builds its child every frame from the animation's eased progress and asks
// for the next animation frame (UiWindow::request_animation_frame) until a
// single run has ended. The start is the first
// frame the element's id was seen in, kept while the id stays on screen.
class AnimationElement final : public Element {
 public:
  using BuildFn = std::function<AnyElement(float progress)>;
  AnimationElement(ElementId id, Animation animation, BuildFn build)
      : id_(std::move(id)), animation_(std::move(animation)), build_(std::move(build)) {}
  LayoutId request_layout(UiWindow& window) override;
  void prepaint(UiWindow& window, Point origin) override { child_->prepaint(window, origin); }
  void paint(UiWindow& window) override { child_->paint(window); }
  void for_each_child(const std::function<void(const Element&)>& visit) const override {
    if (child_)
      visit(*child_);
  }

 private:
  ElementId id_;
  Animation animation_;
  BuildFn build_;
  AnyElement child_;
};

// `step` receives the element and the progress and returns the element to
// draw in this frame.
template <typename E>
AnimationElement with_animation(E element, ElementId id, Animation animation,
                                std::function<E(E, float)> step) {
  auto held = std::make_shared<std::optional<E>>(std::move(element));
  return AnimationElement(std::move(id), std::move(animation),
                          [held, step = std::move(step)](float progress) -> AnyElement {
                            return into_element(step(std::move(**held), progress));
                          });
}

}  // namespace torvelane::ui
