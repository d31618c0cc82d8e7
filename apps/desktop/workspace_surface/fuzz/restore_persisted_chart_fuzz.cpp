// Arbitrary bytes decoded as a workspace state, and every chart state in it
// restored onto a chart view with market data, as a restored pane's first
// snapshot does. The restore must keep within its limits whatever the file
// holds: at most eleven indicators added, a known chart type, a crosshair
// mode of 0 to 3. Nothing may abort.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "test_bars.hpp"
#include "ui_framework/entity.hpp"
#include "workspace_persistence/workspace_codec.hpp"
#include "workspace_surface/workspace_surface.hpp"

namespace {

namespace ci = torvelane::chart_integration;
using torvelane::workspace_surface::WorkspaceSurface;

const ci::ChartPublication& publication() {
  static const ci::ChartPublication built =
      *ci::build_publication(ci::testing::test_instrument(), true, ci::testing::test_bar_definition(), 1,
                             ci::testing::test_bars(1, 40));
  return built;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded =
      torvelane::workspace_persistence::decode_workspace_state(std::span<const std::uint8_t>(data, size));
  if (!decoded)
    return 0;
  torvelane::ui::EntityStore store;
  for (const auto& tab : decoded->workspace_tabs) {
    for (const auto& pane : tab.panes) {
      if (!pane.chart)
        continue;
      auto view = store.create<ci::LumetraChartView>(
          ci::LumetraChartView::make_with_publication(publication(), true));
      const std::size_t before = view.read().active_indicators().size();
      WorkspaceSurface::restore_persisted_chart(view, *pane.chart, true);
      const ci::LumetraChartView& chart = view.read();
      if (chart.active_indicators().size() > before + 11 || chart.chart_type >= ci::CHART_TYPE_COUNT ||
          chart.engine.crosshair_mode() > 3)
        std::abort();
    }
  }
  return 0;
}
