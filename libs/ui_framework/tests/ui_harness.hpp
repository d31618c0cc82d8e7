// A window whose root view renders whatever the test builds, with helpers
// that draw a frame and inject input as the platform would.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string_view>

#include "test_support.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::ui::testing {

// A view whose render is whatever the test says, counting its renders.
struct Scene {
  std::function<AnyElement(UiWindow&)> build;
  int renders = 0;
  AnyElement render(UiWindow& w, EntityContext<Scene>&) {
    ++renders;
    return build(w);
  }
};

struct Harness {
  UiApp ui{testing::app()};
  Entity<Scene> scene;
  UiWindow* window = nullptr;
  WindowId id;  // the window may be gone by the end of a test

  explicit Harness(std::function<AnyElement(UiWindow&)> build, Size size = {200, 200})
      : Harness(std::move(build), sized(size)) {}
  Harness(std::function<AnyElement(UiWindow&)> build, const WindowOptions& options) {
    scene = ui.entities().create<Scene>(Scene{std::move(build)});
    auto w = ui.open_window(options, [&](UiWindow&) { return AnyView(scene); });
    EXPECT_TRUE(w.has_value());
    window = *w;
    id = window->id();
    frame();
  }
  ~Harness() { testing::close_and_wait(id); }
  static WindowOptions sized(Size size) {
    WindowOptions options;
    options.size = size;
    return options;
  }
  void frame() { window->window().draw_now(); }
  void send(const InputEvent& e) { window->window().dispatch_input(e); }
  void click(Point p) {
    send(MouseDownEvent{MouseButton::Left, p, {}, 1});
    send(MouseUpEvent{MouseButton::Left, p, {}, 1});
  }
  void key(std::string_view keystroke) { send(KeyDownEvent{*parse_keystroke(keystroke), {}, false}); }
};

}  // namespace torvelane::ui::testing
