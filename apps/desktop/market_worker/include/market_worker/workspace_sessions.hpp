// The market sessions of a restored workspace: one per usable chart pane,
// the session channel for panes created later, the three identity counters
// that hand out workspace, pane and consumer identities, and the start of the
// market worker that serves them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.hpp"
#include "market_worker/market_session.hpp"
#include "market_worker/market_worker.hpp"
#include "workspace_persistence/workspace_state.hpp"

namespace torvelane::market_worker {

inline constexpr std::string_view RANDOM_SOURCE_UNAVAILABLE = "system CSPRNG is unavailable";
inline constexpr std::string_view CHART_INSTRUMENT_MISSING = "workspace chart instrument is missing";
inline constexpr std::string_view CHART_SERIES_MISSING = "workspace chart series is missing";
inline constexpr std::string_view CHART_CADENCE_UNSUPPORTED =
    "workspace chart cadence is unsupported by Rithmic";
inline constexpr std::string_view NO_CHART_PANES = "persisted workspace contains no chart panes";

// The next free identity; shared by the UI's creations.
using IdentityCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

// Takes the counter's value and advances it by one; none once it holds the
// largest value.
std::optional<std::uint64_t> take_identity(std::atomic<std::uint64_t>& counter) noexcept;

struct WorkspaceSessions {
  SessionChannelSender sessions;
  IdentityCounter next_workspace_id;
  IdentityCounter next_pane_id;
  IdentityCounter next_consumer_id;
  std::vector<MarketSessionHandle> handles;
};

// 64 bits from the operating system's random source.
using RandomSource = std::function<foundation::Result<std::uint64_t, std::string>()>;
foundation::Result<std::uint64_t, std::string> system_random_u64();

// The chart cadence code of a persisted series key, when the chart offers it.
std::optional<std::uint8_t> chart_cadence_code(std::int32_t cadence, std::uint32_t cadence_value) noexcept;

// The engine's form of a persisted instrument.
market_engine::ProviderInstrument engine_instrument(
    const workspace_persistence::InstallProviderInstrument& persisted);

// A chart pane that cannot be restored is left out with one line on standard
// error; the build fails only when no chart pane remains, the random source
// fails or the worker does not start.
foundation::Result<WorkspaceSessions, std::string> build_sessions_from_workspace(
    const std::vector<workspace_persistence::WorkspaceTabState>& tabs, EngineSource engine,
    const RandomSource& random = system_random_u64);

}  // namespace torvelane::market_worker
