/*
 * Checks price alerts from the single comparison of two prices up to their effects on the
 * coordinator. PriceAlerts::replace stores a consumer's alerts, and check_price_alerts compares
 * each trade with the last price kept for the same instrument and session. A crossing puts an
 * event in the consumer's outbox, which fired() drains. The first trade of a session has nothing
 * to be compared with, so the tests send one to arm the alerts before expecting any to fire. The
 * later tests follow a spent one-shot to the provider subscriptions and the live request queue.
 */
#include "market_runtime/price_alert_evaluation.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "test_services.hpp"

namespace torvelane::market_runtime {
namespace {

using Condition = PriceAlertCondition;
using testing::ProviderQueues;

constexpr std::int64_t kT0 = 1'765'800'000'000'000'000;

// The crossing conditions count arrival at the alert price: 99 to 100 fires, 100 to 101 does not.
// Greater and less than are strict and work the other way round: 99 to 100 does not fire, 100 to
// 101 does. A price moving on beyond the alert, such as 101 to 102, fires neither kind again.
TEST(PriceAlertConditionTest, EachConditionFiresOnlyForTheMovesThatCrossIt) {
  struct Case {
    Condition condition;
    std::int64_t previous;
    std::int64_t next;
    bool fires;
  };
  // Alert price 100.
  const Case cases[] = {
      {Condition::Crossing, 99, 100, true},      {Condition::Crossing, 101, 100, true},
      {Condition::Crossing, 100, 101, false},    {Condition::Crossing, 100, 99, false},
      {Condition::Crossing, 98, 99, false},      {Condition::CrossingUp, 99, 100, true},
      {Condition::CrossingUp, 101, 99, false},   {Condition::CrossingUp, 100, 101, false},
      {Condition::CrossingDown, 101, 100, true}, {Condition::CrossingDown, 99, 101, false},
      {Condition::GreaterThan, 99, 100, false},  {Condition::GreaterThan, 100, 101, true},
      {Condition::GreaterThan, 99, 101, true},   {Condition::GreaterThan, 101, 102, false},
      {Condition::LessThan, 101, 100, false},    {Condition::LessThan, 100, 99, true},
      {Condition::LessThan, 99, 98, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << static_cast<int>(c.condition) << ": " << c.previous << " -> " << c.next);
    EXPECT_EQ(price_alert_crossed(c.condition, c.previous, c.next, 100), c.fires);
  }
  // Signed mantissas: a move between negative prices crosses a negative alert.
  EXPECT_TRUE(price_alert_crossed(Condition::CrossingDown, -5, -20, -10));
}

market_engine::ProviderInstrument es() {
  // Provider, instrument and entitlement have to match the metadata that trade() writes, because a
  // trade under another entitlement finds no alerts.
  market_engine::ProviderInstrument out;
  out.provider = "rithmic";
  out.instrument_id = "ESZ6";
  out.provider_symbol = "ESZ6";
  out.entitlement_id = "rithmic-cme";
  out.venue_id = "CME";
  out.price_scale = 2;
  return out;
}

PriceAlert alert(std::string identity, std::int64_t price, Condition condition,
                 PriceAlertFrequency frequency) {
  // PriceAlert takes the frequency before the condition, the reverse of this helper's parameters.
  return PriceAlert{es(), std::move(identity), price, frequency, condition, 1};
}

market_engine::CanonicalTrade trade(std::uint64_t generation, std::uint64_t sequence, std::int64_t price) {
  market_engine::CanonicalTrade out;
  // The receive time is the same for every trade, while the time before it grows with the
  // sequence. A fired event carries the latter, so a test can tell which trade caused it: sequence
  // 4 gives kT0 + 4.
  out.metadata = {"rithmic",
                  "ESZ6",
                  "rithmic-cme",
                  sequence,
                  generation,
                  std::nullopt,
                  kT0 + static_cast<std::int64_t>(sequence),
                  kT0};
  out.trade_id = "t" + std::to_string(sequence);
  out.price = price;
  out.quantity = 1;
  return out;
}

// "rithmic" in session 4 with its live request queue; consumer 1 holds "up"
// (crossing up 100, every time) and "once" (crossing 105, only once),
// consumer 2 holds "above" (greater than 100, every time).
struct Fixture {
  Fixture() : queues(ProviderKind::Rithmic) {
    market_engine::MarketEngine engine;
    EXPECT_TRUE(engine.register_provider(
        "rithmic", {"rithmic-cme", {0, 250'000'000}, market_engine::ProviderCapabilities{true, true, 11}}));
    // Session 4 is the generation most trades below carry, and the one recorded when the live
    // worker is told to stop.
    EXPECT_TRUE(engine.providers().begin_session("rithmic", 4));
    ProviderHandleTable table;
    table.emplace("rithmic", queues.handles());
    // The engine and the handle table are filled first and then moved in, so neither local may be
    // used after this line.
    coordinator = std::make_unique<EngineCoordinator>(std::move(engine), std::move(table));
    auto& c = *coordinator;
    c.outboxes[1];
    c.outboxes[2];
    using enum PriceAlertFrequency;
    // Replaces the consumer's whole set of alerts rather than adding to it. A later test relies on
    // this to leave consumer 1 with the one-shot alone.
    EXPECT_TRUE(PriceAlerts::replace(c.price_alert_index, c.price_alert_last_prices, 1,
                                     {alert("up", 100, Condition::CrossingUp, EveryTime),
                                      alert("once", 105, Condition::Crossing, OnlyOnce)}));
    EXPECT_TRUE(PriceAlerts::replace(c.price_alert_index, c.price_alert_last_prices, 2,
                                     {alert("above", 100, Condition::GreaterThan, EveryTime)}));
  }

  // The alerts queued for each consumer since the last call, as consumer:identity.
  std::vector<std::string> fired() {
    std::vector<std::string> out;
    // The expected lists name consumer 1 before consumer 2, so they depend on the outboxes being
    // visited in that order.
    for (auto& [consumer, outbox] : coordinator->outboxes) {
      while (auto event = outbox.take_next())
        out.push_back(std::to_string(consumer) + ":" + std::get<FiredPriceAlert>(event->payload).identity);
    }
    return out;
  }

  // Declared before the coordinator, which holds handles made from it. Members are destroyed in
  // reverse order, so the queues outlive the coordinator.
  ProviderQueues queues;
  std::unique_ptr<EngineCoordinator> coordinator;
};

TEST(PriceAlertEvaluationTest, AlertsFireOncePerCrossingAndNeverAcrossASessionBoundary) {
  struct Step {
    const char* name;
    market_engine::CanonicalTrade trade;
    std::vector<std::string> fired;
  };
  // The steps build on each other. Had either ignored 90 been kept as the last price, the move to
  // 106 would have passed 100 again and fired "up" and "above" as well. From the kept 101 it
  // passes only 105.
  const Step steps[] = {
      {"the first trade only arms, whatever its price", trade(4, 1, 95), {}},
      {"up to exactly 100: crossing up, not greater than", trade(4, 2, 100), {"1:up"}},
      {"from exactly 100 upwards: greater than", trade(4, 3, 101), {"2:above"}},
      {"an older sequence changes nothing", trade(4, 2, 90), {}},
      {"the same sequence changes nothing", trade(4, 3, 90), {}},
      {"through 105: the one-shot fires", trade(4, 4, 106), {"1:once"}},
      {"down again", trade(4, 5, 99), {}},
      {"up again: the repeating ones fire again, the one-shot is spent",
       trade(4, 6, 107),
       {"1:up", "2:above"}},
      {"down", trade(4, 7, 99), {}},
      {"a new session only re-arms, even across the alerts", trade(5, 1, 101), {}},
      {"the old session is stale", trade(4, 9, 120), {}},
      {"the new session evaluates from its own prices", trade(5, 2, 99), {}},
      {"and fires on its own crossings", trade(5, 3, 101), {"1:up", "2:above"}},
  };
  Fixture f;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    check_price_alerts(*f.coordinator, step.trade);
    EXPECT_EQ(f.fired(), step.fired);
  }
  // The last price is kept per instrument, not per alert, and comes from the last accepted trade.
  // The stale 120 of session 4 left no trace.
  const auto& last = f.coordinator->price_alert_last_prices.at(price_alert_key(es()));
  EXPECT_EQ(last.price, 101);
  EXPECT_EQ(last.session_generation, 5u);
  EXPECT_EQ(last.sequence, 3u);
}

TEST(PriceAlertEvaluationTest, TwoFiringsBeforeAPullLeaveOneEventWithTheLaterTrade) {
  Fixture f;
  // 95 arms the alerts, 100 fires "up", 96 drops back below it and 102 fires it a second time, all
  // before the outbox is read.
  for (const auto& [sequence, price] : {std::pair{1, 95}, {2, 100}, {3, 96}, {4, 102}})
    check_price_alerts(*f.coordinator, trade(4, sequence, price));
  ConsumerOutbox& outbox = f.coordinator->outboxes.at(1);
  ASSERT_EQ(outbox.alert_queue_size(), 1u);
  const auto event = std::get<FiredPriceAlert>(outbox.take_next()->payload);
  // The single event holds the alert price 100 with the second firing's price 102 and time kT0 +
  // 4. The first firing, at 100, was overwritten.
  EXPECT_EQ(event, (FiredPriceAlert{es(), "up", 1, 100, 102, kT0 + 4, PriceAlertFrequency::EveryTime,
                                    Condition::CrossingUp, 1}));
}

TEST(PriceAlertEvaluationTest, ASpentOneShotLetsTheSubscriptionsAndTheLiveWorkerGo) {
  Fixture f;
  auto& c = *f.coordinator;
  // Only the one-shot is left, and consumer 1 has no outbox: its event is dropped.
  ASSERT_TRUE(PriceAlerts::replace(c.price_alert_index, c.price_alert_last_prices, 1,
                                   {alert("once", 105, Condition::Crossing, PriceAlertFrequency::OnlyOnce)}));
  PriceAlerts::remove_consumer(c.price_alert_index, c.price_alert_last_prices, 2);
  c.outboxes.erase(1);
  check_price_alerts(c, trade(4, 1, 104));
  // 104 only armed the alert. Arriving at exactly 105 crosses it, and being a one-shot it is then
  // spent.
  check_price_alerts(c, trade(4, 2, 105));
  EXPECT_TRUE(f.fired().empty());
  // With no outbox to show an event, the missing active alert is the evidence that the one-shot
  // fired.
  EXPECT_FALSE(PriceAlerts::has_active_alert(c.price_alert_index, "rithmic"));

  auto requests = f.queues.take_live_requests();
  // Order matters here: the empty selection comes first, then the stop. Both follow from the last
  // active rithmic alert being gone.
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<RithmicSelections>(requests[0]));
  EXPECT_TRUE(std::get<RithmicSelections>(requests[0]).selections.empty());
  EXPECT_TRUE(std::holds_alternative<LiveStop>(requests[1]));
  EXPECT_EQ(c.rithmic_idle_stop_generation, 4u);
}

TEST(PriceAlertEvaluationTest, OnlyASpentHyperliquidOneShotMarksTheSubscriptionsForRebuilding) {
  for (const auto frequency : {PriceAlertFrequency::EveryTime, PriceAlertFrequency::OnlyOnce}) {
    SCOPED_TRACE(static_cast<int>(frequency));
    // This engine has no providers and no session, yet the alert still fires on trades of
    // generation 9. Trades are ordered against the stored last price, not against a provider's
    // session.
    EngineCoordinator c(market_engine::MarketEngine{}, {});
    market_engine::ProviderInstrument btc;
    btc.provider = "hyperliquid";
    btc.instrument_id = "BTC";
    btc.provider_symbol = "BTC";
    btc.entitlement_id = "hyperliquid-public";
    btc.price_scale = 8;
    ASSERT_TRUE(
        PriceAlerts::replace(c.price_alert_index, c.price_alert_last_prices, 1,
                             {PriceAlert{btc, "btc", 8'000'000'000'000, frequency, Condition::Crossing, 1}}));
    c.outboxes[1];
    // The first pair fixes the element type for the list. Its price does not fit a 32-bit int, so
    // the prices are 64-bit. They go from below the alert at 8,000,000,000,000 to above it.
    for (const auto& [sequence, price] : {std::pair{1, 7'990'000'000'000}, {2, 8'010'000'000'000}}) {
      market_engine::CanonicalTrade t;
      t.metadata = {
          "hyperliquid", "BTC", "hyperliquid-public", static_cast<std::uint64_t>(sequence), 9, {}, {}, kT0};
      t.trade_id = std::to_string(sequence);
      t.price = price;
      t.quantity = 1;
      check_price_alerts(c, t);
    }
    // Both frequencies fire exactly once, so the flag checked next can differ only because of the
    // frequency.
    EXPECT_EQ(c.outboxes.at(1).alert_queue_size(), 1u);
    EXPECT_EQ(c.hyperliquid_subscriptions_dirty, frequency == PriceAlertFrequency::OnlyOnce);
  }
}

TEST(PriceAlertEvaluationTest, TradesOfInstrumentsWithoutActiveAlertsAreNotRecorded) {
  Fixture f;
  auto& c = *f.coordinator;
  auto other = trade(4, 1, 100);
  // Only the entitlement differs from the alerts' instrument. That is enough for the trade to
  // match none of them, and its price is not kept.
  other.metadata.entitlement_id = "rithmic-cbot";
  check_price_alerts(c, other);
  EXPECT_TRUE(c.price_alert_last_prices.empty());
  for (auto& [key, alerts] : c.price_alert_index)
    for (StoredPriceAlert& stored : alerts)
      stored.alert.active = 0;
  // The alerts are still in the index but inactive. This trade matches their instrument and would
  // otherwise have been stored as the arming price.
  check_price_alerts(c, trade(4, 1, 100));
  EXPECT_TRUE(c.price_alert_last_prices.empty());
}

}  // namespace
}  // namespace torvelane::market_runtime
