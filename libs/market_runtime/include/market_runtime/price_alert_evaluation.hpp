// Price alerts evaluated against live trades: each accepted trade of an
// alerted instrument is compared with the instrument's previous trade, every
// active alert whose condition the move crosses fires once, its consumer is
// queued a price alert event, and one-shot alerts that went inactive let the
// upstream subscriptions and live workers follow. The first trade of a
// provider session only records its price, so no alert fires across a
// session boundary. Coordinator thread only.
#pragma once

#include <cstdint>

#include "market_engine/market_event.hpp"
#include "market_runtime/engine_coordinator.hpp"
#include "market_runtime/price_alert.hpp"

namespace torvelane::market_runtime {

// Whether a move from `previous` to `next` fires `condition` at `alert_price`
// (mantissas compared as signed numbers). Touching the price counts for the
// crossings; the strict comparisons need the price left behind.
bool price_alert_crossed(PriceAlertCondition condition, std::int64_t previous, std::int64_t next,
                         std::int64_t alert_price) noexcept;

// Evaluates the alerts of the trade's instrument. A trade that is not newer
// than the instrument's last one (by session generation, then source
// sequence) changes nothing; a trade of a new session re-arms every alert of
// the instrument without firing any.
void check_price_alerts(EngineCoordinator& coordinator, const market_engine::CanonicalTrade& trade);

}  // namespace torvelane::market_runtime
