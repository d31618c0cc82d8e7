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
    float pitch = WORKSPACE_TAB_PITCH;
  };
  const Case cases[] = {
      // Full-width tabs: 144 px and the gap, so the thresholds are 73 + 146 k.
      {72.9F, 2, 0},
      {73.0F, 2, 1},
      {218.9F, 3, 1},
      {219.0F, 3, 2},
      {365.0F, 3, 2},
      {1e30F, 5, 4},
      {-40.0F, 4, 0},
      {0.0F, 4, 0},
      {500.0F, 1, 0},
      {1e30F, 1, 0},
      {73.0F, 1, 0},
      {-INF, 3, std::nullopt},
      {INF, 3, std::nullopt},
      {NOT_A_NUMBER, 3, std::nullopt},
      {100.0F, 0, std::nullopt},
      {NOT_A_NUMBER, 1, std::nullopt},
      // Narrowed tabs: 122 px and the gap, so the thresholds are 62 + 124 k.
      {61.9F, 12, 0, 124.0F},
      {62.0F, 12, 1, 124.0F},
      {185.9F, 12, 1, 124.0F},
      {186.0F, 12, 2, 124.0F},
      {1e30F, 12, 11, 124.0F},
      {100.0F, 3, std::nullopt, 0.0F},
      {100.0F, 3, std::nullopt, -124.0F},
      {100.0F, 3, std::nullopt, NOT_A_NUMBER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "offset " << c.offset << " tabs " << c.tabs << " pitch " << c.pitch);
    EXPECT_EQ(workspace_tab_drop_index(c.offset, c.tabs, c.pitch), c.expected);
  }
}

TEST(TabDrag, TabsNarrowToTheirMinimumBeforeTheRowOverflowsTheRoom) {
  struct Case {
    const char* name;
    float room;
    std::size_t tabs;
    float tab_width;
    float row_width;
    float viewport_width;
  };
  // A row is the 8 px inset, the tabs and 2 px between each two.
  const Case cases[] = {
      {"no tab", 500.0F, 0, 144.0F, 8.0F, 8.0F},
      {"one tab", 970.0F, 1, 144.0F, 152.0F, 152.0F},
      {"full width just fits", 8.0F + 6 * 146.0F - 2.0F, 6, 144.0F, 882.0F, 882.0F},
      {"a pixel short narrows them", 881.0F, 6, 143.0F, 876.0F, 876.0F},
      {"seven in 1280 px", 970.0F, 7, 135.0F, 965.0F, 965.0F},
      {"the minimum just fits", 8.0F + 7 * 124.0F - 2.0F, 7, 122.0F, 874.0F, 874.0F},
      {"eight in 1280 px overflow", 970.0F, 8, 122.0F, 998.0F, 970.0F},
      {"twelve overflow", 970.0F, 12, 122.0F, 1494.0F, 970.0F},
      {"thirty overflow", 970.0F, 30, 122.0F, 3726.0F, 970.0F},
      {"no room at all", -50.0F, 3, 122.0F, 378.0F, 0.0F},
      {"room not a number", NOT_A_NUMBER, 2, 122.0F, 254.0F, 0.0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TabStripGeometry strip = workspace_tab_strip_geometry(c.room, c.tabs);
    EXPECT_EQ(strip.tab_width, c.tab_width);
    EXPECT_EQ(strip.row_width, c.row_width);
    EXPECT_EQ(strip.viewport_width, c.viewport_width);
    EXPECT_EQ(strip.max_scroll(), c.row_width - c.viewport_width);
    // What a drag reads back from the row as laid out.
    if (c.tabs > 0) {
      EXPECT_EQ(workspace_tab_row_pitch(strip.row_width, c.tabs), strip.pitch());
    }
  }
  // A box wider than the row the tabs would need reads as full-width tabs.
  EXPECT_EQ(workspace_tab_row_pitch(600.0F, 3), WORKSPACE_TAB_PITCH);
  EXPECT_EQ(workspace_tab_row_pitch(600.0F, 0), WORKSPACE_TAB_PITCH);
}

TEST(TabDrag, ScrollStaysInTheRowAndMovesAsLittleAsShowsTheRevealedTab) {
  // Thirty 122 px tabs in 970 px: tab k spans 8 + 124 k to 130 + 124 k, and
  // the row scrolls 0 to 2756 px.
  const TabStripGeometry strip = workspace_tab_strip_geometry(970.0F, 30);
  struct Case {
    const char* name;
    float scroll;
    std::optional<std::size_t> reveal;
    float expected;
  };
  const Case cases[] = {
      {"kept", 300.0F, std::nullopt, 300.0F},
      {"kept within the row", 5000.0F, std::nullopt, 2756.0F},
      {"not before the start", -20.0F, std::nullopt, 0.0F},
      {"not a number", NOT_A_NUMBER, std::nullopt, 0.0F},
      {"a shown tab moves nothing", 300.0F, 5, 300.0F},
      {"a tab to the right ends at the right edge", 0.0F, 12, 8.0F + 12 * 124.0F + 122.0F - 970.0F},
      {"a tab to the left starts after the inset", 2000.0F, 3, 372.0F},
      {"the first tab", 900.0F, 0, 0.0F},
      {"the last tab", 0.0F, 29, 2756.0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FLOAT_EQ(workspace_tab_strip_scroll(strip, c.scroll, c.reveal), c.expected);
  }
  // A viewport narrower than the tab shows the tab's left part.
  const TabStripGeometry narrow = workspace_tab_strip_geometry(60.0F, 30);
  EXPECT_FLOAT_EQ(workspace_tab_strip_scroll(narrow, 0.0F, 4), 4 * 124.0F);
}

TEST(TabDrag, GrabOffsetStaysOnTheTab) {
  const std::pair<float, float> cases[] = {{150.0F, 144.0F}, {-5.0F, 0.0F},         {40.5F, 40.5F},
                                           {144.0F, 144.0F}, {NOT_A_NUMBER, 72.0F}, {INF, 72.0F},
                                           {-INF, 72.0F}};
  for (const auto& [x, expected] : cases) {
    SCOPED_TRACE(x);
    EXPECT_EQ(workspace_tab_grab_offset(x), expected);
  }
  // A narrowed tab keeps the grab on itself.
  EXPECT_EQ(workspace_tab_grab_offset(120.0F, 100.0F), 100.0F);
  EXPECT_EQ(workspace_tab_grab_offset(NOT_A_NUMBER, 100.0F), 50.0F);
}

TEST(TabDrag, OffsetsMeasureFromTheListsInsetSlots) {
  // The pointer 400 px in, grabbed 50 px into the tab, list at 100: the
  // tab's edge is 242 px into the row, 50 px before the third slot.
  EXPECT_FLOAT_EQ(tab_list_drag_offset(400.0F, 50.0F, 100.0F), 242.0F);
  EXPECT_FLOAT_EQ(dragged_tab_displacement(400.0F, 50.0F, 100.0F, 2), -50.0F);
  EXPECT_FLOAT_EQ(dragged_tab_displacement(400.0F, 50.0F, 100.0F, 0), 242.0F);
  EXPECT_EQ(workspace_tab_drop_index(tab_list_drag_offset(400.0F, 50.0F, 100.0F), 3), 2U);
  // At a pitch of 102 the third slot starts 204 px in: the edge is 38 px past it.
  EXPECT_FLOAT_EQ(dragged_tab_displacement(400.0F, 50.0F, 100.0F, 2, 102.0F), 38.0F);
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
