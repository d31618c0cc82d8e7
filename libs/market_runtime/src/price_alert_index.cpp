#include "market_runtime/price_alert_index.hpp"

#include <algorithm>

namespace torvelane::market_runtime {

PriceAlertKey price_alert_key(const market_engine::ProviderInstrument& instrument) {
  return PriceAlertKey{instrument.provider, instrument.instrument_id, instrument.entitlement_id,
                       instrument.price_scale};
}

void PriceAlerts::remove_consumer(PriceAlertIndex& index, PriceAlertLastPrices& last_prices,
                                  market_engine::ConsumerId consumer) {
  for (auto entry = index.begin(); entry != index.end();) {
    std::erase_if(entry->second,
                  [consumer](const StoredPriceAlert& stored) { return stored.consumer == consumer; });
    entry = entry->second.empty() ? index.erase(entry) : std::next(entry);
  }
  rebuild_index(index, last_prices);
}

void PriceAlerts::rebuild_index(const PriceAlertIndex& index, PriceAlertLastPrices& last_prices) {
  std::erase_if(last_prices, [&index](const auto& entry) { return !index.contains(entry.first); });
}

namespace {

const StoredPriceAlert* first_active(const std::vector<StoredPriceAlert>& alerts) noexcept {
  const auto found = std::ranges::find_if(alerts, &StoredPriceAlert::is_active);
  return found == alerts.end() ? nullptr : &*found;
}

}  // namespace

bool PriceAlerts::has_active_alert(const PriceAlertIndex& index, std::string_view provider) noexcept {
  return std::ranges::any_of(index, [provider](const auto& entry) {
    return entry.first.provider == provider && first_active(entry.second) != nullptr;
  });
}

std::vector<market_engine::ProviderInstrument> PriceAlerts::active_alert_instruments(
    const PriceAlertIndex& index, std::string_view provider) {
  std::vector<market_engine::ProviderInstrument> instruments;
  for (const auto& [key, alerts] : index) {
    if (key.provider != provider)
      continue;
    if (const StoredPriceAlert* active = first_active(alerts))
      instruments.push_back(active->alert.instrument);
  }
  return instruments;
}

}  // namespace torvelane::market_runtime
