// The legend's elements: one column per pane, a row per legend row with its
// title, controls, loading indicator and values.
#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <string>

#include "chart_integration/chart_legend.hpp"
#include "chart_integration/legend_row_control.hpp"
#include "lumetracharts_core/css_color.hpp"
#include "ui_assets/icon.hpp"

namespace torvelane::chart_integration {

namespace {

constexpr float PANE_INSET = 8.0F;
constexpr float PANE_MAX_WIDTH = 640.0F;
constexpr float ROW_HEIGHT = 24.0F;
constexpr float LOADER_SIZE = 11.0F;

// The palette in the framework's form, converted once per legend.
struct Look {
  std::array<ui::Hsla, 6> colors;
  explicit Look(const LegendPalette& palette) {
    for (std::size_t i = 0; i < colors.size(); ++i)
      colors[i] = legend_hsla(palette, static_cast<LegendColor>(i));
  }
  ui::Hsla operator[](LegendColor c) const { return colors[c]; }
};

ui::Hsla direction_color(const Look& look, LegendDirection direction) {
  switch (direction) {
    case LegendDirection::Up:
      return look[LEGEND_UP];
    case LegendDirection::Down:
      return look[LEGEND_DOWN];
    case LegendDirection::Neutral:
      break;
  }
  return look[LEGEND_MUTED];
}

// Elements are made where they will stay: a Div handed to its parent by
// value is moved into a heap copy, which a legend of many items feels.
using OwnedDiv = std::unique_ptr<ui::Div>;

ui::AnyElement value_item(const LegendValueItem& item, ui::Hsla fallback) {
  const auto parsed = item.color ? lumetracharts::core::parse_css_color(*item.color) : std::nullopt;
  OwnedDiv owned = std::make_unique<ui::Div>();
  ui::Div& cell = *owned;
  cell.flex()
      .items_center()
      .justify_center()
      .h(ui::px(ROW_HEIGHT))
      .text_color(parsed ? ui::hsla_from_packed(*parsed) : fallback);
  cell.style([](ui::Style& s) {
    s.flex_grow = 0.0F;
    s.flex_shrink = 0.0F;
  });
  cell.child(ui::text(item.text));
  return owned;
}

ui::Div loading_indicator(const Look& look) {
  const ui::Hsla muted = look[LEGEND_MUTED];
  ui::Div loading = ui::div();
  loading.id(ui::ElementId::named("chart_legend_loading"))
      .flex_row()
      .items_center()
      .gap(ui::rems(0.25F))
      .text_color(muted);
  loading.child(ui::text("Loading"));
  loading.child(ui_assets::Loader{ui_assets::Icon(ui_assets::UiIcon::Loader), ui_assets::LOADER_PERIOD,
                                  ui::ElementId::named("chart_legend_loading"), muted, LOADER_SIZE});
  return loading;
}

ui::AnyElement legend_row(const ui::WeakEntity<LumetraChartView>& view, const ChartLegendRow& row,
                          const LegendPalette& palette, const Look& look, bool loading, float max_width,
                          ui::UiWindow& window) {
  const std::uint64_t n = legend_row_number(row);
  // The row's hover group: whether the pointer was over the row when the
  // last frame was drawn, kept under the group's name.
  char group[40] = "chart-legend-row-";
  const std::size_t prefix = std::char_traits<char>::length(group);
  const char* end = std::to_chars(group + prefix, group + sizeof group, n).ptr;
  const std::shared_ptr<bool> hovered = window.element_state<bool>(
      ui::ElementId::named(std::string_view(group, static_cast<std::size_t>(end - group))),
      [] { return false; });
  OwnedDiv owned = std::make_unique<ui::Div>();
  ui::Div& element = *owned;
  element.id(ui::ElementId::numbered_as("chart_legend_row", n))
      .flex_row()
      .items_center()
      .gap(ui::rems(0.5F))
      .rounded(3.0F)
      .text_size(ui::rems(0.75F))
      .bg(look[LEGEND_ROW_GROUND])
      // The title's colour; the other items set their own.
      .text_color(look[row.visible ? LEGEND_TEXT : LEGEND_MUTED])
      .cursor(ui::CursorStyle::Arrow)
      .on_hover([hovered](bool over, ui::UiWindow& w) {
        if (*hovered != over) {
          *hovered = over;
          w.refresh();
        }
      });
  element.style([&](ui::Style& s) {
    s.min_height = ui::px(ROW_HEIGHT);
    s.max_width = ui::px(max_width);
    s.padding.left = s.padding.right = ui::rems(0.25F);
    s.text.white_space = ui::WhiteSpace::NoWrap;
  });

  // In a narrow pane the title, which names what the row shows, keeps its
  // width and the values give way after it; only a title wider than the
  // whole row is cut, with an ellipsis.
  OwnedDiv title = std::make_unique<ui::Div>();
  title->style([](ui::Style& s) {
    s.flex_shrink = 0.0F;
    s.min_width = ui::px(0);
    s.max_width = ui::percent(100);
    s.overflow_x = s.overflow_y = ui::Overflow::Hidden;
    s.text.ellipsis = true;
  });
  title->child(ui::text(row.title));
  element.child(ui::AnyElement(std::move(title)));

  const bool removable = row.kind != IndicatorTarget::Primary;
  const bool show_toggle = !row.visible || *hovered;
  if (show_toggle || (removable && *hovered)) {
    ui::Div controls = ui::div();
    controls.flex_row().items_center().gap(ui::rems(0.25F)).h(ui::px(ROW_HEIGHT));
    if (show_toggle) {
      controls.child(legend_row_control(view, row.kind, row.indicator_id,
                                        row.visible ? LegendControlAction::Hide : LegendControlAction::Show,
                                        palette));
    }
    if (removable && *hovered)
      controls.child(
          legend_row_control(view, row.kind, row.indicator_id, LegendControlAction::Remove, palette));
    element.child(std::move(controls));
  }

  if (loading && row.kind == IndicatorTarget::Primary)
    element.child(loading_indicator(look));

  const ui::Hsla fallback = direction_color(look, row.direction);
  if (!row.values.empty()) {
    OwnedDiv values = std::make_unique<ui::Div>();
    values->id(ui::ElementId::numbered_as("chart_legend_values", n))
        .flex_row()
        .items_center()
        .gap(ui::rems(0.5F))
        .style([](ui::Style& s) {
          s.flex_shrink = 1.0F;
          s.min_width = ui::px(0);
          s.overflow_x = s.overflow_y = ui::Overflow::Hidden;
        });
    for (const LegendValueItem& item : row.values)
      values->child(value_item(item, fallback));
    element.child(ui::AnyElement(std::move(values)));
  }
  return owned;
}

}  // namespace

ui::ElementList<ui::AnyElement> legend_pane_elements(const ui::WeakEntity<LumetraChartView>& view,
                                                     std::span<const ChartLegendRow> rows,
                                                     const LegendPalette& palette, bool loading,
                                                     std::span<const PaneBand> panes, ui::UiWindow& window) {
  const Look look(palette);
  // The rows' hover state is the view's own: two charts in one window do
  // not share the state of equal row numbers.
  struct ViewScope {
    ui::UiWindow& window;
    ViewScope(ui::UiWindow& w, ui::EntityId id) : window(w) {
      window.push_element_id(ui::ElementId::for_entity("chart_legend", id));
    }
    ~ViewScope() { window.pop_element_id(); }
    ViewScope(const ViewScope&) = delete;
    ViewScope& operator=(const ViewScope&) = delete;
  } scope(window, view.id());
  ui::ElementList<ui::AnyElement> elements(ui::element_memory());
  elements.reserve(panes.size());
  for (std::size_t p = 0; p < panes.size(); ++p) {
    const auto in_pane = [p](const ChartLegendRow& row) { return row.pane == p; };
    if (std::none_of(rows.begin(), rows.end(), in_pane))
      continue;
    const PaneBand& band = panes[p];
    const float max_width = std::min(PANE_MAX_WIDTH, std::max(band.width - 2.0F * PANE_INSET, 0.0F));
    const float max_height = std::max(band.height - 2.0F * PANE_INSET, 0.0F);
    OwnedDiv owned = std::make_unique<ui::Div>();
    ui::Div& pane = *owned;
    pane.id(ui::ElementId::numbered_as("chart_legend_pane", p))
        .flex_col()
        .overflow_hidden()
        .cursor(ui::CursorStyle::Arrow);
    pane.style([&](ui::Style& s) {
      s.position = ui::Position::Absolute;
      s.inset.left = ui::px(band.x + PANE_INSET);
      s.inset.top = ui::px(band.y + PANE_INSET);
      s.max_width = ui::px(max_width);
      s.max_height = ui::px(max_height);
      s.align_items = ui::Align::Start;
    });
    for (const ChartLegendRow& row : rows) {
      if (in_pane(row))
        pane.child(legend_row(view, row, palette, look, loading, max_width, window));
    }
    elements.push_back(std::move(owned));
  }
  return elements;
}

}  // namespace torvelane::chart_integration
