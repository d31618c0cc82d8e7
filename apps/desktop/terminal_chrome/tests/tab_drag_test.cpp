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

TEST(TabDrag, TheDragViewIsOneInvisiblePixel) {
  ui::testing::Harness h([](ui::UiWindow&) { return ui::into_element(ui::div()); });
  {
    ui::AnyView view = make_tab_drag_view(*h.window);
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

}  // namespace
}  // namespace torvelane::terminal_chrome
