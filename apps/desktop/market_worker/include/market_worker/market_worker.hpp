// The market worker: the one thread "torvelane-engine-market-client" that
// serves every chart pane's market session. It attaches one client to the
// market engine, starts each session that reaches it, applies the UI's
// latest-value cells and one queued command per session per pass, pulls the
// engine's pushed events on credit (never more than a session's mailbox can
// take) and routes them. Between passes with nothing to do it sleeps on one
// doorbell that the UI's sends, the panes' drains of full mailboxes and the
// engine's news for its consumers ring. It ends once the session channel is gone and no
// session is left, or on a failure of the worker as a whole; every session it
// held is acknowledged as retired exactly once before it is dropped.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_clients/market_engine_once.hpp"
#include "foundation/result.hpp"
#include "market_runtime/market_engine_client.hpp"
#include "market_worker/engine_publications.hpp"
#include "market_worker/market_session.hpp"

namespace torvelane::market_worker {

inline constexpr std::string_view MARKET_WORKER_THREAD = "torvelane-engine-market-client";

// The process's engine client, or the retained text of its failed start.
using EngineSource = std::function<foundation::Result<market_runtime::MarketEngineClient, std::string>()>;

// The process-wide engine, started by `start` on the first call of any
// source made here; each call hands out a clone of its client or the kept
// text of its failed start.
EngineSource shared_market_engine_source(desktop_clients::MarketEngineStarter start);

// Status (tone 4) with the text into every open session.
void broadcast_market_error(std::vector<MarketSession>& sessions, const std::string& text);

TextResult run_market_worker_loop(market_runtime::MarketEngineClient& client,
                                  market_engine::ClientId client_id, std::vector<MarketSession>& sessions,
                                  std::optional<SessionChannelReceiver>& receiver,
                                  const market_runtime::SharedDoorbell& doorbell);

// The thread body.
void run_engine_market_client(const EngineSource& engine, std::optional<SessionChannelReceiver> receiver,
                              std::vector<MarketSession> sessions, market_engine::ClientId client_id);

// Starts the detached worker thread; the text of the operating system's
// refusal when it cannot.
TextResult spawn_engine_market_client(EngineSource engine, std::optional<SessionChannelReceiver> receiver,
                                      std::vector<MarketSession> sessions, market_engine::ClientId client_id);

}  // namespace torvelane::market_worker
