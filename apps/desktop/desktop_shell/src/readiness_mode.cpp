/*
 * Checks that the desktop's services come up, without opening a window, and writes the result to
 * the file named by the single argument. It loads the workspace, starts the market engine, asks
 * for its providers and builds the account runtime, then stops the engine and writes the report.
 * The report comes last, so a failure in an earlier step returns an error text and writes nothing.
 */
#include "desktop_shell/readiness_mode.hpp"

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <utility>

#include "account_runtime/account_service.hpp"
#include "market_runtime/engine_shutdown.hpp"
#include "market_runtime/engine_start.hpp"
#include "platform_runtime/build_identity.hpp"
#include "platform_runtime/lifecycle/readiness_report.hpp"
#include "workspace_persistence/workspace_store.hpp"

namespace torvelane::desktop_shell {

namespace {

using foundation::fail;

constexpr market_runtime::ShutdownDeadline ENGINE_STOP_DEADLINE{2, 0};

}  // namespace

// The engine start is passed in as a function, so a caller can run the check with another one.
ReadinessServices default_readiness_services() {
  return ReadinessServices{market_runtime::start_default_market_engine};
}

foundation::Result<void, std::string> run_desktop_readiness(std::span<const std::string> arguments,
                                                            const ReadinessServices& services) {
  if (arguments.size() != 1)
    return fail(std::string(READINESS_USAGE));
  const std::filesystem::path report_path(arguments.front());
  // Falls back to the default state when the file is missing or unreadable.
  const workspace_persistence::WorkspaceState workspace = workspace_persistence::load_workspace_state();
  auto engine = services.start_engine();
  if (!engine)
    return fail(std::move(engine).error());
  // The engine is stopped on every path from here, before any report.
  const auto stop_engine = [&engine]() {
    return market_runtime::shutdown_market_engine(*engine, ENGINE_STOP_DEADLINE);
  };
  auto providers = engine->provider_states();
  if (!providers || providers->providers.empty()) {
    // Either the query failed and its own error is returned, or it succeeded with an empty list
    // and NO_PROVIDERS_READY is used. The result of stopping is dropped so that it does not hide
    // this first cause.
    std::string text = providers ? std::string(NO_PROVIDERS_READY) : std::move(providers).error();
    (void)stop_engine();
    return fail(std::move(text));
  }
  // Built only to prove that the account runtime comes up: no sign-in.
  std::optional<account_runtime::AccountService> account(
      std::in_place, account_runtime::AccountServiceConfig::from_environment());
  const platform_runtime::BuildIdentity build = platform_runtime::build_revision();
  platform_runtime::DesktopReadinessReport report;
  report.schema_version = platform_runtime::READINESS_REPORT_SCHEMA_VERSION;
  report.release_identity = build.release_identity;
  report.install_generation = build.install_generation;
  report.desktop_process_id = static_cast<std::uint32_t>(::getpid());
  report.workspace_revision = workspace.workspace_revision;
  report.provider_count = providers->providers.size();
  report.workspace_restored = true;
  // Constants, because the code gets here only after the engine has listed a provider and the
  // account service has been constructed.
  report.market_service_ready = true;
  report.account_runtime_ready = true;
  // An engine that does not stop properly fails the whole check, even though everything had
  // started.
  if (auto stopped = stop_engine(); !stopped)
    return fail(std::move(stopped).error());
  if (auto written = platform_runtime::write_readiness_report(report_path, report); !written)
    return fail(std::string(platform_runtime::message(written.error())));
  account.reset();
  return {};
}

}  // namespace torvelane::desktop_shell
