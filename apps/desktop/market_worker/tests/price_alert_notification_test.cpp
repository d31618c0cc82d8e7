// A fired price alert, routed by the market worker, reaches the desktop's
// notification server on the private session bus as the product's toast.
#include <gtest/gtest.h>

#include <chrono>

#include "market_worker/event_routing.hpp"
#include "notification_server.hpp"
#include "scripted_engine.hpp"
#include "test_session.hpp"
#include "worker_support.hpp"

namespace torvelane::market_worker {
namespace {

using namespace std::chrono_literals;

TEST(PriceAlertNotification, AFiredAlertReachesTheNotificationServerAndThePane) {
  TORVELANE_REQUIRE_TEST_SERVICES();
  platform_notifications::testing::NotificationServer server;
  ASSERT_EQ(server.error(), "");

  testing::ScriptedEngine engine;
  auto client = engine.client();
  auto [handle, session] =
      build_market_session(1, 2, default_rithmic_instrument("MNQ"), 3, 1, std::nullopt, 5);
  std::vector<MarketSession> sessions;
  sessions.push_back(std::move(session));
  market_runtime::FiredPriceAlert alert;
  alert.instrument = default_rithmic_instrument("MNQ");
  alert.identity = "alert-1";
  alert.alert_price = 2150025;
  alert.trade_price = 2150100;
  alert.condition = market_runtime::PriceAlertCondition::GreaterThan;
  alert.consumer = 3;
  ASSERT_TRUE(route_pushed_event(client, 77, sessions, {3, {alert}}));

  ASSERT_TRUE(server.wait_for(1, 10s));
  const auto shown = server.received().at(0);
  EXPECT_EQ(shown.summary, "Torvelane price alert");
  // Before the pane told its chart's decimals: the instrument's scale, with
  // the chart's separators.
  EXPECT_EQ(shown.body, "MNQ moved above 21,500.25. Last trade: 21,501.00.");

  // A market whose wire prices have 8 decimals, on a chart that shows 2:
  // the notification writes what the chart shows.
  handle.set_shown_price_decimals(2);
  alert.instrument.display_symbol = "BTC-PERP";
  alert.instrument.price_scale = 8;
  alert.identity = "alert-2";
  alert.alert_price = 8095009000000;
  alert.trade_price = 8095100000000;
  alert.condition = market_runtime::PriceAlertCondition::Crossing;
  ASSERT_TRUE(route_pushed_event(client, 77, sessions, {3, {alert}}));
  ASSERT_TRUE(server.wait_for(2, 10s));
  EXPECT_EQ(server.received().at(1).body, "BTC-PERP crossed 80,950.09. Last trade: 80,951.00.");

  auto drained = handle.mailbox()->drain_all();
  ASSERT_EQ(drained.messages.size(), 2U);
  EXPECT_EQ(std::get<PriceAlertTriggeredMessage>(drained.messages[0].payload).alert.identity, "alert-1");
  sessions.clear();
}

}  // namespace
}  // namespace torvelane::market_worker
