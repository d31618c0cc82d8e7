// The settings of one price scale as the chart view's price-axis menu reads
// them: a JSON object with snake_case keys ("mode", "auto_scale", ...,
// "visible"), always written with all keys in one order. The patch side is
// ChartEngine::apply_price_scale_options, which reads the same keys
// leniently: a value of the wrong kind or range skips that key alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lumetracharts_engine/series_record.hpp"

namespace lumetracharts::engine {

class ChartEngine;

struct PriceScaleOptions {
  // Compact JSON of the scale; none for a pane past the list, an overlay the
  // pane lacks or a kind code beyond 3. "visible" is chart-wide for the
  // right and left scales, the overlay's own flag for an overlay, and always
  // false for the default scale, which is never shown.
  static std::optional<std::string> to_json(const ChartEngine& engine, std::uint64_t pane,
                                            PriceScaleKind kind, std::uint32_t overlay_id);
};

}  // namespace lumetracharts::engine
