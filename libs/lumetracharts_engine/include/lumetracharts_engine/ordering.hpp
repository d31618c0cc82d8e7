// The order in which the series of a chart are drawn: the outputs of one
// indicator stay together and lie below every plain series, plain series
// keep their insertion order, and the highlighted series, then the hovered
// one (when hovered series go on top), are raised above the rest. Works in
// the caller's buffers: no allocation once they have grown.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lumetracharts_engine/series_record.hpp"

namespace lumetracharts::engine {

inline constexpr std::uint8_t DRAW_STATE_NORMAL = 0;
inline constexpr std::uint8_t DRAW_STATE_HIGHLIGHTED = 1;
inline constexpr std::uint8_t DRAW_STATE_HOVERED = 2;

struct SeriesDrawEntry {
  SeriesId series = 0;
  // The largest state among the series' group.
  std::uint8_t group_state = DRAW_STATE_NORMAL;
  bool indicator_group = false;
};

struct DrawOrderInputs {
  // Ids in insertion order; an id's place here is its position.
  std::span<const SeriesId> series_order;
  // Per indicator, in indicator order, its output series.
  std::span<const std::span<const SeriesId>> indicator_outputs;
  std::optional<SeriesId> highlighted;
  std::optional<SeriesId> hovered;
  bool hovered_series_on_top = true;
};

// The first output of the first indicator that lists the series.
std::optional<SeriesId> indicator_group_leader(std::span<const std::span<const SeriesId>> indicator_outputs,
                                               SeriesId series);

struct DrawOrderScratch {
  struct Member {
    SeriesId key = 0;
    std::uint64_t position = 0;
    SeriesId series = 0;
    std::uint8_t state = 0;
    bool indicator = false;
  };
  struct Group {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::uint64_t position = 0;
    std::uint8_t list = 0;
    std::uint8_t state = 0;
  };
  std::vector<Member> members;
  std::vector<Group> groups;
};

// Indicator groups, then plain series, then the raised groups by state.
void compute_series_draw_order(const DrawOrderInputs& inputs, DrawOrderScratch& scratch,
                               std::vector<SeriesDrawEntry>& out);

}  // namespace lumetracharts::engine
