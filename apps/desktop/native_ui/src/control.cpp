/*
 * Builds a button-like control from a value the caller has filled in. Control::render consumes
 * that value: it settles the focus handle and colours, picks the leading visual, styles the root,
 * fills the content row, then applies the caller's style edits and the tooltip. Because the value
 * lasts for one render, a focus handle the caller did not supply lives in the window's element
 * state under the control's id. That id must therefore stay the same from frame to frame, or the
 * control loses its focus state.
 */
#include "native_ui/control.hpp"

#include <algorithm>

#include "native_ui/palette_colors.hpp"
#include "native_ui/tooltip_view.hpp"

namespace torvelane::native_ui {

using ui_assets::Icon;

namespace {

constexpr float DEFAULT_ICON = 16.0F;
constexpr float DEFAULT_SIDE = 32.0F;
// Applied twice: a control of size 32 gets a 24-pixel icon and an 18-pixel trailing icon. At size
// 16 the icon is 12 and the trailing one would be 9, so LEAST_TRAILING_ICON raises it to 10.
constexpr float ICON_SHARE = 0.75F;
constexpr float LEAST_TRAILING_ICON = 10.0F;
constexpr float LOADING_OPACITY = 0.8F;
constexpr float DISABLED_OPACITY = 0.55F;

// Kept in the window's element state: the state entity, and the observation
// that lives as long as it does.
struct ControlFocusSlot {
  ui::Entity<ControlFocusState> state;
};

Icon sized(Icon icon, float side) {
  icon.size = side;
  return icon;
}

}  // namespace

// The base takes its id from the member, since the parameter has already been moved from.
Control::Control(ui::ElementId element_id) : id(std::move(element_id)) {
  base.id(id);
}

Control stateful_div_with_name_id(std::string_view name) {
  return Control(ui::ElementId::named(name));
}
Control stateful_div_with_named_integer_id(std::string_view name, std::uint64_t number) {
  return Control(ui::ElementId::numbered_as(name, number));
}
Control stateful_div_with_named_index_id(std::string_view name, std::uint32_t index) {
  return Control(ui::ElementId::numbered_as(name, index));
}

// The callback holds the state weakly, so observing it does not keep it alive, and returns false
// once the state is gone. It captures the store by reference, so the store must outlive the
// subscription.
ui::Subscription notify_owner_on_change(ui::EntityStore& store, const ui::Entity<ControlFocusState>& state,
                                        ui::EntityId view) {
  const ui::WeakEntity<ControlFocusState> weak = state.downgrade();
  return store.observe(state.id(), [&store, weak, view] {
    if (!weak.upgrade())
      return false;
    store.notify(view);
    return true;
  });
}

// The handle starts outside the tab order; Control::render sets its real index and tab stop each
// time. The observation is set up only when a view is current at creation, and is detached because
// the slot keeps just the state.
ui::Entity<ControlFocusState> control_focus_state(const ui::ElementId& id, ui::UiWindow& window) {
  const auto slot = window.element_state<ControlFocusSlot>(id, [&] {
    ui::EntityStore& store = window.app().entities();
    ui::FocusHandle handle = window.focus_handle();
    handle.tab_index(0).tab_stop(false);
    auto state = store.create<ControlFocusState>(ControlFocusState{handle});
    if (const auto view = window.current_view())
      notify_owner_on_change(store, state, *view).detach();
    return ControlFocusSlot{state};
  });
  return slot->state;
}

ui::Div Control::render(ui::UiWindow& window) && {
  // 1. The focus handle and its place in the tab order.
  ui::FocusHandle handle = focus_handle ? *focus_handle : control_focus_state(id, window).read().handle;
  const bool disabled = has(CONTROL_DISABLED);
  const bool loading = has(CONTROL_LOADING);
  handle.tab_index(static_cast<int>(tab_index)).tab_stop(has(CONTROL_TAB_STOP) && !disabled);

  // 2. Colours.
  const ui::Hsla outline = theme ? hsla_from_rgba(theme->focus_outline) : window.text_style().color;
  // These stay empty without a theme: such a control gets no hover or selected background, and
  // being disabled only fades it.
  std::optional<ui::Hsla> hover;
  std::optional<ui::Hsla> pressed;
  std::optional<ui::Hsla> muted;
  if (theme) {
    // The tints are flattened onto this colour, so a control lying on something other than the
    // theme's surface needs its backdrop set.
    const ui::Rgba behind = backdrop.value_or(theme->surface);
    hover = hsla_from_rgba(flatten_over(theme->hover_bg, behind)).with_alpha(1.0F);
    pressed = hsla_from_rgba(flatten_over(theme->active_bg, behind)).with_alpha(1.0F);
    muted = hsla_from_rgba(theme->text_muted);
  }

  // 3, 4. The leading visual.
  const float icon_side = size ? ICON_SHARE * *size : DEFAULT_ICON;
  ui::AnyElement leading;
  if (loading) {
    // While loading, the spinner takes the place of the normal icon; with neither icon set,
    // nothing leads the row.
    std::optional<Icon> turning = loading_icon ? std::move(loading_icon) : std::move(icon);
    if (turning)
      leading =
          into_element(ui_assets::Loader{std::move(*turning), ui_assets::LOADER_PERIOD,
                                         ui_assets::child_element_id(id, "loader"), std::nullopt, icon_side});
  } else if (icon) {
    leading = into_element(sized(std::move(*icon), icon_side));
  }

  // 5, 6. The root.
  const bool has_content = label || !children.empty();
  const bool clickable = active();
  ui::Div root = std::move(base);
  root.accessibility(ui::Accessibility{ui::AccessRole::Button, accessible_label.value_or(label.value_or("")),
                                       "", "", has(CONTROL_SELECTED)});
  root.track_focus(handle);
  root.style([&](ui::Style& s) {
    s.display = ui::Display::Flex;
    s.direction = ui::FlexDirection::Row;
    s.flex_shrink = 0.0F;
    s.align_items = ui::Align::Center;
    s.justify = ui::Justify::Center;
    s.gap_x = s.gap_y = ui::rems(0.25F);
    s.corner_radii = ui::Corners::all(4.0F);
    if (has_content) {
      s.padding.left = s.padding.right = ui::px(has(CONTROL_COMPACT) ? 4.0F : 8.0F);
    } else {
      s.width = s.height = ui::px(size.value_or(DEFAULT_SIDE));
    }
    s.cursor = clickable ? ui::CursorStyle::PointingHand : ui::CursorStyle::Arrow;
    // Selection borrows the pressed colour as its resting background.
    if (has(CONTROL_SELECTED) && pressed)
      s.background = ui::Background::solid_color(*pressed);
    if (loading)
      s.opacity = LOADING_OPACITY;
    // Comes after the loading case so that a control both loading and disabled ends at 0.55, not
    // 0.8.
    if (disabled) {
      s.opacity = DISABLED_OPACITY;
      if (muted)
        s.text.color = *muted;
    }
  });
  if (hover && clickable)
    root.hover([colour = *hover](ui::Style& s) { s.background = ui::Background::solid_color(colour); });
  root.focus_visible([outline](ui::Style& s) {
    s.border_widths = ui::Edges::all(2.0F);
    s.border_color = outline;
  });
  // The click goes on to the ancestors; a handler that must act alone stops
  // it itself.
  if (clickable)
    root.on_click(std::move(on_click));

  // 7. The content row.
  ui::Div row = ui::div();
  row.flex_row().items_center().justify_center().gap(ui::rems(0.25F));
  if (leading)
    row.child(std::move(leading));
  if (prefix)
    row.child(std::move(prefix));
  if (label)
    row.child(ui::text(std::move(*label)));
  row.children(std::move(children));
  if (trailing_icon)
    row.child(sized(std::move(*trailing_icon), std::max(ICON_SHARE * icon_side, LEAST_TRAILING_ICON)));
  root.child(std::move(row));

  // 8. The caller's style wins.
  for (const auto& edit : style)
    root.style(edit);

  // 9. The tooltip.
  if (tooltip) {
    // The builder can run for many frames, so it keeps the text and passes a copy on each call.
    root.tooltip([text = std::move(tooltip->content),
                  palette = tooltip->theme](ui::UiWindow& w) { return build_tooltip_view(text, palette, w); },
                 tooltip->delay);
  }
  return root;
}

}  // namespace torvelane::native_ui
