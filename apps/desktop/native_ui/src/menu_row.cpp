/*
 * Builds one row of a menu as a flex box with an optional leading element, a label that takes the
 * remaining width and an optional trailing element. Colours and corners are worked out first from
 * the row's flags, theme and backdrop, then shared by the resting and hover styles. Inactive rows
 * get neither a hover style nor a click handler.
 */
#include "native_ui/menu_row.hpp"

#include "native_ui/palette_colors.hpp"

namespace torvelane::native_ui {
namespace {

constexpr float DISABLED_DANGER_ALPHA = 0.55F;
constexpr float EDGE_RADIUS = 7.0F;
constexpr float ROW_RADIUS = 4.0F;

// The first and last rows take the larger radius on their outer edge. A last row that is not Flush
// and not first has 4 on top and 7 below; a Flush row in the middle has square corners.
ui::Corners corners_of(const MenuRow& row) {
  ui::Corners c = row.variant == MenuRowVariant::Flush ? ui::Corners{} : ui::Corners::all(ROW_RADIUS);
  if (row.first)
    c.top_left = c.top_right = EDGE_RADIUS;
  if (row.last)
    c.bottom_left = c.bottom_right = EDGE_RADIUS;
  return c;
}

}  // namespace

MenuRowColors menu_row_colors(const MenuRow& row) {
  const terminal_ui::DesktopTheme& t = row.theme;
  const bool inactive = row.inactive();
  ui::Rgba label = inactive ? t.text_muted : t.text_primary;
  if (row.danger) {
    label = t.danger;
    if (inactive)
      label.a = DISABLED_DANGER_ALPHA;
  }
  // Tints are made opaque against the backdrop here. For a danger row, a backdrop channel of 0.2
  // and a danger channel of 0.8 give 0.9 * 0.2 + 0.1 * 0.8 = 0.26.
  const ui::Rgba hover =
      row.danger ? mix_toward(row.backdrop, t.danger, 0.1F) : flatten_over(t.hover_bg, row.backdrop);
  // Only a Tall row without danger has its own selected colour; the others reuse the hover colour.
  ui::Rgba selected = hover;
  if (!row.danger && row.variant == MenuRowVariant::Tall)
    selected = flatten_over(t.active_bg, row.backdrop);
  return {hsla_from_rgba(label), hsla_from_rgba(hover).with_alpha(1.0F),
          hsla_from_rgba(selected).with_alpha(1.0F)};
}

// Callable only on an rvalue, because the label, click handler and side elements are moved out of
// the row. It must not be rendered again.
ui::Div MenuRow::render(ui::UiWindow&) && {
  const MenuRowColors colors = menu_row_colors(*this);
  const ui::Corners corners = corners_of(*this);

  ui::Div cell = ui::div();
  cell.style([&](ui::Style& s) {
    s.flex_grow = 1.0F;
    s.flex_shrink = 1.0F;
    // Zero basis and zero minimum width let the cell shrink below its text's width, which the
    // ellipsis needs; otherwise a long label could push the trailing element out.
    s.flex_basis = ui::percent(0);
    s.min_width = ui::px(0);
    s.overflow_x = s.overflow_y = ui::Overflow::Hidden;
    s.text.white_space = ui::WhiteSpace::NoWrap;
    s.text.ellipsis = true;
    s.text.color = colors.label;
  });
  cell.child(ui::text(std::move(label)));

  const bool tall = variant == MenuRowVariant::Tall;
  ui::Div row = ui::div();
  row.id(id);
  // Attached before the inactive check, so inactive rows report hovering as well.
  if (on_hover)
    row.on_hover(on_hover);
  row.style([&](ui::Style& s) {
    if (full_width)
      s.width = ui::percent(100);
    s.height = ui::px(tall ? 36.0F : 32.0F);
    s.flex_grow = 0.0F;
    s.flex_shrink = 0.0F;
    s.display = ui::Display::Flex;
    s.direction = ui::FlexDirection::Row;
    s.align_items = ui::Align::Center;
    s.gap_x = s.gap_y = ui::rems(0.5F);
    s.padding.left = s.padding.right = ui::px(variant == MenuRowVariant::Flush ? 12.0F : 8.0F);
    s.text.font_size = ui::rems(0.875F);
    s.text.color = colors.label;
    s.corner_radii = corners;
    if (selected)
      s.background = ui::Background::solid_color(colors.selected);
  });
  if (inactive()) {
    row.cursor(ui::CursorStyle::OperationNotAllowed);
  } else {
    row.cursor(ui::CursorStyle::PointingHand);
    // Colours and corners are captured by value because the callback may run after this function's
    // locals are gone.
    row.hover([colors, corners](ui::Style& s) {
      s.background = ui::Background::solid_color(colors.hover);
      s.text.color = colors.label;
      s.corner_radii = corners;
    });
    // The panel behind a row never sees a click on it.
    row.on_click([handler = std::move(on_click)](const ui::ClickEvent& event, ui::UiWindow& window) {
      handler(event, window);
      window.stop_click_propagation();
    });
  }
  if (leading)
    row.child(std::move(leading));
  row.child(std::move(cell));
  if (trailing)
    row.child(std::move(trailing));
  return row;
}

}  // namespace torvelane::native_ui
