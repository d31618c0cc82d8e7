// The terminal's headless readiness mode, by which the launcher probes a
// candidate release: the workspace store, the market engine and the account
// runtime are brought up, the engine is stopped again within 2 s, and only
// then is the readiness report written, as one line of JSON and a line feed.
// No window, no account client, no launcher promotion. Main thread only.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "desktop_clients/market_engine_once.hpp"
#include "foundation/result.hpp"

namespace torvelane::desktop_shell {

inline constexpr std::string_view READINESS_OPTION = "--desktop-readiness";
inline constexpr std::string_view READINESS_USAGE =
    "usage: torvelane_desktop --desktop-readiness <report-path>";
inline constexpr std::string_view READINESS_FAILED_PREFIX = "Torvelane desktop readiness failed: ";
inline constexpr std::string_view NO_PROVIDERS_READY = "candidate market service did not reach readiness";
inline constexpr int READINESS_FAILURE_STATUS = 1;

struct ReadinessServices {
  // Starts the engine the mode proves; the program's own unless replaced.
  desktop_clients::MarketEngineStarter start_engine;
};
ReadinessServices default_readiness_services();

// `arguments` are those after "--desktop-readiness": exactly the report path.
// The failure is the text the mode's line carries.
foundation::Result<void, std::string> run_desktop_readiness(std::span<const std::string> arguments,
                                                            const ReadinessServices& services);

}  // namespace torvelane::desktop_shell
