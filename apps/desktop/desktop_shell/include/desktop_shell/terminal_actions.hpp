// The terminal's thirteen named actions for its workspace tabs, chart panes
// and window (the types live with the window that answers them) and the
// fourteen global key bindings that raise them. Every action is registered
// by name in the UI framework's action table before main runs, built from a
// JSON argument that it ignores. The bindings carry no key context, so they
// apply in every focused element of every window.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "foundation/result.hpp"
#include "terminal_chrome/window_actions.hpp"
#include "ui_framework/input.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::desktop_shell {

using terminal_chrome::ClosePane;
using terminal_chrome::CloseWindow;
using terminal_chrome::CloseWorkspace;
using terminal_chrome::MinimizeWindow;
using terminal_chrome::MoveWorkspaceLeft;
using terminal_chrome::MoveWorkspaceRight;
using terminal_chrome::NewWorkspace;
using terminal_chrome::SelectNextWorkspace;
using terminal_chrome::SelectPreviousWorkspace;
using terminal_chrome::SplitPaneHorizontal;
using terminal_chrome::SplitPaneVertical;
using terminal_chrome::tab_step_target;
using terminal_chrome::TabStep;
using terminal_chrome::ToggleFullscreen;
using terminal_chrome::ZoomWindow;

// The qualified names of the thirteen actions, in the order they are registered.
inline constexpr std::array<std::string_view, 13> TERMINAL_ACTION_NAMES = {
    NewWorkspace::NAME,        CloseWorkspace::NAME,
    SelectNextWorkspace::NAME, SelectPreviousWorkspace::NAME,
    MoveWorkspaceLeft::NAME,   MoveWorkspaceRight::NAME,
    SplitPaneHorizontal::NAME, SplitPaneVertical::NAME,
    ClosePane::NAME,           ToggleFullscreen::NAME,
    MinimizeWindow::NAME,      ZoomWindow::NAME,
    CloseWindow::NAME};

struct TerminalKeyBinding {
  std::string_view keystroke;
  std::string_view action;
};

// In the order the bindings are built and added to the keymap.
inline constexpr std::array<TerminalKeyBinding, 14> TERMINAL_KEY_BINDINGS = {{
    {"f11", ToggleFullscreen::NAME},
    {"alt-enter", ToggleFullscreen::NAME},
    {"alt-f9", MinimizeWindow::NAME},
    {"alt-f10", ZoomWindow::NAME},
    {"alt-f4", CloseWindow::NAME},
    {"ctrl-t", NewWorkspace::NAME},
    {"ctrl-tab", SelectNextWorkspace::NAME},
    {"ctrl-shift-tab", SelectPreviousWorkspace::NAME},
    {"ctrl-shift-pageup", MoveWorkspaceLeft::NAME},
    {"ctrl-shift-pagedown", MoveWorkspaceRight::NAME},
    {"ctrl-w", CloseWorkspace::NAME},
    {"ctrl-alt-h", SplitPaneHorizontal::NAME},
    {"ctrl-alt-v", SplitPaneVertical::NAME},
    {"ctrl-shift-w", ClosePane::NAME},
}};

enum class KeyBindingError : std::uint8_t { KeystrokeUnreadable, ActionUnregistered };
// "terminal key binding keystroke is unreadable", ...
std::string_view message(KeyBindingError error);

// The fourteen bindings, without key context, each action built by name from
// the registered actions. Both failures mark a broken build.
foundation::Result<std::vector<ui::KeyBinding>, KeyBindingError> terminal_key_bindings();

// Adds the fourteen bindings to the application's keymap in one call and
// has every window draw again.
foundation::Result<void, KeyBindingError> bind_terminal_keys(ui::UiApp& app);

}  // namespace torvelane::desktop_shell
