/*
 * Checks each trade it is given against the stored price alerts and sends those that fire to their
 * consumers' outboxes. A trade is matched to an index entry by its feed, dropped if it is not
 * newer than the last one seen for that key, and then compared with the price each alert last
 * observed. The first price an alert sees in a session is only a starting point and fires nothing.
 * When a one-shot alert is spent, provider subscriptions and live workers are brought up to date,
 * since demand may have shrunk.
 */
#include "market_runtime/price_alert_evaluation.hpp"

#include <string_view>
#include <tuple>

#include "market_runtime/realtime.hpp"

namespace torvelane::market_runtime {

namespace {

// A trade's feed: the leading fields of its alert keys, which sort first.
struct FeedView {
  // The views borrow from the key or metadata they were made from, so a FeedView must not outlive
  // it.
  std::string_view provider;
  std::string_view instrument_id;
  std::string_view entitlement_id;
};

FeedView feed_of(const PriceAlertKey& key) noexcept {
  return {key.provider, key.instrument_id, key.entitlement_id};
}

// Lets lower_bound search the index by feed without building a full key; the fields must be
// compared in the same order as the keys sort.
bool operator<(const PriceAlertKey& key, const FeedView& feed) noexcept {
  const FeedView k = feed_of(key);
  return std::tie(k.provider, k.instrument_id, k.entitlement_id) <
         std::tie(feed.provider, feed.instrument_id, feed.entitlement_id);
}

// The price scale is not compared, so entries of one feed that differ only in scale all match.
bool same_feed(const PriceAlertKey& key, const FeedView& feed) noexcept {
  return key.provider == feed.provider && key.instrument_id == feed.instrument_id &&
         key.entitlement_id == feed.entitlement_id;
}

bool has_active(const std::vector<StoredPriceAlert>& alerts) noexcept {
  for (const StoredPriceAlert& stored : alerts) {
    if (stored.is_active())
      return true;
  }
  return false;
}

// The first key in key order of the trade's feed that has an active alert:
// the key of the first instrument the provider's active alerts name. The
// feed's keys are adjacent, so only they are visited.
PriceAlertIndex::iterator alerted_instrument(PriceAlertIndex& index,
                                             const market_engine::EventMetadata& metadata) {
  const FeedView feed{metadata.provider_id, metadata.instrument_id, metadata.entitlement_id};
  for (auto entry = index.lower_bound(feed); entry != index.end() && same_feed(entry->first, feed); ++entry) {
    if (has_active(entry->second))
      return entry;
  }
  return index.end();
}

}  // namespace

// The crossing conditions fire on reaching the price, the other two only on passing it. For an
// alert at 100, a move from 99 to 100 is CrossingUp but not yet GreaterThan; a move from 100 to
// 101 is GreaterThan but not CrossingUp, because it started at the price.
bool price_alert_crossed(PriceAlertCondition condition, std::int64_t previous, std::int64_t next,
                         std::int64_t alert_price) noexcept {
  const bool up = previous < alert_price && next >= alert_price;
  const bool down = previous > alert_price && next <= alert_price;
  switch (condition) {
    case PriceAlertCondition::Crossing:
      return up || down;
    case PriceAlertCondition::CrossingUp:
      return up;
    case PriceAlertCondition::CrossingDown:
      return down;
    case PriceAlertCondition::GreaterThan:
      return previous <= alert_price && next > alert_price;
    case PriceAlertCondition::LessThan:
      return previous >= alert_price && next < alert_price;
  }
  return false;
}

void check_price_alerts(EngineCoordinator& coordinator, const market_engine::CanonicalTrade& trade) {
  const market_engine::EventMetadata& metadata = trade.metadata;
  const auto entry = alerted_instrument(coordinator.price_alert_index, metadata);
  if (entry == coordinator.price_alert_index.end())
    return;
  const PriceAlertKey& key = entry->first;
  PriceAlertLastPrices& last_prices = coordinator.price_alert_last_prices;
  auto last = last_prices.find(key);
  if (last != last_prices.end()) {
    const PriceAlertLastPrice& seen = last->second;
    // With (4, 50) seen, a trade at (4, 50) or (3, 99) is ignored and (5, 1) is taken. A repeated
    // trade therefore cannot fire an alert twice.
    if (seen.session_generation > metadata.revision ||
        (seen.session_generation == metadata.revision && seen.sequence >= metadata.source_sequence))
      return;
  }
  // Prices of another session say nothing about this one's moves.
  const bool rearm = last == last_prices.end() || last->second.session_generation != metadata.revision;
  // The need to rearm is settled above, because once this entry is overwritten its generation
  // always matches the trade's.
  if (last == last_prices.end())
    last = last_prices.emplace(key, PriceAlertLastPrice{}).first;
  last->second = PriceAlertLastPrice{trade.price, metadata.revision, metadata.source_sequence};

  const std::int64_t trade_time = metadata.exchange_unix_nanos.value_or(metadata.received_unix_nanos);
  bool one_shot_fired = false;
  for (StoredPriceAlert& stored : entry->second) {
    const bool observed = stored.has_observation && !rearm;
    // Read before last_price is overwritten, as the comparison needs both ends of the move. For a
    // Crossing alert at 100 with no observation, a trade at 105 is only recorded; a following 99
    // then fires it.
    const std::int64_t previous = stored.last_price;
    stored.has_observation = true;
    stored.last_price = trade.price;
    // Inactive alerts stop here too, but only after taking the price, so their observation stays
    // current.
    if (!observed || !stored.is_active() ||
        !price_alert_crossed(stored.alert.condition, previous, trade.price, stored.alert.price))
      continue;
    const PriceAlert& alert = stored.alert;
    // The name alert refers to this same object, so the active value tested and sent below is
    // already the new one: 1 for EveryTime, otherwise 0.
    stored.alert.active = alert.frequency == PriceAlertFrequency::EveryTime ? 1 : 0;
    one_shot_fired = one_shot_fired || alert.active == 0;
    const auto outbox = coordinator.outboxes.find(stored.consumer);
    // The alert counts as fired even when its consumer has no outbox; only the message is skipped.
    if (outbox == coordinator.outboxes.end())
      continue;
    outbox->second.push_price_alert(FiredPriceAlert{alert.instrument, alert.identity, stored.consumer,
                                                    alert.price, trade.price, trade_time, alert.frequency,
                                                    alert.condition, alert.active});
  }
  // An alert that stays active leaves demand unchanged, so there is nothing to reconcile.
  if (!one_shot_fired)
    return;
  // The alert may have been the last reason to stream the instrument.
  if (metadata.provider_id == market_engine::HYPERLIQUID_PROVIDER)
    coordinator.hyperliquid_subscriptions_dirty = true;
  else if (metadata.provider_id == market_engine::RITHMIC_PROVIDER)
    (void)reconcile_provider_subscriptions(coordinator);
  else
    return;
  reconcile_live_workers(coordinator);
}

}  // namespace torvelane::market_runtime
