/*
 * Joins stored history to the live series of a provider and keeps the two in step afterwards. A
 * hand-off fills the live window with the newest history bars, queues the forming bar for
 * publication, and replays the live data buffered while the history was loading. When a series is
 * already joined, the cached variants only shift its bar numbers to the stored ones and fall back
 * to a full hand-off if the bars disagree. The covering state ties the steps together: a reload
 * moves it from present to reloading, a hand-off sets it to present, a failed one to absent, and a
 * failed reload can resume from the window it kept.
 */
#include "market_runtime/history_handoff.hpp"

#include <algorithm>
#include <deque>
#include <variant>

#include "market_runtime/consumer_pushes.hpp"
#include "market_runtime/engine_coordinator.hpp"
#include "market_runtime/realtime.hpp"

namespace torvelane::market_runtime {

namespace {

// The forming bar that continues the history, if any.
std::optional<market_engine::CanonicalBar> usable_forming_bar(const HistoryHandoff& handoff, bool tick_bars,
                                                              std::optional<std::uint32_t>& ticks) {
  std::optional<market_engine::CanonicalBar> forming;
  if (const auto* bar = std::get_if<market_engine::CanonicalBar>(&handoff.forming_bar)) {
    // A tick-count series cannot continue a bar whose tick count it does not know.
    if (!tick_bars)
      forming = *bar;
  } else if (const auto* tick_bar = std::get_if<FormingTickBar>(&handoff.forming_bar)) {
    forming = tick_bar->bar;
    ticks = tick_bar->ticks;
  }
  // The forming bar must be numbered after the last history bar. After a last bar 41, a forming
  // bar 42 is kept, while one numbered 41 is already in the history and is dropped, along with its
  // tick count.
  if (forming && !handoff.bars.empty() && handoff.bars.back().source_sequence >= forming->source_sequence) {
    forming.reset();
    ticks.reset();
  }
  return forming;
}

std::span<const market_engine::CanonicalBar> history_tail(const HistoryHandoff& handoff) {
  const std::size_t n = handoff.bars.size();
  // The test keeps the unsigned difference from wrapping when there are fewer bars than the window
  // takes; all of them are then used.
  return handoff.bars.subspan(n > LIVE_WINDOW_BARS ? n - LIVE_WINDOW_BARS : 0);
}

// Applies the trades in the order they arrived and stops at the first that is refused. The pending
// mark is only ever raised here, so a forming bar already waiting for publication is not forgotten
// when no trade changes anything.
LiveOutcome replay_rithmic(RithmicLiveSeries& live, std::deque<market_engine::CanonicalTrade> taken) {
  for (const auto& trade : taken) {
    auto changed = live.apply_trade(trade);
    if (!changed)
      return foundation::fail(std::move(changed).error());
    if (changed.value())
      live.publication_pending = true;
  }
  return {};
}

// A candle buffered while the history was on its way may be of a period the
// history already holds: the period closed before the history was read. It
// has nothing to add, and applied it would read as a stale candle and fail
// the hand-off, leaving the series without covering history.
bool held_already(const HyperliquidLiveSeries& live, const HyperliquidCandle& candle) {
  // A candle of the forming bar's own period still updates it, while one of a closed period adds
  // nothing. With a forming bar at 300, a candle at 300 is applied and one at 240 skipped; with no
  // forming bar and a last closed bar at 240, the one at 240 is skipped too.
  if (live.forming_bar)
    return candle.open_time_nanos < live.forming_bar->exchange_timestamp;
  return !live.window.empty() && candle.open_time_nanos <= live.window.back().exchange_timestamp;
}

LiveOutcome replay_hyperliquid(HyperliquidLiveSeries& live, std::deque<HyperliquidCandle> taken) {
  for (const auto& candle : taken) {
    if (held_already(live, candle))
      continue;
    auto changed = live.apply_candle(candle);
    if (!changed)
      return foundation::fail(std::move(changed).error());
    if (changed.value())
      live.publication_pending = true;
  }
  return {};
}

// Consumers see only the provider's generic text, never the detail.
template <typename Series>
bool fail_hand_off(EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series,
                   Series& live, std::string_view /*detail*/) {
  // Takes back the pending mark, so a half-finished join is not published. The result is false in
  // every case, so that callers can return it directly.
  live.publication_pending = false;
  live.covering_history = CoveringHistory::Absent;
  const bool hyperliquid = series.provider_id == market_engine::HYPERLIQUID_PROVIDER;
  push_series_state(coordinator, series,
                    std::string(hyperliquid ? HYPERLIQUID_HANDOFF_FAILED : RITHMIC_HANDOFF_FAILED));
  return false;
}

// Splits stored bars into closed history and forming bar, as a fetched batch would have them. The
// bars are only referred to, so the snapshot must outlive the result. The forming bar comes
// without a tick count, and a tick-count series will therefore not continue it.
HistoryHandoff cached(const market_engine::SeriesSnapshot& snapshot, bool with_coverage) {
  HistoryHandoff handoff;
  std::span<const market_engine::CanonicalBar> bars = snapshot.bar_span();
  if (!bars.empty() && snapshot.last_bar_forming) {
    handoff.forming_bar = bars.back();
    bars = bars.first(bars.size() - 1);
  }
  handoff.bars = bars;
  handoff.price_precision = snapshot.price_precision;
  handoff.quantity_precision = snapshot.quantity_precision;
  // Taken from the whole snapshot, so the open time of a forming last bar counts as well.
  if (with_coverage && !snapshot.bar_span().empty())
    handoff.covered_until_nanos = snapshot.bar_span().back().exchange_timestamp;
  return handoff;
}

// A series already joined to its live edge, whose transitions may hold bars
// not yet published (the history's forming bar while the session is not
// streaming yet), which handing the stored bars over again would drop.
template <typename Map>
auto* joined(Map& live_series, const market_engine::SeriesDefinition& series) {
  const auto entry = live_series.find(series);
  return entry != live_series.end() && entry->second.covering_history == CoveringHistory::Present
             ? &entry->second
             : nullptr;
}

// The amount that turns the live bars' numbers into the stored ones: every
// live bar up to the newest stored one must be a stored bar, all of them one
// amount apart. History merged in before the held bars numbers them all
// afresh, so older bars loaded while a series is live move every number.
// Live bars newer than the stored ones are those not yet published, and
// keep their numbers when no live bar is a stored one. Nothing when the two
// disagree.
std::optional<std::uint64_t> stored_numbering_shift(std::span<const market_engine::CanonicalBar> stored,
                                                    std::span<const market_engine::CanonicalBar> window,
                                                    const market_engine::CanonicalBar* forming) {
  std::optional<std::uint64_t> shift;
  const auto line_up = [&](const market_engine::CanonicalBar& bar) {
    // Newer than the newest stored bar, hence not yet published: there is nothing to compare it
    // with. The same holds when no bars are stored.
    if (stored.empty() || bar.exchange_timestamp > stored.back().exchange_timestamp)
      return true;
    // The binary search relies on the stored bars being in ascending order of time. A live bar
    // that falls between two stored ones means the two histories differ.
    const auto at = std::ranges::lower_bound(stored, bar.exchange_timestamp, {},
                                             &market_engine::CanonicalBar::exchange_timestamp);
    if (at == stored.end() || at->exchange_timestamp != bar.exchange_timestamp)
      return false;
    // Unsigned, so a smaller stored number works too. Live number 5 stored as 105 gives 100; live
    // number 5 stored as 3 wraps, and adding the result to 5 wraps back to 3.
    const std::uint64_t by = at->source_sequence - bar.source_sequence;
    if (!shift)
      shift = by;
    return *shift == by;
  };
  for (const auto& bar : window) {
    if (!line_up(bar))
      return std::nullopt;
  }
  if (forming != nullptr && !line_up(*forming))
    return std::nullopt;
  return shift.value_or(0);
}

// The live state keeps its bars, its unpublished transitions and its place
// in the live data, and takes the stored numbers, so that its next bar
// continues the stored ones; false when its bars are not the stored ones.
bool follow_stored_numbering(RithmicLiveSeries& live, std::span<const market_engine::CanonicalBar> stored) {
  // No separate forming bar is passed, because this live series keeps its forming bar at the end
  // of the window, where the loop checks and shifts it with the others.
  const auto shift = stored_numbering_shift(stored, live.window, nullptr);
  if (!shift)
    return false;
  for (auto& bar : live.window)
    bar.source_sequence += *shift;
  // The recorded number of the forming bar and the unpublished transitions must move by the same
  // amount, or they would no longer match the window.
  if (live.forming_sequence)
    *live.forming_sequence += *shift;
  live.transitions.renumber(*shift);
  return true;
}

bool follow_stored_numbering(HyperliquidLiveSeries& live,
                             std::span<const market_engine::CanonicalBar> stored) {
  // Here the forming bar is kept outside the window, so it is both checked and shifted on its own.
  const auto shift =
      stored_numbering_shift(stored, live.window, live.forming_bar ? &*live.forming_bar : nullptr);
  if (!shift)
    return false;
  for (auto& bar : live.window)
    bar.source_sequence += *shift;
  if (live.forming_bar)
    live.forming_bar->source_sequence += *shift;
  live.transitions.renumber(*shift);
  return true;
}

bool is_hyperliquid(const market_engine::SeriesDefinition& series) {
  return series.provider_id == market_engine::HYPERLIQUID_PROVIDER;
}

}  // namespace

bool hand_off_rithmic(EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series,
                      const HistoryHandoff& handoff) {
  // Without a live series there is nothing to join, which is no failure: the history can stand
  // alone.
  const auto entry = coordinator.rithmic_live_series.find(series);
  if (entry == coordinator.rithmic_live_series.end())
    return true;
  RithmicLiveSeries& live = entry->second;
  // Transitions built on the earlier bars no longer fit the new history.
  live.transitions.clear();
  const bool tick_bars = live.bar_rule.kind == LiveBarRuleKind::TickCount;
  std::optional<std::uint32_t> ticks;
  const auto forming = usable_forming_bar(handoff, tick_bars, ticks);
  const auto tail = history_tail(handoff);
  // From here on the window has at least one bar, which the reading of its last bar below depends
  // on.
  if (tail.empty() && !forming)
    return fail_hand_off(coordinator, series, live, RITHMIC_HANDOFF_REQUIRES_HISTORY);

  live.price_precision = handoff.price_precision;
  live.quantity_precision = handoff.quantity_precision;
  live.forming_sequence = forming ? std::optional(forming->source_sequence) : std::nullopt;
  // Assigned into the existing storage, which is reserved for the window.
  live.window.assign(tail.begin(), tail.end());
  if (forming)
    live.window.push_back(*forming);
  const std::int64_t last_open = live.window.back().exchange_timestamp;
  // The watermark never lies before the open time of the last bar. With a last bar opened at 300,
  // covered time up to 345 gives 345, and covered time up to 290 or none at all gives 300.
  live.handoff_watermark_nanos =
      handoff.covered_until_nanos ? std::max(*handoff.covered_until_nanos, last_open) : last_open;
  // The position in the trade stream belonged to the earlier join and must not be held against the
  // buffered trades.
  live.last_trade_generation.reset();
  live.last_trade_sequence.reset();
  // Without a known tick count the last bar is taken as full, since history hands over a tick bar
  // as unfinished only together with its count.
  if (tick_bars)
    live.bar_rule.ticks_in_bar = ticks.value_or(live.bar_rule.ticks_per_bar);

  if (forming) {
    if (auto pushed = live.transitions.push(*forming, RITHMIC_PUBLICATION_OVERFLOWED); !pushed)
      return fail_hand_off(coordinator, series, live, pushed.error());
  }
  live.publication_pending = !live.transitions.empty();
  // The buffer is emptied and the state set to present before the replay, so the trades are
  // applied to a joined series and none of them stays behind to be replayed a second time.
  std::deque<market_engine::CanonicalTrade> taken = std::exchange(live.buffered_trades, {});
  live.covering_history = CoveringHistory::Present;
  if (auto replayed = replay_rithmic(live, std::move(taken)); !replayed)
    return fail_hand_off(coordinator, series, live, replayed.error());
  return true;
}

bool hand_off_hyperliquid(EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series,
                          const HistoryHandoff& handoff) {
  const auto entry = coordinator.hyperliquid_live_series.find(series);
  if (entry == coordinator.hyperliquid_live_series.end())
    return true;
  HyperliquidLiveSeries& live = entry->second;
  live.transitions.clear();
  std::optional<std::uint32_t> ticks;
  // The tick-count rule is switched off here, so a plain forming bar is accepted.
  const auto forming = usable_forming_bar(handoff, false, ticks);
  const auto tail = history_tail(handoff);
  if (tail.empty() && !forming)
    return fail_hand_off(coordinator, series, live, HYPERLIQUID_HANDOFF_REQUIRES_HISTORY);

  live.price_precision = handoff.price_precision;
  live.quantity_precision = handoff.quantity_precision;
  // Kept apart from the window, which holds the closed bars alone at this point; the replay
  // compares each candle with this bar first.
  live.forming_bar = forming;
  live.window.assign(tail.begin(), tail.end());
  if (forming) {
    if (auto pushed = live.transitions.push(*forming, HYPERLIQUID_PUBLICATION_OVERFLOWED); !pushed)
      return fail_hand_off(coordinator, series, live, pushed.error());
  }
  live.publication_pending = !live.transitions.empty();
  std::deque<HyperliquidCandle> taken = std::exchange(live.buffered_candles, {});
  live.covering_history = CoveringHistory::Present;
  if (auto replayed = replay_hyperliquid(live, std::move(taken)); !replayed)
    return fail_hand_off(coordinator, series, live, replayed.error());
  return true;
}

LiveOutcome hand_off_cached_rithmic(EngineCoordinator& coordinator,
                                    const market_engine::SeriesDefinition& series,
                                    const market_engine::SeriesSnapshot& snapshot) {
  // The subscription is accepted first, so a refusal leaves the live series as it was.
  if (auto accepted = accept_upstream_subscription(coordinator, series); !accepted)
    return accepted;
  // Renumbering is tried before the full hand-off because it keeps the unpublished transitions. It
  // changes nothing unless all the bars line up, so the fallback starts from an untouched series.
  if (auto* live = joined(coordinator.rithmic_live_series, series);
      live != nullptr && follow_stored_numbering(*live, snapshot.bar_span()))
    return {};
  if (!hand_off_rithmic(coordinator, series, cached(snapshot, true)))
    return foundation::fail(std::string(RITHMIC_CACHED_HANDOFF_FAILED));
  return {};
}

LiveOutcome hand_off_cached_hyperliquid(EngineCoordinator& coordinator,
                                        const market_engine::SeriesDefinition& series,
                                        const market_engine::SeriesSnapshot& snapshot) {
  if (auto accepted = accept_upstream_subscription(coordinator, series); !accepted)
    return accepted;
  if (auto* live = joined(coordinator.hyperliquid_live_series, series);
      live != nullptr && follow_stored_numbering(*live, snapshot.bar_span()))
    return {};
  // No coverage is asked for, since this provider's hand-off has no watermark to set from it.
  if (!hand_off_hyperliquid(coordinator, series, cached(snapshot, false)))
    return foundation::fail(std::string(HYPERLIQUID_CACHED_HANDOFF_FAILED));
  return {};
}

void begin_covering_reload(EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series) {
  const auto reload = [](auto& live) {
    // A series that is absent or already reloading is left alone: only a joined one has a window
    // worth going back to. The window and the forming bar stay in place, and a failed reload
    // resumes from them.
    if (live.covering_history != CoveringHistory::Present)
      return;
    live.covering_history = CoveringHistory::Reloading;
    live.transitions.clear();
    live.publication_pending = false;
  };
  if (is_hyperliquid(series)) {
    if (auto entry = coordinator.hyperliquid_live_series.find(series);
        entry != coordinator.hyperliquid_live_series.end())
      reload(entry->second);
  } else if (auto entry = coordinator.rithmic_live_series.find(series);
             entry != coordinator.rithmic_live_series.end()) {
    reload(entry->second);
  }
}

// Goes back to the bars held before the reload and replays what was buffered since. Does nothing
// unless the series is reloading, so it may be called after failures that had no reload under way.
// An error comes from the replay, with the state already set back to present.
LiveOutcome resume_live_after_failed_reload(EngineCoordinator& coordinator,
                                            const market_engine::SeriesDefinition& series) {
  if (is_hyperliquid(series)) {
    auto entry = coordinator.hyperliquid_live_series.find(series);
    if (entry == coordinator.hyperliquid_live_series.end() ||
        entry->second.covering_history != CoveringHistory::Reloading)
      return {};
    auto taken = std::exchange(entry->second.buffered_candles, {});
    entry->second.covering_history = CoveringHistory::Present;
    return replay_hyperliquid(entry->second, std::move(taken));
  }
  auto entry = coordinator.rithmic_live_series.find(series);
  if (entry == coordinator.rithmic_live_series.end() ||
      entry->second.covering_history != CoveringHistory::Reloading)
    return {};
  auto taken = std::exchange(entry->second.buffered_trades, {});
  entry->second.covering_history = CoveringHistory::Present;
  return replay_rithmic(entry->second, std::move(taken));
}

// The open times of the oldest and newest live bar, or nothing when there is none. A lone forming
// bar at 300 gives 300 and 300.
std::optional<std::pair<std::int64_t, std::int64_t>> live_window_span(
    const EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series) {
  if (is_hyperliquid(series)) {
    const auto entry = coordinator.hyperliquid_live_series.find(series);
    if (entry == coordinator.hyperliquid_live_series.end())
      return std::nullopt;
    const HyperliquidLiveSeries& live = entry->second;
    if (live.window.empty()) {
      if (!live.forming_bar)
        return std::nullopt;
      return std::pair{live.forming_bar->exchange_timestamp, live.forming_bar->exchange_timestamp};
    }
    // The forming bar is newer than the window's closed bars, so it sets the end when there is
    // one.
    const auto& newest = live.forming_bar ? *live.forming_bar : live.window.back();
    return std::pair{live.window.front().exchange_timestamp, newest.exchange_timestamp};
  }
  const auto entry = coordinator.rithmic_live_series.find(series);
  if (entry == coordinator.rithmic_live_series.end() || entry->second.window.empty())
    return std::nullopt;
  // The forming bar already sits at the end of this window and needs no case of its own.
  return std::pair{entry->second.window.front().exchange_timestamp,
                   entry->second.window.back().exchange_timestamp};
}

}  // namespace torvelane::market_runtime
