// Arbitrary text as a persisted drawing state. A text that fails must leave
// the drawings and locks as they were; one that is read restores what it
// can, and what the view exports then restores again to drawings of the
// same kinds, panes and anchor counts, refusing the same number of
// elements. Nothing may abort.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "chart_integration/chart_view.hpp"

namespace {

using torvelane::chart_integration::LumetraChartView;

LumetraChartView& view() {
  static LumetraChartView instance = LumetraChartView::make(true);
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  LumetraChartView& chart = view();
  const std::uint32_t seed[] = {1};
  if (!chart.restore_drawings(R"([{"id":1,"kind":"horizontal_line","pane_index":0,"points":[[0,1]]}])", seed))
    std::abort();
  const std::string before = chart.engine.export_drawings_json();
  const auto locks = chart.locked_drawing_ids();
  const std::uint32_t locked[] = {0, 1, 2, 3, 7};
  const auto restored = chart.restore_drawings(text, locked);
  if (!restored) {
    if (chart.engine.export_drawings_json() != before || chart.locked_drawing_ids() != locks)
      std::abort();
    return 0;
  }
  // Ids are given afresh by every restore; everything else comes back.
  const auto without_ids = [](std::vector<lumetracharts::engine::Drawing> drawings) {
    for (auto& drawing : drawings)
      drawing.id = 0;
    return drawings;
  };
  const auto restored_drawings = without_ids(chart.engine.drawings);
  const auto restored_again = chart.restore_drawings(chart.export_drawings_json(), {});
  if (!restored_again || restored_again->size() != restored->size())
    std::abort();
  const auto again = without_ids(chart.engine.drawings);
  if (again.size() != restored_drawings.size())
    std::abort();
  for (std::size_t i = 0; i < again.size(); ++i) {
    if (again[i].kind != restored_drawings[i].kind ||
        again[i].pane_index != restored_drawings[i].pane_index ||
        again[i].points.size() != restored_drawings[i].points.size())
      std::abort();
  }
  return 0;
}
