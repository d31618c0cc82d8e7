/*
 * Drives route_pushed_event and start_provider_session against a scripted engine and checks what
 * reaches a pane's mailbox, what is dropped, and which events come back as an error. A Routed
 * fixture holds the engine, a client, the worker's sessions and the pane's handle. An event goes
 * in through route(), may change the session, and is seen again when the mailbox is drained.
 * Because draining empties the mailbox, each expected list covers just the messages since the last
 * drain. An error returned by the router is a separate outcome from a text sent to the pane, and
 * the tests keep the two apart.
 */
#include "market_worker/event_routing.hpp"

#include <gtest/gtest.h>

#include "scripted_engine.hpp"
#include "test_support/stderr_capture.hpp"
#include "worker_support.hpp"

namespace torvelane::market_worker {
namespace {

using market_runtime::EngineCommandKind;
using market_runtime::PushedMarketEvent;
using testing::drain_texts;
using testing::ScriptedEngine;

// The client id is handed to the routing and start calls, while the consumer id is what ties an
// event to a session.
constexpr market_engine::ClientId CLIENT = 77;
constexpr market_engine::ConsumerId CONSUMER = 3;

// Wraps a payload in its envelope. The envelope's consumer picks the session, while many payloads
// carry a consumer of their own that is compared afterwards, so a test can make the two disagree:
// envelope 3 with payload 99 finds the pane and then fails the identity check.
PushedMarketEvent pushed(market_runtime::OutboxPayload payload,
                         market_engine::ConsumerId consumer = CONSUMER) {
  return {consumer, {std::move(payload)}};
}

struct Routed {
  // The client is made from the engine, and members are initialised in declaration order, so the
  // engine has to stay above it.
  ScriptedEngine engine;
  market_runtime::MarketEngineClient client = engine.client();
  // Declared first so that it goes last: the sessions are gone by then and
  // its retirement wait ends at once.
  std::optional<MarketSessionHandle> handle;
  // A list because the router takes all of the worker's sessions. Tests may append more, but
  // session() keeps returning the first one, built below.
  std::vector<MarketSession> sessions;

  explicit Routed(market_engine::ProviderInstrument instrument = default_rithmic_instrument("MNQ")) {
    // The last argument, 5, is the session's selection generation. Events in these tests are
    // current at 5, stale below it and unexpected above it.
    auto [h, s] = build_market_session(1, 2, std::move(instrument), CONSUMER, 1, std::nullopt, 5);
    handle.emplace(std::move(h));
    sessions.push_back(std::move(s));
  }
  MarketSession& session() { return sessions.front(); }
  // Takes the event by value and moves it on, so a payload that a test keeps as a variable can be
  // changed and routed again.
  TextResult route(PushedMarketEvent event) {
    return route_pushed_event(client, CLIENT, sessions, std::move(event));
  }
  // Drains the mailbox as text: a status reads "text/tone", a provider phase "phase:text/number",
  // and messages with no text of their own "kind N". A second call shows only what was queued
  // after the first.
  std::vector<std::string> texts() { return drain_texts(*handle->mailbox()); }
};

// The defaults match the fixture's session, so a plain realtime_state(phase) passes the generation
// and consumer checks and the phase alone decides the outcome.
market_runtime::RealtimeState realtime_state(std::uint32_t phase, std::uint64_t generation = 5,
                                             std::optional<std::string> detail = std::nullopt,
                                             market_engine::ConsumerId consumer = CONSUMER) {
  market_runtime::RealtimeState state;
  state.phase = phase;
  state.selection_generation = generation;
  state.status_text = std::move(detail);
  state.consumer = consumer;
  return state;
}

// A lower generation is an ordinary leftover of an earlier selection and is dropped without a
// word; a higher one, or a payload naming another consumer, is told to the pane with tone 4. Nine
// events go in and six texts come out: the two at generation 4 and the one for consumer 1234 leave
// nothing.
TEST(EventRouting, GenerationAndConsumerChecksOfTheSelectionEvents) {
  Routed routed;
  ASSERT_TRUE(routed.route(pushed(realtime_state(3, 4))));
  ASSERT_TRUE(routed.route(pushed(realtime_state(3, 6))));
  ASSERT_TRUE(routed.route(pushed(realtime_state(3, 5, std::nullopt, 99))));
  market_engine::BarUpdate update;
  update.consumer = CONSUMER;
  update.generation = 6;
  ASSERT_TRUE(routed.route(pushed(update)));
  update.generation = 4;
  ASSERT_TRUE(routed.route(pushed(update)));
  market_runtime::DemandError demand;
  demand.consumer = 99;
  demand.selection_generation = 5;
  ASSERT_TRUE(routed.route(pushed(demand)));
  market_runtime::FiredPriceAlert alert;
  alert.consumer = 99;
  ASSERT_TRUE(routed.route(pushed(alert)));
  market_runtime::OrderBookEvent book;
  book.consumer = 99;
  ASSERT_TRUE(routed.route(pushed(book)));
  // A closed session's events vanish silently.
  ASSERT_TRUE(routed.route(pushed(realtime_state(3), 1234)));
  EXPECT_EQ(routed.texts(), (std::vector<std::string>{
                                "engine realtime state generation advanced unexpectedly/4",
                                "engine realtime state identity mismatched/4",
                                "engine realtime update generation advanced unexpectedly/4",
                                "engine demand-error consumer mismatched/4",
                                "engine price-alert identity mismatched/4",
                                "engine order-book consumer mismatched/4",
                            }));
  // A mismatch is reported but does not close the session.
  EXPECT_EQ(routed.session().open, 1);
}

TEST(EventRouting, RealtimeStateAndProviderStateTexts) {
  Routed routed(testing::hyperliquid_instrument());
  // Eight states yield only four texts, so not every state pushed here adds a line to the pane.
  for (std::uint32_t phase : {0U, 1U, 3U, 4U, 1U, 2U, 5U, 6U})
    ASSERT_TRUE(routed.route(pushed(realtime_state(phase))));
  // A detail sent with the state becomes the whole text, with no provider wording around it.
  ASSERT_TRUE(routed.route(pushed(realtime_state(5, 5, "stream closed"))));
  EXPECT_EQ(routed.texts(), (std::vector<std::string>{
                                "Market runtime is loading current Hyperliquid coverage/0",
                                "Hyperliquid history is loaded; connecting the live edge/0",
                                "Hyperliquid history/live handoff is current/1",
                                "Hyperliquid realtime failed/4",
                                "stream closed/4",
                            }));
  // The last field is the state. The phase number shown is not the same number throughout: 0 and 1
  // stay as they are, while 2, 3 and 4 become 3, 4 and 5. Phase 2 is the one search-only sessions
  // report when ready.
  for (std::uint32_t state = 0; state <= 4; ++state)
    ASSERT_TRUE(
        routed.route(pushed(market_runtime::ProviderStateReport{7, "hyperliquid", std::nullopt, 1, state})));
  // A detail replaces the wording but not the phase: state 1 still shows phase 1, now as "busy".
  ASSERT_TRUE(
      routed.route(pushed(market_runtime::ProviderStateReport{std::nullopt, "hyperliquid", "busy", 1, 1})));
  EXPECT_EQ(routed.texts(),
            (std::vector<std::string>{
                "phase:Hyperliquid realtime is disconnected/0",
                "phase:Hyperliquid realtime is connecting/1",
                "phase:Hyperliquid history and realtime are current/3",
                "phase:Hyperliquid realtime is recovering; retained history remains visible/4",
                "phase:Hyperliquid realtime stopped/5",
                "phase:busy/1",
            }));
  // A report from a provider other than the session's is returned as an error, unlike the consumer
  // mismatches above, which become pane texts.
  EXPECT_EQ(
      routed.route(pushed(market_runtime::ProviderStateReport{std::nullopt, "rithmic", std::nullopt, 1, 1}))
          .error(),
      "engine provider state identity mismatched");
  // Consumer 0 stands for no consumer, which is an error for this kind of event. An unknown
  // non-zero consumer such as 1234 is merely ignored.
  EXPECT_EQ(routed.route(pushed(realtime_state(3), 0)).error(), "engine pushed an unrouted market message");
}

// An engine error under no consumer is every open pane's; under a consumer,
// that pane's alone. Any other kind under no consumer still ends the worker.
TEST(EventRouting, EngineErrorsReachEveryOpenPaneOrTheirConsumersPane) {
  // Built before the routed sessions, so that their handles outlive them.
  auto [other_handle, other] =
      build_market_session(1, 3, default_rithmic_instrument("MES"), 4, 1, std::nullopt, 5);
  auto [closed_handle, closed] =
      build_market_session(1, 4, default_rithmic_instrument("MYM"), 5, 1, std::nullopt, 5);
  // A closed session stays in the list but must be passed over when an error goes out to all
  // panes.
  closed.open = 0;
  Routed routed;
  // Appended behind the fixture's own session, so routed.texts() still reads the pane of consumer
  // 3.
  routed.sessions.push_back(std::move(other));
  routed.sessions.push_back(std::move(closed));
  const auto engine_error = [](std::string text) {
    // Names the payload alternative outright, so the plain text cannot be taken for another kind
    // of event.
    return market_runtime::OutboxPayload(std::in_place_type<market_runtime::EngineErrorEvent>,
                                         market_runtime::EngineErrorEvent{std::move(text)});
  };
  // Consumer 0 reaches the open panes 3 and 4; the next error, under consumer 4, reaches that pane
  // alone.
  ASSERT_TRUE(routed.route(pushed(engine_error("catalogue degraded"), 0)));
  ASSERT_TRUE(routed.route(pushed(engine_error("queue recovery failed"), 4)));
  EXPECT_EQ(routed.texts(), (std::vector<std::string>{"catalogue degraded/4"}));
  EXPECT_EQ(drain_texts(*other_handle.mailbox()),
            (std::vector<std::string>{"catalogue degraded/4", "queue recovery failed/4"}));
  EXPECT_TRUE(drain_texts(*closed_handle.mailbox()).empty());
  EXPECT_EQ(routed.route(pushed(realtime_state(3), 0)).error(), "engine pushed an unrouted market message");
}

// The last number picks the failing stage (1 history, 12 chart install, 13 realtime) and the one
// before it the word in brackets (0 retryable, 7 unauthenticated). The "after N ms" part is left
// out when there is no delay.
TEST(EventRouting, DemandFailureTexts) {
  EXPECT_EQ(market_failure_text({250, "stalled", 0, 13}),
            "provider realtime failed (retryable) after 250 ms: stalled");
  EXPECT_EQ(market_failure_text({std::nullopt, "stalled", 0, 13}),
            "provider realtime failed (retryable): stalled");
  EXPECT_EQ(market_failure_text({500, "timeout", 0, 1}),
            "provider history failed (retryable) after 500 ms: timeout");
  EXPECT_EQ(market_failure_text({std::nullopt, "x", 7, 12}), "chart install failed (unauthenticated): x");

  Routed routed;
  market_runtime::DemandError offline;
  offline.code = 5;
  offline.message = "provider has no session";
  offline.consumer = CONSUMER;
  offline.selection_generation = 5;
  // Copied so that it keeps the consumer and generation and passes the same checks. Only the code
  // differs in effect: 5 reads as offline with tone 4, 1 as retryable with tone 3.
  auto retryable = offline;
  retryable.code = 1;
  retryable.message = "no usable bars";
  ASSERT_TRUE(routed.route(pushed(offline)));
  ASSERT_TRUE(routed.route(pushed(retryable)));
  EXPECT_EQ(routed.texts(), (std::vector<std::string>{
                                "provider history failed (offline): provider has no session/4",
                                "provider history failed (retryable): no usable bars/3",
                            }));
}

// Each of the first four books is wrong in one respect: generation 4 instead of 5, another
// instrument, revision 0, or a session price scale of 19. All are dropped with no text and no
// error, so the router's success alone does not mean that a book was shown.
TEST(EventRouting, OrderBooksOfAnotherMarketOrGenerationAreDropped) {
  Routed routed;
  auto book_of = [](std::string instrument, std::uint64_t revision) {
    auto book = std::make_shared<market_engine::OrderBookSnapshot>();
    book->provider_id = "rithmic";
    book->instrument_id = std::move(instrument);
    book->entitlement_id = "rithmic-test:CME:MNQ";
    book->revision = revision;
    // Prices are integers in units of the instrument's price scale: 10050 at scale 2 is 100.50.
    book->bids = {{std::nullopt, 10050, 3}};
    book->asks = {{std::nullopt, 10075, 4}};
    book->last_sequence = 9;
    return book;
  };
  ASSERT_TRUE(routed.route(
      pushed(market_runtime::OrderBookEvent{book_of("instrument:rithmic:CME:MNQ", 1), CONSUMER, 4})));
  ASSERT_TRUE(routed.route(
      pushed(market_runtime::OrderBookEvent{book_of("instrument:rithmic:CME:ES", 1), CONSUMER, 5})));
  ASSERT_TRUE(routed.route(
      pushed(market_runtime::OrderBookEvent{book_of("instrument:rithmic:CME:MNQ", 0), CONSUMER, 5})));
  routed.session().instrument.price_scale = 19;
  ASSERT_TRUE(routed.route(
      pushed(market_runtime::OrderBookEvent{book_of("instrument:rithmic:CME:MNQ", 1), CONSUMER, 5})));
  EXPECT_TRUE(routed.texts().empty());
  // The scale has to be usable again before the last book, which is otherwise the same as the one
  // just dropped.
  routed.session().instrument.price_scale = 2;
  ASSERT_TRUE(routed.route(
      pushed(market_runtime::OrderBookEvent{book_of("instrument:rithmic:CME:MNQ", 1), CONSUMER, 5})));
  // Drained directly, not through texts(), because the ladder itself is examined. The best bid and
  // best ask share one row.
  auto drained = routed.handle->mailbox()->drain_all();
  ASSERT_EQ(drained.messages.size(), 1U);
  const auto& ladder = std::get<OrderBookMessage>(drained.messages[0].payload).ladder;
  ASSERT_EQ(ladder.rows.size(), 1U);
  EXPECT_EQ(ladder.rows[0].bid->price_text, "100.50");
  EXPECT_EQ(ladder.last_sequence, 9U);
}

TEST(EventRouting, CatalogueAnswersAreForwardedWithTheRejectionFlag) {
  Routed routed;
  market_runtime::InstrumentRequestRejected rejected;
  rejected.consumer = CONSUMER;
  rejected.provider = "rithmic";
  rejected.request_id = 8;
  // Pairs of rejection code and expected flag. Codes 1, 2 and 3 give 0; the others tried give 1,
  // including 900, so an unfamiliar code falls on the side of 1.
  const std::pair<std::uint32_t, std::uint8_t> flags[] = {{0, 1}, {1, 0}, {2, 0}, {3, 0},
                                                          {4, 1}, {6, 1}, {7, 1}, {900, 1}};
  for (auto [code, flag] : flags) {
    rejected.code = code;
    ASSERT_TRUE(routed.route(pushed(rejected)));
    // Drained inside the loop so that each code is matched with exactly one message.
    auto drained = routed.handle->mailbox()->drain_all();
    ASSERT_EQ(drained.messages.size(), 1U);
    EXPECT_EQ(std::get<CatalogueOutcomeMessage>(drained.messages[0].payload).flag, flag) << code;
  }
  // The worker's own start-up answers never reach the pane.
  market_runtime::InstrumentSearchResult startup{CONSUMER, "rithmic", STARTUP_REQUEST_TAG, {}};
  // The start-up tag and the session's own provider together mark the answer as the worker's. With
  // the tag but another provider, the answer is passed on to the pane, as the next test shows.
  ASSERT_TRUE(routed.route(pushed(startup)));
  EXPECT_TRUE(routed.texts().empty());
}

// Follows the whole detour: the install fails as stale, the worker searches for the symbol,
// selects the match, and on acceptance adopts the fresh instrument and selects its series.
// startup_selection records which answer is awaited, and every request carries STARTUP_REQUEST_TAG
// so that its answer can be recognised.
TEST(EventRouting, AStaleHyperliquidInstrumentIsRefreshedAndSelectedWithoutTheUi) {
  Routed routed(testing::hyperliquid_instrument("ETH"));
  auto& script = routed.engine.script();
  // This failure text is what sends the start into a refresh; the different text used at the end
  // of the test makes the start fail.
  script.fail(EngineCommandKind::InstallProviderInstrument, "provider instrument selection is stale");
  ASSERT_TRUE(start_provider_session(routed.client, CLIENT, routed.session()));
  EXPECT_EQ(routed.session().startup_selection, StartupSelection::AwaitingCatalogueRefresh);
  ASSERT_EQ(script.searches.size(), 1U);
  EXPECT_EQ(script.searches[0].query, "ETH");
  EXPECT_EQ(script.searches[0].limit, 32U);
  EXPECT_EQ(script.searches[0].request_id, STARTUP_REQUEST_TAG);

  // Another provider's answer is the pane's.
  ASSERT_TRUE(routed.route(
      pushed(market_runtime::InstrumentSearchResult{CONSUMER, "rithmic", STARTUP_REQUEST_TAG, {}})));
  auto fresh = testing::hyperliquid_instrument("ETH");
  fresh.session_generation = 2;
  fresh.instrument_id = "hyperliquid:perp:ETH";
  const std::string venue = fresh.venue_id;
  // SOL comes first on purpose: the match must be found by symbol, not by taking the first entry.
  ASSERT_TRUE(routed.route(pushed(market_runtime::InstrumentSearchResult{
      CONSUMER,
      "hyperliquid",
      STARTUP_REQUEST_TAG,
      {{"SOL", venue, "SOL-PERP", {}, "perpetual", {}}, {"ETH", venue, "ETH-PERP", {}, "perpetual", {}}},
      1})));
  EXPECT_EQ(routed.session().startup_selection, StartupSelection::AwaitingStartupSelection);
  ASSERT_EQ(script.selections.size(), 1U);
  EXPECT_EQ(script.selections[0].provider, "hyperliquid");
  // The request names the instrument id the session already held, not the new id, which arrives
  // only with the acceptance.
  EXPECT_EQ(script.selections[0].instrument_id, testing::hyperliquid_instrument("ETH").instrument_id);
  EXPECT_EQ(script.selections[0].provider_symbol, "ETH");
  EXPECT_EQ(script.selections[0].venue_id, venue);
  EXPECT_EQ(script.selections[0].request_id, STARTUP_REQUEST_TAG);
  EXPECT_EQ(script.selections[0].request_word, STARTUP_REQUEST_TAG);

  // Acceptance ends the detour: the session takes over the instrument with session generation 2,
  // and one series is selected.
  ASSERT_TRUE(routed.route(
      pushed(market_runtime::InstrumentSelectionAccepted{fresh, CONSUMER, STARTUP_REQUEST_TAG})));
  EXPECT_EQ(routed.session().startup_selection, StartupSelection::None);
  EXPECT_EQ(routed.session().instrument.session_generation, 2U);
  EXPECT_EQ(script.selected_series.size(), 1U);
  auto texts = routed.texts();
  ASSERT_EQ(texts.size(), 4U);
  EXPECT_EQ(texts[0], "phase:Connecting to market data/1");
  EXPECT_EQ(texts[1], "Refreshing Hyperliquid instrument metadata/0");
  // This is the other provider's search answer, forwarded to the pane. The worker's own search and
  // selection answers leave no message of their own.
  EXPECT_EQ(texts[2], "kind 7");
  EXPECT_EQ(texts[3], "Loading Hyperliquid history/0");

  // Any other install failure is the start's failure.
  Routed other(testing::hyperliquid_instrument("ETH"));
  other.engine.script().fail(EngineCommandKind::InstallProviderInstrument, "provider instrument is invalid");
  EXPECT_EQ(start_provider_session(other.client, CLIENT, other.session()).error(),
            "provider instrument is invalid");
}

// A search-only session registers its consumer and stops there: no instrument is installed and no
// series selected. Readiness is reported through the mailbox, so once that is closed the start
// itself returns an error.
TEST(EventRouting, SearchOnlySessionsRegisterAndReportReadiness) {
  Routed routed;
  routed.session().search_only = 1;
  ASSERT_TRUE(start_provider_session(routed.client, CLIENT, routed.session()));
  EXPECT_EQ(routed.engine.script().calls(),
            (std::vector<EngineCommandKind>{EngineCommandKind::RegisterConsumer}));
  EXPECT_EQ(routed.texts(),
            (std::vector<std::string>{"phase:Rithmic Test session is ready for instrument search/2"}));
  routed.handle->mailbox()->close();
  EXPECT_EQ(start_provider_session(routed.client, CLIENT, routed.session()).error(),
            "market presentation mailbox is disconnected");
}

// While recovery_reason is set, the next matching demand error or snapshot answers the pane's
// request, and the reason goes back to NO_RECOVERY. The answer carries recovery_request, so the
// first reads "recovery 40" and takes the place of the usual failure status.
TEST(EventRouting, RecoveryIsAnsweredByTheNextMatchingSnapshotOrDemandError) {
  Routed routed;
  routed.session().recovery_reason = 1;
  routed.session().recovery_request = 40;
  market_runtime::DemandError failed;
  failed.code = 1;
  failed.message = "no usable bars";
  failed.consumer = CONSUMER;
  failed.selection_generation = 5;
  ASSERT_TRUE(routed.route(pushed(failed)));
  EXPECT_EQ(routed.session().recovery_reason, NO_RECOVERY);

  // Set again because the error above used up the first request; without it the snapshot would not
  // be answering a recovery.
  routed.session().recovery_reason = 1;
  routed.session().recovery_request = 41;
  auto snapshot = std::make_shared<market_engine::SeriesSnapshot>();
  snapshot->definition = {"rithmic",
                          "instrument:rithmic:CME:MNQ",
                          "rithmic-test:CME:MNQ",
                          {market_engine::BarCadenceKind::Seconds, 60},
                          1};
  snapshot->generation = 1;
  // A whole multiple of 60 seconds, so both bars open on the grid of the 60-second cadence.
  const std::int64_t t = 1'700'000'040;
  snapshot->bars = std::make_shared<const std::vector<market_engine::CanonicalBar>>(
      std::vector<market_engine::CanonicalBar>{{1, t, t * 1'000'000'000, 1, 2, 1, 2, 1},
                                               {2, t + 60, (t + 60) * 1'000'000'000, 1, 2, 1, 2, 1}});
  snapshot->price_precision = 2;
  // Watches the snapshot without owning it. It must have expired once routing returns, which shows
  // that neither the session nor the queued answer keeps the engine's snapshot alive.
  std::weak_ptr<const market_engine::SeriesSnapshot> watched = snapshot;
  ASSERT_TRUE(routed.route(pushed(market_engine::SnapshotPublication{CONSUMER, 5, std::move(snapshot), 3})));
  EXPECT_TRUE(watched.expired());
  auto drained = routed.handle->mailbox()->drain_all();
  ASSERT_EQ(drained.messages.size(), 2U);
  EXPECT_EQ(testing::describe(drained.messages[0]),
            "recovery 40: provider history failed (retryable): no usable bars");
  const auto& answer =
      std::get<RecoverySnapshot>(std::get<RecoveryOutcomeMessage>(drained.messages[1].payload).outcome);
  EXPECT_EQ(answer.bars.bar_count, 2U);
  // The 3 comes from the publication, not from the snapshot, whose own generation is 1.
  EXPECT_EQ(answer.bars.publication_generation, 3U);
  EXPECT_EQ(answer.consumer_label, "desktop_runtime_rithmic_bars");
  EXPECT_EQ(answer.publication.header.last_sequence, 2U);

  // A recovery snapshot that cannot be converted ends the worker.
  routed.session().recovery_reason = 1;
  auto broken = std::make_shared<market_engine::SeriesSnapshot>();
  // The instrument id has three parts where the good one, "instrument:rithmic:CME:MNQ", has four,
  // so the conversion fails on the identity before the empty bar list matters.
  broken->definition = {
      "rithmic", "instrument:rithmic:CME", "e", {market_engine::BarCadenceKind::Seconds, 60}, 1};
  broken->generation = 1;
  broken->bars = std::make_shared<const std::vector<market_engine::CanonicalBar>>();
  EXPECT_EQ(
      routed.route(pushed(market_engine::SnapshotPublication{CONSUMER, 5, std::move(broken), 4})).error(),
      "engine snapshot instrument identity is invalid");
}

TEST(EventRouting, PriceAlertsNotifyAndAlwaysReachThePane) {
  market_runtime::FiredPriceAlert alert;
  alert.instrument = default_rithmic_instrument("MNQ");
  // Markup characters must come through price_alert_body unchanged.
  alert.instrument.display_symbol = "M<N>Q&";
  alert.alert_price = 2150025;
  alert.trade_price = 2150100;
  alert.condition = market_runtime::PriceAlertCondition::CrossingUp;
  alert.consumer = CONSUMER;
  EXPECT_EQ(price_alert_body(alert), "M<N>Q& crossed up through 21,500.25. Last trade: 21,501.00.");
  // With one decimal, 21,500.25 is rounded to 21,500.3, and the last trade keeps its zero as
  // 21,501.0.
  EXPECT_EQ(price_alert_body(alert, 1), "M<N>Q& crossed up through 21,500.3. Last trade: 21,501.0.");

  Routed routed;
  // A symbol of 1100 characters makes the notification content invalid, so delivery fails in a
  // predictable way. The failure goes to stderr only: routing still succeeds and the pane still
  // gets its alert message.
  alert.instrument.display_symbol = std::string(1100, 'X');
  // The capture has to begin before the event is routed, since the message is written during that
  // call.
  test_support::StderrCapture capture;
  ASSERT_TRUE(routed.route(pushed(alert)));
  const std::string err = capture.take();
  EXPECT_NE(
      err.find(
          "Torvelane price alert notification was not delivered: native notification content is invalid"),
      std::string::npos)
      << err;
  EXPECT_EQ(routed.texts(), (std::vector<std::string>{"kind 9"}));
}

}  // namespace
}  // namespace torvelane::market_worker
