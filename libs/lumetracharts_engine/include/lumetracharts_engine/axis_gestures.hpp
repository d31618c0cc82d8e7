// What the chart view asks while the pointer moves over the chart: the pane
// under a y, the time, bar and price under the pointer, and the axis gestures
// that set a price scale's range or the bar spacing by hand (pan, stretch,
// wheel zoom, time-axis drag). A gesture is pressed, moved and released
// through engine operations, so the view never writes scale fields itself;
// one price scale carries at most one drag at a time. Every operation is
// total: unknown panes or scales and non-finite input change nothing.
#pragma once

#include <cstdint>
#include <optional>

#include "lumetracharts_engine/series_record.hpp"

namespace lumetracharts::engine {

struct PointerReadout {
  std::optional<double> time;
  std::optional<double> logical;
  std::optional<SeriesId> hit_series;
  double x = 0.0;
  double y = 0.0;
  std::uint64_t pane_index = 0;
  double price = 0.0;
};

}  // namespace lumetracharts::engine
