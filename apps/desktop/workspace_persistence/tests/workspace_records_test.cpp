/*
 * Pins down three properties of the records that make up a saved workspace: the length of their
 * Protobuf encoding, what counts as equal, and that copies share no storage. Two helpers build
 * layout trees, a leaf with just a pane id and a split with two subtrees, and the tests measure,
 * clone and alter such trees and the records around them. The values live in memory and no file is
 * touched, so the tests do not depend on their order.
 */
#include "workspace_persistence/workspace_state.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>

namespace torvelane::workspace_persistence {
namespace {

WorkspaceLayoutState leaf(std::uint64_t pane_id) {
  return {pane_id, 0, 0, {}, {}};
}

WorkspaceLayoutState split(std::int32_t axis, std::uint32_t ratio, WorkspaceLayoutState a,
                           WorkspaceLayoutState b) {
  return {0, axis, ratio, LayoutSubtree(std::move(a)), LayoutSubtree(std::move(b))};
}

TEST(WorkspaceRecordsTest, EncodedLengthsOfSingleFields) {
  struct Case {
    const char* name;
    std::function<std::size_t()> length;
    std::size_t expected;
  };
  const Case cases[] = {
      {"default leaf", [] { return leaf(0).encoded_len(); }, 0},
      {"default leaf as a tab's layout",
       [] {
         WorkspaceTabState tab;
         tab.layout = leaf(0);
         return tab.encoded_len();
       },
       2},
      {"tab split axis -1",
       [] {
         WorkspaceTabState tab;
         // A negative int32 is sign-extended to 64 bits on the wire: ten varint bytes and one key
         // byte make 11.
         tab.split_axis = -1;
         return tab.encoded_len();
       },
       11},
      {"pane kind 1",
       [] {
         WorkspacePaneState pane;
         pane.kind = 1;
         return pane.encoded_len();
       },
       2},
      {"crosshair mode 2^32-1 is a uint32",
       [] {
         WorkspaceChartState chart;
         // Five varint bytes of seven bits hold the 32 bits; sign extension, as for the axis
         // above, would give 11 instead of 6.
         chart.crosshair_mode = std::numeric_limits<std::uint32_t>::max();
         return chart.encoded_len();
       },
       6},
      {"viewport start present at 0",
       [] {
         WorkspacePaneState pane;
         // Presence is encoded apart from the value: a set 0 costs a key and a zero byte, where a
         // plain 0 costs nothing.
         pane.viewport_start_unix_nanos = 0;
         return pane.encoded_len();
       },
       2},
      {"alert price -1 zigzags to 1",
       [] {
         WorkspacePriceAlertState alert;
         alert.price = -1;
         return alert.encoded_len();
       },
       2},
      {"alert price 0", [] { return WorkspacePriceAlertState{}.encoded_len(); }, 0},
      {"locked ids 1 and 300",
       [] {
         WorkspaceChartState chart;
         // One byte for 1 and two for 300, with two bytes of overhead either way: a key and a
         // length when packed, or a key per id.
         chart.locked_drawing_ids = {1, 300};
         return chart.encoded_len();
       },
       5},
      {"price axis with precision 0",
       [] {
         WorkspaceChartState chart;
         // The last 0 is an optional precision that is present, so the inner record takes 2 bytes;
         // the outer key and length bring it to 4.
         chart.price_axis = WorkspacePriceAxisState{0, 0, false, 0};
         return chart.encoded_len();
       },
       4},
      {"instrument increment present at 0",
       [] {
         InstallProviderInstrument instrument;
         instrument.price_increment = 0;
         return install_provider_instrument_encoded_len(instrument);
       },
       2},
      {"u64 max takes ten bytes",
       [] { return leaf(std::numeric_limits<std::uint64_t>::max()).encoded_len(); }, 11},
      {"an empty alert instrument costs its prefix",
       [] {
         WorkspacePriceAlertState alert;
         alert.instrument = InstallProviderInstrument{};
         return alert.encoded_len();
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.length(), c.expected);
  }
}

TEST(WorkspaceRecordsTest, LayoutEqualityCountsEveryFieldAndEverySubtree) {
  const WorkspaceLayoutState tree = split(1, 5000, leaf(1), split(0, 2500, leaf(2), leaf(3)));
  EXPECT_TRUE(tree.eq(tree.clone()));

  WorkspaceLayoutState ratio = tree.clone();
  ratio.second->ratio_basis_points = 2501;
  EXPECT_FALSE(tree.eq(ratio));

  WorkspaceLayoutState missing_second = tree.clone();
  missing_second.second->second.reset();
  // Compared both ways round, as a walk led by one side could overlook a subtree that only the
  // other has.
  EXPECT_FALSE(tree.eq(missing_second));
  EXPECT_FALSE(missing_second.eq(tree));

  WorkspaceLayoutState deeper_first = tree.clone();
  deeper_first.first->first = LayoutSubtree(leaf(9));
  EXPECT_FALSE(tree.eq(deeper_first));

  // A long chain of second subtrees is walked, not recursed into.
  WorkspaceLayoutState a = leaf(1);
  WorkspaceLayoutState* tail = &a;
  for (int i = 0; i < 100000; ++i) {
    tail->second = LayoutSubtree(leaf(2));
    tail = tail->second.get();
  }
  EXPECT_TRUE(a.eq(a));
  // Taken apart node by node, so that destruction does not recurse as deep.
  LayoutSubtree next = std::move(a.second);
  while (next) {
    // Detaching the tail first means that the assignment below frees a single node and not the
    // rest of the chain.
    LayoutSubtree after = std::move(next->second);
    next = std::move(after);
  }
}

TEST(WorkspaceRecordsTest, CopiesAreDeep) {
  WorkspaceTabState tab;
  tab.layout = split(1, 5000, leaf(1), leaf(2));
  tab.panes.resize(1);
  tab.panes[0].chart = WorkspaceChartState{};
  tab.panes[0].chart->price_alerts.push_back({"a", InstallProviderInstrument{}, 1, 0, 0, 0, 0, 0, 0});
  const std::vector<WorkspaceTabState> tabs{tab};

  std::vector<WorkspaceTabState> copy = clone_workspace_tab_states(tabs);
  // One edit lies behind a subtree and one behind an optional in a nested vector, where a shallow
  // copy would show through in the original.
  copy[0].layout->first->pane_id = 7;
  copy[0].panes[0].chart->price_alerts[0].instrument->venue_id = "changed";
  EXPECT_EQ(tabs[0].layout->first->pane_id, 1u);
  EXPECT_EQ(tabs[0].panes[0].chart->price_alerts[0].instrument->venue_id, "");
  EXPECT_NE(copy, tabs);
}

TEST(WorkspaceRecordsTest, InstrumentEqualityCountsThePriceIncrement) {
  InstallProviderInstrument a;
  a.provider = "hyperliquid";
  InstallProviderInstrument b = a.clone();
  EXPECT_TRUE(install_provider_instrument_eq(a, b));
  // Absent and 0 are different increments; 0 on both sides is equal again.
  b.price_increment = 0;
  EXPECT_FALSE(install_provider_instrument_eq(a, b));
  a.price_increment = 0;
  EXPECT_TRUE(install_provider_instrument_eq(a, b));
  a.price_increment = 1;
  EXPECT_FALSE(install_provider_instrument_eq(a, b));
  b = a.clone();
  b.entitlement_id = "x";
  EXPECT_FALSE(install_provider_instrument_eq(a, b));
}

}  // namespace
}  // namespace torvelane::workspace_persistence
