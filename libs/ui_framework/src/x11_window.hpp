// What the framework asks of X11 itself, apart from the rest of the framework
// because Xlib's headers define macros (None, Bool, Status) that its names
// collide with: a window's class, its move by the window manager, the
// process's X error handler, and the copy of part of a window's back buffer
// to the screen.
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>
#include <string>
#include <vector>

namespace torvelane::ui::detail {

// Names the window's class (both the instance and the class part) after
// `id`; nothing on drivers other than X11 (the offscreen one has no window
// manager to tell).
void set_window_class(SDL_Window* window, const std::string& id);

// Replaces Xlib's default error handler, which ends the process, with one
// that notes the window a failed request named. A window can vanish under
// any request (another client destroys it, or a thread's wake-up reaches a
// window just closed): that must end the window, never the program. Once
// per process, before SDL starts.
void install_x_error_handler();

// The X windows that requests failed on because they no longer exist, noted
// since the last call (at most a small bounded number: what is dropped is a
// repeat of a window already noted).
std::vector<std::uint64_t> take_vanished_x_windows();

// Hands the pointer's held press, made at `pressed_x` `pressed_y` in the
// window, to the window manager as a move of the window (the EWMH move
// request, as from a press on a caption): the window follows the pointer
// from where the press was. Nothing on drivers other than X11.
void begin_window_move(SDL_Window* window, int pressed_x, int pressed_y);

// The X window of an SDL window; 0 on other drivers.
std::uint64_t x_window_of(SDL_Window* window);

// Whether the window's GL can copy part of its back buffer to the screen and
// leave the back buffer as it was (Mesa's GLX_MESA_copy_sub_buffer): then the
// back buffer can hold the window's frame from one frame to the next. Asked
// with the window's context current; false on drivers other than X11.
bool can_copy_back_buffer(SDL_Window* window);

// Copies a rectangle of the window's back buffer, in GL's rows counted from
// the bottom, to the screen.
void copy_back_buffer(SDL_Window* window, int x, int y, int width, int height);

}  // namespace torvelane::ui::detail
