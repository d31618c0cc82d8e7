// The market worker's voice toward each pane: the start of a session's
// provider side (with the Hyperliquid start-up catalogue refresh for a
// restored instrument the engine no longer accepts) and the routing of every
// pushed engine event to the one session that owns its consumer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "market_runtime/market_engine_client.hpp"
#include "market_runtime/pushed_market_event.hpp"
#include "market_worker/engine_publications.hpp"
#include "market_worker/market_session.hpp"

namespace torvelane::market_worker {

// The identity of the worker's own start-up catalogue requests; their
// answers never reach the UI.
inline constexpr std::uint64_t STARTUP_REQUEST_TAG = 4294967295ULL;
inline constexpr std::uint32_t STARTUP_REFRESH_LIMIT = 32;
inline constexpr std::string_view PRICE_ALERT_TITLE = "Torvelane price alert";

// A demand failure as the pane reads it.
struct MarketFailure {
  std::optional<std::uint64_t> retry_delay_millis;
  std::string detail;
  std::uint32_t class_code = 0;
  std::uint32_t stage_code = 0;
};

// "{stage} failed ({class}){ after N ms}: {detail}".
std::string market_failure_text(const MarketFailure& failure);
// The engine's demand error in that form: its category code names the stage,
// its message is the detail.
MarketFailure market_failure_from_demand_error(const market_runtime::DemandError& error);

// The notification body of a fired alert, as plain text: the notification
// layer escapes it for servers that read markup, and only for those. Its
// prices are written as the pane's chart shows them, with `shown_decimals`
// (the instrument's scale when NO_SHOWN_PRICE_DECIMALS).
std::string price_alert_body(const market_runtime::FiredPriceAlert& alert,
                             std::uint32_t shown_decimals = NO_SHOWN_PRICE_DECIMALS);

TextResult start_provider_session(market_runtime::MarketEngineClient& client,
                                  market_engine::ClientId client_id, MarketSession& session);

// Routes one event; an error is fatal to the worker.
TextResult route_pushed_event(market_runtime::MarketEngineClient& client, market_engine::ClientId client_id,
                              std::vector<MarketSession>& sessions, market_runtime::PushedMarketEvent event);

}  // namespace torvelane::market_worker
