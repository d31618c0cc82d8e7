// The fan-out of provider events over the live-series maps: a Rithmic trade
// to every live series of its instrument, a Hyperliquid candle to every
// series of its coin and interval, a ready session to the series it feeds,
// and the collection of the bars that wait for publication. Events of a
// series still waiting for its history go to its history/live buffer (at
// most 2048). One failing series never stops the others: failures are
// appended to the caller's list, which it may reuse so that a steady flow of
// trades allocates nothing. Coordinator thread only.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "market_engine/canonical_bar.hpp"
#include "market_engine/market_event.hpp"
#include "market_engine/series_definition.hpp"
#include "market_runtime/live_series.hpp"
#include "market_runtime/provider_messages.hpp"

namespace torvelane::market_runtime {

struct HistoryWaiter;

inline constexpr std::string_view RITHMIC_HISTORY_BUFFER_OVERFLOWED =
    "Rithmic history/live buffer overflowed";
inline constexpr std::string_view HYPERLIQUID_HISTORY_BUFFER_OVERFLOWED =
    "Hyperliquid history/live buffer overflowed";

struct LiveSeriesFailure {
  market_engine::SeriesDefinition series;
  std::string text;
};

struct PendingPublication {
  market_engine::SeriesDefinition series;
  std::uint64_t live_session_generation = 0;
  std::uint8_t price_precision = 0;
  std::uint8_t quantity_precision = 0;
  // In transition order.
  std::vector<market_engine::CanonicalBar> bars;
};

using RithmicLiveSeriesMap = std::map<market_engine::SeriesDefinition, RithmicLiveSeries>;
using HyperliquidLiveSeriesMap = std::map<market_engine::SeriesDefinition, HyperliquidLiveSeries>;

void fan_out_rithmic_trade(RithmicLiveSeriesMap& series, std::uint64_t session_generation,
                           const market_engine::CanonicalTrade& trade,
                           std::vector<LiveSeriesFailure>& failures);
void fan_out_hyperliquid_candle(HyperliquidLiveSeriesMap& series, std::uint64_t session_generation,
                                const HyperliquidCandle& candle, std::vector<LiveSeriesFailure>& failures);

// Marks the series of the session live: covered ones are appended to `live`,
// the others (still waiting for history) to `waiting`.
void mark_session_ready(RithmicLiveSeriesMap& series, std::uint64_t session_generation,
                        std::vector<market_engine::SeriesDefinition>& live,
                        std::vector<market_engine::SeriesDefinition>& waiting);
void mark_session_ready(HyperliquidLiveSeriesMap& series, std::uint64_t session_generation,
                        std::vector<market_engine::SeriesDefinition>& live,
                        std::vector<market_engine::SeriesDefinition>& waiting);

// The bars waiting in one series, borrowed from its transitions.
struct PendingPublicationView {
  const market_engine::SeriesDefinition& series;
  std::uint64_t live_session_generation;
  std::uint8_t price_precision;
  std::uint8_t quantity_precision;
  std::span<const market_engine::CanonicalBar> bars;
};

// Hands the pending bars of every live, covered series with pending bars to
// `visit`, then empties its transitions (keeping their storage), so that
// publishing copies nothing it does not need.
template <typename Map, typename Visit>
void visit_pending_publications(Map& series, Visit&& visit) {
  for (auto& [definition, entry] : series) {
    if (!entry.session_live || entry.covering_history != CoveringHistory::Present ||
        !entry.publication_pending)
      continue;
    entry.publication_pending = false;
    if (entry.transitions.empty())
      continue;
    visit(PendingPublicationView{definition, entry.live_session_generation, entry.price_precision,
                                 entry.quantity_precision, entry.transitions.pending()});
    entry.transitions.clear();
  }
}

// The same, each publication copied out.
void collect_pending_publications(RithmicLiveSeriesMap& series, std::vector<PendingPublication>& out);
void collect_pending_publications(HyperliquidLiveSeriesMap& series, std::vector<PendingPublication>& out);

// The series whose list of waiting consumers is empty, in key order.
std::vector<market_engine::SeriesDefinition> series_without_waiters(
    const std::map<market_engine::SeriesDefinition, std::vector<HistoryWaiter>>& waiters);

}  // namespace torvelane::market_runtime
