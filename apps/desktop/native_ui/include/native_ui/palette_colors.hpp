// The colour rules the terminal's own components share: a palette colour as
// the framework's HSLA (channels closer than 0.02 count as grey), a
// translucent tint flattened onto the panel behind it, a mix towards another
// colour, and the snap that makes nearly grey results exactly grey. Plain
// functions of colours, in 32-bit floats.
#pragma once

#include "ui_framework/color.hpp"

namespace torvelane::native_ui {

ui::Hsla hsla_from_rgba(ui::Rgba color);
// Alpha 1 in every result: the composites are opaque.
ui::Rgba snap_near_grey(ui::Rgba color);
ui::Rgba flatten_over(ui::Rgba tint, ui::Rgba backdrop);
ui::Rgba mix_toward(ui::Rgba base, ui::Rgba other, float share);

}  // namespace torvelane::native_ui
