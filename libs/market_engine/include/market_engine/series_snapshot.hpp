// SeriesSnapshot: one immutable state of a canonical bar series, shared by
// the series store, the consumer publications and the market worker. The
// snapshot and its bar array are each reference-counted (atomically), so a
// snapshot can cross threads and outlive every later change of its series;
// nothing in either changes after construction.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "market_engine/canonical_bar.hpp"
#include "market_engine/series_definition.hpp"

namespace torvelane::market_engine {

// Held apart from the snapshot that carries it, so that snapshots of one
// installed history share one array.
using BarArray = std::shared_ptr<const std::vector<CanonicalBar>>;

struct SeriesSnapshot {
  SeriesDefinition definition;
  // The provider session generation of the data.
  std::uint64_t generation = 0;
  // Never null.
  BarArray bars;
  // Grows by one with every new state of the series; 1 for its first install.
  std::uint64_t publication_sequence = 0;
  // The last bar is a live bar that may still change.
  bool last_bar_forming = false;
  // Decimal places of prices and volumes, at most MAX_DECIMAL_SCALE.
  std::uint8_t price_precision = 0;
  std::uint8_t quantity_precision = 0;

  std::span<const CanonicalBar> bar_span() const noexcept { return {bars->data(), bars->size()}; }
  std::size_t bar_count() const noexcept { return bars->size(); }
};

using SharedSeriesSnapshot = std::shared_ptr<const SeriesSnapshot>;

}  // namespace torvelane::market_engine
