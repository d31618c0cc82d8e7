// The one reader of colour texts: "#" with 3, 4, 6 or 8 hexadecimal digits,
// rgb()/rgba() with three or four numbers, and "transparent". Option records
// keep colours as text and call this only where something is drawn; a text it
// refuses gives none and each caller picks its own fallback. Pure, allocation
// free, callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumetracharts::core {

// Packed 0xRRGGBBAA: red in the highest byte, alpha in the lowest, as render
// commands carry it.
using PackedColor = std::uint32_t;

// White space of the Unicode White_Space set around the text is ignored.
std::optional<PackedColor> parse_css_color(std::string_view text) noexcept;

}  // namespace lumetracharts::core
