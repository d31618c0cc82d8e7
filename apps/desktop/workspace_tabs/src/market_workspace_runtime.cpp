/*
 * Takes the sessions and three id counters from a WorkspaceSessions and draws each new id by
 * passing the matching counter to take_identity. The result is optional, so callers must handle
 * getting no id.
 */
#include "workspace_tabs/market_workspace_runtime.hpp"

namespace torvelane::workspace_tabs {

MarketWorkspaceRuntime MarketWorkspaceRuntime::from_sessions(
    const market_worker::WorkspaceSessions& sessions) {
  return {sessions.sessions, sessions.next_workspace_id, sessions.next_pane_id, sessions.next_consumer_id};
}

std::optional<std::uint64_t> MarketWorkspaceRuntime::take_workspace_id() const {
  return market_worker::take_identity(*next_workspace_id);
}

std::optional<std::uint64_t> MarketWorkspaceRuntime::take_pane_id() const {
  return market_worker::take_identity(*next_pane_id);
}

std::optional<std::uint64_t> MarketWorkspaceRuntime::take_consumer_id() const {
  return market_worker::take_identity(*next_consumer_id);
}

}  // namespace torvelane::workspace_tabs
