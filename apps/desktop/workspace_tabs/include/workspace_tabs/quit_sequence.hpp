// The terminal's quit sequence. prepare_shutdown retires every workspace
// surface's market session at most once per shared desktop state (a one-way
// latch) and hands the waits for their ends, those just started and those
// left by panes closed earlier, to one background task. quit_application
// quits once that task has ended, with one line on standard error when a
// session was late; a quit while a shutdown already runs quits at once.
// shutdown_on_app_quit is the same retirement for a quit that came another
// way. Everything here runs on the UI thread and never blocks it: each
// session's wait is bounded by 2 s on a thread of its own, and the sequence
// adds no deadline of its own.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "foundation/result.hpp"
#include "ui_framework/application.hpp"
#include "ui_framework/executor.hpp"
#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::workspace_tabs {

inline constexpr std::string_view SHUTDOWN_FAILED_PREFIX = "Torvelane desktop shutdown failed: ";

using RetirementOutcome = foundation::Result<void, std::string>;

// A previous call started the shutdown; there is nothing to wait for.
struct ShutdownAlreadyStarted {};
// The retirement wait, running on the background executor.
struct ShutdownWaiting {
  ui::Task retirement;
};
using ShutdownPreparation = std::variant<ShutdownAlreadyStarted, ShutdownWaiting>;

// `finished` runs on the UI thread with the wait's outcome once every wait
// has ended: a failure says a session missed its deadline.
ShutdownPreparation prepare_shutdown(const workspace_surface::SharedState& state, ui::Application& app,
                                     std::function<void(RetirementOutcome)> finished);

// Returns at once; the application quits after the retirement wait, whatever
// its outcome, or at once when a shutdown already runs.
void quit_application(const workspace_surface::SharedState& state, ui::Application& app);

// The body of the application's quit hook: the retirement when no quit
// sequence ran before, with the same failure line; the task the loop waits
// for, empty when there is nothing to wait for. It asks for no further quit.
ui::Task shutdown_on_app_quit(const workspace_surface::SharedState& state, ui::Application& app);

}  // namespace torvelane::workspace_tabs
