/*
 * Checks the price alert index and the table of last prices kept beside it: removing a consumer,
 * listing a provider's active alerts, replacing a consumer's list and resetting a provider. Each
 * test builds both containers itself, and the PriceAlerts calls under test work on them in place,
 * joined by price_alert_key. Tests that need particular contents store alerts directly and so skip
 * the checks of PriceAlerts::replace; the replace tests go through the real call and look at what
 * a success or a refusal leaves behind.
 */
#include "market_runtime/price_alert_index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace torvelane::market_runtime {
namespace {

// Without a symbol the id is used. Passing one lets two records of the same instrument be told
// apart while they still share one key, as "first-active" and "second-active" do below.
market_engine::ProviderInstrument instrument(const std::string& provider, const std::string& id,
                                             std::string symbol = "") {
  market_engine::ProviderInstrument made;
  made.provider = provider;
  made.instrument_id = id;
  made.entitlement_id = provider + "-public";
  made.provider_symbol = symbol.empty() ? id : symbol;
  made.price_scale = 2;
  return made;
}

void add(PriceAlertIndex& index, const market_engine::ProviderInstrument& on,
         market_engine::ConsumerId consumer, const std::string& identity, bool active = true) {
  // The subscript creates the key's list on first use and the alert goes to its end, so storage
  // order is call order. No limit applies here, which lets a test store 4090 alerts for one
  // consumer.
  index[price_alert_key(on)].push_back(StoredPriceAlert{
      PriceAlert{on, identity, 100, {}, {}, static_cast<std::uint8_t>(active ? 1 : 0)}, consumer});
}

TEST(PriceAlertIndexTest, RemovingAConsumerDropsItsAlertsEmptyKeysAndTheirLastPrices) {
  PriceAlertIndex index;
  PriceAlertLastPrices last;
  const auto es = instrument("rithmic", "ESZ6");
  const auto nq = instrument("rithmic", "NQZ6");
  // ES holds an alert of consumer 1 alone, while on NQ consumer 1's "b" and "d" surround consumer
  // 2's "c". The removal has to erase one key whole and pick two entries out of the other list.
  add(index, es, 1, "a");
  add(index, nq, 1, "b");
  add(index, nq, 2, "c");
  add(index, nq, 1, "d");
  last[price_alert_key(es)] = {10, 1, 1};
  last[price_alert_key(nq)] = {20, 1, 2};
  // A price remembered for an instrument that lost its alerts earlier.
  last[price_alert_key(instrument("rithmic", "CLZ6"))] = {30, 1, 3};

  PriceAlerts::remove_consumer(index, last, 1);

  ASSERT_EQ(index.size(), 1u);
  const auto& left = index.at(price_alert_key(nq));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].alert.identity, "c");
  // Prices stay just for keys still in the index. ES loses its price together with its last alert,
  // and the CLZ6 price, which had no key in the index to begin with, is swept by the same call.
  ASSERT_EQ(last.size(), 1u);
  EXPECT_TRUE(last.contains(price_alert_key(nq)));

  // A consumer without alerts changes nothing in the index.
  PriceAlerts::remove_consumer(index, last, 5);
  EXPECT_EQ(index.size(), 1u);
  EXPECT_EQ(last.size(), 1u);
}

TEST(PriceAlertIndexTest, ActiveAlertsPerProviderOneInstrumentPerKeyInKeyOrder) {
  PriceAlertIndex index;
  EXPECT_FALSE(PriceAlerts::has_active_alert(index, "rithmic"));
  EXPECT_TRUE(PriceAlerts::active_alert_instruments(index, "rithmic").empty());

  // The inactive alert comes first under its key, so a listing that took the front entry would
  // return symbol "NQZ6" instead of "first-active".
  add(index, instrument("rithmic", "NQZ6"), 1, "inactive", false);
  add(index, instrument("rithmic", "NQZ6", "first-active"), 2, "x");
  add(index, instrument("rithmic", "NQZ6", "second-active"), 3, "y");
  add(index, instrument("rithmic", "CLZ6"), 1, "off", false);
  add(index, instrument("hyperliquid", "BTC"), 1, "btc");
  add(index, instrument("rithmic", "ESZ6"), 4, "z");

  const auto listed = PriceAlerts::active_alert_instruments(index, "rithmic");
  // CLZ6 has no active alert and BTC belongs to the other provider, which leaves two keys. ESZ6
  // sorts before NQZ6 although it was added last.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].instrument_id, "ESZ6");
  EXPECT_EQ(listed[1].provider_symbol, "first-active");
  EXPECT_TRUE(PriceAlerts::has_active_alert(index, "rithmic"));

  // Only inactive alerts of its own: the other provider's active one never counts.
  PriceAlertIndex inactive;
  add(inactive, instrument("rithmic", "CLZ6"), 1, "off", false);
  add(inactive, instrument("hyperliquid", "BTC"), 1, "btc");
  EXPECT_FALSE(PriceAlerts::has_active_alert(inactive, "rithmic"));
  EXPECT_TRUE(PriceAlerts::active_alert_instruments(inactive, "rithmic").empty());
  EXPECT_EQ(PriceAlerts::active_alert_instruments(inactive, "hyperliquid").size(), 1u);
  // The provider id is compared byte for byte.
  EXPECT_FALSE(PriceAlerts::has_active_alert(inactive, "Hyperliquid"));
}

}  // namespace
}  // namespace torvelane::market_runtime

namespace torvelane::market_runtime {
namespace {

PriceAlert alert_on(const market_engine::ProviderInstrument& on, std::string identity,
                    std::uint8_t active = 1) {
  return PriceAlert{on, std::move(identity), 100, {}, {}, active};
}

// Instruments repeat by i % instruments while identities use i itself. With 33 alerts on 4
// instruments, identities run from "a0" to "a32" without a repeat, and alert 4 is back on
// instrument "a0".
std::vector<PriceAlert> alerts_on(const std::string& provider, std::size_t count, std::size_t instruments,
                                  std::uint8_t active = 1, const std::string& prefix = "a") {
  std::vector<PriceAlert> out;
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(alert_on(instrument(provider, prefix + std::to_string(i % instruments)),
                           prefix + std::to_string(i), active));
  return out;
}

TEST(PriceAlertReplaceTest, ListsAreRefusedAtTheirLimitsAndARefusalChangesNothing) {
  const std::string long_identity(128, 'x');
  const std::string too_long(129, 'x');
  auto scaled = instrument("rithmic", "ESZ6");
  scaled.price_scale = 19;
  auto at_scale = scaled;
  at_scale.price_scale = 18;
  struct Case {
    const char* name;
    std::vector<PriceAlert> list;
    std::size_t others;  // alerts of consumer 2, on as many instruments up to 60
    std::string error;
  };
  const std::string capacity(PRICE_ALERT_CAPACITY_EXHAUSTED);
  // Limits come in pairs, one list that just fits and one that is a step over: 4090 + 6 = 4096
  // alerts pass and 4097 do not, 60 + 4 = 64 active instruments pass and 65 do not. The repeated
  // identity sits on two providers with one alert inactive, and is still refused. In the scale
  // case the bad alert is followed by a good one, and the whole list is refused.
  const Case cases[] = {
      {"32 alerts", alerts_on("rithmic", 32, 4), 0, ""},
      {"33 alerts", alerts_on("rithmic", 33, 4), 0, "a market consumer supports at most 32 price alerts"},
      {"price scale 19",
       {alert_on(scaled, "x"), alert_on(at_scale, long_identity)},
       0,
       std::string(PRICE_ALERT_SCALE_TOO_LARGE)},
      {"identity of 128 bytes at scale 18",
       {alert_on(at_scale, long_identity), alert_on(at_scale, "y")},
       0,
       ""},
      {"empty identity", {alert_on(at_scale, "")}, 0, std::string(PRICE_ALERT_IDENTITY_INVALID)},
      {"identity of 129 bytes", {alert_on(at_scale, too_long)}, 0, std::string(PRICE_ALERT_IDENTITY_INVALID)},
      {"repeated identity",
       {alert_on(at_scale, "y"), alert_on(instrument("hyperliquid", "BTC"), "y", 0)},
       0,
       std::string(PRICE_ALERT_IDENTITIES_NOT_UNIQUE)},
      {"4090 others and 6", alerts_on("rithmic", 6, 1), 4090, ""},
      {"4090 others and 7", alerts_on("rithmic", 7, 1), 4090, capacity},
      {"60 active instruments and 4 more", alerts_on("hyperliquid", 4, 4, 1, "n"), 60, ""},
      {"60 active instruments and 5 more", alerts_on("hyperliquid", 5, 5, 1, "n"), 60,
       std::string(PRICE_ALERT_INSTRUMENT_CAPACITY_EXHAUSTED)},
      {"inactive alerts do not count", alerts_on("hyperliquid", 20, 20, 0, "n"), 60, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PriceAlertIndex index;
    PriceAlertLastPrices last;
    // This earlier alert shows whether the list was exchanged. It must not count against the new
    // list either: with it, 4090 + 6 would make 4097 alerts and 60 + 4 would make 65 active
    // instruments.
    ASSERT_TRUE(PriceAlerts::replace(index, last, 1, {alert_on(instrument("rithmic", "CLZ6"), "old")}));
    for (std::size_t i = 0; i < c.others; ++i)
      add(index, instrument("rithmic", "o" + std::to_string(i % 60)), 2, "o" + std::to_string(i));
    const auto replaced = PriceAlerts::replace(index, last, 1, c.list);
    if (c.error.empty()) {
      EXPECT_TRUE(replaced) << replaced.error();
      EXPECT_FALSE(index.contains(price_alert_key(instrument("rithmic", "CLZ6"))));
    } else {
      ASSERT_FALSE(replaced);
      EXPECT_EQ(replaced.error(), c.error);
      ASSERT_TRUE(index.contains(price_alert_key(instrument("rithmic", "CLZ6"))));
    }
  }
}

TEST(PriceAlertReplaceTest, ObservationsCarryOverAndEndWithTheProviderSession) {
  PriceAlertIndex index;
  PriceAlertLastPrices last;
  const auto es = instrument("rithmic", "ESZ6");
  const auto btc = instrument("hyperliquid", "BTC");
  ASSERT_TRUE(PriceAlerts::replace(index, last, 1,
                                   {alert_on(es, "kept"), alert_on(es, "moved"), alert_on(btc, "b")}));
  // The stored prices 5 and 7 differ from the last trades 9 and 8 set below, so a later check can
  // tell a carried observation from a freshly seeded one.
  for (auto& [key, stored] : index)
    for (StoredPriceAlert& alert : stored)
      alert.has_observation = true, alert.last_price = alert.alert.identity == "b" ? 7 : 5;
  last[price_alert_key(es)] = {9, 1, 1};
  last[price_alert_key(btc)] = {8, 1, 1};

  auto moved = alert_on(instrument("rithmic", "NQZ6"), "moved");
  ASSERT_TRUE(PriceAlerts::replace(index, last, 1,
                                   {alert_on(es, "kept"), moved, alert_on(es, "new"), alert_on(btc, "b")}));
  const auto& on_es = index.at(price_alert_key(es));
  ASSERT_EQ(on_es.size(), 2u);
  EXPECT_TRUE(on_es[0].has_observation);
  EXPECT_EQ(on_es[0].last_price, 5) << "same identity and instrument";
  EXPECT_EQ(on_es[1].last_price, 9) << "a new alert starts from its instrument's last trade";
  EXPECT_TRUE(on_es[1].has_observation);
  // An observation belongs to identity and instrument together. "moved" leaves its 5 behind on ES,
  // and NQZ6 has no last price to start from.
  EXPECT_FALSE(index.at(price_alert_key(moved.instrument))[0].has_observation);

  PriceAlerts::reset_provider(index, last, "rithmic");
  EXPECT_FALSE(last.contains(price_alert_key(es)));
  EXPECT_TRUE(last.contains(price_alert_key(btc)));
  for (const StoredPriceAlert& alert : index.at(price_alert_key(es))) {
    EXPECT_FALSE(alert.has_observation);
    // The reset forgets what was observed but does not switch the alert off, so it can arm again
    // in the next session.
    EXPECT_EQ(alert.alert.active, 1);
  }
  EXPECT_TRUE(index.at(price_alert_key(btc))[0].has_observation);
}

}  // namespace
}  // namespace torvelane::market_runtime
