/*
 * Narrows the timeframes of the surface's provider by the typed text; refreshing also moves the
 * highlight to an exact match, else to the current cadence, else to the first row.
 */
#include "workspace_surface/timeframes.hpp"
#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::workspace_surface {

std::vector<std::uint8_t> WorkspaceSurface::filter_timeframes(Context&) const {
  return filter_timeframe_codes(provider, timeframe_input.read().text);
}

void WorkspaceSurface::refresh_timeframe_filter(Context& cx) {
  const std::string& text = timeframe_input.read().text;
  const std::vector<std::uint8_t> kept = filter_timeframe_codes(provider, text);
  highlighted_row = timeframe_filter_highlight(kept, text, cadence);
  cx.notify();
}

}  // namespace torvelane::workspace_surface
