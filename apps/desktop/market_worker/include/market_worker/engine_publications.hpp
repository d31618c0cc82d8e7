// The translation between the market engine's canonical series and the chart
// side's publications, run on the market worker thread: chart cadence codes
// and the series definition of an installed instrument, the instrument
// identity read from the engine's instrument identity text, snapshots into
// ChartPublications and bars into ReplayBars, the bars that answer a recovery,
// the chart-feed post into a pane's mailbox, and the decimal price text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chart_integration/publication.hpp"
#include "chart_integration/replay_consumer.hpp"
#include "foundation/result.hpp"
#include "market_engine/instrument.hpp"
#include "market_engine/publication.hpp"
#include "market_engine/series_definition.hpp"
#include "market_engine/series_snapshot.hpp"
#include "market_worker/presentation_mailbox.hpp"

namespace torvelane::market_worker {

using TextResult = foundation::Result<void, std::string>;

// "Rithmic" and "Hyperliquid" for the two providers, the text itself otherwise.
std::string_view provider_display_name(std::string_view provider) noexcept;

// 1 for trading markets quoted in the venue's currency, 4 for spot pairs.
inline constexpr std::uint8_t INSTRUMENT_CLASS_MARKET = 2;
inline constexpr std::uint8_t INSTRUMENT_CLASS_SPOT = 4;

struct EngineInstrumentIdentity {
  std::string symbol;
  std::string venue;
  std::string trading_currency;
  std::uint8_t instrument_class = INSTRUMENT_CLASS_MARKET;
};

// Reads "instrument:rithmic:{venue}:{symbol}" for "rithmic" and the
// "hyperliquid:{perp|spot|builder}:..." forms for any other provider.
foundation::Result<EngineInstrumentIdentity, std::string> parse_engine_instrument_identity(
    std::string_view provider, std::string_view instrument_id);

// The engine cadence of a chart cadence code, when the code has one for the provider.
foundation::Result<market_engine::BarCadence, std::string> bar_cadence_for_chart_code(
    std::string_view provider, std::uint8_t code);

foundation::Result<market_engine::SeriesDefinition, std::string> series_definition_for_instrument(
    const market_engine::ProviderInstrument& instrument, std::uint8_t cadence_code);

// The chart's series identity text and cadence record of an engine series.
foundation::Result<market_engine::BarDefinition, std::string> bar_definition_for_series(
    const market_engine::SeriesDefinition& definition);

// Now in Unix nanoseconds; the largest signed value when the clock cannot say.
std::int64_t wall_clock_unix_nanos() noexcept;

chart_integration::ReplayBar replay_bar_from_engine_bar(const market_engine::SeriesDefinition& definition,
                                                        std::uint64_t session_generation,
                                                        market_engine::ConsumerId consumer,
                                                        std::uint64_t selection_generation,
                                                        const market_engine::CanonicalBar& bar,
                                                        std::int64_t conversion_nanos);

foundation::Result<chart_integration::ChartPublication, std::string> chart_publication_from_snapshot(
    const market_engine::SnapshotPublication& event);

// The converted bars of a snapshot that answers a recovery, checked as one
// stream range and shared immutably from then on.
foundation::Result<RecoveryBars, std::string> recovery_bars_from_snapshot(
    const market_engine::SeriesSnapshot& snapshot, std::uint64_t publication_generation,
    std::vector<chart_integration::ReplayBar> bars);

// Posts a snapshot or tail update; a delta is refused.
TextResult post_chart_update(PresentationProducer& mailbox, chart_integration::ChartMarketUpdate update,
                             std::string_view provider_key);

std::string format_price_decimal(std::int64_t mantissa, std::uint8_t scale);

}  // namespace torvelane::market_worker
