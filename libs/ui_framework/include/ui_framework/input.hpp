// Input events as the framework hands them to elements, and keystrokes:
// modifiers plus a lower-case key name ("enter", "tab", "f11", "a"), parsed
// from texts such as "ctrl-shift-tab" or "alt-f4". Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/result.hpp"
#include "ui_framework/geometry.hpp"

namespace torvelane::ui {

struct Modifiers {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool platform = false;  // the Windows or Super key
  bool function = false;
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

struct Keystroke {
  Modifiers modifiers;
  std::string key;
  friend bool operator==(const Keystroke&, const Keystroke&) = default;
};

enum class KeystrokeError : std::uint8_t { Empty, UnknownModifier, MissingKey };
std::string_view message(KeystrokeError error);

// Modifiers joined with "-" before the key: "ctrl", "alt", "shift", "cmd" (or
// "super", "win", "platform") and "fn". Case does not matter.
foundation::Result<Keystroke, KeystrokeError> parse_keystroke(std::string_view text);
// Keystrokes separated by spaces, typed one after the other ("ctrl-k ctrl-s"); at least one.
foundation::Result<std::vector<Keystroke>, KeystrokeError> parse_keystrokes(std::string_view text);

enum class MouseButton : std::uint8_t { Left, Right, Middle };

struct KeyDownEvent {
  Keystroke keystroke;
  std::string text;      // the typed characters, when the key types any
  bool is_held = false;  // auto-repeat
};
struct KeyUpEvent {
  Keystroke keystroke;
};
struct ModifiersChangedEvent {
  Modifiers modifiers;
};
struct MouseDownEvent {
  MouseButton button = MouseButton::Left;
  Point position;
  Modifiers modifiers;
  int click_count = 1;
};
struct MouseUpEvent {
  MouseButton button = MouseButton::Left;
  Point position;
  Modifiers modifiers;
  int click_count = 1;
};
struct MouseMoveEvent {
  Point position;
  std::optional<MouseButton> pressed_button;
  Modifiers modifiers;
};
struct ScrollWheelEvent {
  Point position;
  // Pixels when `in_lines` is false; lines of the window's line height
  // otherwise, WHEEL_LINES_PER_NOTCH to a notch of the wheel. Positive away
  // from the user and to the right.
  Point delta;
  bool in_lines = false;
  Modifiers modifiers;
};
struct MouseExitedEvent {};
struct TextInputEvent {
  std::string text;
};
// The input method's composition: the text replaces the marked text, with
// the caret (or selection) inside it.
struct TextEditingEvent {
  std::string text;
  int selection_start = 0;  // UTF-16 units into `text`
  int selection_length = 0;
};

// A notch of the wheel scrolls three lines (three characters sideways), as
// Windows does by default: there a notch is 120 units of wheel delta, and
// every consumer of wheel events counts on that step.
inline constexpr float WHEEL_LINES_PER_NOTCH = 3.0F;

// The `delta` of the line-based ScrollWheelEvent for a wheel turned by
// `notches` (whole for a wheel, fractions from a touchpad).
Point wheel_lines(Point notches);

// The composition as SDL2 reports it: its caret and selection count
// characters of `text`, not UTF-16 units (a character outside the Basic
// Multilingual Plane is one for SDL, two for the event). Negative or
// out-of-range counts are clamped to the text.
TextEditingEvent composition_from_sdl(std::string text, int start_chars, int length_chars);

using InputEvent =
    std::variant<KeyDownEvent, KeyUpEvent, ModifiersChangedEvent, MouseDownEvent, MouseUpEvent,
                 MouseMoveEvent, ScrollWheelEvent, MouseExitedEvent, TextInputEvent, TextEditingEvent>;

}  // namespace torvelane::ui
