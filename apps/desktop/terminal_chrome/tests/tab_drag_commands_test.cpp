// A workspace tab dragged along the strip of a real terminal window's record.
#include "terminal_chrome/tab_drag_commands.hpp"

#include <gtest/gtest.h>

#include <cmath>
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
  // Grabbed 20 px into the tab: at 101 px its left edge is 73 px into the list.
  const Step steps[] = {
      {100.0F, {10, 11, 12}}, {101.0F, {11, 10, 12}}, {5000.0F, {11, 12, 10}}, {-300.0F, {10, 11, 12}}};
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

TEST(TabDragCommands, APointerDragAlongNarrowedOrScrolledTabsTakesTheSlotsAsDrawn) {
  struct Case {
    std::size_t tabs;
    std::size_t dragged;
    float by;
    std::size_t lands;
  };
  // In 1280 px, 12 and 30 tabs are 122 px wide, 124 px apart, and scroll;
  // of 30 the active one is at the right edge, and the last drag leaves the
  // strip there. At full-width slots, 320 px would be two slots on, not three.
  const Case cases[] = {{12, 0, 320.0F, 3}, {12, 5, -200.0F, 3}, {30, 25, -110.0F, 24}, {30, 25, 120.0F, 26}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.tabs << " tabs, tab " << c.dragged << " by " << c.by);
    Terminal t(TerminalLayout{std::vector<std::size_t>(c.tabs, 1)}, Terminal::sized({1280, 160}));
    t.act([&](TerminalApp& app, auto& cx) { app.select_workspace(c.dragged, cx); });
    t.frame();
    const std::uint64_t dragged = t.state().tabs[c.dragged].workspace_id;
    const auto tab_bounds = [&] {
      const ui::Div* found = nullptr;
      testing::walk(t.root(), [&](const ui::Element& e) {
        const auto* div = dynamic_cast<const ui::Div*>(&e);
        if (found == nullptr && div != nullptr &&
            div->element_id() == ui::ElementId::numbered_as("workspace_tab", dragged))
          found = div;
      });
      EXPECT_NE(found, nullptr);
      return found != nullptr ? found->bounds() : ui::Bounds{};
    };
    const ui::Bounds start = tab_bounds();
    ASSERT_EQ(start.size.width, WORKSPACE_TAB_MIN_WIDTH);
    const ui::Point grab = start.center();
    ui::Window& platform = t.window->window();
    platform.dispatch_input(ui::MouseDownEvent{ui::MouseButton::Left, grab, {}, 1});
    const float step = c.by > 0 ? 5.0F : -5.0F;
    for (float moved = step; std::abs(moved) <= std::abs(c.by); moved += step) {
      platform.dispatch_input(ui::MouseMoveEvent{{grab.x + moved, grab.y}, ui::MouseButton::Left, {}});
      t.frame();
    }
    EXPECT_EQ(t.state().tabs[c.lands].workspace_id, dragged);
    // Drawn under the pointer where it was grabbed, over its neighbours.
    EXPECT_NEAR(tab_bounds().left(), start.left() + c.by, 0.5F);
    platform.dispatch_input(ui::MouseUpEvent{ui::MouseButton::Left, {grab.x + c.by, grab.y}, {}, 1});
    t.frame();
    EXPECT_EQ(t.state().drag_state.phase, TabDragPhase::None);
    EXPECT_EQ(t.state().tabs[c.lands].workspace_id, dragged);
  }
}

}  // namespace
}  // namespace torvelane::terminal_chrome
