// The terminal's thirteen named actions for its workspace tabs, chart panes
// and window, the fourteen global key bindings that raise them, and the index
// arithmetic of the tab actions. Every action is a data-free type registered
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
#include "ui_framework/input.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::desktop_shell {

struct NewWorkspace : ui::ActionBase<NewWorkspace> {
  static constexpr std::string_view NAME = "torvelane::NewWorkspace";
};
struct CloseWorkspace : ui::ActionBase<CloseWorkspace> {
  static constexpr std::string_view NAME = "torvelane::CloseWorkspace";
};
struct SelectNextWorkspace : ui::ActionBase<SelectNextWorkspace> {
  static constexpr std::string_view NAME = "torvelane::SelectNextWorkspace";
};
struct SelectPreviousWorkspace : ui::ActionBase<SelectPreviousWorkspace> {
  static constexpr std::string_view NAME = "torvelane::SelectPreviousWorkspace";
};
struct MoveWorkspaceLeft : ui::ActionBase<MoveWorkspaceLeft> {
  static constexpr std::string_view NAME = "torvelane::MoveWorkspaceLeft";
};
struct MoveWorkspaceRight : ui::ActionBase<MoveWorkspaceRight> {
  static constexpr std::string_view NAME = "torvelane::MoveWorkspaceRight";
};
struct SplitPaneHorizontal : ui::ActionBase<SplitPaneHorizontal> {
  static constexpr std::string_view NAME = "torvelane::SplitPaneHorizontal";
};
struct SplitPaneVertical : ui::ActionBase<SplitPaneVertical> {
  static constexpr std::string_view NAME = "torvelane::SplitPaneVertical";
};
struct ClosePane : ui::ActionBase<ClosePane> {
  static constexpr std::string_view NAME = "torvelane::ClosePane";
};
struct ToggleFullscreen : ui::ActionBase<ToggleFullscreen> {
  static constexpr std::string_view NAME = "torvelane::ToggleFullscreen";
};
struct MinimizeWindow : ui::ActionBase<MinimizeWindow> {
  static constexpr std::string_view NAME = "torvelane::MinimizeWindow";
};
struct ZoomWindow : ui::ActionBase<ZoomWindow> {
  static constexpr std::string_view NAME = "torvelane::ZoomWindow";
};
struct CloseWindow : ui::ActionBase<CloseWindow> {
  static constexpr std::string_view NAME = "torvelane::CloseWindow";
};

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

enum class TabStep : std::uint8_t { SelectNext, SelectPrevious, MoveLeft, MoveRight };

// The tab index a tab action goes to with `count` tabs and the active index
// `active`; none when it does nothing. Selection wraps around at both ends,
// a move never does.
std::optional<std::size_t> tab_step_target(TabStep step, std::size_t active, std::size_t count) noexcept;

}  // namespace torvelane::desktop_shell
