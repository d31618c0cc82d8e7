// The change counters of a chart engine: the nine generations, each holding
// the engine revision at which something it covers last changed, so that the
// frame builder rebuilds only what moved, and the counter arithmetic every
// engine counter shares. Plain values, no allocation.
#pragma once

#include <cstdint>
#include <limits>

namespace lumetracharts::engine {

// Adds 1, skipping 0: a counter wraps from its largest value to 1, so a
// bumped counter never equals a zero-initialised copy.
template <typename T>
constexpr T bump_counter(T& counter) {
  counter = counter == std::numeric_limits<T>::max() ? T{1} : static_cast<T>(counter + 1);
  return counter;
}

struct Generations {
  std::uint64_t layout_generation = 0;
  std::uint64_t frame_generation = 0;
  std::uint64_t grid_generation = 0;
  std::uint64_t drawings_generation = 0;
  std::uint64_t trading_generation = 0;
  std::uint64_t overlay_generation = 0;
  std::uint64_t pointer_generation = 0;
  std::uint64_t scale_generation = 0;
  std::uint64_t series_generation = 0;
  friend bool operator==(const Generations&, const Generations&) = default;
};

}  // namespace lumetracharts::engine
