// What the market worker does with each MarketSessionCommand of a session,
// the first series load of a session, and the lookup of a persisted
// Hyperliquid instrument in a fresh catalogue answer. All of it runs on the
// market worker thread; outcomes go into the session's mailbox.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/result.hpp"
#include "market_engine/instrument.hpp"
#include "market_engine/stream_set.hpp"
#include "market_runtime/market_engine_client.hpp"
#include "market_worker/engine_publications.hpp"
#include "market_worker/market_session.hpp"
#include "rithmic_protocol/reference_data.hpp"

namespace torvelane::market_worker {

inline constexpr std::string_view RECOVERY_SUPERSEDED_BY_REQUEST =
    "market recovery was superseded by a newer request";
inline constexpr std::string_view RECOVERY_SUPERSEDED_BY_SELECTION =
    "market recovery was superseded by a new market selection";
inline constexpr std::string_view UNSUPPORTED_CATALOG_COMMAND = "unsupported provider catalog command";
// The catalogue request a series start makes, whose answer reaches the pane.
inline constexpr std::uint64_t SERIES_CATALOG_REQUEST = 1;
inline constexpr std::uint32_t SERIES_CATALOG_LIMIT = 256;

// Bars alone, or bars with the depth streams behind the order book.
inline constexpr market_engine::StreamSet STREAMS_BARS = market_engine::STREAM_BARS;
inline constexpr market_engine::StreamSet STREAMS_WITH_DEPTH =
    market_engine::STREAM_BARS | market_engine::STREAM_TRADES | market_engine::STREAM_DEPTH;

market_engine::StreamSet stream_set_for(std::uint8_t depth_visible) noexcept;

TextResult handle_session_command(market_runtime::MarketEngineClient& client,
                                  market_engine::ClientId client_id, MarketSession& session,
                                  MarketSessionCommand command);

TextResult start_session_series(market_runtime::MarketEngineClient& client, market_engine::ClientId client_id,
                                MarketSession& session);

// The search hit of a persisted instrument in a fresh catalogue: the first
// with its symbol and venue, else the first with its symbol.
foundation::Result<rithmic_protocol::RithmicSearchResult, std::string> find_catalog_instrument(
    const std::vector<rithmic_protocol::RithmicSearchResult>& results,
    const market_engine::ProviderInstrument& instrument);

// Text of a refused push.
std::string push_failure_text(MailboxPushResult result);

}  // namespace torvelane::market_worker
