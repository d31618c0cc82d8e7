// The terminal's start inside a running UI application: the services every
// window of the process needs (the image HTTP client, the application
// identity, the two embedded fonts), then the terminal windows themselves,
// with the global key bindings and the quit and last-window observers. UI
// thread only, once the application has finished launching.
#pragma once

#include <optional>

#include "desktop_shell/desktop_runtime.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::desktop_shell {

// The image HTTP client, the application identity and the two fonts, in that
// order; the onboarding run installs the same.
void install_application_services(ui::UiApp& app);

// The terminal's run closure: the services above, then start_terminal_app
// with no window of its own.
void launch_terminal_ui(DesktopRuntime runtime, workspace_surface::SharedState shared, ui::UiApp& app);

// Binds the keys, registers the quit observers and builds the terminal:
// inside `window` when one is given (the root view built there is returned),
// otherwise in windows of its own (none is returned).
std::optional<ui::AnyView> start_terminal_app(DesktopRuntime runtime, workspace_surface::SharedState shared,
                                              ui::UiWindow* window, ui::UiApp& app);

}  // namespace torvelane::desktop_shell
