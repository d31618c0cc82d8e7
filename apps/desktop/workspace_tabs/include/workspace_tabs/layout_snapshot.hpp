// The layout snapshot: the window's tabs turned into the persisted
// WorkspaceTabState records, one per tab in tab order, and back from a
// persisted layout tree to a pane split tree. A pane's size is its share of
// the tab's area in whole basis points summing to 10,000; a pane without a
// market is left out of the records but may still be the active one. UI
// thread only: the builders read the panes' surfaces and chart views.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "chart_integration/pane_split_queries.hpp"
#include "market_engine/instrument.hpp"
#include "workspace_persistence/workspace_state.hpp"
#include "workspace_surface/persisted_forms.hpp"
#include "workspace_tabs/workspace_tab.hpp"

namespace torvelane::workspace_tabs {

using chart_integration::PaneSplitTree;

inline constexpr std::uint32_t SPLIT_RATIO_MIN_BASIS_POINTS = 500;
inline constexpr std::uint32_t SPLIT_RATIO_MAX_BASIS_POINTS = 9500;
inline constexpr std::uint32_t SPLIT_RATIO_NAN_BASIS_POINTS = 5000;
// Below this the chart's right offset counts as zero: it follows the live edge.
inline constexpr double LIVE_EDGE_RIGHT_OFFSET = 2.220446049250313e-16;

// The persisted form of a chart cadence code: `cadence_value` and `cadence`.
struct SeriesCadence {
  std::uint32_t value = 0;
  std::int32_t cadence = 0;
  friend bool operator==(const SeriesCadence&, const SeriesCadence&) = default;
};

// None for a code outside 0..14.
std::optional<SeriesCadence> series_cadence(std::uint8_t cadence_code) noexcept;

// The surface's own alert dialog and viewport sends use the same forms.
using workspace_surface::persisted_instrument;
using workspace_surface::viewport_nanos;

// Splits keep their axis and their ratio in basis points within 500..9500
// (5000 for a ratio that is not a number); leaves carry their pane id.
workspace_persistence::WorkspaceLayoutState layout_state_from_tree(const PaneSplitTree& tree);

// None for an invalid layout: a node with `first` but no `second` (or the
// reverse), a split with a pane id or an axis other than 0 and 1, a leaf
// with pane id 0. Ratios are taken as they are; PaneWorkspace::from_layout
// checks their range.
std::optional<PaneSplitTree> pane_layout_from_state(const workspace_persistence::WorkspaceLayoutState& state);

// With `memos`, also the chart-state memo of every pane recorded, in record
// order, taken in the same walk: snapshot_matches takes both back.
std::vector<workspace_persistence::WorkspaceTabState> build_workspace_state_snapshot(
    const std::vector<WorkspaceTab>& tabs, std::vector<workspace_surface::ChartStateMemo>* memos = nullptr);

inline constexpr std::size_t NOT_KEPT = static_cast<std::size_t>(-1);

// A chart state a refreshed snapshot's pane takes from the persisted one.
struct KeptChartState {
  std::size_t tab = 0;
  std::size_t pane = 0;
  std::size_t stored_tab = 0;
  std::size_t stored_pane = 0;
};

// The lists snapshot_matches and refresh_workspace_state_snapshot walk with,
// kept by their caller so that they allocate nothing for them once grown.
struct SnapshotScratch {
  std::vector<std::pair<std::uint64_t, double>> fractions;
  std::vector<chart_integration::LeafShare> shares;
  // Where each persisted tab's memos start in the memo list.
  std::vector<std::size_t> memo_starts;
  // What refresh_workspace_state_snapshot left in the persisted records for
  // exchange_kept_records: for each tab of the refreshed snapshot, the place
  // of the record it takes whole (or NOT_KEPT), and the chart states its
  // changed tabs take; which records and which of a tab's panes serve.
  std::vector<std::size_t> kept_tabs;
  std::vector<KeptChartState> kept_charts;
  std::vector<bool> taken;
  std::vector<bool> taken_panes;
};

// Whether build_workspace_state_snapshot(tabs) would equal `persisted`, field
// for field, without copying what it compares: the unchanged case, which
// every frame asks, stays cheap. The memos the snapshot was built with let a
// pane whose chart state is unchanged skip comparing it (and a memo may learn
// a newer view key). A pane past the end of `memos` is compared in full.
bool snapshot_matches(const std::vector<WorkspaceTab>& tabs,
                      const std::vector<workspace_persistence::WorkspaceTabState>& persisted,
                      std::vector<workspace_surface::ChartStateMemo>& memos, SnapshotScratch& scratch);

// Builds over `out` and `out_memos` what build_workspace_state_snapshot(tabs,
// &out_memos) gives, taking what still matches `persisted` (built with
// `memos`) from there: a changed tab's panes copy their unchanged
// instruments, and the tabs that match their records (found by workspace
// id) and a changed tab's unchanged chart states are not copied at all but
// left in `persisted`, listed in `scratch`. exchange_kept_records then moves
// them into `out`, which only then holds the whole snapshot. So a change of
// one tab, or of the tab order, builds no chart state again and copies only
// the small parts of what changed, without allocating once the storage has
// grown to the window's shape.
void refresh_workspace_state_snapshot(const std::vector<WorkspaceTab>& tabs,
                                      const std::vector<workspace_persistence::WorkspaceTabState>& persisted,
                                      std::vector<workspace_surface::ChartStateMemo>& memos,
                                      std::vector<workspace_persistence::WorkspaceTabState>& out,
                                      std::vector<workspace_surface::ChartStateMemo>& out_memos,
                                      SnapshotScratch& scratch);

// Swaps what the last refresh listed between `persisted` and `out`: the
// first call completes `out` (leaving `persisted` with storage only), a
// second puts both back as they were.
void exchange_kept_records(std::vector<workspace_persistence::WorkspaceTabState>& persisted,
                           std::vector<workspace_persistence::WorkspaceTabState>& out,
                           const SnapshotScratch& scratch);

// `to` made equal to `from` over its own storage, layout nodes included
// (where a plain copy allocates every node again).
void assign_workspace_tab_states(std::vector<workspace_persistence::WorkspaceTabState>& to,
                                 const std::vector<workspace_persistence::WorkspaceTabState>& from);

}  // namespace torvelane::workspace_tabs
