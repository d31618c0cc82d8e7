#include "terminal_chrome/tab_drag.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "ui_harness.hpp"

namespace torvelane::terminal_chrome {
namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();

TEST(TabDrag, DropIndexFollowsTheSlotThresholds) {
  struct Case {
    float offset;
    std::size_t tabs;
    std::optional<std::size_t> expected;
  };
  const Case cases[] = {
      {66.9F, 2, 0},
      {67.0F, 2, 1},
      {200.9F, 3, 1},
      {201.0F, 3, 2},
      {335.0F, 3, 2},
      {1e30F, 5, 4},
      {-40.0F, 4, 0},
      {0.0F, 4, 0},
      {500.0F, 1, 0},
      {1e30F, 1, 0},
      {67.0F, 1, 0},
      {-INF, 3, std::nullopt},
      {INF, 3, std::nullopt},
      {NOT_A_NUMBER, 3, std::nullopt},
      {100.0F, 0, std::nullopt},
      {NOT_A_NUMBER, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "offset " << c.offset << " tabs " << c.tabs);
    EXPECT_EQ(workspace_tab_drop_index(c.offset, c.tabs), c.expected);
  }
}

TEST(TabDrag, GrabOffsetStaysOnTheTab) {
  const std::pair<float, float> cases[] = {{150.0F, 132.0F}, {-5.0F, 0.0F},         {40.5F, 40.5F},
                                           {132.0F, 132.0F}, {NOT_A_NUMBER, 66.0F}, {INF, 66.0F},
                                           {-INF, 66.0F}};
  for (const auto& [x, expected] : cases) {
    SCOPED_TRACE(x);
    EXPECT_EQ(workspace_tab_grab_offset(x), expected);
  }
}

TEST(TabDrag, OffsetsMeasureFromTheListsInsetSlots) {
  // The pointer 400 px in, grabbed 50 px into the tab, list at 100: the
  // tab's edge is 242 px into the row, 26 px before the third slot.
  EXPECT_FLOAT_EQ(tab_list_drag_offset(400.0F, 50.0F, 100.0F), 242.0F);
  EXPECT_FLOAT_EQ(dragged_tab_displacement(400.0F, 50.0F, 100.0F, 2), -26.0F);
  EXPECT_FLOAT_EQ(dragged_tab_displacement(400.0F, 50.0F, 100.0F, 0), 242.0F);
  EXPECT_EQ(workspace_tab_drop_index(tab_list_drag_offset(400.0F, 50.0F, 100.0F), 3), 2U);
}

TEST(TabDrag, SplitAxisOneIsTheVerticalDrag) {
  EXPECT_TRUE((WorkspaceSplitDrag{1, 2, 3, 1}).vertical());
  EXPECT_FALSE((WorkspaceSplitDrag{1, 2, 3, 0}).vertical());
  EXPECT_FALSE((WorkspaceSplitDrag{1, 2, 3, 7}).vertical());
}

TEST(TabDrag, DragViewsAreOneInvisiblePixel) {
  ui::testing::Harness h([](ui::UiWindow&) { return ui::into_element(ui::div()); });
  for (ui::AnyView view : {make_tab_drag_view(*h.window), make_split_drag_view(*h.window)}) {
    ui::AnyElement drawn = view.render(*h.window);
    const auto* pixel = dynamic_cast<const ui::Div*>(drawn.get());
    ASSERT_NE(pixel, nullptr);
    const ui::Style& s = pixel->style_ref();
    EXPECT_EQ(s.width, ui::px(1.0F));
    EXPECT_EQ(s.height, ui::px(1.0F));
    EXPECT_EQ(s.opacity, 0.0F);
    int children = 0;
    pixel->for_each_child([&](const ui::Element&) { ++children; });
    EXPECT_EQ(children, 0);
  }
}

TEST(TabDrag, DividerDragCarriesItsPayloadToTheDrop) {
  std::optional<WorkspaceSplitDrag> dropped;
  ui::testing::Harness h(
      [&](ui::UiWindow&) {
        ui::Div root = ui::div();
        root.size(ui::percent(100), ui::percent(100)).flex_row();
        root.on_drop<WorkspaceSplitDrag>([&](const WorkspaceSplitDrag& d, ui::UiWindow&) { dropped = d; });
        ui::Div handle = ui::div();
        handle.id(ui::ElementId::named("divider")).size(ui::px(6), ui::percent(100));
        split_drag_source(handle, WorkspaceSplitDrag{9, 4, 5, 1});
        root.child(std::move(handle));
        return ui::into_element(std::move(root));
      },
      {100, 100});
  h.send(ui::MouseDownEvent{ui::MouseButton::Left, {3, 50}, {}, 1});
  h.send(ui::MouseMoveEvent{{40, 50}, ui::MouseButton::Left, {}});
  EXPECT_TRUE(h.window->has_active_drag());
  h.send(ui::MouseUpEvent{ui::MouseButton::Left, {40, 50}, {}, 1});
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->workspace_id, 9U);
  EXPECT_EQ(dropped->first_pane_id, 4U);
  EXPECT_EQ(dropped->second_pane_id, 5U);
  EXPECT_TRUE(dropped->vertical());
}

}  // namespace
}  // namespace torvelane::terminal_chrome
