// Which persisted price alerts of one chart a restored workspace keeps: an
// identity of 1 to 128 bytes that no earlier alert of the same chart claimed,
// a complete instrument and codes within their ranges. The workspace's
// normalisation asks it for every stored alert, in stored order.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "workspace_persistence/workspace_state.hpp"

namespace torvelane::workspace_persistence {

inline constexpr std::size_t PRICE_ALERT_ID_MAX_BYTES = 128;
inline constexpr std::uint32_t PRICE_ALERT_MAX_PRICE_SCALE = 18;

// `seen` starts empty for each chart. An alert with a usable identity claims
// it even when it is refused for another field, so the first stored alert of
// an identity decides it and a later copy never replaces it.
bool accept_persisted_price_alert(std::set<std::string, std::less<>>& seen,
                                  const WorkspacePriceAlertState& alert);

}  // namespace torvelane::workspace_persistence
