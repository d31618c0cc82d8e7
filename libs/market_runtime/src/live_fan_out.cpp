/*
 * Hands each incoming trade or candle to the live series it belongs to and gathers what those
 * series have ready to publish. A series takes events only once its session has been marked ready;
 * from then on events are buffered until covering history is present and applied directly after
 * that. Failures go onto the caller's list instead of ending the loop, so one series cannot keep
 * an event from the others. Both providers share the same templates and supply their own matching,
 * buffer and apply step.
 */
#include "market_runtime/live_fan_out.hpp"

#include "market_runtime/engine_coordinator.hpp"

namespace torvelane::market_runtime {

namespace {

// Takes one event for one series, and calls apply only when covering history is present. An apply
// result of false means the event was ignored, so publication_pending stays as it was.
template <typename Event, typename Apply>
void take_event(auto& live, std::deque<Event>& buffer, const Event& event, std::string_view overflow,
                std::vector<LiveSeriesFailure>& failures, Apply apply) {
  if (live.covering_history != CoveringHistory::Present) {
    // A full buffer drops the new event and records a failure, while the events already held stay
    // in place.
    if (buffer.size() >= LIVE_EVENT_BUFFER_CAPACITY)
      failures.push_back(LiveSeriesFailure{live.definition, std::string(overflow)});
    else
      buffer.push_back(event);
    return;
  }
  auto changed = apply();
  if (!changed)
    failures.push_back(LiveSeriesFailure{live.definition, std::move(changed).error()});
  else if (changed.value())
    live.publication_pending = true;
}

// Touches only entries opened for this session generation, so a ready signal for another session
// changes nothing. Definitions are appended to the two lists, and whatever the caller already had
// in them stays.
template <typename Map>
void mark_ready(Map& series, std::uint64_t session_generation,
                std::vector<market_engine::SeriesDefinition>& live,
                std::vector<market_engine::SeriesDefinition>& waiting) {
  for (auto& [definition, entry] : series) {
    if (entry.live_session_generation != session_generation)
      continue;
    entry.session_live = true;
    (entry.covering_history == CoveringHistory::Present ? live : waiting).push_back(definition);
  }
}

template <typename Map>
void collect(Map& series, std::vector<PendingPublication>& out) {
  // The bars are copied out of the view, so the result does not depend on the entry's transitions
  // once the visit is over.
  visit_pending_publications(series, [&out](const PendingPublicationView& view) {
    out.push_back(PendingPublication{view.series,
                                     view.live_session_generation,
                                     view.price_precision,
                                     view.quantity_precision,
                                     {view.bars.begin(), view.bars.end()}});
  });
}

}  // namespace

void fan_out_rithmic_trade(RithmicLiveSeriesMap& series, std::uint64_t session_generation,
                           const market_engine::CanonicalTrade& trade,
                           std::vector<LiveSeriesFailure>& failures) {
  for (auto& [definition, live] : series) {
    // One trade can feed several series, such as two cadences of the same instrument, so the loop
    // goes on after a match.
    if (live.live_session_generation != session_generation || !live.session_live ||
        definition.instrument_id != trade.metadata.instrument_id ||
        definition.entitlement_id != trade.metadata.entitlement_id)
      continue;
    take_event(live, live.buffered_trades, trade, RITHMIC_HISTORY_BUFFER_OVERFLOWED, failures,
               [&series_live = live, &trade] { return series_live.apply_trade(trade); });
  }
}

void fan_out_hyperliquid_candle(HyperliquidLiveSeriesMap& series, std::uint64_t session_generation,
                                const HyperliquidCandle& candle, std::vector<LiveSeriesFailure>& failures) {
  for (auto& [definition, live] : series) {
    // A candle is already grouped by period, so its interval has to match as well as its symbol.
    if (live.live_session_generation != session_generation || !live.session_live ||
        live.provider_symbol != candle.coin || live.interval != candle.interval)
      continue;
    take_event(live, live.buffered_candles, candle, HYPERLIQUID_HISTORY_BUFFER_OVERFLOWED, failures,
               [&series_live = live, &candle] { return series_live.apply_candle(candle); });
  }
}

void mark_session_ready(RithmicLiveSeriesMap& series, std::uint64_t session_generation,
                        std::vector<market_engine::SeriesDefinition>& live,
                        std::vector<market_engine::SeriesDefinition>& waiting) {
  mark_ready(series, session_generation, live, waiting);
}

void mark_session_ready(HyperliquidLiveSeriesMap& series, std::uint64_t session_generation,
                        std::vector<market_engine::SeriesDefinition>& live,
                        std::vector<market_engine::SeriesDefinition>& waiting) {
  mark_ready(series, session_generation, live, waiting);
}

void collect_pending_publications(RithmicLiveSeriesMap& series, std::vector<PendingPublication>& out) {
  collect(series, out);
}

void collect_pending_publications(HyperliquidLiveSeriesMap& series, std::vector<PendingPublication>& out) {
  collect(series, out);
}

// Reports keys that are present with an empty waiter list; a series without a key in the map is
// not reported.
std::vector<market_engine::SeriesDefinition> series_without_waiters(
    const std::map<market_engine::SeriesDefinition, std::vector<HistoryWaiter>>& waiters) {
  std::vector<market_engine::SeriesDefinition> out;
  for (const auto& [definition, waiting] : waiters) {
    if (waiting.empty())
      out.push_back(definition);
  }
  return out;
}

}  // namespace torvelane::market_runtime
