// A terminal window for the tab tests: an offscreen window, the shared
// desktop state, real workspace surfaces over real market sessions whose
// worker halves the test keeps (and reads the commands the panes send), and
// helpers that build tabs from pane ids and split layouts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "market_worker/market_session.hpp"
#include "native_ui/shared_desktop_state.hpp"
#include "ui_harness.hpp"
#include "workspace_persistence/chart_chrome_settings.hpp"
#include "workspace_tabs/terminal_app.hpp"

namespace torvelane::workspace_tabs::testing {

namespace mw = market_worker;
namespace ws = workspace_surface;
namespace wp = workspace_persistence;
using chart_integration::PaneSplitTree;

inline PaneSplitTree leaf(std::uint64_t pane) {
  return PaneSplitTree(pane);
}
inline PaneSplitTree split(double ratio, PaneSplitTree first, PaneSplitTree second, std::uint8_t axis = 0) {
  return PaneSplitTree::make_split(axis, ratio, std::move(first), std::move(second));
}

inline ws::Instrument market(std::string_view symbol = "MNQ") {
  return mw::default_rithmic_instrument(symbol);
}

struct TabsWindow {
  ui::testing::Harness h;
  ws::SharedState shared =
      native_ui::new_shared_desktop_state<mw::SessionRetirementWait, ui::WeakEntity<ws::WorkspaceSurface>>();
  ui::Entity<TerminalApp> app;
  // The market worker's halves, by pane id; released first, so that every
  // handle finds its worker gone and none waits out its retirement.
  std::vector<std::pair<std::uint64_t, mw::MarketSession>> workers;

  explicit TabsWindow(ui::Size window = {200, 200})
      : h([](ui::UiWindow&) { return ui::into_element(ui::div()); }, window) {
    app = h.ui.entities().create<TerminalApp>();
    state().shared_state = shared;
  }
  ~TabsWindow() {
    workers.clear();
    app = {};
  }
  TabsWindow(const TabsWindow&) = delete;
  TabsWindow& operator=(const TabsWindow&) = delete;

  // A pane showing `instrument`, or the local shell without a market.
  WorkspacePane pane(std::uint64_t workspace_id, std::uint64_t pane_id,
                     std::optional<ws::Instrument> instrument = market(), std::uint8_t cadence = 1,
                     std::optional<wp::WorkspaceChartState> chart = std::nullopt,
                     std::optional<mw::SessionViewport> viewport = std::nullopt) {
    auto [handle, session] = mw::build_market_session(workspace_id, pane_id, instrument.value_or(market()),
                                                      pane_id + 100, cadence, viewport, 1);
    workers.emplace_back(pane_id, std::move(session));
    std::unique_ptr<mw::SessionStartDescriptor> selection;
    if (instrument)
      selection = handle.take_start_descriptor();
    auto surface = ws::WorkspaceSurface::make(std::move(selection), std::move(handle), shared,
                                              wp::DEFAULT_CHART_CHROME_SETTINGS, std::move(chart), *h.window);
    return {std::move(surface), pane_id, pane_id + 100, h.window->focus_handle()};
  }

  WorkspaceTab tab(std::uint64_t workspace_id, std::vector<WorkspacePane> panes,
                   const PaneSplitTree& layout) {
    auto workspace =
        chart_integration::PaneWorkspace::from_layout(layout, chart_integration::DEFAULT_PANE_CAPACITY);
    EXPECT_TRUE(workspace);
    return {workspace_label(workspace_id), std::move(panes), std::move(*workspace), h.window->focus_handle(),
            workspace_id};
  }

  // A tab whose panes (ids in leaf order, each with a market) sit side by
  // side in a chain of even splits.
  WorkspaceTab chain_tab(std::uint64_t workspace_id, const std::vector<std::uint64_t>& pane_ids) {
    std::vector<WorkspacePane> panes;
    for (std::uint64_t id : pane_ids)
      panes.push_back(pane(workspace_id, id));
    PaneSplitTree layout = leaf(pane_ids.back());
    for (std::size_t i = pane_ids.size() - 1; i-- > 0;)
      layout = split(0.5, leaf(pane_ids[i]), std::move(layout));
    return tab(workspace_id, std::move(panes), layout);
  }

  TerminalApp& state() { return app.cell()->get(); }

  template <typename F>
  decltype(auto) act(F&& f) {
    return app.update([&](TerminalApp& a, ui::EntityContext<TerminalApp>& cx) { return f(a, cx); });
  }

  mw::MarketSession& worker(std::uint64_t pane_id) {
    for (auto& [id, session] : workers) {
      if (id == pane_id)
        return session;
    }
    ADD_FAILURE() << "no worker for pane " << pane_id;
    return workers.front().second;
  }
  // The visibility code the pane sent last, if any since the last look.
  std::optional<std::uint8_t> sent_visibility(std::uint64_t pane_id) {
    return worker(pane_id).cells->take_visibility();
  }
};

}  // namespace torvelane::workspace_tabs::testing
