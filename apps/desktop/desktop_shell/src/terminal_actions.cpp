/*
 * Turns the TERMINAL_KEY_BINDINGS table into bindings and adds them to the application's keymap.
 * Each row's action is looked up by name in the global registry, which the static registrations
 * below fill before main. The first bad row fails the whole conversion.
 */
#include "desktop_shell/terminal_actions.hpp"

#include "ui_framework/action_registry.hpp"

namespace torvelane::desktop_shell {

namespace {

// Registered before main, in the order of TERMINAL_ACTION_NAMES. This file is
// linked in whenever the bindings are used, so the registrations always come
// with them.
const bool registered_actions[] = {
    ui::register_action<NewWorkspace>(),        ui::register_action<CloseWorkspace>(),
    ui::register_action<SelectNextWorkspace>(), ui::register_action<SelectPreviousWorkspace>(),
    ui::register_action<MoveWorkspaceLeft>(),   ui::register_action<MoveWorkspaceRight>(),
    ui::register_action<SplitPaneHorizontal>(), ui::register_action<SplitPaneVertical>(),
    ui::register_action<ClosePane>(),           ui::register_action<ToggleFullscreen>(),
    ui::register_action<MinimizeWindow>(),      ui::register_action<ZoomWindow>(),
    ui::register_action<CloseWindow>(),
};

}  // namespace

std::string_view message(KeyBindingError error) {
  return error == KeyBindingError::KeystrokeUnreadable ? "terminal key binding keystroke is unreadable"
                                                       : "terminal key binding action is not registered";
}

// Must not be called from another file's static initialiser, since the registrations here may not
// have run by then.
foundation::Result<std::vector<ui::KeyBinding>, KeyBindingError> terminal_key_bindings() {
  (void)registered_actions;
  std::vector<ui::KeyBinding> bindings;
  bindings.reserve(TERMINAL_KEY_BINDINGS.size());
  const ui::ActionRegistry& registry = ui::ActionRegistry::global();
  for (const TerminalKeyBinding& row : TERMINAL_KEY_BINDINGS) {
    auto keystrokes = ui::parse_keystrokes(row.keystroke);
    if (!keystrokes)
      return foundation::fail(KeyBindingError::KeystrokeUnreadable);
    // The action is built with a null JSON value as its data. Comparing the name afterwards makes
    // sure that the registry returned the very action the row asks for.
    auto action = registry.build(row.action, foundation::json::Value(nullptr));
    if (!action || (*action)->name() != row.action)
      return foundation::fail(KeyBindingError::ActionUnregistered);
    bindings.push_back(ui::KeyBinding{std::move(*keystrokes), std::move(*action), std::nullopt});
  }
  return bindings;
}

// The keymap is touched only after the whole table has been converted, so an error leaves it as it
// was, with no half-installed set of keys.
foundation::Result<void, KeyBindingError> bind_terminal_keys(ui::UiApp& app) {
  auto bindings = terminal_key_bindings();
  if (!bindings)
    return foundation::fail(bindings.error());
  app.keymap().add(std::move(*bindings));
  app.refresh_windows();
  return {};
}

}  // namespace torvelane::desktop_shell
