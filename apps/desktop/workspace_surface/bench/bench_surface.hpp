// A workspace surface over the test market session, made as the program makes
// a pane's surface; the session is handed back so that a benchmark decides how
// long it lives (kept beside the surface, or given to a worker that runs it).
#pragma once

#include <utility>

#include "market_worker/market_session.hpp"
#include "native_ui/shared_desktop_state.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_persistence/chart_chrome_settings.hpp"
#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::workspace_surface::bench_support {

struct BenchSurface {
  ui::Entity<WorkspaceSurface> surface;
  market_worker::MarketSession session;
};

inline BenchSurface make_bench_surface(ui::UiWindow& window) {
  namespace mw = market_worker;
  auto [handle, session] =
      mw::build_market_session(1, 2, mw::default_rithmic_instrument("MNQ"), 3, 1, std::nullopt, 1);
  auto selection = handle.take_start_descriptor();
  auto shared =
      native_ui::new_shared_desktop_state<mw::SessionRetirementWait, ui::WeakEntity<WorkspaceSurface>>();
  ui::Entity<WorkspaceSurface> surface =
      WorkspaceSurface::make(std::move(selection), std::move(handle), shared,
                             workspace_persistence::DEFAULT_CHART_CHROME_SETTINGS, std::nullopt, window);
  return BenchSurface{std::move(surface), std::move(session)};
}

}  // namespace torvelane::workspace_surface::bench_support
