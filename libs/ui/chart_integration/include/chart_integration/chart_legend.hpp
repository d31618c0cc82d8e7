// The legend a chart view's render puts in the top-left corner of every
// chart pane: a row for the market series (title, and open, high, low and
// close on candles and bars), one for the volume overlay while it is shown,
// one per indicator instance, each with its values at the crosshair's bar
// (or the latest bar) and the row controls. Rows are built from the view on
// every render and dropped after it; the pane elements are made from the
// rows, the palette, the loading flag and the pane rectangles. A row keeps
// its controls hidden until the pointer is over it (a hidden row always
// shows its show control); the hover is kept per row under the window's
// element state, so a row that appears under a resting pointer shows its
// controls from the next frame on.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chart_integration/chart_view.hpp"
#include "chart_integration/legend_palette.hpp"
#include "ui_framework/entity.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::chart_integration {

enum class LegendDirection : std::uint8_t { Neutral = 0, Up = 1, Down = 2 };

// The rows and their texts are made in the frame's arena while a frame is
// drawn, as the elements made from them are; copies are the heap's.
struct LegendValueItem {
  ui::ElementString text{ui::element_memory()};
  // A colour text; one that does not parse shows in the row's direction colour.
  std::optional<ui::ElementString> color;
  friend bool operator==(const LegendValueItem&, const LegendValueItem&) = default;
};

struct ChartLegendRow {
  ui::ElementString title{ui::element_memory()};
  // Empty while the row's series are hidden.
  ui::ElementList<LegendValueItem> values{ui::element_memory()};
  IndicatorTarget kind = IndicatorTarget::Primary;
  // The indicator instance (the id of its first output series); kind 2 only.
  SeriesId indicator_id = 0;
  std::uint64_t pane = 0;
  bool visible = true;
  LegendDirection direction = LegendDirection::Neutral;
};

// The colour indicator lines without one of their own are drawn in.
inline constexpr std::string_view LEGEND_DEFAULT_LINE_COLOR = "#2196f3";

// The logical index under the crosshair, none without one (the latest
// values are shown then).
std::optional<std::int64_t> legend_logical_row(const ChartEngine& engine);

ui::ElementList<ChartLegendRow> build_legend_rows(const LumetraChartView& view);

// The number n of a row's ("chart_legend_row", n) identity and of its hover
// group "chart-legend-row-{n}": 0 market, 1 volume, instance id + 2.
std::uint64_t legend_row_number(const ChartLegendRow& row) noexcept;

// One element per pane that has rows, in pane order, for the chart
// surface's children (absolutely placed within the surface).
ui::ElementList<ui::AnyElement> legend_pane_elements(const ui::WeakEntity<LumetraChartView>& view,
                                                     std::span<const ChartLegendRow> rows,
                                                     const LegendPalette& palette, bool loading,
                                                     std::span<const PaneBand> panes, ui::UiWindow& window);

}  // namespace torvelane::chart_integration
