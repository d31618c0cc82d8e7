/*
 * Draws a text field in two layers. Input::render makes the outer box with its optional fill,
 * border and focus colour, and places the field's entity inside it as a view. InputState::render
 * then makes the focusable container, whose listeners forward keys and mouse events into updates
 * of that entity, and whose child is the TextInputElement that draws the text.
 */
#include "native_ui/input.hpp"

#include "native_ui/text_input_element.hpp"

namespace torvelane::native_ui {
namespace {
constexpr float BORDER_ALPHA = 0.25F;
constexpr float FOCUS_BORDER_ALPHA = 0.65F;
constexpr std::string_view UNNAMED_FIELD = "Text input";
}  // namespace

ui::AnyElement InputState::render(ui::UiWindow&, Context& cx) {
  // The listeners capture this weak handle, so the element tree's callbacks do not keep the field
  // alive.
  const ui::WeakEntity<InputState> weak = cx.weak();
  ui::Div root = ui::div();
  root.style([](ui::Style& s) {
    s.width = ui::percent(100);
    s.height = ui::percent(100);
    s.min_width = ui::px(0);
    s.display = ui::Display::Flex;
    s.align_items = ui::Align::Center;
    s.overflow_x = s.overflow_y = ui::Overflow::Hidden;
    s.cursor = ui::CursorStyle::IBeam;
  });
  root.key_context(std::string(INPUT_KEY_CONTEXT));
  root.track_focus(focus_handle);
  // The value is the whole text: read when a reader asks, not copied into
  // the tree of every frame.
  const auto current_text = [weak] {
    // The field may be gone by the time a reader asks; the value is then empty.
    const ui::Entity<InputState> field = weak.upgrade();
    return field ? field.read().text : std::string();
  };
  root.accessibility(ui::Accessibility{ui::AccessRole::EditableText,
                                       placeholder.empty() ? std::string(UNNAMED_FIELD) : placeholder,
                                       ui::AccessibleText::read_from(current_text), placeholder, false});
  root.on_key_down([weak](const ui::KeyDownEvent& e, ui::UiWindow&, ui::EventControl& c) {
    weak.update([&](InputState& s, Context& x) { s.handle_key_down(e, c, x); });
  });
  root.on_mouse_down(ui::MouseButton::Left,
                     [weak](const ui::MouseDownEvent& e, ui::UiWindow& w, ui::EventControl& c) {
                       weak.update([&](InputState& s, Context& x) { s.handle_mouse_down(e, w, c, x); });
                     });
  root.on_mouse_move([weak](const ui::MouseMoveEvent& e, ui::UiWindow& w, ui::EventControl&) {
    weak.update([&](InputState& s, Context& x) { s.handle_mouse_move(e, w, x); });
  });
  // Registered for releases inside and outside the container, so a drag that ends beyond the
  // field's edge still reaches handle_mouse_up.
  const auto release = [weak](const ui::MouseUpEvent&, ui::UiWindow&, ui::EventControl&) {
    weak.update([](InputState& s, Context&) { s.handle_mouse_up(); });
  };
  root.on_mouse_up(ui::MouseButton::Left, release);
  root.on_mouse_up_out(ui::MouseButton::Left, release);
  root.child(TextInputElement(cx.handle()));
  return ui::into_element(std::move(root));
}

ui::Div Input::render(ui::UiWindow& window) && {
  const bool focused = state.read().focus_handle.is_focused(window);
  const ui::Hsla text = window.text_style().color;
  ui::Div box = ui::div();
  box.style([](ui::Style& s) {
    s.height = ui::percent(100);
    s.min_width = ui::px(0);
    s.display = ui::Display::Flex;
    s.align_items = ui::Align::Center;
  });
  // A zero basis with growth makes the box take its share of the free width whatever its content
  // measures.
  if (fill)
    box.style([](ui::Style& s) { s.flex_grow = 1.0F, s.flex_shrink = 1.0F, s.flex_basis = ui::percent(0); });
  if (padded)
    box.style([](ui::Style& s) { s.padding.left = s.padding.right = ui::rems(0.5F); });
  if (background)
    box.bg(*background);
  if (bordered) {
    // The share multiplies the text's own alpha: text at 0.8 gives a border at 0.2, and a focus
    // border at 0.52.
    const ui::Hsla color = border_color.value_or(text.with_alpha(text.a * BORDER_ALPHA));
    box.border(strong_border ? 2.0F : 1.0F, color).rounded(4.0F);
  }
  // Must follow the border, whose colour it overrides. The width is left alone, so gaining focus
  // does not shift the layout, and the ring relies on `bordered` for its width.
  if (focus_ring && focused) {
    const ui::Hsla color = focus_border_color.value_or(text.with_alpha(text.a * FOCUS_BORDER_ALPHA));
    box.style([&](ui::Style& s) { s.border_color = color; });
  }
  box.child(ui::view_element(ui::AnyView(state)));
  return box;
}

}  // namespace torvelane::native_ui
