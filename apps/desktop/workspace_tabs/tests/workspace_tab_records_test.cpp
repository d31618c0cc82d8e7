/*
 * Checks the identity counters of the market runtime and the generation and focus order of
 * workspace tabs, mostly at the edges of their ranges. The runtime's counters are shared atomics,
 * so ids taken through it show up in every holder of the same counter. Generations and ids both
 * stop at the largest value instead of wrapping.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "market_worker/market_session.hpp"
#include "ui_harness.hpp"
#include "workspace_tabs/market_workspace_runtime.hpp"
#include "workspace_tabs/terminal_app.hpp"
#include "workspace_tabs/workspace_tab.hpp"

namespace torvelane::workspace_tabs {
namespace {

constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

// The receiving end of the channel is dropped on return. That does not matter here, because the
// tests using this helper take ids and send no session.
MarketWorkspaceRuntime runtime_at(std::uint64_t workspace, std::uint64_t pane, std::uint64_t consumer) {
  auto channel = market_worker::new_market_session_channel();
  return {std::move(channel.first), std::make_shared<std::atomic<std::uint64_t>>(workspace),
          std::make_shared<std::atomic<std::uint64_t>>(pane),
          std::make_shared<std::atomic<std::uint64_t>>(consumer)};
}

TEST(MarketWorkspaceRuntime, EachCounterHandsOutItsLastValueOnceThenRefusesUnchanged) {
  // The largest value marks a used-up counter and is not handed out. From one below it, the first
  // take returns that value and stores the maximum; the second returns nothing and leaves the
  // counter alone.
  const MarketWorkspaceRuntime runtime = runtime_at(MAX - 1, MAX - 1, MAX - 1);
  using Take = std::optional<std::uint64_t> (MarketWorkspaceRuntime::*)() const;
  struct Case {
    const char* name;
    Take take;
    // A reference into the runtime, which therefore has to outlive the table of cases.
    const market_worker::IdentityCounter& counter;
  };
  const Case cases[] = {{"workspace", &MarketWorkspaceRuntime::take_workspace_id, runtime.next_workspace_id},
                        {"pane", &MarketWorkspaceRuntime::take_pane_id, runtime.next_pane_id},
                        {"consumer", &MarketWorkspaceRuntime::take_consumer_id, runtime.next_consumer_id}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ((runtime.*c.take)(), MAX - 1);
    EXPECT_EQ(c.counter->load(), MAX);
    EXPECT_EQ((runtime.*c.take)(), std::nullopt);
    EXPECT_EQ(c.counter->load(), MAX);
  }
}

TEST(MarketWorkspaceRuntime, CountersAreIndependentAndSharedWithTheRestoredSessions) {
  auto channel = market_worker::new_market_session_channel();
  market_worker::WorkspaceSessions sessions{std::move(channel.first),
                                            std::make_shared<std::atomic<std::uint64_t>>(4),
                                            std::make_shared<std::atomic<std::uint64_t>>(10),
                                            std::make_shared<std::atomic<std::uint64_t>>(20),
                                            {}};
  // The runtime takes over the same counter objects, not their values. After panes 10 and 11 are
  // taken here, the sessions' own pointer reads 12, so the two sides cannot give out one id twice.
  const MarketWorkspaceRuntime runtime = MarketWorkspaceRuntime::from_sessions(sessions);
  EXPECT_EQ(runtime.take_pane_id(), 10U);
  EXPECT_EQ(runtime.take_pane_id(), 11U);
  EXPECT_EQ(runtime.take_workspace_id(), 4U);
  EXPECT_EQ(runtime.take_consumer_id(), 20U);
  EXPECT_EQ(sessions.next_pane_id->load(), 12U);
  EXPECT_EQ(sessions.next_workspace_id->load(), 5U);
}

TEST(WorkspaceTab, GenerationStopsAtTheLargestValue) {
  WorkspaceTab tab{workspace_label(3), {}, chart_integration::PaneWorkspace::with_single_pane(1, 4), {}, 3};
  EXPECT_EQ(tab.label, "Workspace 3");
  EXPECT_EQ(tab.generation, 1U);
  tab.raise_generation();
  EXPECT_EQ(tab.generation, 2U);
  // The first raise reaches the maximum and the second stays there. Wrapping to 0 would make a
  // newer layout look older.
  tab.generation = MAX - 1;
  tab.raise_generation();
  tab.raise_generation();
  EXPECT_EQ(tab.generation, MAX);
}

TEST(WorkspaceTab, FocusOrderLeavesOddIndicesForTheCloseControls) {
  ui::testing::Harness h([](ui::UiWindow&) { return ui::into_element(ui::div()); });
  std::vector<WorkspaceTab> tabs;
  for (std::uint64_t id = 1; id <= 3; ++id)
    tabs.push_back({workspace_label(id),
                    {},
                    chart_integration::PaneWorkspace::with_single_pane(id, 4),
                    h.window->focus_handle(),
                    id});
  renumber_tab_focus_order(tabs);
  // The swap carries the focus handles along with their old indices, giving 4, 2, 0. Numbering has
  // to run again after any reorder to restore 0, 2, 4 by position.
  std::swap(tabs[0], tabs[2]);
  renumber_tab_focus_order(tabs);
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    EXPECT_EQ(tabs[i].focus_handle.get_tab_index(), static_cast<int>(2 * i));
    EXPECT_TRUE(tabs[i].focus_handle.is_tab_stop());
  }
  EXPECT_EQ(tabs[0].workspace_id, 3U);
}

}  // namespace
}  // namespace torvelane::workspace_tabs
