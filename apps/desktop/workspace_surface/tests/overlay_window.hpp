// A second window in a pane's application that shows whatever the test
// builds around the pane's surface, with helpers that walk the element tree
// of its last frame by id and text.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "surface_fixture.hpp"
#include "test_support.hpp"
#include "ui_assets/embedded_assets.hpp"
#include "ui_harness.hpp"

namespace torvelane::workspace_surface::testing {

// Visits an element before its children and the children in order, so everything gathered through
// it comes out in the tree's own order. It calls itself, which is why the visitor is a
// std::function and not a template parameter.
inline void walk(const ui::Element& root, const std::function<void(const ui::Element&)>& visit) {
  visit(root);
  root.for_each_child([&](const ui::Element& child) { walk(child, visit); });
}

inline std::vector<const ui::Div*> divs_named(const ui::Element& root, std::string_view name) {
  std::vector<const ui::Div*> found;
  walk(root, [&](const ui::Element& e) {
    const auto* d = dynamic_cast<const ui::Div*>(&e);
    if (d && d->element_id() && d->element_id()->name == name)
      found.push_back(d);
  });
  return found;
}

// Without a number the first div of that name matches, numbered or not; with one, an unnumbered id
// of the same name is passed over. The pointer leads into the given tree and is valid no longer
// than that tree.
inline const ui::Div* div_with(const ui::Element& root, std::string_view name,
                               std::optional<std::uint64_t> number = std::nullopt) {
  for (const ui::Div* d : divs_named(root, name))
    if (!number || (d->element_id()->numbered && d->element_id()->number == *number))
      return d;
  return nullptr;
}

inline std::vector<std::string> texts_under(const ui::Element& root) {
  std::vector<std::string> out;
  walk(root, [&](const ui::Element& e) {
    if (const auto* t = dynamic_cast<const ui::Text*>(&e))
      out.emplace_back(t->content());
  });
  return out;
}

inline bool has_text(const ui::Element& root, std::string_view text) {
  for (const std::string& t : texts_under(root))
    if (t == text)
      return true;
  return false;
}

struct OverlayWindow {
  ui::Entity<ui::testing::Scene> scene;
  ui::UiWindow* window = nullptr;
  ui::WindowId id;

  OverlayWindow(Pane& pane, ui::Size size, std::function<ui::AnyElement(ui::UiWindow&)> build) {
    // Set before the window opens, so that the first frame, drawn at the end of this constructor,
    // already finds its assets.
    pane.h.ui.set_asset_source(ui_assets::EmbeddedAssets::fetch);
    scene = pane.h.ui.entities().create<ui::testing::Scene>(ui::testing::Scene{std::move(build)});
    ui::WindowOptions options;
    options.size = size;
    auto opened = pane.h.ui.open_window(options, [&](ui::UiWindow&) { return ui::AnyView(scene); });
    EXPECT_TRUE(opened.has_value());
    window = *opened;
    // Kept apart from the pointer so that the destructor can close the window by id without
    // touching it.
    id = window->id();
    frame();
  }
  ~OverlayWindow() { ui::testing::close_and_wait(id); }
  // A copy would close the same window a second time in its destructor.
  OverlayWindow(const OverlayWindow&) = delete;
  OverlayWindow& operator=(const OverlayWindow&) = delete;

  void frame() { window->window().draw_now(); }
  // Shows the last drawn frame: after a state change, call frame() before looking here.
  const ui::Element& root() const { return *window->drawn_root(); }
  void click(ui::Point p) {
    window->window().dispatch_input(ui::MouseDownEvent{ui::MouseButton::Left, p, {}, 1});
    window->window().dispatch_input(ui::MouseUpEvent{ui::MouseButton::Left, p, {}, 1});
  }
  // Takes the centre from the frame `d` was found in: x 10 and width 40 give a click at 30.
  void click_on(const ui::Div& d) {
    const ui::Bounds b = d.bounds();
    click({b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2});
  }
};

}  // namespace torvelane::workspace_surface::testing
