// The line and crosshair codes every option record shares: the stored line
// style code, the dash pattern a line is drawn with, the width unit and the
// crosshair mode, with the rules that turn stored values into what is drawn.
// Records keep every code 0..255 as given; only these functions interpret them.
#pragma once

#include <cstdint>

namespace lumetracharts::core {

// 0 solid, 1 dotted, 2 dashed, 3 large dashed, 4 sparse dotted; others draw solid.
using LineStyle = std::uint8_t;

// Width in logical pixels; no range of its own.
using LineWidth = double;

// 0 normal, 1 magnet to closes, 2 hidden, 3 magnet to all values; the record
// stores any byte, the engine acts on 0..3.
using CrosshairMode = std::uint8_t;

// The pattern line commands carry; w being the thickness in device pixels.
enum class LineDash : std::uint8_t {
  Solid = 0,
  Dotted = 1,  // w on, 4w off
  Dashed = 2,  // 6w on, 6w off
};

LineDash line_dash_for_style(LineStyle style) noexcept;

// floor(width x scale) device pixels, at least 1 (a width that is no number
// too), at most the largest i32.
std::int32_t line_thickness_px(LineWidth width, double scale) noexcept;

// The crosshair mode the engine acts on: the stored mode below 4, else 0.
std::uint8_t effective_crosshair_mode(std::uint8_t mode) noexcept;

}  // namespace lumetracharts::core
