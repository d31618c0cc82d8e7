/*
 * Draws a tab's panes as nested split containers in a test window and checks their geometry, their
 * ids and what mouse input does to the tab. TreeWindow holds the app state and draws it through
 * render_pane_layout_tree; the tests look elements up in the drawn tree, send events at their
 * bounds and read the outcome back from the state. Bounds belong to a drawn frame, so show() has
 * to run before a lookup and again after the tree is replaced. Layout changes are followed on two
 * counters, the tab's generation and the app's layout_generation.
 */
#include "workspace_tabs/pane_layout_tree.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "chart_integration/publication.hpp"
#include "native_ui/palette_colors.hpp"
#include "tabs_fixture.hpp"
#include "test_bars.hpp"
#include "ui_assets/embedded_assets.hpp"
#include "workspace_tabs/layout_snapshot.hpp"

namespace torvelane::workspace_tabs {
namespace {

using namespace testing;
using terminal_ui::DesktopTheme;
using terminal_ui::ThemeMode;

constexpr std::uint64_t WORKSPACE = 3;

// Visits the parent before its children, which come in the order for_each_child gives them. find()
// and split_ids() return their results in that order.
void walk(const ui::Element& root, const std::function<void(const ui::Element&)>& visit) {
  visit(root);
  root.for_each_child([&](const ui::Element& child) { walk(child, visit); });
}

// Gives the first match in walk order, or null. The walk has no early end, so the null test keeps
// a later match from replacing the first. The pointer belongs to the searched tree and lives no
// longer than it does.
const ui::Div* find(const ui::Element& root, const ui::ElementId& id) {
  const ui::Div* found = nullptr;
  walk(root, [&](const ui::Element& e) {
    const auto* div = dynamic_cast<const ui::Div*>(&e);
    if (found == nullptr && div != nullptr && div->element_id() == id)
      found = div;
  });
  return found;
}
const ui::Div* find(const ui::Element& root, std::string_view name) {
  return find(root, ui::ElementId::named(name));
}

// Lists containers and handles alike, since a handle's id is its container's with _handle at the
// end.
std::vector<std::string> split_ids(const ui::Element& root) {
  std::vector<std::string> ids;
  walk(root, [&](const ui::Element& e) {
    const auto* div = dynamic_cast<const ui::Div*>(&e);
    if (div != nullptr && div->element_id() && div->element_id()->name.starts_with("workspace_split_"))
      ids.push_back(div->element_id()->name.str());
  });
  return ids;
}

std::size_t child_count(const ui::Element& element) {
  std::size_t n = 0;
  element.for_each_child([&](const ui::Element&) { ++n; });
  return n;
}

ui::Point centre(const ui::Bounds& b) {
  return {b.origin.x + b.size.width / 2.0F, b.origin.y + b.size.height / 2.0F};
}

TEST(PaneLayoutTree, SplitDragRatioFollowsThePointerAlongTheAxisWithinItsLimits) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const ui::Bounds box{{100.0F, 50.0F}, {400.0F, 200.0F}};
  const auto sized = [](float w, float h) { return ui::Bounds{{100.0F, 50.0F}, {w, h}}; };
  struct Case {
    const char* name;
    std::uint8_t axis;
    ui::Point pointer;
    ui::Bounds bounds;
    std::optional<float> ratio;
  };
  // The ratio is the pointer's distance from the near edge over the extent: (300 - 100) / 400 is
  // 0.5 along x and (100 - 50) / 200 is 0.25 along y. The pointer for axis 2 is placed so that
  // reading it along y would give 0.95 instead of 0.25. Finite pointers outside the box are held
  // to 0.05 or 0.95, but an infinite one gives nothing rather than a limit.
  const std::vector<Case> cases{
      {"middle of a row", 0, {300.0F, 0.0F}, box, 0.5F},
      {"quarter down a column", 1, {0.0F, 100.0F}, box, 0.25F},
      {"any axis but 1 runs along x", 2, {200.0F, 250.0F}, box, 0.25F},
      {"left edge", 0, {100.0F, 0.0F}, box, 0.05F},
      {"beyond the left edge", 0, {-500.0F, 0.0F}, box, 0.05F},
      {"beyond the bottom", 1, {0.0F, 9000.0F}, box, 0.95F},
      {"a positive subnormal extent counts", 0, {100.0F, 0.0F}, sized(1e-45F, 200.0F), 0.05F},
      {"zero width", 0, {300.0F, 0.0F}, sized(0.0F, 200.0F), std::nullopt},
      {"zero height, only the axis matters", 1, {300.0F, 60.0F}, sized(400.0F, 0.0F), std::nullopt},
      {"zero height on a row", 0, {300.0F, 60.0F}, sized(400.0F, 0.0F), 0.5F},
      {"negative width", 0, {300.0F, 0.0F}, sized(-400.0F, 200.0F), std::nullopt},
      {"width not a number", 0, {300.0F, 0.0F}, sized(nan, 200.0F), std::nullopt},
      {"infinite width", 0, {300.0F, 0.0F}, sized(inf, 200.0F), std::nullopt},
      {"pointer not a number", 0, {nan, 0.0F}, box, std::nullopt},
      {"infinite pointer", 1, {0.0F, inf}, box, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<double> ratio =
        split_drag_ratio(WorkspaceSplitDrag{WORKSPACE, 7, 8, c.axis}, c.pointer, c.bounds);
    // Stops here if just one side is empty, as the comparison below reads both.
    ASSERT_EQ(ratio.has_value(), c.ratio.has_value());
    if (ratio) {
      // The comparison is exact: the expected limit is 0.05F widened to double, which is not the
      // same number as the double 0.05.
      EXPECT_EQ(*ratio, static_cast<double>(*c.ratio));
    }
  }
}

// A tab of three panes: 7 on the left, 8 above 9 on the right (or left of
// it, for inner axis 0). The window
// stands in for the layout client, and the tab as built counts as saved.
struct TreeWindow : TabsWindow {
  // The receiving half is held here so that the sender in the app keeps a live other end.
  std::optional<LayoutWakeReceiver> doorbell;
  DesktopTheme theme = DesktopTheme::make(ThemeMode::Light);
  std::optional<PaneSplitTree> node;  // rendered in place of the tab's own tree when set

  explicit TreeWindow(ui::Size size = {900, 600}, std::uint8_t inner_axis = 1) : TabsWindow(size) {
    h.ui.set_asset_source(ui_assets::EmbeddedAssets::fetch);
    TerminalApp& a = state();
    std::vector<WorkspacePane> panes;
    // Pane 7 gets index 0, pane 8 index 1 and pane 9 index 2. active_pane speaks of these indices,
    // the layout tree of the ids.
    for (const std::uint64_t id : {7, 8, 9})
      panes.push_back(pane(WORKSPACE, id));
    a.tabs.push_back(
        tab(WORKSPACE, std::move(panes), split(0.5, leaf(7), split(0.5, leaf(8), leaf(9), inner_axis))));
    auto [sender, receiver] = new_layout_wake_channel();
    a.layout_client_wake = std::move(sender);
    doorbell = std::move(receiver);
    a.layout_slots = std::make_shared<LayoutSaveSlots>();
    // Taken after the tab is in place, so that the saved layout equals the current one and the
    // first request a test counts comes from its own input.
    a.persisted_tabs = build_workspace_state_snapshot(a.tabs);
    a.persisted_active_workspace_id = WORKSPACE;
  }

  // Installs the drawing function and draws a frame. The function reads the app when it runs, so
  // it shows the state as of that frame. It captures this, so the window must stay at its address
  // while the scene can still draw.
  void show() {
    h.scene.update([&](ui::testing::Scene& scene, ui::EntityContext<ui::testing::Scene>& cx) {
      scene.build = [this](ui::UiWindow&) {
        const TerminalApp& a = app.read();
        const WorkspaceTab& shown = a.tabs[a.active_tab];
        // Cloned, as the function may run for more than one frame and the replacement tree has to
        // survive it.
        const PaneSplitTree tree = node ? node->clone() : shown.pane_workspace.layout_tree();
        // The terminal's own background shows between the panes.
        ui::Div page = ui::div();
        page.size(ui::percent(100), ui::percent(100)).style([&](ui::Style& s) {
          s.text.font_family = "HK Grotesk";
          s.text.font_size = ui::px(14);
          s.background = ui::Background::solid_color(native_ui::hsla_from_rgba(theme.surface));
        });
        page.child(render_pane_layout_tree(app.downgrade(), shown, tree, theme));
        return ui::into_element(std::move(page));
      };
      cx.notify();
    });
    h.frame();
  }
  const ui::Element& root() const { return *h.window->drawn_root(); }
  // A function that returns a value cannot use ASSERT, so a missing element is recorded as a
  // failure and an empty Div is returned, which lets the test go on without a null reference.
  const ui::Div& element(std::string_view name) const {
    const ui::Div* found = find(root(), name);
    EXPECT_NE(found, nullptr) << name;
    static const ui::Div none;
    return found != nullptr ? *found : none;
  }
  const WorkspaceTab& shown_tab() { return state().tabs[0]; }
  // The ratio stored in the tab's pane workspace for the divider between two panes, which is not
  // necessarily the one drawn: tests that set node draw another tree.
  std::optional<double> ratio(std::uint64_t a, std::uint64_t b) {
    return shown_tab().pane_workspace.divider_ratio(a, b);
  }
  // The layout requests handed to the layout client so far.
  std::uint64_t persists() { return state().layout_generation; }
  void move(ui::Point p) { h.send(ui::MouseMoveEvent{p, ui::MouseButton::Left, {}}); }
};

TEST(PaneLayoutTree, ContainersHandlesAndPanesTakeTheirIdsFromTheTree) {
  TreeWindow w;
  w.show();
  // An id is made of the workspace and the panes beside the divider. The right-hand subtree goes
  // by its first pane, hence 7_8 for the outer split. The outer handle comes after the whole inner
  // split, so a handle follows the two sides it divides.
  EXPECT_EQ(split_ids(w.root()),
            (std::vector<std::string>{"workspace_split_3_7_8", "workspace_split_3_8_9",
                                      "workspace_split_3_8_9_handle", "workspace_split_3_7_8_handle"}));
  for (const std::uint64_t id : {7, 8, 9}) {
    const ui::Div* pane = find(w.root(), ui::ElementId::numbered_as("workspace_pane", id));
    ASSERT_NE(pane, nullptr) << id;
    // The market workspace alone while no price alert dialog is open.
    EXPECT_EQ(child_count(*pane), 1U);
  }

  // The 8 px handles centred on their divider lines; the row's resizes
  // columns, the column's rows.
  const ui::Bounds outer = w.element("workspace_split_3_7_8").bounds();
  const ui::Bounds outer_handle = w.element("workspace_split_3_7_8_handle").bounds();
  EXPECT_FLOAT_EQ(outer_handle.size.width, SPLIT_HANDLE_THICKNESS);
  EXPECT_FLOAT_EQ(outer_handle.size.height, outer.size.height);
  // Half of the thickness of 8 is 4: in a container 900 wide from x 0 the line is at 450 and the
  // handle starts at 446.
  EXPECT_FLOAT_EQ(outer_handle.origin.x + 4.0F, outer.origin.x + 0.5F * outer.size.width);
  EXPECT_EQ(w.element("workspace_split_3_7_8_handle").style_ref().cursor, ui::CursorStyle::ResizeColumn);
  EXPECT_EQ(w.element("workspace_split_3_7_8").style_ref().direction, ui::FlexDirection::Row);
  const ui::Bounds inner = w.element("workspace_split_3_8_9").bounds();
  const ui::Bounds inner_handle = w.element("workspace_split_3_8_9_handle").bounds();
  EXPECT_FLOAT_EQ(inner_handle.size.height, SPLIT_HANDLE_THICKNESS);
  EXPECT_FLOAT_EQ(inner_handle.size.width, inner.size.width);
  EXPECT_FLOAT_EQ(inner_handle.origin.y + 4.0F, inner.origin.y + 0.5F * inner.size.height);
  EXPECT_EQ(w.element("workspace_split_3_8_9_handle").style_ref().cursor, ui::CursorStyle::ResizeRow);
  EXPECT_EQ(w.element("workspace_split_3_8_9").style_ref().direction, ui::FlexDirection::Column);

  // An open dialog is the pane's second child.
  w.shown_tab().panes[1].surface.update(
      [](workspace_surface::WorkspaceSurface& s, auto&) { s.price_alert_dialog.emplace(); });
  // Drawn again, because the previous frame's tree was built before the dialog was opened.
  w.show();
  EXPECT_EQ(child_count(*find(w.root(), ui::ElementId::numbered_as("workspace_pane", 8))), 2U);
  EXPECT_NE(find(w.root(), "price_alert_dialog"), nullptr);
}

TEST(PaneLayoutTree, RatiosAreDrawnWithinTheirLimitsAndLeavesStandAlone) {
  TreeWindow w;
  struct Case {
    const char* name;
    double ratio;
    float shown;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The limits are applied in drawing, whatever the tree holds: 0.02 is drawn at 0.05. A ratio
  // that is not a number goes to the lower limit here, whereas layout_state_from_tree stores it as
  // 5000.
  for (const Case& c : {Case{"0.02", 0.02, 0.05F}, Case{"0.99", 0.99, 0.95F}, Case{"0.3", 0.3, 0.3F},
                        Case{"not a number", nan, 0.05F}}) {
    SCOPED_TRACE(c.name);
    // Replaces the tree to draw and nothing else; the tab still holds its three panes and its own
    // layout.
    w.node = split(c.ratio, leaf(7), leaf(8));
    w.show();
    const ui::Bounds container = w.element("workspace_split_3_7_8").bounds();
    const ui::Bounds pane = find(w.root(), ui::ElementId::numbered_as("workspace_pane", 7))->bounds();
    const ui::Bounds handle = w.element("workspace_split_3_7_8_handle").bounds();
    EXPECT_NEAR(pane.size.width, c.shown * container.size.width, 0.01F);
    EXPECT_NEAR(handle.origin.x + 4.0F, container.origin.x + c.shown * container.size.width, 0.01F);
  }

  // A lone pane is just its element; a pane the tab does not hold is an
  // empty element, and a split beside it still names the divider by it.
  w.node = leaf(9);
  w.show();
  EXPECT_TRUE(split_ids(w.root()).empty());
  EXPECT_NE(find(w.root(), ui::ElementId::numbered_as("workspace_pane", 9)), nullptr);
  w.node = split(0.5, leaf(42), leaf(7));
  w.show();
  EXPECT_EQ(find(w.root(), ui::ElementId::numbered_as("workspace_pane", 42)), nullptr);
  EXPECT_NE(find(w.root(), "workspace_split_3_42_7"), nullptr);
}

TEST(PaneLayoutTree, DraggingAHandleMovesOnlyItsDividerAndPersistsEachRealMove) {
  // Stacked, the inner split spans the outer one's height; side by side, only
  // its own width counts, so an enclosing split acting on the move would
  // set another ratio.
  for (const std::uint8_t axis : {std::uint8_t{1}, std::uint8_t{0}}) {
    SCOPED_TRACE(::testing::Message() << "inner axis " << int(axis));
    TreeWindow w({900, 600}, axis);
    w.show();
    // Taken once, before the moves. The outer divider stays at 0.5 throughout, so the inner
    // container keeps these bounds while its own divider travels.
    const ui::Bounds inner = w.element("workspace_split_3_8_9").bounds();
    const ui::Bounds handle = w.element("workspace_split_3_8_9_handle").bounds();
    const bool stacked = axis == 1;
    const float start = stacked ? inner.origin.y : inner.origin.x;
    const float extent = stacked ? inner.size.height : inner.size.width;
    // Varies the coordinate along the split and keeps the other at the middle of the handle.
    const auto point = [&](float along) {
      return stacked ? ui::Point{centre(handle).x, along} : ui::Point{along, centre(handle).y};
    };
    // Pressed off-centre: the divider jumps to the pointer at the first move.
    w.h.send(ui::MouseDownEvent{ui::MouseButton::Left,
                                stacked ? ui::Point{centre(handle).x, handle.origin.y + 1.0F}
                                        : ui::Point{handle.origin.x + 1.0F, centre(handle).y},
                                {},
                                1});
    struct Step {
      const char* name;
      float along;
      double ratio;
      bool moved;
    };
    // When the tree fills the 900 wide window and the inner split is side by side, that split runs
    // from 450 to 900 and this point is x = 600. Measured in the outer split the same point would
    // be 600 / 900, about 0.67, instead of a third.
    const float third = start + extent / 3.0F;
    // The expected third repeats the float steps of the pointer position, since adding start and
    // taking it off again may not give exactly 1/3. A move worth 0.00005 is dropped, and a second
    // one beyond the edge is held to the same 0.95 and changes nothing. That leaves three real
    // moves out of five.
    const std::vector<Step> steps{
        {"to a third", third, static_cast<double>((third - start) / extent), true},
        {"under 0.0001 further", third + 0.00005F * extent, static_cast<double>((third - start) / extent),
         false},
        {"past the far edge", start + extent + 300.0F, static_cast<double>(0.95F), true},
        {"past it again", start + extent + 400.0F, static_cast<double>(0.95F), false},
        {"back past the near edge, over the other pane", start - 200.0F, static_cast<double>(0.05F), true},
    };
    // The expected counters start from the present values and rise with the real moves, so an
    // extra or a missing request fails at the step that caused it.
    std::uint64_t generation = w.shown_tab().generation;
    std::uint64_t persisted = w.persists();
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      w.move(point(step.along));
      w.h.frame();
      EXPECT_EQ(w.ratio(8, 9), step.ratio);
      // The enclosing split hears every move and leaves it to the divider's own.
      EXPECT_EQ(w.ratio(7, 8), 0.5);
      generation += step.moved ? 1 : 0;
      persisted += step.moved ? 1 : 0;
      EXPECT_EQ(w.shown_tab().generation, generation);
      EXPECT_EQ(w.persists(), persisted);
    }
    // The moves have left a request in the slot. It is taken out here, and the count below then
    // tells whether the release asks for another save.
    ASSERT_TRUE(w.state().layout_slots->take_request().has_value());
    w.h.send(ui::MouseUpEvent{ui::MouseButton::Left, point(start), {}, 1});
    EXPECT_FALSE(w.h.window->has_active_drag());
    EXPECT_EQ(w.persists(), persisted) << "the end of a drag persists nothing";
  }
}

TEST(PaneLayoutTree, PressesActivateTheirPaneLeftFocusingItRightOpeningItsChartMenu) {
  TreeWindow w;
  w.show();
  // Opens a settings menu beforehand. A right press has to close it, which could not be seen with
  // no menu open.
  w.act([](TerminalApp& a, auto&) { a.chart_settings_menu = ChartMenuRequest{}; });
  struct Case {
    const char* name;
    ui::MouseButton button;
    std::uint64_t pane;
    std::size_t active;
    bool changes;
  };
  // The order matters, because the cases share one window: the first press makes pane 9 active for
  // the second case, and the third makes pane 7 active for the fourth. The active column is the
  // pane's index, 2 for pane 9 and 0 for pane 7.
  const std::vector<Case> cases{
      {"left on an inactive pane", ui::MouseButton::Left, 9, 2, true},
      {"left on the active pane", ui::MouseButton::Left, 9, 2, false},
      {"right on an inactive pane", ui::MouseButton::Right, 7, 0, true},
      {"right on the active pane", ui::MouseButton::Right, 7, 0, false},
  };
  std::uint64_t generation = w.shown_tab().generation;
  std::uint64_t persisted = w.persists();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.show();
    const ui::Bounds pane = find(w.root(), ui::ElementId::numbered_as("workspace_pane", c.pane))->bounds();
    // 40 from the pane's left edge is well clear of a divider handle, which reaches 4 to either
    // side of its line.
    const ui::Point p{pane.origin.x + 40.0F, pane.origin.y + 60.0F};
    w.h.send(ui::MouseDownEvent{c.button, p, {}, 1});
    w.h.send(ui::MouseUpEvent{c.button, p, {}, 1});
    // Activating another pane is a layout change to be saved, so it raises both counters by one. A
    // press on the pane that is already active raises neither.
    generation += c.changes ? 1 : 0;
    persisted += c.changes ? 1 : 0;
    EXPECT_EQ(w.shown_tab().active_pane, c.active);
    EXPECT_EQ(w.shown_tab().generation, generation);
    EXPECT_EQ(w.persists(), persisted);
    const TerminalApp& a = w.state();
    if (c.button == ui::MouseButton::Left) {
      // Even the active pane takes the keyboard; the menus stay as they were.
      EXPECT_EQ(w.h.window->focused(), w.shown_tab().panes[c.active].focus_handle.id());
      EXPECT_FALSE(a.chart_context_menu.has_value());
    } else {
      ASSERT_TRUE(a.chart_context_menu.has_value());
      EXPECT_EQ(a.chart_context_menu->workspace_id, WORKSPACE);
      EXPECT_EQ(a.chart_context_menu->pane_id, c.pane);
      EXPECT_EQ(a.chart_context_menu->position, p);
      EXPECT_FALSE(a.chart_settings_menu.has_value());
    }
  }
}

// Each pane with a chart of 60 bars, current, in the window's theme.
void show_live_charts(TreeWindow& w, ThemeMode mode) {
  for (const WorkspacePane& pane : w.shown_tab().panes) {
    auto built = chart_integration::build_publication(chart_integration::testing::test_instrument(), true,
                                                      chart_integration::testing::test_bar_definition(), 1,
                                                      chart_integration::testing::test_bars(1, 60));
    ASSERT_TRUE(built);
    // The publication goes in first, because the theme call at the end needs the chart view to
    // exist.
    pane.surface.update([&](workspace_surface::WorkspaceSurface& s, auto& cx) {
      s.apply_market_event(
          {mw::ChartFeedMessage{
              std::move(*built), mw::RITHMIC_CONSUMER_LABEL, mw::RITHMIC_DISPLAY_NAME, 1, 60, 1, 60, {}}},
          cx);
      s.apply_connection_status(static_cast<std::uint8_t>(workspace_surface::ConnectionState::Live), "", cx);
      // The detail text is handed back as it stands, so that the status is the one thing given a
      // new value.
      s.apply_chart_status(workspace_surface::ChartStatus::Ready, s.chart_detail(), cx);
      // Inside a lambda ASSERT leaves just the lambda, which is enough to keep an empty chart view
      // from being used below.
      ASSERT_TRUE(s.chart_view);
      // The chart takes its theme by this call, apart from the one passed to
      // render_pane_layout_tree, so both have to be set to the same mode.
      s.chart_view->update([&](chart_integration::LumetraChartView& view, auto&) {
        view.apply_theme(mode == ThemeMode::Dark);
      });
    });
  }
}

TEST(PaneLayoutTree, ScreenshotsOfThreePanesMidDrag) {
  // A new window per theme, so that the second picture starts from a divider at 0.5 again.
  for (const ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
    TreeWindow w({960, 600});
    w.theme = DesktopTheme::make(mode);
    show_live_charts(w, mode);
    w.show();
    // The outer divider held and dragged to 35 % of the window.
    const ui::Bounds outer = w.element("workspace_split_3_7_8").bounds();
    const ui::Point grab = centre(w.element("workspace_split_3_7_8_handle").bounds());
    w.h.send(ui::MouseDownEvent{ui::MouseButton::Left, grab, {}, 1});
    w.move({grab.x - 50.0F, grab.y});
    // The ratio is measured from the container's edge and not from the previous pointer, so the
    // first move has no part in the result: in a container 960 wide from x 0 the divider ends at
    // 336.
    w.move({outer.origin.x + 0.35F * outer.size.width, grab.y});
    w.h.frame();
    ASSERT_TRUE(w.h.window->has_active_drag());
    EXPECT_EQ(w.ratio(7, 8), static_cast<double>(0.35F));
    // Taken while the button is still held; after the release there would be no drag in progress
    // to picture.
    ui::testing::screenshot(w.h.window->window(),
                            mode == ThemeMode::Light ? "pane_layout_drag_light" : "pane_layout_drag_dark");
    w.h.send(ui::MouseUpEvent{ui::MouseButton::Left, grab, {}, 1});
  }
}

}  // namespace
}  // namespace torvelane::workspace_tabs
