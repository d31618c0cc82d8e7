/*
 * Turns the series order into a draw order in which the outputs of one indicator stay together.
 * Each series gets a group key and a state, one sort makes groups contiguous, a second orders the
 * groups, and the result is flattened into the output. The scratch vectors are cleared on entry
 * and carry no data between calls.
 */
#include "lumetracharts_engine/ordering.hpp"

#include <algorithm>
#include <tuple>

namespace lumetracharts::engine {

namespace {

// The list is the first sort key of a group, so these values set the output order: indicators,
// plain series, raised groups.
constexpr std::uint8_t kIndicatorList = 0;
constexpr std::uint8_t kPlainList = 1;
constexpr std::uint8_t kRaisedList = 2;

}  // namespace

// A match implies a non-empty list, so front() is valid; a series found in two lists takes the
// leader of the first.
std::optional<SeriesId> indicator_group_leader(std::span<const std::span<const SeriesId>> indicator_outputs,
                                               SeriesId series) {
  for (const auto outputs : indicator_outputs) {
    if (std::find(outputs.begin(), outputs.end(), series) != outputs.end())
      return outputs.front();
  }
  return std::nullopt;
}

void compute_series_draw_order(const DrawOrderInputs& inputs, DrawOrderScratch& scratch,
                               std::vector<SeriesDrawEntry>& out) {
  auto& members = scratch.members;
  auto& groups = scratch.groups;
  members.clear();
  groups.clear();
  out.clear();
  for (std::uint64_t position = 0; position < inputs.series_order.size(); ++position) {
    const SeriesId id = inputs.series_order[position];
    std::uint8_t state = DRAW_STATE_NORMAL;
    if (inputs.hovered_series_on_top && inputs.hovered == id)
      state = DRAW_STATE_HOVERED;
    else if (inputs.highlighted == id)
      state = DRAW_STATE_HIGHLIGHTED;
    const auto leader = indicator_group_leader(inputs.indicator_outputs, id);
    members.push_back({leader.value_or(id), position, id, state, leader.has_value()});
  }
  // Members of a group become neighbours in position order; a plain series'
  // key is its own id and never an indicator's leader, which is itself one of
  // that indicator's outputs.
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
    return std::tie(a.indicator, a.key, a.position) < std::tie(b.indicator, b.key, b.position);
  });
  for (std::uint64_t i = 0; i < members.size();) {
    std::uint64_t end = i + 1;
    std::uint8_t state = members[i].state;
    while (end < members.size() && members[end].indicator == members[i].indicator &&
           members[end].key == members[i].key) {
      // The largest state value among the members becomes the state of the whole group.
      state = std::max(state, members[end].state);
      ++end;
    }
    const std::uint8_t list = state != DRAW_STATE_NORMAL ? kRaisedList
                              : members[i].indicator     ? kIndicatorList
                                                         : kPlainList;
    // The first member has the lowest position, which places the group. For the order A, X1, B, X2
    // with X1 and X2 from one indicator, the output is X1, X2, A, B; hovering A with
    // hovered_series_on_top set gives X1, X2, B, A.
    groups.push_back({i, end, members[i].position, list, state});
    i = end;
  }
  std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
    const std::uint8_t sa = a.list == kRaisedList ? a.state : 0;
    const std::uint8_t sb = b.list == kRaisedList ? b.state : 0;
    return std::tie(a.list, sa, a.position) < std::tie(b.list, sb, b.position);
  });
  for (const auto& group : groups) {
    for (std::uint64_t m = group.begin; m < group.end; ++m)
      out.push_back({members[m].series, group.state, members[m].indicator});
  }
}

}  // namespace lumetracharts::engine
