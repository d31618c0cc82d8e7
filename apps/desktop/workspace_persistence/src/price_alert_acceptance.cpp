#include "workspace_persistence/price_alert_acceptance.hpp"

namespace torvelane::workspace_persistence {

namespace {

bool is_complete(const WorkspacePriceAlertState& alert) {
  if (!alert.instrument)
    return false;
  const auto& instrument = *alert.instrument;
  // The codes are signed on the wire; a negative one names no condition,
  // frequency or status either.
  return !instrument.provider.empty() && !instrument.instrument_id.empty() &&
         !instrument.entitlement_id.empty() && instrument.price_scale <= PRICE_ALERT_MAX_PRICE_SCALE &&
         alert.condition >= 0 && alert.condition <= 4 && alert.frequency >= 0 && alert.frequency <= 1 &&
         alert.status >= 0 && alert.status <= 1 && alert.price_scale_side <= 2;
}

}  // namespace

bool accept_persisted_price_alert(std::set<std::string, std::less<>>& seen,
                                  const WorkspacePriceAlertState& alert) {
  if (alert.id.empty() || alert.id.size() > PRICE_ALERT_ID_MAX_BYTES)
    return false;
  if (!seen.insert(alert.id).second)
    return false;
  return is_complete(alert);
}

}  // namespace torvelane::workspace_persistence
