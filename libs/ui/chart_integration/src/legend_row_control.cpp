/*
 * Builds the small icon button that shows, hides or removes a legend row. The action picks the
 * label, icon and colour, while the row kind and series id give the element its number. A left
 * press sends a LegendRowAction to the chart view, which decides whether a redraw is needed.
 */
#include "chart_integration/legend_row_control.hpp"

#include <string_view>

#include "ui_assets/icon.hpp"

namespace torvelane::chart_integration {

namespace {

struct ControlLook {
  std::string_view label;
  ui_assets::UiIcon icon;
  LegendColor color;
};

// The label names what a press will do, while the icon shows the present state: a hidden row
// offers "Show" with the ViewOff icon.
ControlLook look_of(LegendControlAction action) {
  switch (action) {
    case LegendControlAction::Show:
      return {"Show", ui_assets::UiIcon::ViewOff, LEGEND_MUTED};
    case LegendControlAction::Hide:
      return {"Hide", ui_assets::UiIcon::View, LEGEND_TEXT};
    case LegendControlAction::Remove:
      break;
  }
  return {"Remove", ui_assets::UiIcon::Cancel, LEGEND_ACCENT};
}

constexpr float ICON_SIZE = 14.0F;

}  // namespace

// Gives each row an even and odd pair, the odd one for Remove: the primary row has 0 and 1, volume
// 2 and 3, and instance 3 has 2 * 3 + 4 = 10 and 11. Show and Hide share the even number, so the
// button keeps its identity when toggled.
std::uint64_t legend_control_number(IndicatorTarget row_kind, SeriesId id, bool remove) noexcept {
  std::uint64_t base = 0;
  switch (row_kind) {
    case IndicatorTarget::Primary:
      break;
    case IndicatorTarget::Volume:
      base = 2;
      break;
    case IndicatorTarget::Instance:
      base = 2 * static_cast<std::uint64_t>(id) + 4;
      break;
  }
  return base + (remove ? 1 : 0);
}

ui::AnyElement legend_row_control(ui::WeakEntity<LumetraChartView> view, IndicatorTarget row_kind,
                                  SeriesId id, LegendControlAction action, const LegendPalette& palette) {
  const ControlLook look = look_of(action);
  const bool remove = action == LegendControlAction::Remove;
  // Computed now and captured by value, so the hover callback does not depend on the palette
  // reference.
  const ui::Hsla hover_ground = legend_hsla(palette, LEGEND_ROW_GROUND);
  ui::Div control = ui::div();
  control.id(ui::ElementId::numbered_as("chart_legend_control", legend_control_number(row_kind, id, remove)))
      .flex()
      .items_center()
      .justify_center()
      .size(ui::px(LEGEND_CONTROL_SIZE), ui::px(LEGEND_CONTROL_SIZE))
      .rounded(3.0F)
      .hover([hover_ground](ui::Style& s) { s.background = ui::Background::solid_color(hover_ground); })
      .accessibility({ui::AccessRole::Button, std::string(look.label), {}, {}, false});
  control.style([](ui::Style& s) {
    s.flex_grow = 0.0F;
    s.flex_shrink = 0.0F;
  });
  // Remove and Hide both carry false in the last field; the remove flag tells them apart.
  const LegendRowAction row_action{row_kind, id, remove, action == LegendControlAction::Show};
  control.on_mouse_down(
      ui::MouseButton::Left,
      [view = std::move(view), row_action](const ui::MouseDownEvent&, ui::UiWindow&, ui::EventControl& c) {
        // Keeps the press from also acting on whatever lies behind the button.
        c.stop_propagation();
        (void)view.update([&](LumetraChartView& chart, ui::EntityContext<LumetraChartView>& cx) {
          // Notifies only when the chart reports true, so an action without effect causes no
          // redraw.
          if (chart.on_legend_row_action(row_action))
            cx.notify();
        });
      });
  ui_assets::Icon icon(look.icon);
  icon.size = ICON_SIZE;
  icon.color = legend_hsla(palette, look.color);
  control.child(std::move(icon));
  return ui::into_element(std::move(control));
}

}  // namespace torvelane::chart_integration
