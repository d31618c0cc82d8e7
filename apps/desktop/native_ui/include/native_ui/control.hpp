// The terminal's button-like component: a focusable, clickable box with an
// optional icon (or a spinning loader while busy), label, children and
// trailing icon; selected, disabled, loading and compact looks; a tab order,
// an accessible name and an optional hover tooltip. Its tints come from the
// desktop palette; without one it only shows its focus outline. The caller's
// style edits are applied last and win. A render-once value; only the focus
// handle kept under its id outlives a frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "native_ui/menu_row.hpp"
#include "terminal_ui/desktop_theme.hpp"
#include "ui_assets/icon.hpp"
#include "ui_assets/render_once.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::native_ui {

inline constexpr std::uint8_t CONTROL_SELECTED = 0x01;
inline constexpr std::uint8_t CONTROL_DISABLED = 0x02;
inline constexpr std::uint8_t CONTROL_LOADING = 0x04;
inline constexpr std::uint8_t CONTROL_COMPACT = 0x08;
inline constexpr std::uint8_t CONTROL_TAB_STOP = 0x10;

inline constexpr std::chrono::milliseconds TOOLTIP_DELAY{400};

struct ControlTooltip {
  terminal_ui::DesktopTheme theme;
  std::string content;
  std::chrono::milliseconds delay = TOOLTIP_DELAY;
};

class Control {
 public:
  ui::Div base;
  ui::ElementId id;
  // In the frame's arena while a frame is drawn, as the control's element is.
  ui::ElementList<ui::ElementFn<void(ui::Style&)>> style{ui::element_memory()};
  ui::ElementList<ui::AnyElement> children{ui::element_memory()};
  std::optional<std::string> label;
  std::optional<std::string> accessible_label;
  std::optional<ui_assets::Icon> icon;
  std::optional<ui_assets::Icon> trailing_icon;
  std::optional<ui_assets::Icon> loading_icon;
  ui::AnyElement prefix;
  std::optional<float> size;
  std::optional<ControlTooltip> tooltip;
  ui::Div::ClickFn on_click;
  std::optional<ui::FocusHandle> focus_handle;
  std::intptr_t tab_index = 0;
  std::optional<terminal_ui::DesktopTheme> theme;
  std::optional<ui::Rgba> backdrop;
  std::uint8_t flags = CONTROL_TAB_STOP;

  explicit Control(ui::ElementId element_id);

  // The caller's styling, applied over the control's own.
  Control& styled(ui::ElementFn<void(ui::Style&)> edit) {
    style.push_back(std::move(edit));
    return *this;
  }
  template <typename E>
  Control& child(E&& element) {
    children.push_back(ui::into_element(std::forward<E>(element)));
    return *this;
  }
  Control& set_icon(ui_assets::Icon i) {
    icon = std::move(i);
    return *this;
  }
  Control& set_trailing_icon(ui_assets::Icon i) {
    trailing_icon = std::move(i);
    return *this;
  }
  Control& set_loading_icon(ui_assets::Icon i) {
    loading_icon = std::move(i);
    return *this;
  }
  bool has(std::uint8_t flag) const { return (flags & flag) != 0; }
  Control& set(std::uint8_t flag, bool on = true) {
    flags = on ? static_cast<std::uint8_t>(flags | flag) : static_cast<std::uint8_t>(flags & ~flag);
    return *this;
  }
  // Clickable: it has a handler and is neither disabled nor loading.
  bool active() const { return on_click && !has(CONTROL_DISABLED) && !has(CONTROL_LOADING); }

  ui::Div render(ui::UiWindow& window) &&;
};

inline ui::AnyElement into_element(Control control) {
  return ui_assets::render_once(std::move(control));
}

Control stateful_div_with_name_id(std::string_view name);
Control stateful_div_with_named_integer_id(std::string_view name, std::uint64_t number);
Control stateful_div_with_named_index_id(std::string_view name, std::uint32_t index);

// What a control keeps under its id: an entity holding its focus handle.
struct ControlFocusState {
  ui::FocusHandle handle;
};

// The control's focus state, made on its first render (a new handle, not a
// tab stop) and kept while the id keeps rendering; a change of it notifies
// the view that was rendering the control.
ui::Entity<ControlFocusState> control_focus_state(const ui::ElementId& id, ui::UiWindow& window);

// Notifies `view` each time `state` notifies, until `state` is gone.
ui::Subscription notify_owner_on_change(ui::EntityStore& store, const ui::Entity<ControlFocusState>& state,
                                        ui::EntityId view);

}  // namespace torvelane::native_ui
