// The two per-frame style steps the terminal hands to the framework's
// element animations: the fade and slide of the chrome overlay, and the spin
// of the loader's icon. Pure and allocation-free; they change only the style
// values they name and pass the element through.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "ui_framework/elements.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::desktop_clients {

inline constexpr std::string_view CHROME_OVERLAY_TRANSITION_ID = "chrome_overlay_transition";
inline constexpr std::chrono::milliseconds CHROME_OVERLAY_TRANSITION_DURATION{140};
inline constexpr float CHROME_OVERLAY_SLIDE_PX = 5.0F;

// Opens (or, with `closing`, closes) the overlay's container: opacity follows
// the clamped progress and the container rises by up to 5 px as it fades.
ui::Div chrome_overlay_transition_step(ui::Div element, std::size_t animation_index, float progress,
                                       bool closing);

// How the step is installed: 140 ms once, eased out by 1 - (1 - t)^5.
ui::Animation chrome_overlay_transition_animation();

}  // namespace torvelane::desktop_clients
