// The second stage of a terminal start: the mode argument is judged before
// anything else (a rejected command line ends the process with status 2 and
// leaves no file, thread or session behind), then the workspace is restored,
// one market session is built per chart pane, the market worker starts and
// the chart chrome settings are read. The result is the runtime the window
// start consumes, the end of a headless self-test, or the failure text. Runs
// on its caller's thread and opens no window; the only state it shares with
// later callers is the runtime's identity counters.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "market_worker/market_session.hpp"
#include "market_worker/market_worker.hpp"
#include "market_worker/workspace_sessions.hpp"
#include "workspace_persistence/chart_chrome_settings.hpp"
#include "workspace_persistence/workspace_state.hpp"
#include "workspace_tabs/market_workspace_runtime.hpp"

namespace torvelane::desktop_shell {

inline constexpr std::string_view WORKSPACE_RESTORE_SKIPPED_PREFIX = "Torvelane workspace restore skipped: ";

struct DesktopRuntime {
  // Present only when the window restores the workspace tabs.
  std::optional<workspace_tabs::MarketWorkspaceRuntime> market_workspace_runtime;
  // One per fixed pane, in pane order; the window start gives these panes
  // identities of its own. Empty when the tabs are restored.
  std::vector<market_worker::MarketSessionHandle> fixed_sessions;
  // One per chart pane of the restored workspace, in tab and pane order.
  std::vector<market_worker::MarketSessionHandle> workspace_sessions;
  workspace_persistence::WorkspaceState workspace_state;
  std::uint32_t chart_chrome = workspace_persistence::DEFAULT_CHART_CHROME_SETTINGS;
  bool restore_workspace_tabs = false;
};

// A headless self-test ran to its end.
struct RuntimeFinished {};
struct RuntimeFailed {
  std::string text;
};
// Started (the runtime), Finished or Failed.
using DesktopRuntimeOutcome = std::variant<DesktopRuntime, RuntimeFinished, RuntimeFailed>;

struct RuntimeServices {
  // The process's market engine, as the market worker asks for it.
  market_worker::EngineSource engine;
  // 64 bits of the operating system's random source per identity.
  market_worker::RandomSource random = market_worker::system_random_u64;
};

// A non-zero identity: a drawn 0 becomes 1; "system CSPRNG is unavailable"
// when the source fails.
foundation::Result<std::uint64_t, std::string> draw_identity(const market_worker::RandomSource& random);

// `arguments` are those after the program path. Never returns on a rejected
// command line (status 2) or a failed self-test (status 101).
DesktopRuntimeOutcome start_desktop_runtime(std::span<const std::string> arguments,
                                            const RuntimeServices& services);

// The same over this process's own arguments.
DesktopRuntimeOutcome start_desktop_runtime(const RuntimeServices& services);

}  // namespace torvelane::desktop_shell
