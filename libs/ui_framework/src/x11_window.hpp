// The X11 window class of one window, apart from the rest of the framework
// because Xlib's headers define macros (None, Bool, Status) that its names
// collide with.
#pragma once

#include <SDL2/SDL.h>

#include <string>

namespace torvelane::ui::detail {

// Names the window's class (both the instance and the class part) after
// `id`; nothing on drivers other than X11 (the offscreen one has no window
// manager to tell).
void set_window_class(SDL_Window* window, const std::string& id);

}  // namespace torvelane::ui::detail
