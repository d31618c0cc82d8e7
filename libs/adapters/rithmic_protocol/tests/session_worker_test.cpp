/*
 * Drives a session worker by hand, without a socket: the tests pass it commands, decoded messages
 * and clock instants. They then check the requests it recorded, the events it queued in the sink
 * and the outcome it returned, where no outcome means that the run goes on. The worker keeps its
 * state between calls and sends one request of a change at a time, so the order and number of
 * answers fed is part of each test. The harness owns everything the worker points to. The last
 * test uses the same environment for run_generation_behaviour, which works without a worker.
 */
#include "rithmic_protocol/session_worker.hpp"

#include <gtest/gtest.h>

#include "rithmic_protocol/session_receive.hpp"
#include "session_test_support.hpp"

namespace torvelane::rithmic_protocol {
namespace {

using namespace testing;
using Clock = foundation::MonotonicClock;
using Outcome = std::optional<WorkerOutcome>;
using Strings = std::vector<std::string>;

// Passed for both generation fields of the environment and expected back in the events that carry
// a generation.
constexpr std::uint64_t GENERATION = 7;

// The index picks the alternative by its position in InboundMessage: 0 control, 1 reference, 2
// market, 3 bar. Reordering the variant means changing these helpers with it.
InboundMessage control(ControlResponse::Variant value) {
  return InboundMessage(std::in_place_index<0>, ControlResponse{std::move(value)});
}
InboundMessage market_data_answer(bool accepted = true) {
  return control(ControlResponse::MarketDataUpdate{accepted});
}
InboundMessage depth_answer(bool accepted = true) {
  return control(ControlResponse::DepthByOrderUpdates{accepted});
}
InboundMessage heartbeat_answer(bool accepted = true) {
  return control(ControlResponse::Heartbeat{std::nullopt, std::nullopt, accepted});
}
InboundMessage reference(RithmicReferenceMessage::Variant value) {
  return InboundMessage(std::in_place_index<1>, RithmicReferenceMessage{std::move(value)});
}
// Without an identity the end names no instrument, and the worker has to match it to the addition
// it waits for. An end with complete set to false plays a refused snapshot.
InboundMessage snapshot_end(bool complete, std::optional<RithmicSymbolExchange> identity = std::nullopt) {
  return InboundMessage(
      std::in_place_index<2>,
      RithmicMarketMessage{RithmicDepthSnapshot{RithmicDepthSnapshot::End{complete, identity, 1}}});
}
// The exchange is fixed, so the symbol alone decides whether a trade matches a subscription.
InboundMessage trade(const std::string& symbol, double price, bool snapshot = false) {
  RithmicTrade made{symbol, "CME", price, {1'700'000'000, 5}, 1, snapshot, TradeAggressor::Buy};
  return InboundMessage(std::in_place_index<2>, RithmicMarketMessage{std::move(made)});
}

// The default type passes the filter that search_for sets; pass std::nullopt for a row that
// carries no type.
RithmicSearchResult row(const std::string& symbol, const std::string& exchange,
                        std::optional<std::string> type = "FUTURE") {
  return {symbol, exchange, symbol + " name", "ES", std::move(type), "20261218"};
}

// This and the next helper give the two endings most cases expect. A message or command that
// breaks the rules is malformed and carries true; a refusal by the gateway or a missed request
// deadline is transport and carries false.
WorkerOutcome malformed() {
  return WorkerOutcome::failed(RithmicFailureClass::MalformedMessage, true);
}
WorkerOutcome transport() {
  return WorkerOutcome::failed(RithmicFailureClass::Transport, false);
}

// The worker gets raw pointers to the members above it. It is declared last, so it is destroyed
// first, while they still exist. For the same reason a harness must stay where it was built and
// not be moved.
struct WorkerHarness {
  RithmicSessionConfig config;
  RecordingRequests requests;
  std::shared_ptr<CallbackSink> sink = CallbackSink::create(roomy_limits());
  std::shared_ptr<std::atomic<bool>> stop = new_flag();
  std::uint8_t marker = REQUEST_MARKER_NONE;
  std::unique_ptr<SessionWorker> worker;

  explicit WorkerHarness(std::vector<RithmicInstrumentEntry> configured = {},
                         net::MonotonicTime start = Clock::now()) {
    // The configuration is filled in before the worker is made, because the worker takes its
    // starting subscriptions from it.
    config.instruments = std::move(configured);
    config.transport.request_timeout = 15s;
    worker = std::make_unique<SessionWorker>(environment(), start);
  }
  WorkerEnvironment environment() {
    // Config and marker go in by address, so a test can change either after construction and the
    // worker sees it. The 60 s at the end is the heartbeat interval that the timer tests count
    // with.
    return {&config, GENERATION, GENERATION, stop, sink.get(), &requests, &marker, 60s};
  }
  Outcome command(SessionWorkerCommand::Variant value, bool* took_more = nullptr) {
    // Starts as true, so a false handed back was set by the worker: the command ends this pass and
    // later ones wait. A command that is rejected on the spot leaves it true.
    bool take_more = true;
    Outcome outcome = worker->handle_command(SessionWorkerCommand{std::move(value)}, take_more);
    if (took_more != nullptr)
      *took_more = take_more;
    return outcome;
  }
  // Stamps the message with the real clock. Tests that need a chosen instant call take_message
  // themselves.
  Outcome feed(InboundMessage message) {
    return worker->take_message(std::move(message), Clock::now(), true);
  }
  // Drains the queue, so each call returns only the events since the last one. Tests call it and
  // drop the result to get rid of events from their setup.
  std::vector<CatalogueEvent> catalogue_events() {
    std::vector<CatalogueEvent> events;
    while (auto popped = sink->pop_secondary_event())
      events.push_back(std::move(popped->event));
    return events;
  }
  Strings active() const {
    Strings ids;
    for (const auto& e : worker->market_state().instruments)
      ids.push_back(e.instrument.provider_symbol + (e.order_book ? "+book" : ""));
    return ids;
  }
};

// --- subscription changes ----------------------------------------------------

TEST(RithmicSubscriptionChange, RemovalsFirstThenAdditionsOneStepAtATime) {
  // NQZ6 stands in both the old and the new list and causes no request. The difference is one
  // removal, ESZ6, and one addition, YMZ6.
  WorkerHarness h({entry("ESZ6", "CME"), entry("NQZ6", "CME")});
  bool took_more = true;
  EXPECT_EQ(h.command(SetSubscriptions{{entry("NQZ6", "CME"), entry("YMZ6", "CME")}}, &took_more),
            std::nullopt);
  EXPECT_FALSE(took_more);
  // No command is taken while a change is under way, so a second list cannot mix with the steps of
  // the first.
  EXPECT_FALSE(h.worker->takes_commands());
  EXPECT_EQ(h.requests.take(), Strings{"MDU-ESZ6.CME"});
  EXPECT_EQ(h.feed(market_data_answer()), std::nullopt);
  EXPECT_EQ(h.requests.take(), Strings{"MDU+YMZ6.CME"});
  // YMZ6 counts as active once its request has gone out, before the gateway has answered it.
  EXPECT_EQ(h.active(), (Strings{"NQZ6", "YMZ6"}));
  EXPECT_EQ(h.feed(market_data_answer()), std::nullopt);
  EXPECT_TRUE(h.requests.take().empty());
  EXPECT_FALSE(h.worker->change());
  EXPECT_TRUE(h.worker->takes_commands());
}

TEST(RithmicSubscriptionChange, AFlagSwitchedOnReaddsWithBooksDepthAndSnapshot) {
  WorkerHarness h({entry("ESZ6", "CME")});
  // The same instrument with another flag is handled as a removal and a fresh addition. With the
  // book on, the addition has three steps, so the whole change needs four answers: unsubscribe,
  // subscribe, depth, snapshot end.
  ASSERT_EQ(h.command(SetSubscriptions{{entry("ESZ6", "CME", true)}}), std::nullopt);
  EXPECT_EQ(h.requests.take(), Strings{"MDU-ESZ6.CME"});
  ASSERT_EQ(h.feed(market_data_answer()), std::nullopt);
  EXPECT_EQ(h.requests.take(), Strings{"MDU+ESZ6.CME"});
  // The book is there from the subscription on, before any depth has been asked for.
  EXPECT_TRUE(h.worker->market_state().order_books.contains("rithmic:CME:ESZ6"));
  ASSERT_EQ(h.feed(market_data_answer()), std::nullopt);
  EXPECT_EQ(h.requests.take(), Strings{"DBO+ESZ6.CME"});
  ASSERT_EQ(h.feed(depth_answer()), std::nullopt);
  EXPECT_EQ(h.requests.take(), Strings{"SNAP ESZ6.CME"});
  EXPECT_EQ(h.worker->change()->stage, SubscriptionStage::AwaitDepthSnapshot);
  // The end names no instrument: it is taken as the addition's.
  ASSERT_EQ(h.feed(snapshot_end(true)), std::nullopt);
  EXPECT_FALSE(h.worker->change());
  EXPECT_EQ(h.active(), Strings{"ESZ6+book"});
}

TEST(RithmicSubscriptionChange, RemovingABookUnsubscribesItsDepthAndDropsItsBooks) {
  WorkerHarness h({entry("ESZ6", "CME", true)});
  // An empty list removes everything. The old entry's order_book flag adds the DBO- step; in the
  // test above the removed entry had no book, and its removal ended with the MDU- answer.
  ASSERT_EQ(h.command(SetSubscriptions{{}}), std::nullopt);
  EXPECT_EQ(h.requests.take(), Strings{"MDU-ESZ6.CME"});
  ASSERT_EQ(h.feed(market_data_answer()), std::nullopt);
  EXPECT_EQ(h.requests.take(), Strings{"DBO-ESZ6.CME"});
  ASSERT_EQ(h.feed(depth_answer()), std::nullopt);
  EXPECT_TRUE(h.active().empty());
  EXPECT_TRUE(h.worker->market_state().order_books.empty());
  EXPECT_TRUE(h.worker->market_state().aggregated_books.empty());
}

TEST(RithmicSubscriptionChange, WrongAnswersAndListsEndTheRun) {
  struct Case {
    const char* what;
    std::vector<InboundMessage> answers;
    WorkerOutcome outcome;
  };
  std::vector<Case> cases;
  // Each case adds one instrument with a book to an empty worker, so the stages run subscription,
  // depth, snapshot. The number of good answers before the last one picks the stage in which the
  // wrong one arrives.
  cases.push_back({"depth answer while the subscription is awaited", {}, malformed()});
  cases.back().answers.push_back(depth_answer());
  cases.push_back({"refused subscription", {}, transport()});
  cases.back().answers.push_back(market_data_answer(false));
  cases.push_back({"subscription answer in the snapshot stage", {}, malformed()});
  cases.back().answers.push_back(market_data_answer());
  cases.back().answers.push_back(depth_answer());
  cases.back().answers.push_back(market_data_answer());
  cases.push_back({"snapshot end for another instrument", {}, malformed()});
  cases.back().answers.push_back(market_data_answer());
  cases.back().answers.push_back(depth_answer());
  // An end without an identity would be taken here, but one that names NQZ6 cannot belong to the
  // addition of ESZ6.
  cases.back().answers.push_back(snapshot_end(true, RithmicSymbolExchange{"NQZ6", "CME"}));
  cases.push_back({"refused snapshot", {}, transport()});
  cases.back().answers.push_back(market_data_answer());
  cases.back().answers.push_back(depth_answer());
  cases.back().answers.push_back(snapshot_end(false));
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    WorkerHarness h;
    ASSERT_EQ(h.command(SetSubscriptions{{entry("ESZ6", "CME", true)}}), std::nullopt);
    Outcome outcome;
    for (auto& answer : c.answers) {
      outcome = h.feed(std::move(answer));
      if (outcome)
        break;
    }
    EXPECT_EQ(outcome, c.outcome);
  }

  // 129 entries are one more than the full list of 128 that the next test keeps. The list is
  // turned down as a whole, before any request is sent.
  WorkerHarness h;
  std::vector<RithmicInstrumentEntry> too_many;
  for (int i = 0; i < 129; ++i)
    too_many.push_back(entry("S" + std::to_string(i), "CME"));
  EXPECT_EQ(h.command(SetSubscriptions{too_many}), malformed());
  EXPECT_TRUE(h.requests.sent.empty());
  // A subscription answer nobody waits for.
  EXPECT_EQ(h.feed(market_data_answer()), malformed());
}

TEST(RithmicSubscriptionChange, AnUnchangedListStagesNothingAndAFullListIsKept) {
  std::vector<RithmicInstrumentEntry> full;
  for (int i = 0; i < 128; ++i)
    full.push_back(entry("S" + std::to_string(i), "CME"));
  WorkerHarness h(full);
  bool took_more = true;
  EXPECT_EQ(h.command(SetSubscriptions{full}, &took_more), std::nullopt);
  // The command ends the pass even though it staged nothing.
  EXPECT_FALSE(took_more);
  EXPECT_TRUE(h.requests.sent.empty());
  EXPECT_FALSE(h.worker->change());
  // One replaced: its removal makes room for the addition.
  auto replaced = full;
  replaced.back() = entry("NEW", "CME");
  // The list is already full, so order matters: taking S127 out first leaves 127 entries, and NEW
  // brings it back to 128. Adding first would need room for 129.
  ASSERT_EQ(h.command(SetSubscriptions{replaced}), std::nullopt);
  ASSERT_EQ(h.feed(market_data_answer()), std::nullopt);
  ASSERT_EQ(h.feed(market_data_answer()), std::nullopt);
  EXPECT_EQ(h.requests.take(), (Strings{"MDU-S127.CME", "MDU+NEW.CME"}));
  EXPECT_EQ(h.worker->market_state().instruments.size(), 128u);
}

// --- search and selection ----------------------------------------------------

SearchInstruments search_for(std::uint64_t request_id, std::uint64_t limit = 10) {
  SearchInstruments command;
  command.search_text = "ES";
  command.request_id = request_id;
  command.limit = limit;
  // Under code 0 a FUTURE row is taken, while a SPREAD row or a row without a type ends the run.
  command.instrument_type = 0;
  return command;
}

SelectInstrument selection(const std::string& symbol, const std::string& exchange, std::uint64_t catalogue_id,
                           bool resolve_only = true) {
  SelectInstrument command;
  command.symbol = symbol;
  command.exchange = exchange;
  command.entitlement_id = "cme-live";
  // Differs from the ids that the searches use, so an event can be traced to the selection and not
  // to a search.
  command.request_id = 900;
  // Has to equal the request id of the latest completed search, since that search's id becomes the
  // catalogue's id.
  command.catalogue_id = catalogue_id;
  command.last_trades = true;
  command.resolve_only = resolve_only;
  return command;
}

// A completed search of the given rows under `request_id`.
void complete_search(WorkerHarness& h, std::uint64_t request_id,
                     const std::vector<RithmicSearchResult>& rows) {
  // Leaves a SEARCH request and a results event behind, which callers drain before they look at
  // their own. A failed ASSERT in here returns from this helper only, and the calling test runs
  // on.
  ASSERT_EQ(h.command(search_for(request_id)), std::nullopt);
  for (const auto& r : rows)
    ASSERT_EQ(h.feed(reference(r)), std::nullopt);
  ASSERT_EQ(h.feed(reference(RithmicReferenceMessage::SearchCompleted{true})), std::nullopt);
}

TEST(RithmicSearch, RowsAreFilteredCollectedOnceAndListedInKeyOrder) {
  WorkerHarness h;
  bool took_more = true;
  ASSERT_EQ(h.command(search_for(41), &took_more), std::nullopt);
  EXPECT_FALSE(took_more);
  // The marker stays set while the search's answer is outstanding and is cleared by the completion
  // below.
  EXPECT_EQ(h.marker, REQUEST_MARKER_SEARCH);
  EXPECT_EQ(h.requests.take(), Strings{"SEARCH ES"});
  // Rows arrive from ES9 down to ES0, odd numbers on CME and even ones on CBOT. The key compares
  // the exchange before the symbol, so the list runs from CBOT ES0 to ES8 and then from CME ES1 to
  // ES9.
  for (int i = 9; i >= 0; --i)
    ASSERT_EQ(h.feed(reference(row("ES" + std::to_string(i), i % 2 ? "CME" : "CBOT"))), std::nullopt);
  // Ten rows already fill the default limit of 10. An identical repeat must only be counted: added
  // as a row it would be the eleventh and end the run.
  ASSERT_EQ(h.feed(reference(row("ES3", "CME"))), std::nullopt);  // a repeat
  EXPECT_EQ(std::get<SearchPending>(h.worker->catalogue_state()).repeats, 1u);
  ASSERT_EQ(h.feed(reference(RithmicReferenceMessage::SearchCompleted{true})), std::nullopt);
  EXPECT_EQ(h.marker, REQUEST_MARKER_NONE);
  EXPECT_EQ(h.worker->catalogue().catalogue_id, 41u);
  const auto events = h.catalogue_events();
  ASSERT_EQ(events.size(), 1u);
  const auto& results = std::get<CatalogueSearchResults>(events[0].value);
  ASSERT_EQ(results.rows.size(), 10u);
  EXPECT_EQ(results.request_id, 41u);
  EXPECT_EQ(results.generation, GENERATION);
  EXPECT_EQ(results.rows.front().exchange, "CBOT");
  EXPECT_EQ(results.rows.front().symbol, "ES0");
  EXPECT_EQ(results.rows.back().exchange, "CME");
  EXPECT_EQ(results.rows.back().symbol, "ES9");
}

TEST(RithmicSearch, RowsTheSearchCannotHoldEndTheRun) {
  struct Case {
    const char* what;
    SearchInstruments command;
    std::vector<RithmicSearchResult> rows;
    WorkerOutcome outcome;
  };
  auto with_exchange = search_for(1);
  with_exchange.exchange = "CME";
  auto limited = search_for(1, 2);
  // Each case is meant to fail at its last row. The conflicting repeat has the key of the row
  // before it but another type, unlike an equal repeat, which is harmless. With a limit of 2, the
  // third distinct row is one too many.
  std::vector<Case> cases = {
      {"outside the exchange filter", with_exchange, {row("ES1", "CBOT")}, malformed()},
      {"outside the type filter", search_for(1), {row("ES1", "CME", "SPREAD")}, malformed()},
      {"no type under a type filter", search_for(1), {row("ES1", "CME", std::nullopt)}, malformed()},
      {"conflicting repeat",
       search_for(1),
       {row("ES1", "CME"), row("ES1", "CME", "FUTURE_OPTION")},
       malformed()},
      {"one row past the limit",
       limited,
       {row("ES1", "CME"), row("ES2", "CME"), row("ES3", "CME")},
       malformed()},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    WorkerHarness h;
    ASSERT_EQ(h.command(c.command), std::nullopt);
    Outcome outcome;
    for (const auto& r : c.rows) {
      outcome = h.feed(reference(r));
      if (outcome)
        break;
    }
    EXPECT_EQ(outcome, c.outcome);
  }
  // A type code outside the table filters nothing.
  WorkerHarness h;
  auto any_type = search_for(1);
  any_type.instrument_type = 10;
  ASSERT_EQ(h.command(any_type), std::nullopt);
  EXPECT_EQ(h.feed(reference(row("ES1", "CME", "SPREAD"))), std::nullopt);
  EXPECT_EQ(h.feed(reference(row("ES2", "CME", std::nullopt))), std::nullopt);
}

TEST(RithmicSearch, CommandsAndAnswersOutOfTurn) {
  WorkerHarness h;
  auto too_many = search_for(1, MAX_SEARCH_LIMIT + 1);
  EXPECT_EQ(h.command(too_many), malformed());
  auto empty_filter = search_for(1);
  // A filter that is set but empty is refused; leaving it unset means no filter.
  empty_filter.product_code = "";
  EXPECT_EQ(h.command(empty_filter), malformed());
  // A search still on the wire (its answer was taken by the driver's phase).
  h.marker = REQUEST_MARKER_SEARCH;
  bool took_more = false;
  EXPECT_EQ(h.command(search_for(5), &took_more), std::nullopt);
  EXPECT_TRUE(took_more);
  const auto events = h.catalogue_events();
  ASSERT_EQ(events.size(), 1u);
  // Reason 0 answers a search, both when it is turned away because another is outstanding and,
  // further down, when the gateway refuses it.
  EXPECT_EQ(std::get<CatalogueRejected>(events[0].value).reason, 0);
  h.marker = REQUEST_MARKER_NONE;
  // Catalogue answers while nothing is pending.
  EXPECT_EQ(h.feed(reference(row("ES1", "CME"))), malformed());
  EXPECT_EQ(h.feed(reference(RithmicReferenceMessage::SearchCompleted{true})), malformed());
  // Reference data during a search.
  ASSERT_EQ(h.command(search_for(6)), std::nullopt);
  // A refusal of reference data belongs to a selection, so it does not fit a pending search.
  EXPECT_EQ(h.feed(reference(RithmicReferenceMessage::ReferenceDataRejected{})), malformed());
  // A refused search keeps the previous catalogue.
  WorkerHarness g;
  complete_search(g, 3, {row("ES1", "CME")});
  ASSERT_EQ(g.command(search_for(4)), std::nullopt);
  ASSERT_EQ(g.feed(reference(RithmicReferenceMessage::SearchCompleted{false})), std::nullopt);
  EXPECT_EQ(g.worker->catalogue().catalogue_id, 3u);
  const auto rejected = g.catalogue_events();
  // The first event is the result of search 3, still queued from the setup; the second is the
  // refusal of search 4.
  ASSERT_EQ(rejected.size(), 2u);
  EXPECT_EQ(std::get<CatalogueRejected>(rejected[1].value).reason, 0);
  EXPECT_EQ(std::get<CatalogueRejected>(rejected[1].value).request_id, 4u);
}

// Increment and precision are separate optionals, because the gateway's data may lack either one
// and the scale is then derived differently.
RithmicReferenceData reference_data(const std::string& symbol, const std::string& exchange,
                                    std::optional<double> increment, std::optional<std::uint8_t> precision) {
  RithmicReferenceData data;
  data.symbol = symbol;
  data.exchange = exchange;
  data.symbol_name = "E-mini S&P 500";
  data.min_qprice_change = increment;
  data.min_qprice_change_precision = precision;
  return data;
}

TEST(RithmicSelection, ResolvesThroughReferenceDataWithoutTheDelayedSuffix) {
  WorkerHarness h;
  complete_search(h, 12, {row("ESZ6", "CME-Delayed")});
  (void)h.catalogue_events();
  h.requests.take();
  // The selection must name the row as the catalogue lists it, suffix included. Only the request
  // drops the suffix, and from then on the instrument is known by the plain exchange, in the
  // answer as well as in its id and venue.
  ASSERT_EQ(h.command(selection("ESZ6", "CME-Delayed", 12)), std::nullopt);
  EXPECT_EQ(h.requests.take(), Strings{"REF ESZ6.CME"});
  ASSERT_EQ(h.feed(reference(reference_data("ESZ6", "CME", 0.25, 2))), std::nullopt);
  const auto events = h.catalogue_events();
  ASSERT_EQ(events.size(), 1u);
  const auto& selected = std::get<CatalogueSelection>(events[0].value);
  // Tag 1 says that a price increment was found; without one it is 0.
  EXPECT_EQ(selected.tag, 1);
  EXPECT_EQ(selected.instrument.instrument_id, "rithmic:CME:ESZ6");
  EXPECT_EQ(selected.instrument.display_symbol, "E-mini S&P 500");
  EXPECT_EQ(selected.instrument.venue_id, "CME");
  EXPECT_EQ(selected.instrument.price_scale, 2);
  EXPECT_EQ(selected.instrument.price_increment, 25);
  EXPECT_EQ(selected.entitlement_id, "cme-live");
  EXPECT_EQ(selected.request_id, 900u);
  // A selection that only resolves changes no subscription.
  EXPECT_TRUE(h.worker->market_state().instruments.empty());

  // Reference data naming the suffixed exchange is another instrument.
  ASSERT_EQ(h.command(selection("ESZ6", "CME-Delayed", 12)), std::nullopt);
  EXPECT_EQ(h.feed(reference(reference_data("ESZ6", "CME-Delayed", 0.25, 2))), malformed());
}

TEST(RithmicSelection, ScaleAndIncrementFromTheReferenceData) {
  struct Case {
    std::optional<double> increment;
    std::optional<std::uint8_t> precision;
    std::uint8_t scale;
    std::optional<std::int64_t> price_increment;
  };
  // A given precision is the scale, and the increment is then counted in units of that scale: 0.25
  // at scale 2 is 25. At scale 0 it is no whole number of units, so the scale stays and the
  // increment is left out. A zero increment is left out as well, with its scale of 4 kept.
  const std::vector<Case> cases = {
      {0.25, 2, 2, 25},
      // No precision: the increment's own decimals.
      {0.25, std::nullopt, 2, 25},
      {0.1, std::nullopt, 1, 1},
      {5.0, std::nullopt, 0, 5},
      {std::nullopt, std::nullopt, 0, std::nullopt},
      // Too fine for 18 decimals: scale 0, no increment.
      {1e-30, std::nullopt, 0, std::nullopt},
      {0.0, 4, 4, std::nullopt},
      {0.25, 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.increment.value_or(-1));
    WorkerHarness h;
    complete_search(h, 12, {row("ESZ6", "CME")});
    (void)h.catalogue_events();
    ASSERT_EQ(h.command(selection("ESZ6", "CME", 12)), std::nullopt);
    ASSERT_EQ(h.feed(reference(reference_data("ESZ6", "CME", c.increment, c.precision))), std::nullopt);
    const auto events = h.catalogue_events();
    ASSERT_EQ(events.size(), 1u);
    const auto& selected = std::get<CatalogueSelection>(events[0].value);
    EXPECT_EQ(selected.instrument.price_scale, c.scale);
    EXPECT_EQ(selected.instrument.price_increment, c.price_increment);
    EXPECT_EQ(selected.tag, c.price_increment ? 1 : 0);
  }
}

TEST(RithmicSelection, StaleCataloguesUnknownRowsAndRefusalsAreRejected) {
  WorkerHarness h;
  bool took_more = false;
  // No search has completed yet, so there is no catalogue to select from. The rejection sends
  // nothing, and the pass may go on to the next command.
  EXPECT_EQ(h.command(selection("ESZ6", "CME", 0), &took_more), std::nullopt);
  EXPECT_TRUE(took_more);
  complete_search(h, 12, {row("ESZ6", "CME")});
  // Lists the same row again, but the catalogue's id is now 13, which is enough to make a
  // selection against 12 stale.
  complete_search(h, 13, {row("ESZ6", "CME")});
  (void)h.catalogue_events();
  h.requests.take();
  EXPECT_EQ(h.command(selection("ESZ6", "CME", 12)), std::nullopt);
  EXPECT_EQ(h.command(selection("NQZ6", "CME", 13)), std::nullopt);
  EXPECT_EQ(h.command(selection("ESZ6", "CME", 13)), std::nullopt);
  ASSERT_EQ(h.feed(reference(RithmicReferenceMessage::ReferenceDataRejected{})), std::nullopt);
  std::vector<int> reasons;
  for (const auto& event : h.catalogue_events())
    reasons.push_back(std::get<CatalogueRejected>(event.value).reason);
  // An earlier search's catalogue, an unknown row, the gateway's refusal.
  EXPECT_EQ(reasons, (std::vector<int>{1, 2, 2}));
  // Only the third selection reached the gateway; the first two were rejected from the worker's
  // own state.
  EXPECT_EQ(h.requests.take(), Strings{"REF ESZ6.CME"});
  // Search answers during a reference-data request.
  ASSERT_EQ(h.command(selection("ESZ6", "CME", 13)), std::nullopt);
  EXPECT_EQ(h.feed(reference(row("ESZ6", "CME"))), malformed());
}

TEST(RithmicSelection, ASubscribingSelectionReplacesEveryOtherSubscription) {
  WorkerHarness h({entry("NQZ6", "CME"), entry("YMZ6", "CME")});
  complete_search(h, 12, {row("ESZ6", "CME")});
  (void)h.catalogue_events();
  h.requests.take();
  // Not just resolving: once the reference data is in, the instrument becomes the only
  // subscription. That takes three more answers, for two removals and one addition.
  ASSERT_EQ(h.command(selection("ESZ6", "CME", 12, false)), std::nullopt);
  ASSERT_EQ(h.feed(reference(reference_data("ESZ6", "CME", 0.25, 2))), std::nullopt);
  ASSERT_EQ(h.feed(market_data_answer()), std::nullopt);
  ASSERT_EQ(h.feed(market_data_answer()), std::nullopt);
  // The selection is not reported yet, as the answer to its own subscription is still to come.
  EXPECT_TRUE(h.catalogue_events().empty());
  ASSERT_EQ(h.feed(market_data_answer()), std::nullopt);
  EXPECT_EQ(h.requests.take(), (Strings{"REF ESZ6.CME", "MDU-NQZ6.CME", "MDU-YMZ6.CME", "MDU+ESZ6.CME"}));
  EXPECT_EQ(h.active(), Strings{"ESZ6"});
  const auto events = h.catalogue_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<CatalogueSelection>(events[0].value).request_id, 900u);

  // A refused subscription of a selection answers it with reason 3.
  ASSERT_EQ(h.command(selection("ESZ6", "CME", 12, false)), std::nullopt);
  // An increment of 0.5 differs from the active 0.25, so ESZ6 is removed and added again. The
  // first answer below confirms the removal and the refused one hits the addition, which both
  // reports the rejection and ends the run.
  ASSERT_EQ(h.feed(reference(reference_data("ESZ6", "CME", 0.5, 2))), std::nullopt);
  ASSERT_EQ(h.feed(market_data_answer()), std::nullopt);
  EXPECT_EQ(h.feed(market_data_answer(false)), transport());
  const auto refused = h.catalogue_events();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(std::get<CatalogueRejected>(refused[0].value).reason, 3);
}

TEST(RithmicSelection, FourRejectedSelectionsAPassTheFifthInTheNext) {
  WorkerHarness h;
  auto [sender, receiver] = foundation::bounded_channel<SessionWorkerCommand>(8);
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(sender.try_send(SessionWorkerCommand{selection("ESZ6", "CME", 99)}));
  EXPECT_EQ(h.worker->take_commands(receiver), std::nullopt);
  EXPECT_EQ(h.catalogue_events().size(), 4u);
  EXPECT_EQ(h.worker->take_commands(receiver), std::nullopt);
  EXPECT_EQ(h.catalogue_events().size(), 1u);
}

TEST(RithmicSelection, IncrementFromF64) {
  // The result is the increment times ten to the scale, given only if that is a positive whole
  // number: 0.25 at scale 4 is 2500, 12.5 at scale 1 is 125.
  EXPECT_EQ(increment_from_f64(0.25, 2), 25);
  EXPECT_EQ(increment_from_f64(0.25, 4), 2'500);
  EXPECT_EQ(increment_from_f64(0.25, 0), std::nullopt);
  EXPECT_EQ(increment_from_f64(0.1, 1), 1);
  EXPECT_EQ(increment_from_f64(12.5, 1), 125);
  // The product, 2.5e18, would still fit a signed 64-bit integer; it is the scale, past 18
  // decimals, that rules this out.
  EXPECT_EQ(increment_from_f64(0.25, 19), std::nullopt);
  EXPECT_EQ(increment_from_f64(-0.25, 2), std::nullopt);
  EXPECT_EQ(increment_from_f64(std::numeric_limits<double>::infinity(), 2), std::nullopt);
  EXPECT_EQ(increment_from_f64(1e300, 2), std::nullopt);  // past 64 bits
}

// --- dispatch and timers -------------------------------------------------------

TEST(RithmicWorkerDispatch, ControlAnswersAndBarsOutOfTurn) {
  WorkerHarness h;
  // An outcome does not shut the worker down. It goes on taking messages, so one harness can serve
  // all five checks, and it is the caller that has to stop on an outcome.
  EXPECT_EQ(h.feed(control(ControlResponse::ForcedLogout{})),
            WorkerOutcome::failed(RithmicFailureClass::Authentication, true));
  EXPECT_EQ(h.feed(control(ControlResponse::Reject{})), malformed());
  EXPECT_EQ(h.feed(control(ControlResponse::Login{60.0, true})), malformed());
  EXPECT_EQ(h.feed(InboundMessage(std::in_place_index<3>, BarMessage{BarMessage::ReplayCompleted{}})),
            malformed());
  EXPECT_EQ(h.feed(heartbeat_answer(false)), malformed());
  // Messages that end the run are counted too.
  EXPECT_EQ(h.worker->messages_taken(), 5u);
}

TEST(RithmicWorkerDispatch, SnapshotEndsNobodyWaitsFor) {
  // Instruments given at the start stage no change, so nothing is waiting for a snapshot end.
  WorkerHarness h({entry("ESZ6", "CME", true)});
  // A refused one is ignored; an accepted one is applied, then ends the run.
  EXPECT_EQ(h.feed(snapshot_end(false)), std::nullopt);
  EXPECT_EQ(h.feed(snapshot_end(true)), malformed());
  // The end named no instrument, yet the one subscribed book went live.
  EXPECT_TRUE(h.worker->market_state().order_books.at("rithmic:CME:ESZ6").live);
}

TEST(RithmicWorkerDispatch, TradesReachTheSinkStampedWithTheGeneration) {
  WorkerHarness h({entry("ESZ6", "CME")});
  ASSERT_EQ(h.feed(trade("ESZ6", 5000.25)), std::nullopt);
  auto popped = h.sink->pop_callback_event();
  ASSERT_TRUE(popped);
  const auto& callback = std::get<MarketDataCallback>(popped->event.value);
  EXPECT_EQ(callback.generation_stamp, GENERATION);
  EXPECT_FALSE(callback.snapshot);
  // The last trade repeated at a subscription's start is marked as such.
  ASSERT_EQ(h.feed(trade("ESZ6", 5000.25, true)), std::nullopt);
  auto repeated = h.sink->pop_callback_event();
  ASSERT_TRUE(repeated);
  const auto& marked = std::get<MarketDataCallback>(repeated->event.value);
  EXPECT_TRUE(marked.snapshot);
  // 5000.25 at the entry's scale of 2.
  EXPECT_EQ(std::get<market_engine::CanonicalTrade>(marked.event).price, 500025);
  // A trade for no subscription ends the run the market state's way.
  EXPECT_EQ(h.feed(trade("NQZ6", 18000.0)), malformed());
}

TEST(RithmicWorkerTimers, HeartbeatScheduleLatencyAndSilence) {
  const auto t0 = Clock::now();
  // Passing t0 as the start makes the first heartbeat due at t0 itself, so the later instants can
  // be counted from it without waiting.
  WorkerHarness h({}, t0);
  // Pending messages hold the heartbeat back.
  EXPECT_EQ(h.worker->run_timers(t0, true), std::nullopt);
  EXPECT_TRUE(h.requests.sent.empty());
  EXPECT_EQ(h.worker->run_timers(t0, false), std::nullopt);
  EXPECT_EQ(h.requests.take(), Strings{"HB"});
  // A read may not block longer than one slice, so that the timers get their turn.
  EXPECT_LE(h.worker->read_deadline(t0), t0 + READ_SLICE);
  // Two answers for one heartbeat: the first is measured against the send, while the second finds
  // none outstanding and is reported without a latency.
  ASSERT_EQ(h.feed(heartbeat_answer()), std::nullopt);
  ASSERT_EQ(h.feed(heartbeat_answer()), std::nullopt);
  auto first = h.sink->pop_callback_event();
  auto second = h.sink->pop_callback_event();
  ASSERT_TRUE(first && second);
  const auto& with_latency = std::get<HeartbeatCallback>(first->event.value);
  ASSERT_TRUE(with_latency.latency_nanos);
  EXPECT_GT(*with_latency.latency_nanos, 0u);
  EXPECT_LT(*with_latency.latency_nanos, 10'000'000'000u);
  EXPECT_EQ(with_latency.generation, GENERATION);
  // Wall-clock time in nanoseconds since the Unix epoch, unlike the monotonic instants used for
  // the timers.
  EXPECT_GT(with_latency.received_unix_nanos, 1'700'000'000'000'000'000);
  EXPECT_FALSE(std::get<HeartbeatCallback>(second->event.value).latency_nanos);

  // The next one goes out a heartbeat interval later.
  EXPECT_EQ(h.worker->run_timers(t0 + 59s, false), std::nullopt);
  EXPECT_TRUE(h.requests.sent.empty());
  // Sent at t0 + 60 s, this heartbeat has the harness's request timeout of 15 s to be answered,
  // which is why the run ends at t0 + 75 s.
  EXPECT_EQ(h.worker->run_timers(t0 + 60s, false), std::nullopt);
  EXPECT_EQ(h.requests.take(), Strings{"HB"});
  // Unanswered within the request timeout.
  EXPECT_EQ(h.worker->run_timers(t0 + 75s, false),
            WorkerOutcome::failed(RithmicFailureClass::HeartbeatSilence, false));
}

TEST(RithmicWorkerTimers, AnAnswerAtItsSendInstantReportsOneNanosecond) {
  // Timers run at an instant ahead of the clock the answer is taken with.
  const auto ahead = Clock::now() + 1h;
  WorkerHarness h({}, ahead);
  ASSERT_EQ(h.worker->run_timers(ahead, false), std::nullopt);
  ASSERT_EQ(h.feed(heartbeat_answer()), std::nullopt);
  auto popped = h.sink->pop_callback_event();
  ASSERT_TRUE(popped);
  // The answer is stamped an hour before the send, so the plain difference would be negative. It
  // is raised to 1 instead of wrapping round or reading as zero.
  EXPECT_EQ(std::get<HeartbeatCallback>(popped->event.value).latency_nanos, 1u);
}

TEST(RithmicWorkerTimers, SilenceAndRequestDeadlines) {
  const auto t0 = Clock::now();
  WorkerHarness h({}, t0);
  h.config.message_silence_timeout = 120s;
  ASSERT_EQ(h.worker->run_timers(t0, false), std::nullopt);
  // Silence is counted from the last message, so the limit falls at 10 + 120 = 130 s. The
  // heartbeat sent at 129 s still has most of its 15 s left then and cannot end the run first.
  ASSERT_EQ(h.worker->take_message(heartbeat_answer(), t0 + 10s, true), std::nullopt);
  EXPECT_EQ(h.worker->run_timers(t0 + 129s, false), std::nullopt);
  EXPECT_EQ(h.worker->run_timers(t0 + 130s, false),
            WorkerOutcome::failed(RithmicFailureClass::MessageSilence, false));

  WorkerHarness s;
  ASSERT_EQ(s.command(search_for(1)), std::nullopt);
  const auto deadline = std::get<SearchPending>(s.worker->catalogue_state()).deadline;
  // Pending messages hold back the heartbeat but not a request's deadline, which is met at the
  // exact instant and not a millisecond before.
  EXPECT_EQ(s.worker->run_timers(deadline - 1ms, true), std::nullopt);
  EXPECT_EQ(s.worker->run_timers(deadline, true), transport());
  // A search that runs out of time ends the run without a rejection event.
  EXPECT_TRUE(s.catalogue_events().empty());
}

TEST(RithmicWorkerTimers, GenerationBehaviours) {
  struct Case {
    std::uint8_t behaviour;
    std::optional<RithmicFailureClass> ends;
    bool heartbeat_sent;
  };
  // Behaviour 2 returns at once with no outcome. 1 and 3 send nothing and end on message silence;
  // 0 and 4 send one heartbeat and end when it stays unanswered.
  const std::vector<Case> cases = {
      {2, std::nullopt, false},
      {1, RithmicFailureClass::MessageSilence, false},
      {3, RithmicFailureClass::MessageSilence, false},
      {0, RithmicFailureClass::HeartbeatSilence, true},
      {4, RithmicFailureClass::HeartbeatSilence, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.behaviour));
    WorkerHarness h;
    // The first pair belongs to another generation and must be passed over: the lookup goes by
    // generation, not by position.
    h.config.generation_behaviours = {{GENERATION + 1, 1}, {GENERATION, c.behaviour}};
    // The silence limit lies far beyond the heartbeat's answer time, so a
    // loaded machine that holds the thread back still meets the heartbeat's
    // limit first.
    h.config.message_silence_timeout = 1s;
    h.config.transport.request_timeout = 20ms;
    const auto started = Clock::now();
    const auto outcome = run_generation_behaviour(h.environment());
    EXPECT_EQ(outcome.has_value(), c.ends.has_value());
    if (outcome && c.ends) {
      EXPECT_EQ(outcome->failure, (FailureClassification{*c.ends, false}));
    }
    EXPECT_EQ(h.requests.sent.size(), c.heartbeat_sent ? 1u : 0u);
    // Reaching the full second shows that the silence limit was waited out and not reported early.
    if (c.ends == RithmicFailureClass::MessageSilence) {
      EXPECT_GE(Clock::now() - started, 1s);
    }
  }
  // Behaviour 1 would otherwise end in message silence; a stop that is already requested comes
  // first.
  WorkerHarness stopped;
  stopped.config.generation_behaviours = {{GENERATION, 1}};
  stopped.stop->store(true);
  EXPECT_EQ(run_generation_behaviour(stopped.environment()), WorkerOutcome::stopped());
}

}  // namespace
}  // namespace torvelane::rithmic_protocol
