// Engines loaded with regular bars for the engine tests.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "lumetracharts_engine/chart_engine.hpp"

namespace lumetracharts::engine::testing {

struct Bars {
  std::vector<double> times, open, high, low, close;
};

// n bars, `step` seconds apart from `start`, prices rising by 1 from 100.
inline Bars make_bars(std::size_t n, std::int64_t start = 1200, std::int64_t step = 60) {
  Bars b;
  for (std::size_t i = 0; i < n; ++i) {
    const double p = 100.0 + static_cast<double>(i);
    b.times.push_back(static_cast<double>(start + static_cast<std::int64_t>(i) * step));
    b.open.push_back(p);
    b.high.push_back(p + 2.0);
    b.low.push_back(p - 2.0);
    b.close.push_back(p + 1.0);
  }
  return b;
}

inline void set_bars(ChartEngine& engine, SeriesId id, const Bars& b) {
  ASSERT_TRUE(engine.set_series_data(id, b.times, b.open, b.high, b.low, b.close).has_value());
}

// A 1000-pixel time scale with `n` main-series bars.
inline void load(ChartEngine& engine, std::size_t n, std::int64_t start = 1200) {
  engine.time_scale.set_width(1000);
  set_bars(engine, 0, make_bars(n, start));
}

// Changes a live series' options as a host does: a copy, edited, handed back
// to the engine, which orders and builds the chart again.
template <typename Edit>
void edit_options(ChartEngine& engine, SeriesId id, Edit edit) {
  const SeriesRecord* record = engine.find_series(id);
  ASSERT_NE(record, nullptr) << "no live series " << id;
  SeriesOptions options = record->options;
  edit(options);
  ASSERT_TRUE(engine.set_series_options(id, std::move(options)));
}

// A bare primitive of `kind`, for the engine to give an id.
inline NativePrimitive primitive_of_kind(std::uint32_t kind) {
  NativePrimitive primitive;
  primitive.kind = kind;
  return primitive;
}

}  // namespace lumetracharts::engine::testing

namespace lumetracharts::engine {

// The tests' reach into the engine's records, for states no operation leaves
// behind (a binding to a scale or a pane that does not exist, an unknown id
// in the series order), so that the engine's fallbacks for them are pinned.
struct ChartEngineTestPeer {
  static SeriesRecord& record(ChartEngine& engine, SeriesId id) {
    return engine.series_[*engine.data.slot_of(id)];
  }
  static std::vector<SeriesId>& series_order(ChartEngine& engine) { return engine.series_order_; }
};

}  // namespace lumetracharts::engine
