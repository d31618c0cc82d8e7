// The embedded fixture: a deterministic generated one-minute bar series with
// fixed instrument, bar definition and provenance, so that the chart pipeline
// runs and its gap recovery can be proven without a market-data provider.
// Every call computes from the same constants and yields byte-identical bars,
// headers and checksums; bar k costs k generator steps. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "chart_integration/publication.hpp"
#include "chart_integration/replay_cursor.hpp"
#include "chart_integration/replay_error.hpp"
#include "foundation/result.hpp"

namespace torvelane::chart_integration {

// "instrument:fixture:tvx:xnas", TVX on XNAS in USD, revision 1, prices in
// hundredths, whole volumes.
InstrumentIdentity fixture_instrument();
// "fixture:one_minute:unadjusted:v1", version 1, 60 seconds.
BarDefinition fixture_bar_definition();

// The first `count` generated bars (CanonicalBar values, sequences from 1).
// The list holds them all: callers ask for at most MAX_STREAM_ITEMS.
std::vector<CanonicalBar> fixture_raw_bars(std::uint64_t count);

// A raw bar with the fixture's provenance attached.
ReplayBar fixture_provenance(const CanonicalBar& raw);

// Attaches provenance to each raw bar and validates it, then seals the
// publication under publication generation 1 and validates it; the first
// failure is returned and the bars built so far are dropped.
PublicationResult fixture_bars_to_publication(InstrumentIdentity instrument, bool live,
                                              BarDefinition bar_definition,
                                              std::vector<CanonicalBar> raw_bars);

// The publication of bars 1..count (1 to MAX_STREAM_ITEMS), not live.
PublicationResult fixture_replay_snapshot(std::uint64_t count);

// The delta that carries bar index + 1 after sequence index; none past the
// end of the series (bar MAX_STREAM_ITEMS is the last). Bar 1 only arrives
// in a snapshot.
foundation::Result<std::optional<ReplayDelta>, ReplayError> fixture_replay_bar(std::uint64_t index);

}  // namespace torvelane::chart_integration
