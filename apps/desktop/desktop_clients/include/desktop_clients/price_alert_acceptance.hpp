// Which persisted price alerts of one chart a restored workspace keeps: an
// identity of 1 to 128 bytes not taken by an alert accepted before it on the
// same chart, a complete instrument and codes within their ranges.
#pragma once

#include <set>
#include <string>

#include "workspace_persistence/workspace_state.hpp"

namespace torvelane::desktop_clients {

inline constexpr std::size_t PRICE_ALERT_ID_MAX_BYTES = 128;
inline constexpr std::uint32_t PRICE_ALERT_MAX_PRICE_SCALE = 18;

// `seen` starts empty for each chart and is filled in stored order.
bool accept_persisted_price_alert(std::set<std::string, std::less<>>& seen,
                                  const workspace_persistence::WorkspacePriceAlertState& alert);

}  // namespace torvelane::desktop_clients
