/*
 * Checks how a surface turns cadence picks, typed text and chosen search hits into worker
 * commands, and which answers it accepts. Requests carry an id or generation and an answer with a
 * different one is dropped, so tests read the sent command first and build the reply from it. A
 * search with id 1 is already running when a pane is built; text submitted before its answer is
 * queued. Choosing a hit takes two round trips: the market is accepted first, then its series is
 * requested, and the pane's market changes when that series is applied.
 */
#include <gtest/gtest.h>

#include <memory>

#include "market_runtime/engine_command.hpp"
#include "market_runtime/market_engine_client.hpp"
#include "market_worker/event_routing.hpp"
#include "surface_fixture.hpp"

namespace torvelane::workspace_surface {
namespace {

using namespace testing;

// The result says whether the surface is on the cadence or on its way to it, so it is also true
// when nothing had to be sent.
bool select(Pane& pane, std::uint8_t code) {
  return pane.act(
      [&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { return s.select_cadence(code, cx); });
}

// Returns nothing, because the outcome of a submit shows in the state: a status text, a queued
// query or a sent search.
void submit(Pane& pane, std::string_view text) {
  pane.act([&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { s.submit_search_text(text, cx); });
}

std::vector<rithmic_protocol::RithmicSearchResult> markets(std::initializer_list<std::string_view> symbols) {
  std::vector<rithmic_protocol::RithmicSearchResult> out;
  for (std::string_view symbol : symbols)
    out.push_back(search_hit(std::string(symbol)));
  return out;
}

TEST(SelectCadence, ReportsWhetherTheSwitchWasTakenAndNotifiesOnlyWhenSomethingHappened) {
  Pane pane(rithmic_market());
  int before = pane.notifies;
  EXPECT_TRUE(select(pane, 1)) << "the current cadence";
  // Picking the current cadence succeeds without a notification or a command, so repeated clicks
  // cause neither redraws nor history requests.
  EXPECT_EQ(pane.notifies, before);
  EXPECT_FALSE(pane.sent_rithmic_selection());

  EXPECT_TRUE(select(pane, 4));
  auto sent = pane.sent_rithmic_selection();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->cadence_code, 4);
  EXPECT_EQ(sent->instrument.instrument_id, rithmic_market().instrument_id);
  const WorkspaceSurface& s = pane.state();
  EXPECT_EQ(s.pending_cadence, 4);
  EXPECT_EQ(s.pending_selection_generation, sent->selection_generation);
  EXPECT_EQ(s.feed_phase, ChartFeedPhase::Selecting);
  EXPECT_EQ(s.chart_detail(), "Loading 15m history");
  EXPECT_EQ(s.selection_notice, "Switching to 15m");
  EXPECT_EQ(s.cadence, 1) << "the cadence changes with the new series";

  // Cadence 4 is pending but not yet current, and asking for it again must not send a second
  // request. That would start a new generation and make the answer to the first one useless.
  before = pane.notifies;
  EXPECT_TRUE(select(pane, 4)) << "the pending cadence";
  EXPECT_EQ(pane.notifies, before);
  EXPECT_FALSE(pane.sent_rithmic_selection());

  Pane shell(std::nullopt);
  before = shell.notifies;
  EXPECT_FALSE(select(shell, 4));
  EXPECT_EQ(shell.state().selection_notice, "Rithmic market selection is unavailable");
  // A refusal still notifies once, since the notice it sets has to be drawn.
  EXPECT_EQ(shell.notifies, before + 1);

  // A retired session refuses the switch.
  pane.act([](WorkspaceSurface& surface, WorkspaceSurface::Context&) { surface.retire_market_session(); });
  // Cadence 1 is current and 4 is pending, so 7 matches neither shortcut and the surface really
  // tries to send. The closed session is what makes it fail.
  EXPECT_FALSE(select(pane, 7));
  EXPECT_EQ(pane.state().selection_notice, "2h history could not start");
}

TEST(SymbolSearch, QueuesTextTypedWhileASearchRunsAndRunsItAfterwards) {
  Pane pane(rithmic_market());
  // The initial empty search is in flight.
  submit(pane, "MN");
  EXPECT_EQ(pane.state().market_status, "Waiting to search the latest Rithmic query");
  EXPECT_EQ(pane.state().search.typed_query, "MN");
  EXPECT_FALSE(pane.sent_search());
  submit(pane, "");
  EXPECT_FALSE(pane.state().search.typed_query.has_value()) << "the query in flight drops the queued one";
  EXPECT_EQ(pane.state().market_status, "Waiting to search the latest Rithmic query");
  // One byte over the limit of 64. The next submit is short enough but holds a control byte, so
  // the two cover both halves of the same rule.
  submit(pane, std::string(65, 'A'));
  EXPECT_EQ(pane.state().market_status, "symbol search must be at most 64 printable bytes");
  submit(pane, "ES\x01");
  EXPECT_EQ(pane.state().market_status, "symbol search must be at most 64 printable bytes");
  // The white space is trimmed before the text is queued, which the query sent later confirms: it
  // is plain MNQ. As the last valid text it is also the one that runs.
  submit(pane, "\u00a0 MNQ \u3000");  // no-break and ideographic spaces are white space too

  // The id is right but the provider is not. Both have to match, because ids are small counters
  // that different providers can share.
  pane.deliver(search_results("hyperliquid", 1, markets({"BTC"})));
  EXPECT_EQ(pane.state().search.pending_generation, 1U) << "another provider's answer is dropped";
  pane.deliver(search_results("rithmic", 1, markets({"ES", "NQ"})));
  EXPECT_EQ(pane.state().search.results_generation, 1U);
  auto sent = pane.sent_search();
  ASSERT_TRUE(sent) << "the queued query starts once the first search ends";
  EXPECT_EQ(sent->request.query, "MNQ");
  EXPECT_EQ(sent->request.request_id, 2U);
  EXPECT_EQ(pane.state().market_status, "Searching Rithmic spot markets");

  pane.deliver(search_results("rithmic", 1, markets({"ES"})));
  EXPECT_EQ(pane.state().search.pending_generation, 2U) << "a stale answer changes nothing";
  pane.deliver(search_results("rithmic", 2, markets({"MNQH6", "MNQM6"})));
  EXPECT_EQ(pane.state().market_status, "2 active Rithmic spot markets");
  const auto rows = pane.state().instrument_rows();
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[1].text, "MNQM6");
  // The index is the zero-based position in the results, which is what select_search_result takes,
  // so rows and results have to keep the same order.
  EXPECT_EQ(rows[1].index, 1U);
  EXPECT_FALSE(rows[1].is_current);
}

TEST(SymbolSearch, ResultsOverTheLimitEndTheSearchSoTheQueuedQueryRuns) {
  Pane pane(hyperliquid_market());
  submit(pane, "ETH");
  // The surface accepts at most 256 results, and 257 is one over. None of them are kept, yet the
  // search must still count as ended, or ETH would wait for ever.
  std::vector<rithmic_protocol::RithmicSearchResult> flood(257, search_hit("BTC", "Hyperliquid"));
  pane.deliver(search_results("hyperliquid", 1, std::move(flood)));
  EXPECT_TRUE(pane.state().search.results.empty());
  auto sent = pane.sent_search();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->request.query, "ETH");
  EXPECT_EQ(sent->request.provider, "hyperliquid");
  EXPECT_EQ(pane.state().market_status, "Searching Hyperliquid markets");
}

TEST(SymbolSearch, AFailedSearchShowsItsReasonAndRunsTheQueuedQuery) {
  Pane pane(rithmic_market());
  submit(pane, "ES");
  market_runtime::InstrumentRequestRejected failed;
  failed.provider = "rithmic";
  failed.request_id = 7;
  failed.code = 6;
  pane.deliver({mw::CatalogueOutcomeMessage{failed, 0}});
  EXPECT_EQ(pane.state().search.pending_generation, 1U) << "another id is ignored";
  failed.request_id = 1;
  pane.deliver({mw::CatalogueOutcomeMessage{failed, 0}});
  // The failure ends search 1 and the queued ES search starts in the same step, so its status text
  // replaces the reason for the failure.
  EXPECT_EQ(pane.state().market_status, "Searching Rithmic spot markets");
  auto sent = pane.sent_search();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->request.query, "ES");
  failed.request_id = sent->request.request_id;
  failed.code = 5;
  pane.deliver({mw::CatalogueOutcomeMessage{failed, 0}});
  // Nothing is queued this time, so the reason stays on screen. A pending generation of 0 means
  // that no search is running.
  EXPECT_EQ(pane.state().market_status, "The Rithmic search could not be scheduled");
  EXPECT_EQ(pane.state().search.pending_generation, 0U);
}

TEST(MarketSelection, AnAcceptedSelectionSwitchesThePaneToTheNewMarket) {
  Pane pane(rithmic_market());
  pane.deliver(search_results("rithmic", 1, markets({"ES", "NQ"})));
  // Two results have the indexes 0 and 1, so 2 is the first invalid one. It is refused before
  // anything is sent.
  EXPECT_FALSE(pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
    return s.select_search_result(2, cx);
  })) << "past the last result";
  ASSERT_TRUE(pane.act(
      [](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { return s.select_search_result(1, cx); }));
  EXPECT_TRUE(pane.state().selection_busy);
  EXPECT_EQ(pane.state().market_status, "Selecting NQ");
  auto sent = pane.sent_market_selection();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->request.provider, "rithmic");
  EXPECT_EQ(sent->request.provider_symbol, "NQ");
  EXPECT_EQ(sent->request.venue_id, "CME");
  EXPECT_EQ(sent->request.instrument_id, "crypto_public_realtime");
  // The request word is the id of the search the hit came from, here the initial search with id 1,
  // and not the id of the selection itself.
  EXPECT_EQ(sent->request.request_word, 1U);

  // One above the id that was sent, so the surface must leave the market alone. The same object is
  // then reused with the correct id.
  market_runtime::InstrumentSelectionAccepted accepted{rithmic_market("NQ"), 0, sent->request.request_id + 1};
  pane.deliver({mw::CatalogueOutcomeMessage{accepted, 0}});
  EXPECT_FALSE(pane.state().pending_market.has_value()) << "another selection id is dropped";
  accepted.request_id = sent->request.request_id;
  pane.deliver({mw::CatalogueOutcomeMessage{accepted, 0}});
  const WorkspaceSurface& s = pane.state();
  ASSERT_TRUE(s.pending_market.has_value());
  EXPECT_EQ(s.pending_market->provider_symbol, "NQ");
  EXPECT_TRUE(s.search.results.empty());
  // Accepting the market does not switch the pane yet. It clears the results, keeps the new market
  // as pending and requests its series at the cadence in use, 1m.
  EXPECT_EQ(s.feed_phase, ChartFeedPhase::Selecting);
  EXPECT_EQ(s.chart_detail(), "Loading 1m market history");
  EXPECT_EQ(s.market_status, "Loading the selected Rithmic market");
  auto series = pane.sent_rithmic_selection();
  ASSERT_TRUE(series);
  EXPECT_EQ(series->instrument.provider_symbol, "NQ");

  pane.deliver({mw::SelectionAppliedMessage{series->selection_generation}});
  EXPECT_EQ(pane.state().market->provider_symbol, "NQ");
  // No snapshot was delivered in this test, so there is no chart to replace and the feed goes to
  // idle instead of waiting for a replacement.
  EXPECT_EQ(pane.state().feed_phase, ChartFeedPhase::Idle) << "no chart view yet";
}

TEST(MarketSelection, TheFirstRithmicSearchPicksTheEarliestMnqContractFromTheRoutedHits) {
  Pane pane(rithmic_market());
  // The initial empty search is answered; readiness starts the "MNQ" search.
  pane.deliver(search_results("rithmic", 1, {}));
  // This status text makes the surface search for MNQ without user input. The initial search had
  // to be answered first, since a second one cannot run beside it.
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
    s.apply_connection_status(2, std::string(RITHMIC_READY_FOR_SEARCH), cx);
  });
  auto search = pane.sent_search();
  ASSERT_TRUE(search);
  ASSERT_EQ(search->request.query, "MNQ");

  // The engine's answer goes through the worker's routing into the pane's
  // mailbox, as a search result pulled from the engine does.
  const std::vector<rithmic_protocol::RithmicSearchResult> hits{
      {"MNQM7", "CME", "Micro E-mini Nasdaq-100 Jun 27", "MNQ", "Future", "20270618"},
      {"MNQH7-MNQM7", "CME", std::nullopt, "MNQ", "Spread", "20270101"},
      {"MNQH7", "CME", "Micro E-mini Nasdaq-100 Mar 27", "MNQ", "Future", "20270319"},
      {"MNQ", "CME", std::nullopt, "MNQ", "Future", std::nullopt},
  };
  // Copied while the worker is still in place, as the session is moved away below and the answer
  // must be addressed to this consumer.
  const market_engine::ConsumerId consumer = pane.worker->consumer_id;
  market_runtime::PushedMarketEvent answer{
      consumer,
      {market_runtime::InstrumentSearchResult{consumer, "rithmic", search->request.request_id, hits}}};
  // The test keeps the engine's end of the queue, so it can see whether routing sent the engine a
  // command.
  auto [commands, engine] = market_runtime::engine_command_queue();
  market_runtime::MarketEngineClient client(std::move(commands),
                                            std::make_shared<market_runtime::EngineShutdownState>());
  std::vector<mw::MarketSession> sessions;
  // Routing works on a list of sessions, so the pane's session is moved into one and moved back
  // right afterwards. That happens before the assertion on the result, which could leave the test
  // early with the pane holding a moved-from worker.
  sessions.push_back(std::move(*pane.worker));
  const auto routed = mw::route_pushed_event(client, 9, sessions, std::move(answer));
  *pane.worker = std::move(sessions.front());
  ASSERT_TRUE(routed) << routed.error();
  EXPECT_FALSE(engine.try_recv()) << "a pane's search answer needs no engine call";
  pane.drain();

  const WorkspaceSurface& s = pane.state();
  ASSERT_EQ(s.search.results.size(), hits.size());
  // Every text of every hit arrives, in order.
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const native_ui::SymbolSearchResult& listed = s.search.results[i];
    EXPECT_EQ(listed.symbol, hits[i].symbol) << i;
    EXPECT_EQ(listed.exchange, hits[i].exchange) << i;
    EXPECT_EQ(listed.symbol_name, hits[i].symbol_name) << i;
    EXPECT_EQ(listed.product_code, hits[i].product_code) << i;
    EXPECT_EQ(listed.instrument_type, hits[i].instrument_type) << i;
    EXPECT_EQ(listed.expiration_date, hits[i].expiration_date) << i;
  }
  EXPECT_TRUE(s.selection_busy);
  EXPECT_EQ(s.market_status, "Selecting MNQH7 \u00b7 CME");
  auto selection = pane.sent_market_selection();
  ASSERT_TRUE(selection) << "the earliest-expiring outright is selected by itself";
  EXPECT_EQ(selection->request.provider, "rithmic");
  EXPECT_EQ(selection->request.provider_symbol, "MNQH7");
  EXPECT_EQ(selection->request.venue_id, "CME");
  EXPECT_EQ(selection->request.instrument_id, "rithmic-test:CME:MNQH7");
  // An automatic choice is tied to its search in the same way as a manual one, through the id of
  // the search that returned the hit.
  EXPECT_EQ(selection->request.request_word, search->request.request_id);
}

TEST(SymbolSearch, ACharacterTypedOnThePaneBecomesTheSearchText) {
  Pane pane(rithmic_market());
  // Ends the initial search, so the typed character is sent at once instead of being queued.
  pane.deliver(search_results("rithmic", 1, {}));
  ASSERT_TRUE(pane.act([&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
    return s.start_search_with_character(U'\u00e9', *pane.h.window, cx);
  }));
  const native_ui::InputState& input = pane.state().search_input->read();
  EXPECT_EQ(input.text, "\u00e9");
  // Offsets are counted in UTF-8 bytes. This character takes two, so the caret stands at 2 after
  // one key press, and equal start and end mean nothing is selected.
  EXPECT_EQ(input.selection.start, 2U);
  EXPECT_EQ(input.selection.end, 2U);
  EXPECT_TRUE(input.focus_handle.is_focused(*pane.h.window));
  auto sent = pane.sent_search();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->request.query, "\u00e9");
}

TEST(OrderBookToggle, ShowsAndHidesThePanelOnlyWithAMarket) {
  Pane shell(std::nullopt);
  shell.act([](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { s.toggle_order_book(cx); });
  EXPECT_FALSE(shell.state().order_book_panel_open);

  Pane pane(rithmic_market());
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { s.toggle_order_book(cx); });
  EXPECT_TRUE(pane.state().order_book_panel_open);
  // The worker is told through a cell that is emptied by reading it: 1 when the panel opens, 0
  // when it closes. Reading after each toggle keeps the two values apart.
  EXPECT_EQ(pane.worker->cells->take_depth_visibility(), 1);
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
    // The column menu belongs to the panel. It is opened by hand here to check that hiding the
    // panel closes it too, so that it is not already open when the panel returns.
    s.order_book_column_menu_open = true;
    s.toggle_order_book(cx);
  });
  EXPECT_FALSE(pane.state().order_book_panel_open);
  EXPECT_FALSE(pane.state().order_book_column_menu_open);
  EXPECT_EQ(pane.worker->cells->take_depth_visibility(), 0);
}

}  // namespace
}  // namespace torvelane::workspace_surface
