// Walks over the element tree of a pane's last frame, and a pane whose
// window shows one of the surface's renders.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "surface_fixture.hpp"
#include "test_support.hpp"
#include "ui_assets/embedded_assets.hpp"
#include "ui_framework/elements.hpp"

namespace torvelane::workspace_surface::testing {

// Depth first, each parent before its children and the root included; the helpers below return
// their results in this order.
inline void walk(const ui::Element& root, const std::function<void(const ui::Element&)>& visit) {
  visit(root);
  root.for_each_child([&](const ui::Element& child) { walk(child, visit); });
}

// Returns a borrowed pointer into the tree, or null when no Div carries the id; other element
// types with that id are passed over.
inline const ui::Div* find(const ui::Element& root, const ui::ElementId& id) {
  const ui::Div* found = nullptr;
  walk(root, [&](const ui::Element& e) {
    const auto* div = dynamic_cast<const ui::Div*>(&e);
    // The walk can't stop early, so the null check is what keeps the first match when an id occurs
    // twice.
    if (found == nullptr && div != nullptr && div->element_id() == id)
      found = div;
  });
  return found;
}
inline const ui::Div* find(const ui::Element& root, std::string_view name) {
  return find(root, ui::ElementId::named(name));
}

// Strings are copied, so the list stays usable after the frame's tree is gone. Repeated texts stay
// as separate entries.
inline std::vector<std::string> texts(const ui::Element& root) {
  std::vector<std::string> all;
  walk(root, [&](const ui::Element& e) {
    if (const auto* text = dynamic_cast<const ui::Text*>(&e))
      all.emplace_back(text->content());
  });
  return all;
}

inline std::vector<std::string> svg_paths(const ui::Element& root) {
  std::vector<std::string> all;
  walk(root, [&](const ui::Element& e) {
    if (const auto* svg = dynamic_cast<const ui::Svg*>(&e))
      all.emplace_back(svg->asset_path());
  });
  return all;
}

// Compares whole strings: "5" is not found in a list holding only "5m".
inline bool contains(const std::vector<std::string>& list, std::string_view value) {
  for (const std::string& item : list)
    if (item == value)
      return true;
  return false;
}

// A pane in a window of `size` that draws what `show` builds each frame.
struct ViewPane : Pane {
  explicit ViewPane(std::optional<Instrument> instrument, ui::Size size = {900, 480})
      : Pane(std::move(instrument), std::nullopt, 1, std::nullopt,
             workspace_persistence::DEFAULT_CHART_CHROME_SETTINGS, size) {
    h.ui.set_asset_source(ui_assets::EmbeddedAssets::fetch);
  }
  // The scene keeps `build` and calls it whenever it draws, so whatever it captures by reference
  // must live until another show replaces it or the pane ends.
  void show(std::function<ui::AnyElement(ui::UiWindow&)> build) {
    h.scene.update([&](ui::testing::Scene& scene, ui::EntityContext<ui::testing::Scene>& cx) {
      scene.build = [build = std::move(build)](ui::UiWindow& w) {
        // The wrapper fills the window, giving the built element a parent of known size and a
        // fixed font.
        ui::Div page = ui::div();
        page.size(ui::percent(100), ui::percent(100)).style([](ui::Style& s) {
          s.text.font_family = "HK Grotesk";
          s.text.font_size = ui::px(14);
        });
        page.child(build(w));
        return ui::into_element(std::move(page));
      };
      // Marks the scene as changed before the frame below is run, so that root() then gives the
      // tree of the new build.
      cx.notify();
    });
    h.frame();
  }
  // Dereferences without a check, so a frame must have been drawn first, as show does. Fetch the
  // root and any found pointers again after another show.
  const ui::Element& root() const { return *h.window->drawn_root(); }
  ui::RgbaImage screenshot(std::string_view name) {
    return ui::testing::screenshot(h.window->window(), name);
  }
};

}  // namespace torvelane::workspace_surface::testing
