#include "desktop_shell/desktop_main.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "desktop_clients/account_client.hpp"
#include "desktop_shell/application_runs.hpp"
#include "desktop_shell/desktop_mode.hpp"
#include "desktop_shell/desktop_runtime.hpp"
#include "desktop_shell/launcher_promotion.hpp"
#include "desktop_shell/readiness_mode.hpp"
#include "market_runtime/engine_start.hpp"
#include "market_worker/market_worker.hpp"
#include "platform_runtime/process_heap.hpp"
#include "process_end.hpp"

namespace torvelane::desktop_shell {

namespace {

RuntimeServices runtime_services() {
  RuntimeServices services;
  services.engine = market_worker::shared_market_engine_source(market_runtime::start_default_market_engine);
  return services;
}

// An onboarding run whose platform would not start has nothing to show.
void run_onboarding() {
  if (auto ran = run_onboarding_application(runtime_services()); !ran)
    detail::write_error_line(std::string(UI_COULD_NOT_START_PREFIX) + ran.error());
}

}  // namespace

int desktop_main() {
  // A refusal leaves the C library's default, which costs memory only.
  (void)platform_runtime::keep_heap_returnable();
  std::vector<std::string> arguments = process_arguments();
  if (!arguments.empty() && arguments.front() == READINESS_OPTION) {
    const std::span<const std::string> rest(arguments.data() + 1, arguments.size() - 1);
    if (auto ready = run_desktop_readiness(rest, default_readiness_services()); !ready) {
      detail::write_error_line(std::string(READINESS_FAILED_PREFIX) + ready.error());
      detail::end_process(READINESS_FAILURE_STATUS);
    }
    return 0;
  }
  // Judged before anything exists that the exit would leave behind.
  if (auto choice = choose_desktop_mode(arguments); !choice) {
    detail::write_error_line(std::move(choice).error().line);
    detail::end_process(ARGUMENT_ERROR_STATUS);
  }
  if (arguments.empty())
    promote_stable_launcher();

  // From here on the account client's threads run, and once a pane asked
  // for data the market engine's too, which by design are never stopped:
  // every end leaves through `end_process`, since the exit handlers of a
  // return from main (OpenSSL's cleanup, the static destructors) would free
  // what a thread in a TLS handshake still uses.
  auto account = desktop_clients::AccountClient::start();
  if (!account) {
    detail::write_error_line(std::string(ACCOUNT_CLIENT_FAILED_PREFIX) +
                             std::string(desktop_clients::message(account.error())));
    run_onboarding();
    detail::end_process(0);
  }
  if (!account->is_signed_in()) {
    run_onboarding();
    detail::end_process(0);
  }

  DesktopRuntimeOutcome outcome = start_desktop_runtime(arguments, runtime_services());
  if (auto* failed = std::get_if<RuntimeFailed>(&outcome)) {
    detail::write_error_line(std::string(MARKET_WORKER_FAILED_PREFIX) + failed->text);
    detail::end_process(RUNTIME_FAILURE_STATUS);
  }
  if (std::holds_alternative<RuntimeFinished>(outcome))
    detail::end_process(0);
  if (auto ran = run_terminal_application(std::move(std::get<DesktopRuntime>(outcome))); !ran) {
    detail::write_error_line(std::string(UI_COULD_NOT_START_PREFIX) + ran.error());
    detail::end_process(RUNTIME_FAILURE_STATUS);
  }
  detail::end_process(0);
}

}  // namespace torvelane::desktop_shell
