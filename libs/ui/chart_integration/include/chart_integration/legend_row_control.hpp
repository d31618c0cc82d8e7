// The icon buttons of a legend row: show a hidden row's series, hide a shown
// row's, remove the row's series. Each carries the row's kind and id (an
// indicator row's instance id) and runs the view's legend row action on a
// left press, which it consumes so that the chart under the legend never
// sees it. Every control of a chart has its own element identity.
#pragma once

#include <cstdint>

#include "chart_integration/chart_view.hpp"
#include "chart_integration/legend_palette.hpp"
#include "ui_framework/entity.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::chart_integration {

enum class LegendControlAction : std::uint8_t { Show = 0, Hide = 1, Remove = 2 };

inline constexpr float LEGEND_CONTROL_SIZE = 20.0F;

// The number of the control's ("chart_legend_control", n) identity: 0 for
// the primary row, 2 for the volume row, 2 x id + 4 for an indicator row,
// one more for the remove control.
std::uint64_t legend_control_number(IndicatorTarget row_kind, SeriesId id, bool remove) noexcept;

ui::AnyElement legend_row_control(ui::WeakEntity<LumetraChartView> view, IndicatorTarget row_kind,
                                  SeriesId id, LegendControlAction action, const LegendPalette& palette);

}  // namespace torvelane::chart_integration
