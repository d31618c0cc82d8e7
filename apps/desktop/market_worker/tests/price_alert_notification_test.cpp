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
  EXPECT_EQ(shown.body, "MNQ moved above 21500.25. Last trade: 21501.00.");
  auto drained = handle.mailbox()->drain_all();
  ASSERT_EQ(drained.messages.size(), 1U);
  EXPECT_EQ(std::get<PriceAlertTriggeredMessage>(drained.messages[0].payload).alert.identity, "alert-1");
  sessions.clear();
}

}  // namespace
}  // namespace torvelane::market_worker
