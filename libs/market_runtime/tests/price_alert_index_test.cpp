#include "market_runtime/price_alert_index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace torvelane::market_runtime {
namespace {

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
  index[price_alert_key(on)].push_back(StoredPriceAlert{
      PriceAlert{on, identity, 100, {}, {}, static_cast<std::uint8_t>(active ? 1 : 0)}, consumer});
}

TEST(PriceAlertIndexTest, RemovingAConsumerDropsItsAlertsEmptyKeysAndTheirLastPrices) {
  PriceAlertIndex index;
  PriceAlertLastPrices last;
  const auto es = instrument("rithmic", "ESZ6");
  const auto nq = instrument("rithmic", "NQZ6");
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

  add(index, instrument("rithmic", "NQZ6"), 1, "inactive", false);
  add(index, instrument("rithmic", "NQZ6", "first-active"), 2, "x");
  add(index, instrument("rithmic", "NQZ6", "second-active"), 3, "y");
  add(index, instrument("rithmic", "CLZ6"), 1, "off", false);
  add(index, instrument("hyperliquid", "BTC"), 1, "btc");
  add(index, instrument("rithmic", "ESZ6"), 4, "z");

  const auto listed = PriceAlerts::active_alert_instruments(index, "rithmic");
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
