// Render-once components (Icon, Input, MenuRow, Control...) are values a
// caller fills for one frame. Wrapped by `render_once`, a component builds
// its elements when the tree is laid out, so what it reads of the window
// (the text style, the focus) is what holds where it is placed, not where
// the enclosing view started rendering.
#pragma once

#include <functional>
#include <utility>

#include "ui_framework/ui_window.hpp"

namespace torvelane::ui_assets {

template <typename Component>
class RenderOnce final : public ui::Element {
 public:
  explicit RenderOnce(Component component) : component_(std::move(component)) {}
  ui::LayoutId request_layout(ui::UiWindow& window) override {
    child_ = ui::into_element(std::move(component_).render(window));
    return child_->request_layout(window);
  }
  void prepaint(ui::UiWindow& window, ui::Point origin) override { child_->prepaint(window, origin); }
  void paint(ui::UiWindow& window) override { child_->paint(window); }
  void for_each_child(const std::function<void(const ui::Element&)>& visit) const override {
    if (child_)
      visit(*child_);
  }

 private:
  Component component_;
  ui::AnyElement child_;
};

template <typename Component>
ui::AnyElement render_once(Component component) {
  return std::make_unique<RenderOnce<Component>>(std::move(component));
}

}  // namespace torvelane::ui_assets
