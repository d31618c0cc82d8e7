/*
 * Brings up what the chosen mode needs before a terminal window exists. Each window mode loads the
 * saved workspace state, builds market sessions and returns a DesktopRuntime that owns the session
 * handles; the two fixed modes pass the matching worker halves to a market worker they spawn
 * themselves. The self-test modes run to their end here and leave no runtime behind. Failures
 * while sessions are built or a worker is spawned are returned as text, whereas a refused argument
 * or a failed self-test ends the process on the spot.
 */
#include "desktop_shell/desktop_runtime.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "desktop_shell/desktop_mode.hpp"
#include "process_end.hpp"
#include "readiness_conformance/desktop_conformance.hpp"
#include "readiness_conformance/desktop_endurance.hpp"
#include "readiness_conformance/self_test_exit.hpp"
#include "workspace_persistence/workspace_store.hpp"

namespace torvelane::desktop_shell {

namespace {

using market_worker::MarketSession;
using market_worker::MarketSessionHandle;

constexpr std::uint8_t ONE_MINUTE_CADENCE = 1;

DesktopRuntimeOutcome failed(std::string text) {
  return RuntimeFailed{std::move(text)};
}

// Tries at most twice. Only NO_CHART_PANES leads to the second try, with the default workspace;
// any other error, or an error from the second try, is returned as the failure.
DesktopRuntimeOutcome start_restored_workspace(const RuntimeServices& services) {
  workspace_persistence::WorkspaceState state = workspace_persistence::load_workspace_state();
  auto sessions =
      market_worker::build_sessions_from_workspace(state.workspace_tabs, services.engine, services.random);
  if (!sessions && sessions.error() == market_worker::NO_CHART_PANES) {
    // Every chart pane was left out as unusable: the same file would fail
    // every later start too. The default workspace stands in for it, and the
    // next layout save replaces the file.
    detail::write_error_line(std::string(WORKSPACE_RESTORE_SKIPPED_PREFIX) + sessions.error());
    // The state is replaced along with the sessions, because it moves into the runtime below and
    // has to describe the same tabs the sessions were built from.
    state = workspace_persistence::default_workspace_state();
    sessions =
        market_worker::build_sessions_from_workspace(state.workspace_tabs, services.engine, services.random);
  }
  if (!sessions)
    return failed(std::move(sessions).error());
  DesktopRuntime runtime;
  // Reads the whole session set, so it must come before the next line moves the handles out of it.
  runtime.market_workspace_runtime = workspace_tabs::MarketWorkspaceRuntime::from_sessions(*sessions);
  runtime.workspace_sessions = std::move(sessions->handles);
  runtime.workspace_state = std::move(state);
  runtime.chart_chrome = workspace_persistence::read_chart_chrome_settings();
  // Set by this start alone. The fixed starts leave the flag at its default and fill
  // fixed_sessions instead of workspace_sessions.
  runtime.restore_workspace_tabs = true;
  return runtime;
}

struct FixedPane {
  std::uint64_t workspace_id = 0;
  std::string_view symbol;
};

// Opens one session for each entry of PANES, all served by a single worker under one client
// identity. Each pane draws its own consumer and pane identity, so the two panes take five draws
// in all: one for the client and two for each pane. A failed draw returns before any worker is
// spawned.
DesktopRuntimeOutcome start_multi_chart(const RuntimeServices& services) {
  static constexpr FixedPane PANES[] = {{1, "MNQ"}, {2, "ES"}};
  // The saved state still travels with the runtime, although the panes here come from the fixed
  // table and not from its tabs.
  workspace_persistence::WorkspaceState state = workspace_persistence::load_workspace_state();
  auto client_id = draw_identity(services.random);
  if (!client_id)
    return failed(std::move(client_id).error());
  // Declared before the worker halves, so that on a failure the halves go
  // first and no handle waits for a worker that never ran.
  std::vector<MarketSessionHandle> handles;
  std::vector<MarketSession> sessions;
  for (const FixedPane& pane : PANES) {
    auto consumer_id = draw_identity(services.random);
    if (!consumer_id)
      return failed(std::move(consumer_id).error());
    auto pane_id = draw_identity(services.random);
    if (!pane_id)
      return failed(std::move(pane_id).error());
    auto [handle, session] = market_worker::build_market_session(
        pane.workspace_id, *pane_id, market_worker::default_rithmic_instrument(pane.symbol), *consumer_id,
        ONE_MINUTE_CADENCE, std::nullopt, 1);
    // Handle and worker half are stored in step, so both lists follow the order of PANES: MNQ of
    // workspace 1 first, then ES of workspace 2. The windows for fixed sessions depend on the
    // handles' order, since the first one may go into a window that is already open.
    handles.push_back(std::move(handle));
    sessions.push_back(std::move(session));
  }
  auto [sender, receiver] = market_worker::new_market_session_channel();
  if (auto spawned = market_worker::spawn_engine_market_client(services.engine, std::move(receiver),
                                                               std::move(sessions), *client_id);
      !spawned)
    return failed(std::move(spawned).error());
  // No further session reaches this worker: the sender goes here.
  { auto released = std::move(sender); }
  DesktopRuntime runtime;
  runtime.fixed_sessions = std::move(handles);
  runtime.workspace_state = std::move(state);
  runtime.chart_chrome = workspace_persistence::read_chart_chrome_settings();
  return runtime;
}

// A single MNQ pane in workspace 1, which takes three identity draws. It differs from the two-pane
// start in that its start descriptor is taken out and dropped, and its worker half is marked
// search-only.
DesktopRuntimeOutcome start_rithmic_test(const RuntimeServices& services) {
  workspace_persistence::WorkspaceState state = workspace_persistence::load_workspace_state();
  auto client_id = draw_identity(services.random);
  if (!client_id)
    return failed(std::move(client_id).error());
  auto consumer_id = draw_identity(services.random);
  if (!consumer_id)
    return failed(std::move(consumer_id).error());
  auto pane_id = draw_identity(services.random);
  if (!pane_id)
    return failed(std::move(pane_id).error());
  auto [handle, session] =
      market_worker::build_market_session(1, *pane_id, market_worker::default_rithmic_instrument("MNQ"),
                                          *consumer_id, ONE_MINUTE_CADENCE, std::nullopt, 0);
  // The pane starts with no market chosen: the worker only registers its
  // consumer and reports that the instrument search is ready.
  (void)handle.take_start_descriptor();
  // Has to be set before the move below, after which this local no longer holds the worker half.
  session.search_only = 1;
  std::vector<MarketSession> sessions;
  sessions.push_back(std::move(session));
  // No receiver is passed, so unlike in the two-pane start there is no sender to let go
  // afterwards.
  if (auto spawned = market_worker::spawn_engine_market_client(services.engine, std::nullopt,
                                                               std::move(sessions), *client_id);
      !spawned)
    return failed(std::move(spawned).error());
  DesktopRuntime runtime;
  runtime.fixed_sessions.push_back(std::move(handle));
  runtime.workspace_state = std::move(state);
  runtime.chart_chrome = workspace_persistence::read_chart_chrome_settings();
  return runtime;
}

// A non-zero status ends the process here with that status, so RuntimeFinished reaches the caller
// only for status 0, on which desktop_main ends the process with 0 as well.
DesktopRuntimeOutcome finish_self_test(readiness_conformance::SelfTest test,
                                       const foundation::Result<void, std::string>& result) {
  if (const int status = readiness_conformance::self_test_exit_status(test, result); status != 0)
    detail::end_process(status);
  return RuntimeFinished{};
}

}  // namespace

// Never returns zero: a draw of 0 becomes 1, and any other value passes unchanged. When the source
// fails, its own error is dropped for the one fixed text.
foundation::Result<std::uint64_t, std::string> draw_identity(const market_worker::RandomSource& random) {
  auto drawn = random();
  if (!drawn)
    return foundation::fail(std::string(market_worker::RANDOM_SOURCE_UNAVAILABLE));
  return *drawn == 0 ? 1 : *drawn;
}

// Judges the arguments itself, so a caller need not have done so. After a refusal the code relies
// on end_process not coming back, since the switch reads the choice.
DesktopRuntimeOutcome start_desktop_runtime(std::span<const std::string> arguments,
                                            const RuntimeServices& services) {
  auto choice = choose_desktop_mode(arguments);
  if (!choice) {
    detail::write_error_line(std::move(choice).error().line);
    detail::end_process(ARGUMENT_ERROR_STATUS);
  }
  switch (choice->mode) {
    case DesktopMode::RestoredWorkspace:
      return start_restored_workspace(services);
    case DesktopMode::MultiChart:
      return start_multi_chart(services);
    case DesktopMode::RithmicTest:
      return start_rithmic_test(services);
    case DesktopMode::DesktopConformance:
      return finish_self_test(readiness_conformance::SelfTest::Conformance,
                              readiness_conformance::run_desktop_conformance(choice->self_test_arguments));
    case DesktopMode::DesktopEndurance:
      return finish_self_test(readiness_conformance::SelfTest::Endurance,
                              readiness_conformance::run_desktop_endurance(choice->self_test_arguments));
  }
  // Reached only by a mode value outside the five cases, as each of them returns.
  return failed("unsupported desktop mode");
}

// For a caller without an argument list: the process's own words are read again, so the mode
// follows from how the process was started.
DesktopRuntimeOutcome start_desktop_runtime(const RuntimeServices& services) {
  const std::vector<std::string> arguments = process_arguments();
  return start_desktop_runtime(arguments, services);
}

}  // namespace torvelane::desktop_shell
