// A headless window showing one framed text field, with the field's events
// recorded and helpers that type and click as the platform would.
#pragma once

#include <string>
#include <vector>

#include "native_ui/input.hpp"
#include "ui_harness.hpp"

namespace torvelane::native_ui::testing {

// The window's callback captures this, so the object must stay where it was built. h is declared
// last because its construction already runs build, which uses field, configure and width.
struct FieldHarness {
  ui::Entity<InputState> field;
  std::vector<InputEvent> events;
  ui::Subscription events_sub;
  // Runs in each build after fill is set, so a test can override that too.
  std::function<void(Input&)> configure = [](Input&) {};
  float width = 160.0F;
  ui::testing::Harness h;

  explicit FieldHarness(ui::Size size = {200, 40}, float field_width = 160.0F)
      : width(field_width), h([this](ui::UiWindow& w) { return build(w); }, size) {
    // Possible only now, since the first build, inside h's constructor, creates the field.
    events_sub = h.ui.entities().subscribe<InputEvent, InputState>(
        field, [this](const ui::Entity<InputState>&, const InputEvent& e) { events.push_back(e); });
    h.frame();
  }
  ui::AnyElement build(ui::UiWindow& w) {
    // Created once and then kept, so text and selection survive later builds.
    if (!field)
      field = create_input_entity(w);
    Input input(field);
    input.fill = true;
    configure(input);
    ui::Div root = ui::div();
    root.style([&](ui::Style& s) {
      s.display = ui::Display::Flex;
      s.padding = ui::EdgeLengths::all(ui::px(10));
      // Makes up for the padding on both sides: a width of 160 gives 180.
      s.width = ui::px(width + 20);
      s.height = ui::px(40);
      s.text.color = ui::black();
      s.text.font_family = "HK Grotesk";
      s.text.font_size = ui::px(14);
    });
    root.child(std::move(input));
    return ui::into_element(std::move(root));
  }
  const InputState& state() const { return field.read(); }
  template <typename F>
  void edit(F&& f) {
    field.update([&](InputState& s, InputState::Context& cx) { f(s, cx); });
    // Repaints, so the cached line and bounds match the edited text.
    h.frame();
  }
  void set(std::string_view text, ByteRange selection, bool reversed = false) {
    edit([&](InputState& s, InputState::Context& cx) {
      s.set_text(text, cx);
      // set_text moves the caret to the end, so the selection must be assigned after it.
      s.selection = selection;
      s.selection_reversed = reversed;
    });
  }
  void focus() {
    state().focus_handle.focus(*h.window);
    h.frame();
  }
  void key(std::string_view keystroke) {
    h.key(keystroke);
    h.frame();
  }
};

}  // namespace torvelane::native_ui::testing
