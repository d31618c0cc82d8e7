// The keyboard of a chart pane as the terminal window's root key handler
// drives it: a digit or letter typed on the pane starts a timeframe entry or
// a symbol search, and the arrows, Enter and Escape walk the open chrome
// overlay (and the timeframe menu's flyout). The highlight moves one row at
// a time and never wraps. UI thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "ui_framework/input.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::workspace_surface {

// What a key handler did with a key: Stopped ends its propagation, Handled
// also keeps the framework's own handling (text entry, a keyboard click)
// from happening.
enum class KeyOutcome : std::uint8_t { NotHandled, Stopped, Handled };

// Applies `outcome` to the dispatch.
void apply_key_outcome(KeyOutcome outcome, ui::EventControl& control);

// Whether `key` names `expected`, letters compared without regard to case.
bool is_key(std::string_view key, std::string_view expected) noexcept;

// The character a key typed on the pane stands for: an ASCII digit or
// letter, else 0. Typed text must be exactly that one character; without
// text, a one-character key name counts, a lower-case letter upper-cased
// when shift is held.
char pane_typing_character(const ui::KeyDownEvent& event) noexcept;

// Typing on the pane: with no overlay open and the key not held, a digit
// opens the typed-timeframe overlay holding it and a letter starts a symbol
// search. NotHandled when the key is not such typing or the modifiers, a
// closing overlay or the chart's text tool rule it out.
KeyOutcome type_on_pane(WorkspaceSurface& surface, const ui::KeyDownEvent& event, ui::UiWindow& window,
                        WorkspaceSurface::Context& cx);

// Up, Down, Left, Right, Enter and Escape over the open overlay; NotHandled
// with no overlay open, while it closes, and for any other key.
KeyOutcome navigate_chrome_overlay(WorkspaceSurface& surface, std::string_view key, ui::UiWindow& window,
                                   WorkspaceSurface::Context& cx);

}  // namespace torvelane::workspace_surface
