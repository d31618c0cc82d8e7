// The labels of order, position and bracket lines: a rounded box of text
// segments with an optional close box and cross, the single-segment tag, the
// width rule of a segment and the price text. Inputs are logical pixels; every
// pushed command is in device pixels (the placement's scales). The engine is
// only read; the pushes append to the layer they are given.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumetracharts_engine/chart_engine.hpp"
#include "lumetracharts_render/render_command.hpp"

namespace lumetracharts::engine {

// The last segment of a label may be its close box.
inline constexpr std::uint8_t CLOSE_SEGMENT = 3;
// A highlight kind that names no segment.
inline constexpr std::uint8_t NO_HIGHLIGHT = 255;

// Labels never grow wider than this, whatever the text.
inline constexpr double MAX_TRADING_LABEL_WIDTH = 120.0;
// Precisions above this write this many decimals.
inline constexpr std::uint32_t MAX_TRADING_PRICE_DECIMALS = 65535;

struct TradingLabelSegment {
  std::string_view text;
  double width = 0.0;
  // The text colour of a plain segment, the cross colour of a close segment.
  std::uint32_t color = 0;
  // CLOSE_SEGMENT, or 0 to 2 to name the segment for highlighting.
  std::uint8_t kind = 0;
  // Filled with the label colour, its text in the contrast colour.
  bool emphasized = false;
};

struct TradingLabel {
  std::span<const TradingLabelSegment> segments;
  double left_x = 0.0;
  // Also the border colour.
  std::uint32_t color = 0;
};

struct TradingLabelPlacement {
  // The tag's left edge; a segmented label uses its own left x.
  double anchor_x = 0.0;
  double center_y = 0.0;
  double scale_x = 1.0;
  double scale_y = 1.0;
};

// The strong highlight wins over the light one on the same segment.
void push_trading_label(const ChartEngine& engine, render::CommandLayer& layer, const TradingLabel& label,
                        std::uint8_t light_highlight, std::uint8_t strong_highlight,
                        const TradingLabelPlacement& placement);

void push_trading_tag(const ChartEngine& engine, render::CommandLayer& layer,
                      const TradingLabelSegment& segment, const TradingLabelPlacement& placement);

// ceil(text width + 16) within F + 5 .. MAX_TRADING_LABEL_WIDTH, F being the
// layout font size; the upper bound wins for fonts above 115.
double trading_label_width(const ChartEngine& engine, std::string_view text);

// The engine's trading price precision when set; otherwise whole values
// without decimals and others with up to four.
std::string format_trading_price(const ChartEngine& engine, double value);

}  // namespace lumetracharts::engine
