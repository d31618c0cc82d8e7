#include "workspace_tabs/layout_snapshot.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <span>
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

// The persisted form of the pane's series, over `out`'s own storage.
void assign_series(std::optional<wp::SeriesKey>& out, const market_engine::ProviderInstrument& market,
                   const std::optional<SeriesCadence>& cadence) {
  if (!cadence) {
    out.reset();
    return;
  }
  wp::SeriesKey& series = out ? *out : out.emplace();
  series.provider = market.provider;
  series.instrument_id = market.instrument_id;
  series.cadence_value = cadence->value;
  series.definition_revision = DEFINITION_REVISION;
  series.entitlement_id = market.entitlement_id;
  series.cadence = cadence->cadence;
}

bool chart_matches(const WorkspaceSurface& surface, const wp::WorkspacePaneState& stored,
                   workspace_surface::ChartStateMemo* memo) {
  if (memo != nullptr)
    return workspace_surface::workspace_chart_state_matches(surface, stored.chart, *memo);
  return workspace_surface::workspace_chart_state_matches(surface, stored.chart);
}

// The memo that goes with a chart state copied from its record. The record's
// own memo still describes it; one taken under another stamp (the record
// matched only by a full comparison) is taken again, so that the next
// comparison can be skipped.
void keep_memo(workspace_surface::ChartStateMemo& out, const workspace_surface::ChartStateMemo* kept,
               const WorkspaceSurface& surface) {
  if (kept != nullptr && kept->stamp == surface.chart_state_stamp())
    out = *kept;
  else
    out = workspace_surface::chart_state_memo(surface);
}

// The pane's record written over `out`. With the pane's record from the last
// snapshot (`stored`, and its memo if any), an instrument that still matches
// is copied from there; a chart state that still matches is left in the
// record, to be exchanged into `out` (true), instead of being built or copied
// again. `memo_out` gets the memo of the chart state `out` is to hold.
bool fill_pane_state(const WorkspacePane& pane, const WorkspaceSurface& surface, const PaneContext& tab,
                     const wp::WorkspacePaneState* stored, workspace_surface::ChartStateMemo* memo,
                     wp::WorkspacePaneState& out, workspace_surface::ChartStateMemo* memo_out) {
  out.pane_id = pane.pane_id;
  out.consumer_id = pane.consumer_id;
  out.kind = CHART_PANE_KIND;
  if (stored != nullptr && stored->instrument && instrument_matches(*surface.market, *stored->instrument))
    out.instrument = *stored->instrument;
  else
    out.instrument = persisted_instrument(*surface.market);
  assign_series(out.series, *surface.market, series_cadence(surface.cadence));
  if (Viewport viewport = pane_viewport(surface)) {
    out.viewport_start_unix_nanos = viewport->first;
    out.viewport_end_unix_nanos = viewport->second;
  } else {
    out.viewport_start_unix_nanos.reset();
    out.viewport_end_unix_nanos.reset();
  }
  out.size_basis_points = size_of(tab, pane.pane_id);
  out.generation = tab.generation;
  if (stored != nullptr && chart_matches(surface, *stored, memo)) {
    if (memo_out != nullptr)
      keep_memo(*memo_out, memo, surface);
    return true;
  }
  out.chart = workspace_surface::build_workspace_chart_state(surface);
  if (memo_out != nullptr)
    *memo_out = workspace_surface::chart_state_memo(surface);
  return false;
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
  return chart_matches(surface, stored, memo);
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

// The tree's persisted form written over `out`, keeping the nodes it
// already has; a leaf's pane id is `pane_id_of` its key.
template <typename PaneIdOf>
void write_layout_from_tree(const PaneSplitTree& tree, const PaneIdOf& pane_id_of,
                            wp::WorkspaceLayoutState& out) {
  if (tree.is_leaf()) {
    out.pane_id = pane_id_of(tree.key());
    out.split_axis = 0;
    out.ratio_basis_points = 0;
    out.first.reset();
    out.second.reset();
    return;
  }
  out.pane_id = 0;
  out.split_axis = tree.axis();
  out.ratio_basis_points = ratio_basis_points(tree.ratio());
  write_layout_from_tree(tree.first(), pane_id_of, out.first.get_or_insert());
  write_layout_from_tree(tree.second(), pane_id_of, out.second.get_or_insert());
}

// The keyed tree's persisted form, its keys mapped to pane ids.
void assign_layout_from_tree(const PaneSplitTree& tree, const PaneIds& ids, wp::WorkspaceLayoutState& out) {
  write_layout_from_tree(
      tree, [&ids](std::uint64_t key) { return id_of(ids, key); }, out);
}

void assign_layout(wp::WorkspaceLayoutState& to, const wp::WorkspaceLayoutState& from);

void assign_subtree(wp::LayoutSubtree& to, const wp::LayoutSubtree& from) {
  if (!from)
    to.reset();
  else
    assign_layout(to.get_or_insert(), *from);
}

void assign_layout(wp::WorkspaceLayoutState& to, const wp::WorkspaceLayoutState& from) {
  to.pane_id = from.pane_id;
  to.split_axis = from.split_axis;
  to.ratio_basis_points = from.ratio_basis_points;
  assign_subtree(to.first, from.first);
  assign_subtree(to.second, from.second);
}

void assign_tab_state(wp::WorkspaceTabState& to, const wp::WorkspaceTabState& from) {
  to.workspace_id = from.workspace_id;
  to.label = from.label;
  to.split_axis = from.split_axis;
  to.panes = from.panes;
  to.active_pane_id = from.active_pane_id;
  to.generation = from.generation;
  if (!from.layout)
    to.layout.reset();
  else
    assign_layout(to.layout ? *to.layout : to.layout.emplace(), *from.layout);
}

using Memos = std::span<workspace_surface::ChartStateMemo>;

// Whether the tab's record would equal `stored`; `memos` are the memos of
// stored's panes, in record order, as far as there are any.
bool tab_matches(const WorkspaceTab& tab, const wp::WorkspaceTabState& stored, Memos memos,
                 SnapshotScratch& scratch) {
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
    workspace_surface::ChartStateMemo* memo = next < memos.size() ? &memos[next] : nullptr;
    if (next == stored.panes.size() || !pane_matches(pane, surface, context, stored.panes[next], memo))
      return false;
    ++next;
  }
  return next == stored.panes.size();
}

// The memos of the persisted tab at `index`.
Memos memos_of(std::vector<workspace_surface::ChartStateMemo>& memos, const SnapshotScratch& scratch,
               std::size_t index) {
  const std::size_t start = std::min(scratch.memo_starts[index], memos.size());
  const std::size_t end = std::min(scratch.memo_starts[index + 1], memos.size());
  return Memos(memos).subspan(start, end - start);
}

// Where the memo list being written is: its memos past `next` are left over
// from an earlier snapshot and are written over or dropped.
struct MemoCursor {
  std::vector<workspace_surface::ChartStateMemo>* list = nullptr;
  std::size_t next = 0;

  workspace_surface::ChartStateMemo* advance() {
    if (list == nullptr)
      return nullptr;
    if (next == list->size())
      list->emplace_back();
    return &(*list)[next++];
  }
};

// The tab's record written over `out`, the refreshed snapshot's tab at
// `place`; `stored` is the tab's record in the last snapshot, if it has one,
// at `stored_place`, and `memos` its memos. The chart states left in the
// record are listed in `scratch`.
void fill_tab_state(const WorkspaceTab& tab, const wp::WorkspaceTabState* stored, Memos memos,
                    wp::WorkspaceTabState& out, MemoCursor& memos_out, SnapshotScratch& scratch,
                    std::size_t place = 0, std::size_t stored_place = 0) {
  const PaneSplitTree& tree = tab.pane_workspace.tree();
  const PaneIds& ids = tab.pane_workspace.panes();
  chart_integration::split_leaf_shares_basis_points(tree, scratch.fractions, scratch.shares);
  const PaneContext context{scratch.shares, at_least_one(tab.generation), &ids};
  out.workspace_id = tab.workspace_id;
  out.label = tab.label;
  out.split_axis = root_axis(tree);
  // A record's chart state goes to one pane only, even were two panes to
  // share an id.
  if (stored != nullptr)
    scratch.taken_panes.assign(stored->panes.size(), false);
  std::size_t next = 0;
  for (const WorkspacePane& pane : tab.panes) {
    const WorkspaceSurface& surface = pane.surface.read();
    if (!surface.market)
      continue;
    const wp::WorkspacePaneState* kept = nullptr;
    workspace_surface::ChartStateMemo* memo = nullptr;
    std::size_t index = 0;
    if (stored != nullptr) {
      const auto found =
          std::find_if(stored->panes.begin(), stored->panes.end(),
                       [&](const wp::WorkspacePaneState& p) { return p.pane_id == pane.pane_id; });
      index = static_cast<std::size_t>(found - stored->panes.begin());
      if (found != stored->panes.end() && !scratch.taken_panes[index]) {
        kept = &*found;
        memo = index < memos.size() ? &memos[index] : nullptr;
      }
    }
    if (next == out.panes.size())
      out.panes.emplace_back();
    if (fill_pane_state(pane, surface, context, kept, memo, out.panes[next], memos_out.advance())) {
      scratch.taken_panes[index] = true;
      scratch.kept_charts.push_back({place, next, stored_place, index});
    }
    ++next;
  }
  out.panes.resize(next);
  out.active_pane_id = active_pane_id(tab);
  out.generation = context.generation;
  assign_layout_from_tree(tree, ids, out.layout ? *out.layout : out.layout.emplace());
}

}  // namespace

std::optional<SeriesCadence> series_cadence(std::uint8_t cadence_code) noexcept {
  if (cadence_code >= CADENCES.size())
    return std::nullopt;
  return CADENCES[cadence_code];
}

wp::WorkspaceLayoutState layout_state_from_tree(const PaneSplitTree& tree) {
  wp::WorkspaceLayoutState state;
  write_layout_from_tree(
      tree, [](std::uint64_t key) { return key; }, state);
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
  std::vector<wp::WorkspaceTabState> snapshot(tabs.size());
  SnapshotScratch scratch;
  MemoCursor cursor{memos, 0};
  for (std::size_t t = 0; t < tabs.size(); ++t)
    fill_tab_state(tabs[t], nullptr, {}, snapshot[t], cursor, scratch);
  if (memos != nullptr)
    memos->resize(cursor.next);
  return snapshot;
}

bool snapshot_matches(const std::vector<WorkspaceTab>& tabs,
                      const std::vector<wp::WorkspaceTabState>& persisted,
                      std::vector<workspace_surface::ChartStateMemo>& memos, SnapshotScratch& scratch) {
  if (tabs.size() != persisted.size())
    return false;
  std::size_t recorded = 0;
  for (std::size_t t = 0; t < tabs.size(); ++t) {
    const std::size_t start = std::min(recorded, memos.size());
    const std::size_t end = std::min(recorded + persisted[t].panes.size(), memos.size());
    if (!tab_matches(tabs[t], persisted[t], Memos(memos).subspan(start, end - start), scratch))
      return false;
    recorded += persisted[t].panes.size();
  }
  return true;
}

void refresh_workspace_state_snapshot(const std::vector<WorkspaceTab>& tabs,
                                      const std::vector<wp::WorkspaceTabState>& persisted,
                                      std::vector<workspace_surface::ChartStateMemo>& memos,
                                      std::vector<wp::WorkspaceTabState>& out,
                                      std::vector<workspace_surface::ChartStateMemo>& out_memos,
                                      SnapshotScratch& scratch) {
  scratch.memo_starts.clear();
  scratch.memo_starts.push_back(0);
  for (const wp::WorkspaceTabState& stored : persisted)
    scratch.memo_starts.push_back(scratch.memo_starts.back() + stored.panes.size());
  scratch.kept_tabs.assign(tabs.size(), NOT_KEPT);
  scratch.kept_charts.clear();
  // A record serves one tab only, even were two tabs to share an id, so that
  // no two exchanges meet.
  scratch.taken.assign(persisted.size(), false);
  out.resize(tabs.size());
  MemoCursor cursor{&out_memos, 0};
  for (std::size_t t = 0; t < tabs.size(); ++t) {
    const WorkspaceTab& tab = tabs[t];
    // A tab usually keeps its place; a tab drag moves it by one.
    std::size_t found = t < persisted.size() && persisted[t].workspace_id == tab.workspace_id ? t : 0;
    while (found < persisted.size() && persisted[found].workspace_id != tab.workspace_id)
      ++found;
    if (found == persisted.size() || scratch.taken[found]) {
      fill_tab_state(tab, nullptr, {}, out[t], cursor, scratch);
      continue;
    }
    scratch.taken[found] = true;
    const wp::WorkspaceTabState& stored = persisted[found];
    const Memos kept = memos_of(memos, scratch, found);
    if (!tab_matches(tab, stored, kept, scratch)) {
      fill_tab_state(tab, &stored, kept, out[t], cursor, scratch, t, found);
      continue;
    }
    scratch.kept_tabs[t] = found;
    std::size_t next = 0;
    for (const WorkspacePane& pane : tab.panes) {
      const WorkspaceSurface& surface = pane.surface.read();
      if (!surface.market)
        continue;
      keep_memo(*cursor.advance(), next < kept.size() ? &kept[next] : nullptr, surface);
      ++next;
    }
  }
  out_memos.resize(cursor.next);
}

void exchange_kept_records(std::vector<wp::WorkspaceTabState>& persisted,
                           std::vector<wp::WorkspaceTabState>& out, const SnapshotScratch& scratch) {
  for (std::size_t t = 0; t < scratch.kept_tabs.size(); ++t) {
    if (scratch.kept_tabs[t] != NOT_KEPT)
      std::swap(out[t], persisted[scratch.kept_tabs[t]]);
  }
  for (const KeptChartState& kept : scratch.kept_charts)
    std::swap(out[kept.tab].panes[kept.pane].chart, persisted[kept.stored_tab].panes[kept.stored_pane].chart);
}

void assign_workspace_tab_states(std::vector<wp::WorkspaceTabState>& to,
                                 const std::vector<wp::WorkspaceTabState>& from) {
  to.resize(from.size());
  for (std::size_t t = 0; t < from.size(); ++t)
    assign_tab_state(to[t], from[t]);
}

}  // namespace torvelane::workspace_tabs
