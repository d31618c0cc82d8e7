/*
 * Delivers answers to instrument searches and selections into an EngineCoordinator and checks what
 * each one does to the pending requests and to the consumer's outbox. The tests write straight
 * into the coordinator's maps: a pending token is stored per consumer and provider, an answer is
 * handed over, and the events left in the outbox are taken out again. The outbox entry and the
 * pending token therefore have to be in place before the answer arrives. Installing an instrument
 * goes through a TestServices double, whose hook either fails the install or passes it back to the
 * coordinator under test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "market_runtime/engine_coordinator.hpp"
#include "test_services.hpp"

namespace torvelane::market_runtime {
namespace {

using market_engine::ProviderInstrument;

constexpr market_engine::ConsumerId kConsumer = 7;
// The two tokens differ so that an answer checked against the wrong pending map cannot match by
// chance. The cases use 4 and 1 for requests that are no longer the pending one.
constexpr std::uint64_t kSearchToken = 5;
constexpr std::uint64_t kSelectionToken = 6;

// Session generation 9 and selection generation 2 are the starting point for the overtaken cases
// below, which move to session 10 or selection 3.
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

// The selection flag decides which pending map the token is compared with. Reason 2 and code 3
// differ from the reason 1 and code 4 expected after a failed install, so the two sources of a
// rejection can be told apart.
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
    // Read only when slot is set; the rows without a slot leave it at its default value.
    PushedEventKind kind;
    // Whether the request is still pending after the answer, not before it; both start out
    // pending.
    bool search_pending;
    bool selection_pending;
  };
  // The inner lambda captures by value because it runs in the loop below, long after the
  // parameters of this call are gone.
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
  // A matching token clears its own kind of request and leaves the other pending. A mismatch
  // changes nothing: a search answer with token 4 meets the pending 5, and the rejection flagged
  // as a selection carries 5 while the pending selection is 6.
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
    // Only the failing row sets the hook. Without it the install has to succeed, since the row
    // "selection installed" expects an accepted event.
    if (c.install_fails)
      services->on_install = [](const ProviderInstrument&) {
        return foundation::Result<void, std::string>(
            foundation::fail(std::string("provider instrument session is stale")));
      };
    EngineCoordinator coordinator(market_engine::MarketEngine{}, {}, std::move(services));
    // Indexing creates the empty outbox; without an entry the consumer would get no event, as the
    // last test shows.
    coordinator.outboxes[kConsumer];
    // Both kinds are pending in each case, so a row also proves that its answer leaves the other
    // kind alone.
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
    // The slot has to be checked before take_next, which removes the event from it.
    EXPECT_FALSE(outbox.slot_empty(*c.slot));
    const auto event = outbox.take_next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind(), c.kind);
    // One answer yields exactly one event, so a second take finds nothing.
    EXPECT_EQ(outbox.take_next(), std::nullopt);
    if (c.kind == PushedEventKind::InstrumentSearchResult) {
      EXPECT_EQ(std::get<InstrumentSearchResult>(event->payload),
                (InstrumentSearchResult{kConsumer, "hyperliquid", kSearchToken, {btc_hit()}, 3}));
    }
    if (c.kind == PushedEventKind::InstrumentSelectionAccepted) {
      EXPECT_EQ(std::get<InstrumentSelectionAccepted>(event->payload),
                (InstrumentSelectionAccepted{btc(), kConsumer, kSelectionToken}));
    }
    // This rejection is built by the coordinator and not by rejection(). Its generation 9 is the
    // session generation of the answered instrument, and its request id is the token of the
    // selection that failed.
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

// Panes that start together each ask for their market; an answer can be
// overtaken on its way by the provider's next session or by another pane's
// newer answer for the same market. Neither leaves the pane without its
// market; a different market, or Rithmic's session-bound reference data,
// still fails.
TEST(InstrumentAnswersTest, ASelectionOvertakenOnItsWayStillInstallsItsMarket) {
  struct Case {
    const char* name;
    std::string provider;
    // Stamped onto the engine before the answer arrives.
    std::uint64_t provider_session;
    // Installed ahead of the answer, as if another pane had been served first; nullopt means
    // nothing was installed before.
    std::optional<ProviderInstrument> installed;
    bool accepted;
    // The generations expected on the accepted instrument. Rejected rows hold 0 here because the
    // loop moves on before reading them.
    std::uint64_t session;
    std::uint64_t selection;
  };
  ProviderInstrument newer = btc();
  newer.selection_generation = 3;
  // Differs from newer only in price_scale, 2 instead of 1. That is enough to count as a different
  // market although the instrument id is still BTC.
  ProviderInstrument other = newer;
  other.price_scale = 2;
  // Its selection generation 1 is lower than the 2 of the late answer, but it belongs to the later
  // session 10.
  ProviderInstrument next_session = btc();
  next_session.session_generation = 10;
  next_session.selection_generation = 1;
  // The answer carries session 9 and selection 2 in each row. With the live session at 10 it is
  // accepted as 10 and 2; with newer already installed it is accepted as 9 and 3, taking the later
  // selection. The same move from 9 to 10 is rejected for Rithmic.
  const Case cases[] = {
      {"answered in the provider's current session", "hyperliquid", 9, std::nullopt, true, 9, 2},
      {"the live session moved on", "hyperliquid", 10, std::nullopt, true, 10, 2},
      {"another pane's answer of the next session came first", "hyperliquid", 10, next_session, true, 10, 2},
      {"another pane's newer answer came first", "hyperliquid", 9, newer, true, 9, 3},
      {"a newer answer of a different market came first", "hyperliquid", 9, other, false, 0, 0},
      {"Rithmic's session moved on", "rithmic", 10, std::nullopt, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ServiceCalls calls;
    auto services = std::make_unique<testing::TestServices>(calls);
    // The services are moved into the coordinator while it is being constructed, so the hook
    // cannot hold its address yet. It captures this pointer by reference, and the pointer must be
    // set before the first install runs.
    EngineCoordinator* engine = nullptr;
    services->on_install = [&engine](const ProviderInstrument& instrument) {
      return engine->install_provider_instrument(instrument);
    };
    EngineCoordinator coordinator(market_engine::MarketEngine{}, {}, std::move(services));
    engine = &coordinator;
    ASSERT_TRUE(coordinator.engine.register_provider(
        c.provider, market_engine::ProviderRegistration{
                        "hyperliquid-public", market_engine::ReconnectDelay{0, 250'000'000},
                        market_engine::ProviderCapabilities{true, true, 11}}));
    // The session is begun after the provider is registered and before anything is installed, so
    // that the installs meet the session number of the row.
    ASSERT_TRUE(coordinator.engine.providers().begin_session(c.provider, c.provider_session));
    ProviderInstrument answer = btc();
    answer.provider = c.provider;
    if (c.installed) {
      ProviderInstrument held = *c.installed;
      held.provider = c.provider;
      // Installed directly and not through a selection answer, so it uses up no pending token.
      ASSERT_TRUE(coordinator.install_provider_instrument(held));
    }
    coordinator.outboxes[kConsumer];
    coordinator.pending_instrument_selections[{kConsumer, c.provider}] = kSelectionToken;

    coordinator.complete_instrument_selection(
        InstrumentSelectionResult{kConsumer, c.provider, kSelectionToken, answer});

    const auto event = coordinator.outboxes[kConsumer].take_next();
    ASSERT_TRUE(event);
    if (!c.accepted) {
      EXPECT_EQ(event->kind(), PushedEventKind::InstrumentRequestRejected);
      // A rejection carries no instrument, so the checks below do not apply.
      continue;
    }
    ASSERT_EQ(event->kind(), PushedEventKind::InstrumentSelectionAccepted);
    const auto& accepted = std::get<InstrumentSelectionAccepted>(event->payload).instrument;
    EXPECT_EQ(accepted.session_generation, c.session);
    EXPECT_EQ(accepted.selection_generation, c.selection);
    // The catalog has to hold exactly the instrument that was announced, or the consumer would
    // work with generations the coordinator does not have.
    const auto held = coordinator.instrument_catalog.find(InstrumentKey{c.provider, "BTC"});
    ASSERT_NE(held, coordinator.instrument_catalog.end());
    EXPECT_EQ(held->second, accepted);
  }
}

// Delivery must clear the pending token without creating an outbox as a side effect. The check
// uses empty() because indexing the map would itself insert an entry.
TEST(InstrumentAnswersTest, AConsumerWithoutAnOutboxGetsNothingButThePendingRequestIsAnswered) {
  EngineCoordinator coordinator(market_engine::MarketEngine{}, {});
  coordinator.pending_instrument_searches[{kConsumer, "rithmic"}] = kSearchToken;
  coordinator.deliver_instrument_search(InstrumentSearchResult{kConsumer, "rithmic", kSearchToken, {}});
  EXPECT_TRUE(coordinator.pending_instrument_searches.empty());
  EXPECT_TRUE(coordinator.outboxes.empty());
}

}  // namespace
}  // namespace torvelane::market_runtime
