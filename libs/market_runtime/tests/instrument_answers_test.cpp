#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "market_runtime/engine_coordinator.hpp"
#include "test_services.hpp"

namespace torvelane::market_runtime {
namespace {

using market_engine::ProviderInstrument;

constexpr market_engine::ConsumerId kConsumer = 7;
constexpr std::uint64_t kSearchToken = 5;
constexpr std::uint64_t kSelectionToken = 6;

ProviderInstrument btc() {
  ProviderInstrument out;
  out.provider = "hyperliquid";
  out.instrument_id = "BTC";
  out.provider_symbol = "BTC";
  out.display_symbol = "BTC-USD";
  out.venue_id = "hyperliquid";
  out.entitlement_id = "hyperliquid-public";
  out.session_generation = 9;
  out.selection_generation = 2;
  out.price_scale = 1;
  out.quantity_scale = 5;
  return out;
}

rithmic_protocol::RithmicSearchResult btc_hit() {
  return {"BTC", "Hyperliquid", "BTC-PERP", std::nullopt, "perpetual", std::nullopt};
}

InstrumentRequestRejected rejection(bool selection, std::uint64_t token) {
  InstrumentRequestRejected out;
  out.reason = 2;
  out.generation = 9;
  out.provider = "hyperliquid";
  out.consumer = kConsumer;
  out.request_id = token;
  out.code = 3;
  out.selection = selection;
  return out;
}

TEST(InstrumentAnswersTest, OnlyTheAnswerToTheNewestPendingRequestReachesItsSlot) {
  struct Case {
    const char* name;
    std::function<void(EngineCoordinator&)> answer;
    bool install_fails;
    // Where the answer went, if anywhere, and what it became.
    std::optional<OutboxSlot> slot;
    PushedEventKind kind;
    bool search_pending;
    bool selection_pending;
  };
  const auto search = [](market_engine::ConsumerId consumer, std::uint64_t token) {
    return [=](EngineCoordinator& coordinator) {
      coordinator.deliver_instrument_search(
          InstrumentSearchResult{consumer, "hyperliquid", token, {btc_hit()}, 3});
    };
  };
  const auto select = [](std::uint64_t token) {
    return [=](EngineCoordinator& coordinator) {
      coordinator.complete_instrument_selection(
          InstrumentSelectionResult{kConsumer, "hyperliquid", token, btc()});
    };
  };
  const auto reject = [](bool selection, std::uint64_t token) {
    return [=](EngineCoordinator& coordinator) {
      coordinator.reject_instrument_request(rejection(selection, token));
    };
  };
  const Case cases[] = {
      {"search answer without consumer", search(0, kSearchToken), false, {}, {}, true, true},
      {"search answer to an older request", search(kConsumer, 4), false, {}, {}, true, true},
      {"search answer", search(kConsumer, kSearchToken), false, OutboxSlot::SearchReply,
       PushedEventKind::InstrumentSearchResult, false, true},
      {"search rejected", reject(false, kSearchToken), false, OutboxSlot::SearchReply,
       PushedEventKind::InstrumentRequestRejected, false, true},
      {"selection rejected", reject(true, kSelectionToken), false, OutboxSlot::SelectionReply,
       PushedEventKind::InstrumentRequestRejected, true, false},
      {"rejection naming the other kind of request", reject(true, kSearchToken), false, {}, {}, true, true},
      {"selection to an older request", select(1), false, {}, {}, true, true},
      {"selection installed", select(kSelectionToken), false, OutboxSlot::SelectionReply,
       PushedEventKind::InstrumentSelectionAccepted, true, false},
      {"selection whose install fails", select(kSelectionToken), true, OutboxSlot::SelectionReply,
       PushedEventKind::InstrumentRequestRejected, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ServiceCalls calls;
    auto services = std::make_unique<testing::TestServices>(calls);
    if (c.install_fails)
      services->on_install = [](const ProviderInstrument&) {
        return foundation::Result<void, std::string>(
            foundation::fail(std::string("provider instrument session is stale")));
      };
    EngineCoordinator coordinator(market_engine::MarketEngine{}, {}, std::move(services));
    coordinator.outboxes[kConsumer];
    coordinator.pending_instrument_searches[{kConsumer, "hyperliquid"}] = kSearchToken;
    coordinator.pending_instrument_selections[{kConsumer, "hyperliquid"}] = kSelectionToken;

    c.answer(coordinator);

    EXPECT_EQ(coordinator.pending_instrument_searches.contains({kConsumer, "hyperliquid"}), c.search_pending);
    EXPECT_EQ(coordinator.pending_instrument_selections.contains({kConsumer, "hyperliquid"}),
              c.selection_pending);
    auto& outbox = coordinator.outboxes[kConsumer];
    if (!c.slot) {
      EXPECT_EQ(outbox.take_next(), std::nullopt);
      continue;
    }
    EXPECT_FALSE(outbox.slot_empty(*c.slot));
    const auto event = outbox.take_next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind(), c.kind);
    EXPECT_EQ(outbox.take_next(), std::nullopt);
    if (c.kind == PushedEventKind::InstrumentSearchResult) {
      EXPECT_EQ(std::get<InstrumentSearchResult>(event->payload),
                (InstrumentSearchResult{kConsumer, "hyperliquid", kSearchToken, {btc_hit()}, 3}));
    }
    if (c.kind == PushedEventKind::InstrumentSelectionAccepted) {
      EXPECT_EQ(std::get<InstrumentSelectionAccepted>(event->payload),
                (InstrumentSelectionAccepted{btc(), kConsumer, kSelectionToken}));
    }
    if (c.install_fails) {
      const auto& rejected = std::get<InstrumentRequestRejected>(event->payload);
      EXPECT_EQ(rejected.reason, 1u);
      EXPECT_EQ(rejected.generation, 9u);
      EXPECT_EQ(rejected.provider, "hyperliquid");
      EXPECT_EQ(rejected.request_id, kSelectionToken);
      EXPECT_EQ(rejected.code, 4u);
    }
  }
}

TEST(InstrumentAnswersTest, AConsumerWithoutAnOutboxGetsNothingButThePendingRequestIsAnswered) {
  EngineCoordinator coordinator(market_engine::MarketEngine{}, {});
  coordinator.pending_instrument_searches[{kConsumer, "rithmic"}] = kSearchToken;
  coordinator.deliver_instrument_search(InstrumentSearchResult{kConsumer, "rithmic", kSearchToken, {}});
  EXPECT_TRUE(coordinator.pending_instrument_searches.empty());
  EXPECT_TRUE(coordinator.outboxes.empty());
}

}  // namespace
}  // namespace torvelane::market_runtime
