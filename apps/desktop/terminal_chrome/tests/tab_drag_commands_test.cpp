// A workspace tab dragged along the strip of a real terminal window's record.
#include "terminal_chrome/tab_drag_commands.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "terminal_fixture.hpp"

namespace torvelane::terminal_chrome {
namespace {

using testing::Terminal;
using testing::TerminalLayout;
using workspace_tabs::TabDragPhase;
using workspace_tabs::TerminalApp;

std::vector<std::uint64_t> order(const Terminal& t) {
  std::vector<std::uint64_t> ids;
  for (const auto& tab : t.state().tabs)
    ids.push_back(tab.workspace_id);
  return ids;
}

TEST(TabDragCommands, TheTabChangesPlaceWhenItsLeftEdgeReachesTheSlotMiddle) {
  Terminal t(TerminalLayout{{1, 1, 1}});
  const ui::Bounds list{{0.0F, 0.0F}, {600.0F, 42.0F}};
  t.act([](TerminalApp& app, auto&) { app.drag_state = {TabDragPhase::Started, 0.0F, 10, 20.0F, 0.0F}; });
  struct Step {
    float pointer;
    std::vector<std::uint64_t> order;
  };
  // Grabbed 20 px into the tab: at 95 px its left edge is 67 px into the list.
  const Step steps[] = {
      {94.0F, {10, 11, 12}}, {95.0F, {11, 10, 12}}, {5000.0F, {11, 12, 10}}, {-300.0F, {10, 11, 12}}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.pointer);
    t.act([&](TerminalApp& app, TerminalContext& cx) {
      move_tab_drag(app, WorkspaceTabDrag{10}, {step.pointer, 20.0F}, list, cx);
    });
    EXPECT_EQ(order(t), step.order);
    EXPECT_EQ(t.state().drag_state.phase, TabDragPhase::Moving);
  }
  // Another tab's drag is not the one in progress.
  t.act([&](TerminalApp& app, TerminalContext& cx) {
    move_tab_drag(app, WorkspaceTabDrag{12}, {500.0F, 20.0F}, list, cx);
  });
  EXPECT_EQ(order(t), (std::vector<std::uint64_t>{10, 11, 12}));
}

}  // namespace
}  // namespace torvelane::terminal_chrome
