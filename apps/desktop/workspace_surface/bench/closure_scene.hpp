// A window's root view whose render is a closure, so that a benchmark can
// put the element it times at the root of a real window.
#pragma once

#include <functional>

#include "ui_framework/ui_window.hpp"

namespace torvelane::workspace_surface::bench_support {

struct Scene {
  std::function<ui::AnyElement()> build;
  ui::AnyElement render(ui::UiWindow&, ui::EntityContext<Scene>&) { return build(); }
};

}  // namespace torvelane::workspace_surface::bench_support
