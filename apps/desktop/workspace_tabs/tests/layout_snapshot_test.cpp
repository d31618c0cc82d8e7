/*
 * Checks the conversions between live workspace tabs and the plain records in which they are
 * persisted. Expected layout trees are spelled out with node() and compared whole, so a stray
 * value in a leaf fails as surely as a wrong ratio. Ratios are carried as whole basis points,
 * 10000 to the full area, and viewport times as nanoseconds. The last test goes the whole way: it
 * snapshots two tabs, checks what was written, then alters copies to see that snapshot_matches
 * notices.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tabs_fixture.hpp"
#include "workspace_tabs/layout_snapshot.hpp"

namespace torvelane::workspace_tabs {
namespace {

using namespace testing;

// Builds one persisted node: a leaf is node(id, 0, 0), a split has pane id 0 and two children. The
// children are set independently, so malformed nodes such as a split with one child can be built
// too.
wp::WorkspaceLayoutState node(std::uint64_t pane_id, std::int32_t axis, std::uint32_t ratio,
                              std::optional<wp::WorkspaceLayoutState> first = std::nullopt,
                              std::optional<wp::WorkspaceLayoutState> second = std::nullopt) {
  wp::WorkspaceLayoutState state;
  state.pane_id = pane_id;
  state.split_axis = axis;
  state.ratio_basis_points = ratio;
  // A record cannot hold itself by value, so a child goes in through LayoutSubtree.
  if (first)
    state.first = wp::LayoutSubtree(std::move(*first));
  if (second)
    state.second = wp::LayoutSubtree(std::move(*second));
  return state;
}

std::vector<std::uint32_t> sizes(const wp::WorkspaceTabState& tab) {
  std::vector<std::uint32_t> out;
  for (const wp::WorkspacePaneState& pane : tab.panes)
    out.push_back(pane.size_basis_points);
  return out;
}

TEST(LayoutState, SplitRatiosAreKeptInBasisPointsWithinTheirLimits) {
  // 0.01 would be 100 and 0.99 would be 9900, but both are pulled to the limits 500 and 9500.
  // Infinity lands on the upper limit, while a value that is not a number becomes an even 5000.
  const struct {
    double ratio;
    std::uint32_t expected;
  } cases[] = {{0.5, 5000},
               {1.0 / 3.0, 3333},
               {0.01, 500},
               {0.99, 9500},
               {-2.0, 500},
               {std::numeric_limits<double>::infinity(), 9500},
               {std::numeric_limits<double>::quiet_NaN(), 5000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ratio);
    const wp::WorkspaceLayoutState state = layout_state_from_tree(split(c.ratio, leaf(4), leaf(9), 1));
    EXPECT_EQ(state, node(0, 1, c.expected, node(4, 0, 0), node(9, 0, 0)));
  }
}

TEST(LayoutState, PersistedLayoutsRebuildOrAreRefusedWhole) {
  // The entries break one rule at a time: children come in pairs, a split has pane id 0, its axis
  // is 0 or 1, and a leaf has a nonzero id. In the last entry the bad leaf sits two levels down
  // and still refuses the whole tree.
  const struct {
    const char* name;
    wp::WorkspaceLayoutState state;
  } invalid[] = {
      {"first without second", node(0, 0, 5000, node(1, 0, 0))},
      {"second without first", node(0, 0, 5000, std::nullopt, node(1, 0, 0))},
      {"pane id on a split", node(3, 0, 5000, node(1, 0, 0), node(2, 0, 0))},
      {"axis 2", node(0, 2, 5000, node(1, 0, 0), node(2, 0, 0))},
      {"negative axis", node(0, -1, 5000, node(1, 0, 0), node(2, 0, 0))},
      {"leaf 0", node(0, 0, 0)},
      {"leaf 0 deep inside", node(0, 0, 5000, node(1, 0, 0), node(0, 1, 2500, node(2, 0, 0), node(0, 0, 0)))},
  };
  for (const auto& c : invalid) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(pane_layout_from_state(c.state).has_value());
  }

  const wp::WorkspaceLayoutState valid =
      node(0, 1, 2500, node(7, 0, 0), node(0, 0, 6000, node(3, 0, 0), node(5, 0, 0)));
  auto tree = pane_layout_from_state(valid);
  ASSERT_TRUE(tree);
  EXPECT_DOUBLE_EQ(tree->ratio(), 0.25);
  // 2500 becomes 0.25 and goes back to 2500, so a rebuilt tree saves as the record it came from.
  EXPECT_EQ(layout_state_from_tree(*tree), valid);
  // A ratio outside the pane workspace's range rebuilds here and is refused there.
  auto narrow = pane_layout_from_state(node(0, 0, 100, node(1, 0, 0), node(2, 0, 0)));
  ASSERT_TRUE(narrow);
  EXPECT_EQ(message(chart_integration::PaneWorkspace::from_layout(*narrow, 4).error()),
            "Lumetra workspace split ratio is invalid");
}

TEST(LayoutSnapshot, CadencesAndViewportsTakeTheirPersistedForms) {
  const struct {
    std::uint8_t code;
    std::optional<SeriesCadence> expected;
  } cadences[] = {{0, SeriesCadence{100, 2}},     {1, SeriesCadence{60, 1}},
                  {5, SeriesCadence{1800, 1}},    {11, SeriesCadence{86400, 1}},
                  {12, SeriesCadence{259200, 1}}, {13, SeriesCadence{1, 4}},
                  {14, SeriesCadence{1, 5}},      {15, std::nullopt}};
  for (const auto& c : cadences) {
    SCOPED_TRACE(static_cast<int>(c.code));
    EXPECT_EQ(series_cadence(c.code), c.expected);
  }

  using Range = std::optional<std::pair<std::int64_t, std::int64_t>>;
  // Seconds are scaled by 10^9, so 1.25 becomes 1'250'000'000. The start must lie strictly before
  // the end: 10.0 to 10.0 gives nothing, as do reversed ends and a start that is not a number.
  const struct {
    double start, end;
    Range expected;
  } viewports[] = {
      {1.25, 3600.5, Range{{1'250'000'000, 3'600'500'000'000}}},
      {-1.5, 0.5, Range{{-1'500'000'000, 500'000'000}}},
      {10.0, 10.0, std::nullopt},
      {11.0, 10.0, std::nullopt},
      // 2^63 ns lies just past the range; -2^63 ns is its first value.
      {0.0, 9'223'372'036.854775808, std::nullopt},
      {-9'223'372'036.854775808, 0.0, Range{{std::numeric_limits<std::int64_t>::min(), 0}}},
      {std::numeric_limits<double>::quiet_NaN(), 1.0, std::nullopt},
  };
  for (const auto& c : viewports) {
    SCOPED_TRACE(c.start);
    EXPECT_EQ(viewport_nanos(c.start, c.end), c.expected);
  }
}

TEST(LayoutSnapshot, ThirdsShareTheAreaAndAPaneWithoutAMarketKeepsOnlyItsActiveId) {
  TabsWindow w;
  std::vector<WorkspacePane> panes;
  panes.push_back(w.pane(1, 10, market("MNQ"), 13));
  panes.push_back(w.pane(1, 11, std::nullopt));
  panes.push_back(w.pane(1, 12, market("MES"), 0, std::nullopt, mw::SessionViewport{1000, 2000}));
  WorkspaceTab tab =
      w.tab(1, std::move(panes), split(1.0 / 3.0, leaf(10), split(0.5, leaf(11), leaf(12), 1)));
  // active_pane is an index into the tab's panes, so 1 means pane 11, the one without a market.
  tab.active_pane = 1;
  tab.generation = 0;
  // Kept by the window, which releases the workers before the panes.
  std::vector<WorkspaceTab>& tabs = w.state().tabs;
  tabs.push_back(std::move(tab));
  tabs.push_back(w.chain_tab(2, {20, 21, 22}));

  const std::vector<wp::WorkspaceTabState> snapshot = build_workspace_state_snapshot(tabs);
  ASSERT_EQ(snapshot.size(), 2U);
  const wp::WorkspaceTabState& first = snapshot[0];
  EXPECT_EQ(first.label, "Workspace 1");
  EXPECT_EQ(first.active_pane_id, 11U);
  EXPECT_EQ(first.generation, 1U) << "a generation of 0 is stored as 1";
  EXPECT_EQ(first.split_axis, 0);
  ASSERT_EQ(first.panes.size(), 2U);
  // Over the whole layout the sizes are 3333, 3333 and 3334, the last making up 10000. Pane 11 is
  // dropped without its part being shared out among the others.
  EXPECT_EQ(sizes(first), (std::vector<std::uint32_t>{3333, 3334})) << "pane 11's 3333 is left out with it";
  const wp::WorkspacePaneState& mnq = first.panes[0];
  EXPECT_EQ(mnq.consumer_id, 110U);
  EXPECT_EQ(mnq.instrument->instrument_id, "instrument:rithmic:CME:MNQ");
  EXPECT_EQ(mnq.series,
            (wp::SeriesKey{"rithmic", "instrument:rithmic:CME:MNQ", 1, 1, "rithmic-test:CME:MNQ", 4}));
  EXPECT_FALSE(mnq.viewport_start_unix_nanos.has_value());
  EXPECT_EQ(mnq.generation, 1U);
  const wp::WorkspacePaneState& mes = first.panes[1];
  EXPECT_EQ(mes.series->cadence_value, 100U);
  EXPECT_EQ(mes.series->cadence, 2);
  EXPECT_EQ(mes.viewport_start_unix_nanos, 1000);
  EXPECT_EQ(mes.viewport_end_unix_nanos, 2000);
  // Pane 11 is missing from the pane list but keeps its leaf in the tree, so active_pane_id 11
  // still refers to something.
  EXPECT_EQ(first.layout, node(0, 0, 3333, node(10, 0, 0), node(0, 1, 5000, node(11, 0, 0), node(12, 0, 0))));

  // Halving a half: 5000, 2500, 2500.
  EXPECT_EQ(sizes(snapshot[1]), (std::vector<std::uint32_t>{5000, 2500, 2500}));

  SnapshotScratch scratch;
  std::vector<workspace_surface::ChartStateMemo> no_memos;  // every pane compared in full
  EXPECT_TRUE(snapshot_matches(tabs, snapshot, no_memos, scratch));
  struct Change {
    const char* name;
    std::function<void(std::vector<wp::WorkspaceTabState>&)> apply;
  };
  // The numeric changes are small, such as 3334 to 3333 or 2000 to 2001, and the entries reach
  // from the tab down to a field of an instrument, so a comparison that skips one of these members
  // shows up under its name.
  const Change changes[] = {
      {"a label", [](auto& s) { s[1].label = "Renamed"; }},
      {"a size", [](auto& s) { s[0].panes[1].size_basis_points = 3333; }},
      {"a split ratio", [](auto& s) { s[0].layout->ratio_basis_points = 3334; }},
      {"a viewport end", [](auto& s) { s[0].panes[1].viewport_end_unix_nanos = 2001; }},
      {"a cadence", [](auto& s) { s[0].panes[0].series->cadence = 5; }},
      {"an instrument field", [](auto& s) { s[0].panes[0].instrument->price_scale = 3; }},
      {"a chart state", [](auto& s) { s[0].panes[0].chart = wp::WorkspaceChartState{}; }},
      {"the active pane", [](auto& s) { s[0].active_pane_id = 10; }},
      {"a pane more", [](auto& s) { s[0].panes.push_back(s[0].panes[0]); }},
      {"a tab fewer", [](auto& s) { s.pop_back(); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each entry, so that a difference found is this entry's own and not left
    // over from the one before.
    std::vector<wp::WorkspaceTabState> changed = wp::clone_workspace_tab_states(snapshot);
    c.apply(changed);
    EXPECT_FALSE(snapshot_matches(tabs, changed, no_memos, scratch));
  }
}

}  // namespace
}  // namespace torvelane::workspace_tabs
