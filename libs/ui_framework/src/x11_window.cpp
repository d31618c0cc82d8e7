#include "x11_window.hpp"

#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <epoxy/glx.h>

#include <algorithm>
#include <array>
#include <mutex>

namespace torvelane::ui::detail {

namespace {

// More distinct windows than a process ever loses between two turns of the
// UI loop.
constexpr std::size_t VANISHED_CAPACITY = 16;

// Written from whichever thread made the failed request (Xlib calls the
// handler with its display locked), read by the UI thread.
struct Vanished {
  std::mutex mutex;
  std::array<XID, VANISHED_CAPACITY> windows{};
  std::size_t count = 0;
};

Vanished& vanished() {
  static Vanished store;
  return store;
}

// Xlib must not be called from its error handler: the handler only notes.
// BadWindow and BadDrawable say the resource is gone; other errors name
// windows that still exist (a focus request on an unmapped window) and are
// only passed over.
int note_x_error(Display*, XErrorEvent* error) {
  if (error->error_code != BadWindow && error->error_code != BadDrawable)
    return 0;
  Vanished& store = vanished();
  const std::lock_guard lock(store.mutex);
  const auto end = store.windows.begin() + static_cast<std::ptrdiff_t>(store.count);
  if (std::find(store.windows.begin(), end, error->resourceid) == end && store.count < VANISHED_CAPACITY)
    store.windows[store.count++] = error->resourceid;
  return 0;
}

}  // namespace

void set_window_class(SDL_Window* window, const std::string& id) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
    return;
  // Xlib takes the texts as mutable; it copies them into the property.
  std::string instance = id;
  std::string klass = id;
  XClassHint hint;
  hint.res_name = instance.data();
  hint.res_class = klass.data();
  XSetClassHint(info.info.x11.display, info.info.x11.window, &hint);
  XFlush(info.info.x11.display);
}

void begin_window_move(SDL_Window* window, int pressed_x, int pressed_y) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
    return;
  Display* display = info.info.x11.display;
  const ::Window root = DefaultRootWindow(display);
  ::Window root_back = 0;
  ::Window child = 0;
  int root_x = 0;
  int root_y = 0;
  int x = 0;
  int y = 0;
  unsigned int buttons = 0;
  if (XQueryPointer(display, info.info.x11.window, &root_back, &child, &root_x, &root_y, &x, &y, &buttons) ==
      False)
    return;
  // Released already: a move begun now would wait for a release that came.
  if ((buttons & Button1Mask) == 0)
    return;
  int pressed_root_x = root_x;
  int pressed_root_y = root_y;
  XTranslateCoordinates(display, info.info.x11.window, root, pressed_x, pressed_y, &pressed_root_x,
                        &pressed_root_y, &child);
  // The press's implicit grab is ours; the manager can take the pointer
  // only once it is let go.
  XUngrabPointer(display, CurrentTime);
  constexpr long MOVE = 8;  // _NET_WM_MOVERESIZE_MOVE
  constexpr long LEFT_BUTTON = 1;
  constexpr long FROM_APPLICATION = 1;
  XEvent message{};
  message.xclient.type = ClientMessage;
  message.xclient.window = info.info.x11.window;
  message.xclient.message_type = XInternAtom(display, "_NET_WM_MOVERESIZE", False);
  message.xclient.format = 32;
  message.xclient.data.l[0] = pressed_root_x;
  message.xclient.data.l[1] = pressed_root_y;
  message.xclient.data.l[2] = MOVE;
  message.xclient.data.l[3] = LEFT_BUTTON;
  message.xclient.data.l[4] = FROM_APPLICATION;
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
  // The release now goes to the manager, and SDL, which saw the press,
  // would hold the button down and pass over the next press as a repeat:
  // the window is told of a release where the move began.
  XEvent release{};
  release.xbutton.type = ButtonRelease;
  release.xbutton.display = display;
  release.xbutton.window = info.info.x11.window;
  release.xbutton.root = root;
  release.xbutton.time = CurrentTime;
  release.xbutton.x = x;
  release.xbutton.y = y;
  release.xbutton.x_root = root_x;
  release.xbutton.y_root = root_y;
  release.xbutton.state = buttons;
  release.xbutton.button = Button1;
  release.xbutton.same_screen = True;
  XSendEvent(display, info.info.x11.window, False, ButtonReleaseMask, &release);
  XFlush(display);
}

void install_x_error_handler() {
  // Before SDL starts: its x11 driver puts a handler of its own in front
  // that passes every error on to the one it found, and puts that one back
  // when SDL quits, which is when the errors of its wake-up connection (only
  // ever written to) are read. Without an X display the handler is never
  // called.
  XSetErrorHandler(&note_x_error);
}

std::vector<std::uint64_t> take_vanished_x_windows() {
  Vanished& store = vanished();
  const std::lock_guard lock(store.mutex);
  std::vector<std::uint64_t> taken(store.windows.begin(),
                                   store.windows.begin() + static_cast<std::ptrdiff_t>(store.count));
  store.count = 0;
  return taken;
}

std::uint64_t x_window_of(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
    return 0;
  return info.info.x11.window;
}

bool can_copy_back_buffer(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
    return false;
  // SDL draws through GLX unless told to use EGL, whose surfaces GLX cannot copy.
  if (glXGetCurrentContext() == nullptr || glXGetCurrentDrawable() != info.info.x11.window)
    return false;
  Display* display = info.info.x11.display;
  return epoxy_has_glx_extension(display, DefaultScreen(display), "GLX_MESA_copy_sub_buffer");
}

void copy_back_buffer(SDL_Window* window, int x, int y, int width, int height) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
    return;
  glXCopySubBufferMESA(info.info.x11.display, info.info.x11.window, x, y, width, height);
}

}  // namespace torvelane::ui::detail
