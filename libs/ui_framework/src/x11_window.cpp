#include "window_class.hpp"

#include <SDL2/SDL_syswm.h>
#include <X11/Xutil.h>

namespace torvelane::ui::detail {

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

}  // namespace torvelane::ui::detail
