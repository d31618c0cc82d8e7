// The window's handle on the market worker: the sending end of the worker's
// session channel and the three identity counters that name the workspaces,
// panes and market consumers the window creates. The counters are shared
// with whoever restored the workspace and only grow, so an identity is never
// handed out twice in a run; each is taken by a compare-and-swap loop that
// refuses once the counter holds the largest 64-bit value.
#pragma once

#include <cstdint>
#include <optional>

#include "market_worker/market_session.hpp"
#include "market_worker/workspace_sessions.hpp"

namespace torvelane::workspace_tabs {

struct MarketWorkspaceRuntime {
  market_worker::SessionChannelSender sessions;
  market_worker::IdentityCounter next_workspace_id;
  market_worker::IdentityCounter next_pane_id;
  market_worker::IdentityCounter next_consumer_id;

  // The runtime of a restored workspace; the session handles stay with the caller.
  static MarketWorkspaceRuntime from_sessions(const market_worker::WorkspaceSessions& sessions);

  // Each takes the counter's value and advances it; none, leaving the
  // counter as it was, once it holds the largest value.
  std::optional<std::uint64_t> take_workspace_id() const;
  std::optional<std::uint64_t> take_pane_id() const;
  std::optional<std::uint64_t> take_consumer_id() const;
};

}  // namespace torvelane::workspace_tabs
