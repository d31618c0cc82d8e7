// The stored forms of two live values that more than one owner writes: a
// market as alerts and pane states keep it, and a chart's visible time range
// as the market session and the workspace file take it. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "market_engine/instrument.hpp"
#include "workspace_persistence/workspace_state.hpp"

namespace torvelane::workspace_surface {

// A visible time range in seconds as Unix nanoseconds, each end rounded half
// away from zero; none unless both ends fit a signed 64-bit value and the
// start lies before the end.
std::optional<std::pair<std::int64_t, std::int64_t>> viewport_nanos(double start_seconds,
                                                                    double end_seconds) noexcept;

// A negative increment has no stored form.
std::optional<std::uint64_t> persisted_price_increment(const std::optional<std::int64_t>& increment) noexcept;

workspace_persistence::InstallProviderInstrument persisted_instrument(
    const market_engine::ProviderInstrument& instrument);

}  // namespace torvelane::workspace_surface
