/*
 * Turns key names and SDL events into the framework's own input types. Text such as "ctrl-a" is
 * parsed into keystrokes whose lower-case key names match those made from SDL keycodes, so the two
 * can be compared. Each SDL event is translated into at most one input event, which is then
 * dispatched to the window whose id it carries. Left presses, releases and pointer moves also
 * update the window's caption state before the dispatch, so a handler runs after that state has
 * changed.
 */
#include "ui_framework/input.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

#include "application_impl.hpp"
#include "ui_framework/text_editing.hpp"

namespace torvelane::ui {

std::string_view message(KeystrokeError error) {
  switch (error) {
    case KeystrokeError::Empty:
      return "the keystroke is empty";
    case KeystrokeError::UnknownModifier:
      return "the keystroke names an unknown modifier";
    case KeystrokeError::MissingKey:
      return "the keystroke has modifiers but no key";
  }
  return "unknown keystroke error";
}

namespace {
// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 127 are where char is signed.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
}  // namespace

// Reads modifiers up to the last separating dash and takes the rest as the key. In "ctrl-shift-a"
// the dashes at 4 and 10 end two modifiers, and "a" is left from 11 on. Modifiers may come in any
// order, upper or lower case, and a repeated one changes nothing.
foundation::Result<Keystroke, KeystrokeError> parse_keystroke(std::string_view text) {
  if (text.empty())
    return foundation::fail(KeystrokeError::Empty);
  Keystroke out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dash = text.find('-', start);
    // A dash at the very end is the minus key itself ("ctrl--").
    if (dash == std::string_view::npos || dash + 1 == text.size()) {
      out.key = lower(text.substr(start));
      if (out.key.empty())
        return foundation::fail(KeystrokeError::MissingKey);
      return out;
    }
    const std::string part = lower(text.substr(start, dash - start));
    if (part == "ctrl" || part == "control") {
      out.modifiers.control = true;
    } else if (part == "alt") {
      out.modifiers.alt = true;
    } else if (part == "shift") {
      out.modifiers.shift = true;
    } else if (part == "cmd" || part == "super" || part == "win" || part == "platform") {
      out.modifiers.platform = true;
    } else if (part == "fn") {
      out.modifiers.function = true;
    } else if (part.empty() && dash == start && start + 1 < text.size() && text[start + 1] == '-') {
      return foundation::fail(KeystrokeError::UnknownModifier);
    } else {
      return foundation::fail(KeystrokeError::UnknownModifier);
    }
    start = dash + 1;
  }
}

// Parses a sequence of keystrokes parted by spaces, such as "ctrl-k ctrl-s". Extra spaces are
// skipped, and the first bad keystroke fails the whole sequence with its own error.
foundation::Result<std::vector<Keystroke>, KeystrokeError> parse_keystrokes(std::string_view text) {
  std::vector<Keystroke> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos)
      end = text.size();
    if (end > start) {
      auto k = parse_keystroke(text.substr(start, end - start));
      if (!k)
        return foundation::fail(k.error());
      out.push_back(std::move(*k));
    }
    // When no space is left, end is the text's size, so this moves start one past it and ends the
    // loop.
    start = end + 1;
  }
  // Reached with nothing parsed when the text is empty or holds only spaces.
  if (out.empty())
    return foundation::fail(KeystrokeError::Empty);
  return out;
}

Point wheel_lines(Point notches) {
  return {notches.x * WHEEL_LINES_PER_NOTCH, notches.y * WHEEL_LINES_PER_NOTCH};
}

// SDL gives the selection in characters, while the event carries it in UTF-16 units, so each end
// is converted by way of its offset in the text. For "a", an emoji and "b", start 1 and length 1
// become start 1 and length 2, as the emoji takes two units. Converting both ends, not the length
// alone, is what makes this come out right. Negative values count as 0.
TextEditingEvent composition_from_sdl(std::string text, int start_chars, int length_chars) {
  const auto count = [](int chars) { return static_cast<std::size_t>(std::max(chars, 0)); };
  const std::size_t start = offset_after_chars(text, count(start_chars));
  const std::size_t end = offset_after_chars(text, count(start_chars) + count(length_chars));
  const std::size_t start_units = offset_to_utf16(text, start);
  const std::size_t end_units = offset_to_utf16(text, end);
  // The text is moved only now, after both offsets have been measured in it.
  return TextEditingEvent{std::move(text), static_cast<int>(start_units),
                          static_cast<int>(end_units - start_units)};
}

namespace {

// Each mask covers the left and the right key, so either one sets the flag.
Modifiers modifiers_of(Uint16 mod) {
  Modifiers m;
  m.control = (mod & KMOD_CTRL) != 0;
  m.alt = (mod & KMOD_ALT) != 0;
  m.shift = (mod & KMOD_SHIFT) != 0;
  m.platform = (mod & KMOD_GUI) != 0;
  return m;
}

// The names here are what a parsed keystroke must spell to match, so changing one breaks the
// bindings that use it. Both enter keys share one name.
std::string key_name(SDL_Keycode key) {
  switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return "enter";
    case SDLK_TAB:
      return "tab";
    case SDLK_ESCAPE:
      return "escape";
    case SDLK_BACKSPACE:
      return "backspace";
    case SDLK_DELETE:
      return "delete";
    case SDLK_SPACE:
      return "space";
    case SDLK_UP:
      return "up";
    case SDLK_DOWN:
      return "down";
    case SDLK_LEFT:
      return "left";
    case SDLK_RIGHT:
      return "right";
    case SDLK_PAGEUP:
      return "pageup";
    case SDLK_PAGEDOWN:
      return "pagedown";
    case SDLK_HOME:
      return "home";
    case SDLK_END:
      return "end";
    case SDLK_INSERT:
      return "insert";
    default:
      break;
  }
  if (key >= SDLK_F1 && key <= SDLK_F12)
    return "f" + std::to_string(key - SDLK_F1 + 1);
  // A range of its own, because SDL's keycodes for F13 onward do not follow directly on F12.
  if (key >= SDLK_F13 && key <= SDLK_F24)
    return "f" + std::to_string(key - SDLK_F13 + 13);
  // Covers printable ASCII without the space, which is named above.
  if (key > 32 && key < 127)
    return std::string(1, static_cast<char>(std::tolower(key)));
  return lower(SDL_GetKeyName(key));
}

bool is_modifier(SDL_Keycode key) {
  return key == SDLK_LCTRL || key == SDLK_RCTRL || key == SDLK_LSHIFT || key == SDLK_RSHIFT ||
         key == SDLK_LALT || key == SDLK_RALT || key == SDLK_LGUI || key == SDLK_RGUI;
}

std::optional<MouseButton> button_of(Uint8 button) {
  switch (button) {
    case SDL_BUTTON_LEFT:
      return MouseButton::Left;
    case SDL_BUTTON_RIGHT:
      return MouseButton::Right;
    case SDL_BUTTON_MIDDLE:
      return MouseButton::Middle;
    default:
      return std::nullopt;
  }
}

}  // namespace

// Returns true when the event was input and has been dealt with, even if nothing was dispatched,
// and false when it is left to the caller. The cases fill in window_id and out, and the dispatch
// happens once at the end.
bool Application::Impl::handle_input(const SDL_Event& event) {
  std::uint32_t window_id = 0;
  std::optional<InputEvent> out;
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      window_id = event.key.windowID;
      const Modifiers mods = modifiers_of(event.key.keysym.mod);
      // Pressing or releasing a modifier reports the new modifier state instead of a keystroke.
      if (is_modifier(event.key.keysym.sym)) {
        out = ModifiersChangedEvent{mods};
        break;
      }
      Keystroke k{mods, key_name(event.key.keysym.sym)};
      if (event.type == SDL_KEYUP) {
        out = KeyUpEvent{std::move(k)};
        break;
      }
      KeyDownEvent down{std::move(k), {}, event.key.repeat != 0};
      // SDL sends the typed characters as a separate event right behind the
      // key; joining them lets a handler that takes the key keep the text out
      // of a focused field.
      SDL_Event next;
      if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT) == 1) {
        // Takes the peeked event off the queue; otherwise the same text would arrive a second time
        // as a TextInputEvent.
        SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT);
        down.text = next.text.text;
      }
      out = std::move(down);
      break;
    }
    case SDL_TEXTINPUT:
      window_id = event.text.windowID;
      out = TextInputEvent{event.text.text};
      break;
    case SDL_TEXTEDITING:
      window_id = event.edit.windowID;
      out = composition_from_sdl(event.edit.text, event.edit.start, event.edit.length);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      window_id = event.button.windowID;
      const auto button = button_of(event.button.button);
      // Buttons other than left, right and middle are swallowed here without reaching a window.
      if (!button)
        return true;
      const Point p{static_cast<float>(event.button.x), static_cast<float>(event.button.y)};
      const Modifiers mods = modifiers_of(SDL_GetModState());
      if (event.type == SDL_MOUSEBUTTONDOWN) {
        int clicks = event.button.clicks;
        // The caption counts its own clicks: SDL's count runs on across the
        // window's other presses.
        if (Window* w = find(window_id);
            w != nullptr && *button == MouseButton::Left && w->hit_test(p) == WindowHit::Drag)
          clicks = w->impl().caption_press_clicks(p, event.button.timestamp);
        out = MouseDownEvent{*button, p, mods, clicks};
      } else {
        if (Window* w = find(window_id); w != nullptr && *button == MouseButton::Left)
          w->impl().caption_pointer(p, false);
        out = MouseUpEvent{*button, p, mods, event.button.clicks};
      }
      break;
    }
    case SDL_MOUSEMOTION: {
      window_id = event.motion.windowID;
      std::optional<MouseButton> pressed;
      // A move reports a single button, so with several held left wins over right, and right over
      // middle.
      if ((event.motion.state & SDL_BUTTON_LMASK) != 0)
        pressed = MouseButton::Left;
      else if ((event.motion.state & SDL_BUTTON_RMASK) != 0)
        pressed = MouseButton::Right;
      else if ((event.motion.state & SDL_BUTTON_MMASK) != 0)
        pressed = MouseButton::Middle;
      const Point p{static_cast<float>(event.motion.x), static_cast<float>(event.motion.y)};
      if (Window* w = find(window_id); w != nullptr)
        w->impl().caption_pointer(p, (event.motion.state & SDL_BUTTON_LMASK) != 0);
      out = MouseMoveEvent{p, pressed, modifiers_of(SDL_GetModState())};
      break;
    }
    case SDL_MOUSEWHEEL: {
      window_id = event.wheel.windowID;
      int x = 0;
      int y = 0;
      // The pointer position is asked for separately, relative to the window that has the mouse
      // focus.
      SDL_GetMouseState(&x, &y);
      // SDL counts a notch as 1 (positive up and right), where Windows
      // counts 120 units that scroll three lines.
      out = ScrollWheelEvent{{static_cast<float>(x), static_cast<float>(y)},
                             wheel_lines({event.wheel.preciseX, event.wheel.preciseY}),
                             true,
                             modifiers_of(SDL_GetModState())};
      break;
    }
    case SDL_WINDOWEVENT:
      window_id = event.window.windowID;
      if (event.window.event == SDL_WINDOWEVENT_HIT_TEST) {
        // A press on a resize edge, which went to the window manager: it
        // parts the caption's clicks around it.
        if (Window* w = find(window_id); w != nullptr) {
          w->impl().caption_press.reset();
          w->impl().caption_drag.reset();
        }
        return true;
      }
      // Only the pointer leaving the window counts as input; other window events go back to the
      // caller.
      if (event.window.event != SDL_WINDOWEVENT_LEAVE)
        return false;
      out = MouseExitedEvent{};
      break;
    default:
      return false;
  }
  // The id may match no window, for instance one closed while its events were still queued; the
  // event is then dropped but still reported as handled.
  if (Window* w = find(window_id); w != nullptr && out)
    w->dispatch_input(*out);
  return true;
}

}  // namespace torvelane::ui
