// The crosshair's answers: the bar under the pointer (rounded to a millionth
// of a bar, halfway going left, optionally kept off bars where no visible
// series has a value), the price scale and coordinate base a pane reads the
// pointer's price with, the magnet that snaps to series values, and the
// readout of the row under the crosshair for the series that owns a given
// host primitive. Plain results; the engine operations are total and read
// only.
#pragma once

#include <cstdint>
#include <optional>

#include "lumetracharts_core/price_scale.hpp"
#include "lumetracharts_engine/series_record.hpp"

namespace lumetracharts::render {
struct CommandList;
}

namespace lumetracharts::engine {

class ChartEngine;
struct FrameMetrics;
struct VisibleRange;

// The scale a pane's crosshair reads prices on; no scale for a pane that
// does not exist.
struct CrosshairScale {
  ScaleBinding binding;
  const core::PriceScale* scale = nullptr;
  double base = 0.0;
};

struct SnappedPrice {
  std::int64_t logical = 0;
  double y = 0.0;
  friend bool operator==(const SnappedPrice&, const SnappedPrice&) = default;
};

struct CrosshairPrice {
  double price = 0.0;
  double y = 0.0;
};

struct CrosshairReadout {
  double x = 0.0;
  std::int64_t logical = 0;
  double value = 0.0;
  double open = 0.0;
  double high = 0.0;
  double low = 0.0;
  double close = 0.0;
  double time = 0.0;
};

// Crosshair modes.
inline constexpr std::uint8_t CROSSHAIR_NORMAL = 0;
inline constexpr std::uint8_t CROSSHAIR_MAGNET = 1;
inline constexpr std::uint8_t CROSSHAIR_HIDDEN = 2;
inline constexpr std::uint8_t CROSSHAIR_MAGNET_OHLC = 3;

// The row under the crosshair of the first series holding a host primitive
// of the readout kind with that id; none when the crosshair is away, lies
// in another pane or the series has no value at that bar.
std::optional<CrosshairReadout> series_crosshair_readout(const ChartEngine& engine, std::uint32_t primitive);

// The crosshair of one pane: the vertical line through the crosshair's bar in
// every pane, the horizontal line at the (snapped) price and the markers of
// line-like series only in the pane under the pointer; nothing in the hidden
// mode or without a visible range.
void build_crosshair_overlay(const ChartEngine& engine, std::uint64_t pane, const FrameMetrics& metrics,
                             const VisibleRange& range, render::CommandList& out);

}  // namespace lumetracharts::engine
