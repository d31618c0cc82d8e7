/*
 * Maintains the index of price alerts, grouped by instrument key, together with the last traded
 * price kept for each key. A consumer's alerts are always replaced as a whole: the new list is
 * checked in full, the observations of the old alerts are set aside, and the new alerts take them
 * over where identity and key agree. Index entries without alerts are removed, and last prices
 * without an index entry follow them. The remaining methods forget a provider's observations or
 * report which of its instruments still have an active alert.
 */
#include "market_runtime/price_alert_index.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

namespace torvelane::market_runtime {

// The scale is part of the key, so the integer prices under one key share one scale and can be
// compared directly.
PriceAlertKey price_alert_key(const market_engine::ProviderInstrument& instrument) {
  return PriceAlertKey{instrument.provider, instrument.instrument_id, instrument.entitlement_id,
                       instrument.price_scale};
}

namespace {

void erase_consumer_alerts(PriceAlertIndex& index, market_engine::ConsumerId consumer) {
  for (auto entry = index.begin(); entry != index.end();) {
    std::erase_if(entry->second,
                  [consumer](const StoredPriceAlert& stored) { return stored.consumer == consumer; });
    // Erasing returns the following entry, which keeps the loop valid, and it ensures that a key
    // found in the index has at least one alert.
    entry = entry->second.empty() ? index.erase(entry) : std::next(entry);
  }
}

}  // namespace

void PriceAlerts::remove_consumer(PriceAlertIndex& index, PriceAlertLastPrices& last_prices,
                                  market_engine::ConsumerId consumer) {
  erase_consumer_alerts(index, consumer);
  rebuild_index(index, last_prices);
}

// Only last_prices is changed, despite the name: it loses the keys that the index no longer holds.
void PriceAlerts::rebuild_index(const PriceAlertIndex& index, PriceAlertLastPrices& last_prices) {
  std::erase_if(last_prices, [&index](const auto& entry) { return !index.contains(entry.first); });
}

// Every check that can refuse the list comes before the first change, so a failure leaves the
// index and the last prices untouched.
foundation::Result<void, std::string> PriceAlerts::replace(PriceAlertIndex& index,
                                                           PriceAlertLastPrices& last_prices,
                                                           market_engine::ConsumerId consumer,
                                                           std::vector<PriceAlert> alerts) {
  if (alerts.size() > PRICE_ALERTS_PER_CONSUMER_MAX)
    return foundation::fail("a market consumer supports at most " +
                            std::to_string(PRICE_ALERTS_PER_CONSUMER_MAX) + " price alerts");
  std::set<std::string_view> identities;
  for (const PriceAlert& alert : alerts) {
    if (alert.identity.empty() || alert.identity.size() > PRICE_ALERT_IDENTITY_BYTES_MAX)
      return foundation::fail(std::string(PRICE_ALERT_IDENTITY_INVALID));
    // The set holds views into the identities in alerts, so it must not be consulted once those
    // alerts are moved from.
    if (!identities.insert(alert.identity).second)
      return foundation::fail(std::string(PRICE_ALERT_IDENTITIES_NOT_UNIQUE));
    if (alert.instrument.price_scale > PRICE_ALERT_SCALE_MAX)
      return foundation::fail(std::string(PRICE_ALERT_SCALE_TOO_LARGE));
  }
  // The consumer's own stored alerts are not counted, as they are about to be replaced. If others
  // hold 10 and this consumer swaps 5 for 7, the total checked is 17, not 22.
  std::size_t others = 0;
  std::set<PriceAlertKey> active_keys;
  for (const auto& [key, stored] : index) {
    for (const StoredPriceAlert& alert : stored) {
      if (alert.consumer == consumer)
        continue;
      ++others;
      if (alert.is_active())
        active_keys.insert(key);
    }
  }
  // At most 32 new alerts: the sum cannot wrap.
  if (others + alerts.size() > PRICE_ALERTS_MAX)
    return foundation::fail(std::string(PRICE_ALERT_CAPACITY_EXHAUSTED));
  for (const PriceAlert& alert : alerts) {
    // The instrument limit counts distinct keys: several active alerts on one key use one place,
    // and inactive alerts use none.
    if (alert.active == 1)
      active_keys.insert(price_alert_key(alert.instrument));
  }
  if (active_keys.size() > PRICE_ALERT_INSTRUMENTS_MAX)
    return foundation::fail(std::string(PRICE_ALERT_INSTRUMENT_CAPACITY_EXHAUSTED));

  // The observations of the replaced alerts, the first of a repeated identity kept.
  std::map<std::pair<std::string, PriceAlertKey>, std::optional<std::int64_t>> remembered;
  for (const auto& [key, stored] : index) {
    for (const StoredPriceAlert& alert : stored) {
      // The key is remembered with the identity, so an alert that moves to another instrument or
      // scale does not inherit a price that means nothing there.
      if (alert.consumer == consumer)
        remembered.try_emplace({alert.alert.identity, key},
                               alert.has_observation ? std::optional(alert.last_price) : std::nullopt);
    }
  }
  // The last trades stay until the new alerts have taken their observations.
  erase_consumer_alerts(index, consumer);
  for (PriceAlert& alert : alerts) {
    // The key must be built before the next line moves the alert away.
    PriceAlertKey key = price_alert_key(alert.instrument);
    StoredPriceAlert stored{std::move(alert), consumer};
    const auto earlier = remembered.find({stored.alert.identity, key});
    // An alert's own observation wins over the last trade: one that remembered 101 keeps it even
    // if the last trade was at 103, while a new identity starts from 103. With neither, the next
    // trade only sets the starting point.
    if (earlier != remembered.end() && earlier->second) {
      stored.has_observation = true;
      stored.last_price = *earlier->second;
    } else if (const auto trade = last_prices.find(key); trade != last_prices.end()) {
      stored.has_observation = true;
      stored.last_price = trade->second.price;
    }
    index[std::move(key)].push_back(std::move(stored));
  }
  rebuild_index(index, last_prices);
  return {};
}

// Both parts are needed: if the last prices stayed, a later replace would hand an old price to new
// alerts as their observation. The alerts themselves stay, active or not.
void PriceAlerts::reset_provider(PriceAlertIndex& index, PriceAlertLastPrices& last_prices,
                                 std::string_view provider) {
  std::erase_if(last_prices, [provider](const auto& entry) { return entry.first.provider == provider; });
  for (auto& [key, stored] : index) {
    if (key.provider != provider)
      continue;
    for (StoredPriceAlert& alert : stored)
      alert.has_observation = false;
  }
}

namespace {

// The pointer leads into the given vector and is valid only until that vector changes; it is null
// when no alert is active.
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

// Gives one instrument per key, copied from its first active alert, so several alerts on one key
// yield one entry, but the same instrument at two scales yields two.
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
