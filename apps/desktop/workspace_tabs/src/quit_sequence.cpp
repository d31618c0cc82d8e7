/*
 * Retires the market sessions and waits for them on a background thread before the application
 * ends. Both entry points go through prepare_shutdown, which lets only the first caller start the
 * work. quit_application quits from the completion callback, while shutdown_on_app_quit hands the
 * waiting task to its caller.
 */
#include "workspace_tabs/quit_sequence.hpp"

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "market_worker/retirement_waits.hpp"

namespace torvelane::workspace_tabs {

namespace {

using market_worker::SessionRetirementWait;

void report_failure(const RetirementOutcome& outcome) {
  if (outcome)
    return;
  std::string line(SHUTDOWN_FAILED_PREFIX);
  line += outcome.error();
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

ShutdownPreparation prepare_shutdown(const workspace_surface::SharedState& state, ui::Application& app,
                                     std::function<void(RetirementOutcome)> finished) {
  // When shutdown has already begun, finished is not called, so callers must handle this result
  // themselves.
  if (!state.begin_shutdown())
    return ShutdownAlreadyStarted{};
  // Sessions are retired before pending_retirements is emptied, so a wait added by retiring a
  // session is included in the batch.
  for (const auto& surface : state.take_surfaces()) {
    (void)surface.update([](workspace_surface::WorkspaceSurface& s,
                            workspace_surface::WorkspaceSurface::Context&) { s.retire_market_session(); });
  }
  // The waits move to the background thread whole; the executor's closures
  // must be copyable, the waits are not.
  auto waits =
      std::make_shared<std::vector<SessionRetirementWait>>(std::exchange(*state.pending_retirements, {}));
  ui::Task retirement = app.background().spawn<RetirementOutcome>(
      [waits]() { return market_worker::run_market_worker_retirement(std::move(*waits)); },
      std::move(finished));
  return ShutdownWaiting{std::move(retirement)};
}

void quit_application(const workspace_surface::SharedState& state, ui::Application& app) {
  // The callback holds app by reference, so app must outlive the detached task.
  ShutdownPreparation preparation = prepare_shutdown(state, app, [&app](const RetirementOutcome& outcome) {
    report_failure(outcome);
    app.quit();
  });
  if (auto* waiting = std::get_if<ShutdownWaiting>(&preparation)) {
    waiting->retirement.detach();
    return;
  }
  // Reached only when shutdown had already started; this call quits without waiting.
  app.quit();
}

ui::Task shutdown_on_app_quit(const workspace_surface::SharedState& state, ui::Application& app) {
  ShutdownPreparation preparation = prepare_shutdown(state, app, report_failure);
  if (auto* waiting = std::get_if<ShutdownWaiting>(&preparation))
    return std::move(waiting->retirement);
  return {};
}

}  // namespace torvelane::workspace_tabs
