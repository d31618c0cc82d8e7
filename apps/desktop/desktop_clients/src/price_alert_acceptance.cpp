#include "desktop_clients/price_alert_acceptance.hpp"

namespace torvelane::desktop_clients {

namespace {

bool is_complete(const workspace_persistence::WorkspacePriceAlertState& alert) {
  if (!alert.instrument)
    return false;
  const auto& instrument = *alert.instrument;
  return !instrument.provider.empty() && !instrument.instrument_id.empty() &&
         !instrument.entitlement_id.empty() && instrument.price_scale <= PRICE_ALERT_MAX_PRICE_SCALE &&
         alert.condition >= 0 && alert.condition <= 4 && alert.frequency >= 0 && alert.frequency <= 1 &&
         alert.status >= 0 && alert.status <= 1 && alert.price_scale_side <= 2;
}

}  // namespace

bool accept_persisted_price_alert(std::set<std::string, std::less<>>& seen,
                                  const workspace_persistence::WorkspacePriceAlertState& alert) {
  if (alert.id.empty() || alert.id.size() > PRICE_ALERT_ID_MAX_BYTES)
    return false;
  // Only an accepted alert takes its identity, as the workspace's own
  // normalisation has it: a damaged first copy does not shadow a sound one.
  if (seen.contains(alert.id) || !is_complete(alert))
    return false;
  seen.insert(alert.id);
  return true;
}

}  // namespace torvelane::desktop_clients
