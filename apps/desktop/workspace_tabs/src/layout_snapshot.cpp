#include "workspace_tabs/layout_snapshot.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <string_view>

#include "chart_integration/chart_view.hpp"

namespace torvelane::workspace_tabs {

namespace {

namespace wp = workspace_persistence;
using workspace_surface::WorkspaceSurface;

constexpr std::int32_t CADENCE_TICKS = 2;
constexpr std::int32_t CADENCE_SECONDS = 1;
constexpr std::int32_t CADENCE_WEEKS = 4;
constexpr std::int32_t CADENCE_MONTHS = 5;
constexpr std::uint32_t DEFINITION_REVISION = 1;
constexpr std::int32_t CHART_PANE_KIND = 0;

constexpr std::array<SeriesCadence, 15> CADENCES{{
    {100, CADENCE_TICKS},
    {60, CADENCE_SECONDS},
    {180, CADENCE_SECONDS},
    {300, CADENCE_SECONDS},
    {900, CADENCE_SECONDS},
    {1800, CADENCE_SECONDS},
    {3600, CADENCE_SECONDS},
    {7200, CADENCE_SECONDS},
    {14400, CADENCE_SECONDS},
    {28800, CADENCE_SECONDS},
    {43200, CADENCE_SECONDS},
    {86400, CADENCE_SECONDS},
    {259200, CADENCE_SECONDS},
    {1, CADENCE_WEEKS},
    {1, CADENCE_MONTHS},
}};

std::uint64_t at_least_one(std::uint64_t generation) {
  return generation == 0 ? 1 : generation;
}

std::uint32_t ratio_basis_points(double ratio) {
  if (std::isnan(ratio))
    return SPLIT_RATIO_NAN_BASIS_POINTS;
  // std::round rounds halves away from zero; the clamp happens before the
  // conversion so that an infinite ratio cannot overflow it.
  const double scaled = std::round(ratio * chart_integration::TOTAL_BASIS_POINTS);
  if (scaled <= SPLIT_RATIO_MIN_BASIS_POINTS)
    return SPLIT_RATIO_MIN_BASIS_POINTS;
  if (scaled >= SPLIT_RATIO_MAX_BASIS_POINTS)
    return SPLIT_RATIO_MAX_BASIS_POINTS;
  return static_cast<std::uint32_t>(scaled);
}

bool instrument_matches(const market_engine::ProviderInstrument& live,
                        const wp::InstallProviderInstrument& stored) {
  return live.session_generation == stored.session_generation &&
         live.selection_generation == stored.selection_generation && live.price_scale == stored.price_scale &&
         live.quantity_scale == stored.quantity_scale && live.provider == stored.provider &&
         live.instrument_id == stored.instrument_id && live.provider_symbol == stored.provider_symbol &&
         live.display_symbol == stored.display_symbol && live.venue_id == stored.venue_id &&
         live.entitlement_id == stored.entitlement_id &&
         workspace_surface::persisted_price_increment(live.price_increment) == stored.price_increment;
}

using Viewport = std::optional<std::pair<std::int64_t, std::int64_t>>;

// The live chart's range once it shows a series; before that the range the
// surface was restored with stays as it was.
Viewport pane_viewport(const WorkspaceSurface& surface) {
  if (surface.chart_view) {
    const chart_integration::LumetraChartView& view = surface.chart_view->read();
    if (auto range = view.engine.visible_time_range()) {
      if (std::abs(view.engine.time_scale.right_offset()) < LIVE_EDGE_RIGHT_OFFSET)
        return std::nullopt;
      return viewport_nanos(range->first, range->second);
    }
  }
  const auto& held = surface.viewport ? surface.viewport : surface.pending_viewport;
  if (!held)
    return std::nullopt;
  return std::pair{held->start, held->end};
}

using PaneIds = std::map<std::uint64_t, std::uint64_t>;

// The pane id of a leaf key, 0 for a key without one (as the mapped tree has).
std::uint64_t id_of(const PaneIds& ids, std::uint64_t key) {
  const auto found = ids.find(key);
  return found == ids.end() ? 0 : found->second;
}

// What a pane's record takes from its tab. The shares are keyed by leaf key
// when `ids` is given, by pane id otherwise.
struct PaneContext {
  const std::vector<chart_integration::LeafShare>& shares;
  std::uint64_t generation = 0;
  const PaneIds* ids = nullptr;
};

std::uint32_t size_of(const PaneContext& tab, std::uint64_t pane_id) {
  for (const chart_integration::LeafShare& share : tab.shares) {
    if ((tab.ids != nullptr ? id_of(*tab.ids, share.key) : share.key) == pane_id)
      return share.basis_points;
  }
  return 1;
}

wp::WorkspacePaneState pane_state(const WorkspacePane& pane, const WorkspaceSurface& surface,
                                  const PaneContext& tab) {
  wp::WorkspacePaneState state;
  state.pane_id = pane.pane_id;
  state.consumer_id = pane.consumer_id;
  state.kind = CHART_PANE_KIND;
  state.instrument = persisted_instrument(*surface.market);
  if (auto cadence = series_cadence(surface.cadence)) {
    state.series = wp::SeriesKey{surface.market->provider, surface.market->instrument_id,  cadence->value,
                                 DEFINITION_REVISION,      surface.market->entitlement_id, cadence->cadence};
  }
  if (Viewport viewport = pane_viewport(surface)) {
    state.viewport_start_unix_nanos = viewport->first;
    state.viewport_end_unix_nanos = viewport->second;
  }
  state.size_basis_points = size_of(tab, pane.pane_id);
  state.generation = tab.generation;
  state.chart = workspace_surface::build_workspace_chart_state(surface);
  return state;
}

bool pane_matches(const WorkspacePane& pane, const WorkspaceSurface& surface, const PaneContext& tab,
                  const wp::WorkspacePaneState& stored, workspace_surface::ChartStateMemo* memo) {
  if (stored.pane_id != pane.pane_id || stored.consumer_id != pane.consumer_id ||
      stored.kind != CHART_PANE_KIND || stored.generation != tab.generation ||
      stored.size_basis_points != size_of(tab, pane.pane_id))
    return false;
  if (!stored.instrument || !instrument_matches(*surface.market, *stored.instrument))
    return false;
  const std::optional<SeriesCadence> cadence = series_cadence(surface.cadence);
  if (stored.series.has_value() != cadence.has_value())
    return false;
  if (cadence) {
    const wp::SeriesKey& series = *stored.series;
    if (series.cadence_value != cadence->value || series.cadence != cadence->cadence ||
        series.definition_revision != DEFINITION_REVISION || series.provider != surface.market->provider ||
        series.instrument_id != surface.market->instrument_id ||
        series.entitlement_id != surface.market->entitlement_id)
      return false;
  }
  const Viewport viewport = pane_viewport(surface);
  const std::optional<std::int64_t> start =
      viewport ? std::optional<std::int64_t>(viewport->first) : std::nullopt;
  const std::optional<std::int64_t> end =
      viewport ? std::optional<std::int64_t>(viewport->second) : std::nullopt;
  if (stored.viewport_start_unix_nanos != start || stored.viewport_end_unix_nanos != end)
    return false;
  if (memo != nullptr)
    return workspace_surface::workspace_chart_state_matches(surface, stored.chart, *memo);
  return workspace_surface::workspace_chart_state_matches(surface, stored.chart);
}

// Walks the keyed tree as the mapped copy the snapshot stores would be walked.
bool layout_matches(const PaneSplitTree& tree, const PaneIds& ids, const wp::WorkspaceLayoutState& stored) {
  if (tree.is_leaf())
    return stored.pane_id == id_of(ids, tree.key()) && stored.split_axis == 0 &&
           stored.ratio_basis_points == 0 && !stored.first && !stored.second;
  return stored.pane_id == 0 && stored.split_axis == tree.axis() &&
         stored.ratio_basis_points == ratio_basis_points(tree.ratio()) && stored.first && stored.second &&
         layout_matches(tree.first(), ids, *stored.first) &&
         layout_matches(tree.second(), ids, *stored.second);
}

std::int32_t root_axis(const PaneSplitTree& tree) {
  return tree.is_leaf() ? 0 : tree.axis();
}

std::uint64_t active_pane_id(const WorkspaceTab& tab) {
  return tab.active_pane < tab.panes.size() ? tab.panes[tab.active_pane].pane_id : 0;
}

}  // namespace

std::optional<SeriesCadence> series_cadence(std::uint8_t cadence_code) noexcept {
  if (cadence_code >= CADENCES.size())
    return std::nullopt;
  return CADENCES[cadence_code];
}

wp::WorkspaceLayoutState layout_state_from_tree(const PaneSplitTree& tree) {
  wp::WorkspaceLayoutState state;
  if (tree.is_leaf()) {
    state.pane_id = tree.key();
    return state;
  }
  state.split_axis = tree.axis();
  state.ratio_basis_points = ratio_basis_points(tree.ratio());
  state.first = wp::LayoutSubtree(layout_state_from_tree(tree.first()));
  state.second = wp::LayoutSubtree(layout_state_from_tree(tree.second()));
  return state;
}

std::optional<PaneSplitTree> pane_layout_from_state(const wp::WorkspaceLayoutState& state) {
  if (!state.first) {
    if (state.second || state.pane_id == 0)
      return std::nullopt;
    return PaneSplitTree(state.pane_id);
  }
  if (!state.second || state.pane_id != 0 || (state.split_axis != 0 && state.split_axis != 1))
    return std::nullopt;
  auto first = pane_layout_from_state(*state.first);
  if (!first)
    return std::nullopt;
  auto second = pane_layout_from_state(*state.second);
  if (!second)
    return std::nullopt;
  return PaneSplitTree::make_split(
      static_cast<std::uint8_t>(state.split_axis),
      static_cast<double>(state.ratio_basis_points) / chart_integration::TOTAL_BASIS_POINTS,
      std::move(*first), std::move(*second));
}

std::vector<wp::WorkspaceTabState> build_workspace_state_snapshot(
    const std::vector<WorkspaceTab>& tabs, std::vector<workspace_surface::ChartStateMemo>* memos) {
  if (memos != nullptr)
    memos->clear();
  std::vector<wp::WorkspaceTabState> snapshot;
  snapshot.reserve(tabs.size());
  for (const WorkspaceTab& tab : tabs) {
    const PaneSplitTree tree = tab.pane_workspace.layout_tree();
    const std::vector<chart_integration::LeafShare> shares =
        chart_integration::split_leaf_shares_basis_points(tree);
    const PaneContext context{shares, at_least_one(tab.generation)};
    wp::WorkspaceTabState state;
    state.workspace_id = tab.workspace_id;
    state.label = tab.label;
    state.split_axis = root_axis(tree);
    for (const WorkspacePane& pane : tab.panes) {
      const WorkspaceSurface& surface = pane.surface.read();
      if (!surface.market)
        continue;
      state.panes.push_back(pane_state(pane, surface, context));
      if (memos != nullptr)
        memos->push_back(workspace_surface::chart_state_memo(surface));
    }
    state.active_pane_id = active_pane_id(tab);
    state.generation = context.generation;
    state.layout = layout_state_from_tree(tree);
    snapshot.push_back(std::move(state));
  }
  return snapshot;
}

bool snapshot_matches(const std::vector<WorkspaceTab>& tabs,
                      const std::vector<wp::WorkspaceTabState>& persisted, SnapshotScratch& scratch) {
  std::vector<workspace_surface::ChartStateMemo> none;
  return snapshot_matches(tabs, persisted, none, scratch);
}

bool snapshot_matches(const std::vector<WorkspaceTab>& tabs,
                      const std::vector<wp::WorkspaceTabState>& persisted,
                      std::vector<workspace_surface::ChartStateMemo>& memos, SnapshotScratch& scratch) {
  std::size_t recorded = 0;
  if (tabs.size() != persisted.size())
    return false;
  for (std::size_t t = 0; t < tabs.size(); ++t) {
    const WorkspaceTab& tab = tabs[t];
    const wp::WorkspaceTabState& stored = persisted[t];
    const std::uint64_t generation = at_least_one(tab.generation);
    if (stored.workspace_id != tab.workspace_id || stored.generation != generation ||
        stored.active_pane_id != active_pane_id(tab) || stored.label != tab.label || !stored.layout)
      return false;
    const PaneSplitTree& tree = tab.pane_workspace.tree();
    const PaneIds& ids = tab.pane_workspace.panes();
    if (stored.split_axis != root_axis(tree) || !layout_matches(tree, ids, *stored.layout))
      return false;
    chart_integration::split_leaf_shares_basis_points(tree, scratch.fractions, scratch.shares);
    const PaneContext context{scratch.shares, generation, &ids};
    std::size_t next = 0;
    for (const WorkspacePane& pane : tab.panes) {
      const WorkspaceSurface& surface = pane.surface.read();
      if (!surface.market)
        continue;
      workspace_surface::ChartStateMemo* memo = recorded < memos.size() ? &memos[recorded] : nullptr;
      if (next == stored.panes.size() || !pane_matches(pane, surface, context, stored.panes[next], memo))
        return false;
      ++next;
      ++recorded;
    }
    if (next != stored.panes.size())
      return false;
  }
  return true;
}

}  // namespace torvelane::workspace_tabs
