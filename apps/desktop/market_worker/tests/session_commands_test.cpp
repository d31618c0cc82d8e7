/*
 * Drives the handlers that apply a pane's commands to its market session, with a scripted engine
 * on one side and the pane's mailbox on the other. Each test looks at three results together: the
 * session's fields, the commands that reached the engine and the texts the pane received. They
 * show where an error goes: some are returned to the caller, while others become a message to the
 * pane and the handler still reports success.
 */
#include "market_worker/session_commands.hpp"

#include <gtest/gtest.h>

#include "scripted_engine.hpp"
#include "worker_support.hpp"

namespace torvelane::market_worker {
namespace {

using market_runtime::EngineCommandKind;
using testing::drain_texts;
using testing::ScriptedEngine;

constexpr market_engine::ClientId CLIENT = 77;

// One recovery can be outstanding at a time. A newer recovery or a new selection answers the one
// it replaces, so no request is left without a reply.
TEST(SessionCommands, RecoveriesSupersedeOneAnotherAndYieldToASelection) {
  ScriptedEngine engine;
  auto client = engine.client();
  auto [handle, session] =
      build_market_session(1, 2, default_rithmic_instrument("MNQ"), 3, 1, std::nullopt, 5);
  ASSERT_TRUE(handle_session_command(client, CLIENT, session, RecoveryCommand{10, 1}));
  ASSERT_TRUE(handle_session_command(client, CLIENT, session, RecoveryCommand{11, 1}));
  // Request 11 took the place of 10 and is still open: selecting the series succeeded, but that
  // alone does not answer the recovery.
  EXPECT_EQ(session.recovery_request, 11U);
  EXPECT_EQ(session.recovery_reason, 1);
  auto selection =
      std::make_unique<RithmicSelection>(RithmicSelection{default_rithmic_instrument("ES"), 6, 13});
  ASSERT_TRUE(handle_session_command(client, CLIENT, session, RithmicSelectionCommand{std::move(selection)}));
  EXPECT_EQ(session.recovery_reason, NO_RECOVERY);
  EXPECT_EQ(session.selection_generation, 6U);
  EXPECT_EQ(session.instrument.provider_symbol, "ES");
  EXPECT_EQ(session.cadence_code, 13);
  // Recovery 11 is answered before the new selection is announced as applied, and nothing is
  // reported for the recoveries themselves while they wait.
  EXPECT_EQ(drain_texts(*handle.mailbox()),
            (std::vector<std::string>{"recovery 10: market recovery was superseded by a newer request",
                                      "recovery 11: market recovery was superseded by a new market selection",
                                      "applied 6", "Loading Rithmic history/0"}));
  // Recovery 10, recovery 11 and the selection of ES each selected the series once.
  EXPECT_EQ(engine.script().count(EngineCommandKind::SelectSeries), 3U);

  // A failed re-selection answers the recovery at once.
  engine.script().fail(EngineCommandKind::SelectSeries, "market consumer is not owned by client");
  // The handler succeeds although the engine refused; the engine's text goes to the pane as the
  // answer to request 12, and the reason is cleared so a later command does not answer it again.
  ASSERT_TRUE(handle_session_command(client, CLIENT, session, RecoveryCommand{12, 1}));
  EXPECT_EQ(session.recovery_reason, NO_RECOVERY);
  EXPECT_EQ(drain_texts(*handle.mailbox()),
            (std::vector<std::string>{"recovery 12: market consumer is not owned by client"}));
}

// The interval is checked before anything is replaced, so a bad one costs the pane only an error
// message.
TEST(SessionCommands, AnUnusableSelectionLeavesThePreviousOneInForce) {
  ScriptedEngine engine;
  auto client = engine.client();
  auto [handle, session] =
      build_market_session(1, 2, default_rithmic_instrument("MNQ"), 3, 1, std::nullopt, 5);
  // A startup choice is left pending on purpose: the user's selection cancels it even when that
  // selection turns out to be unusable.
  session.startup_selection = StartupSelection::AwaitingCatalogueRefresh;
  session.startup_instrument = session.instrument;
  auto selection =
      std::make_unique<RithmicSelection>(RithmicSelection{default_rithmic_instrument("ES"), 6, 12});
  ASSERT_TRUE(handle_session_command(client, CLIENT, session, RithmicSelectionCommand{std::move(selection)}));
  EXPECT_EQ(session.startup_selection, StartupSelection::None);
  EXPECT_FALSE(session.startup_instrument);
  // Still 5 and not the 6 that was asked for, so messages for the old selection remain current.
  EXPECT_EQ(session.selection_generation, 5U);
  EXPECT_EQ(session.instrument.provider_symbol, "MNQ");
  EXPECT_EQ(drain_texts(*handle.mailbox()),
            (std::vector<std::string>{"Rithmic chart interval is unsupported/4"}));
  EXPECT_TRUE(engine.script().calls().empty());
}

// Starts at selection generation 0, where viewport and depth commands change at most the session,
// and then repeats them with a selection in place.
TEST(SessionCommands, CatalogueViewportDepthAndVisibilityCommands) {
  ScriptedEngine engine;
  auto client = engine.client();
  auto [handle, session] =
      build_market_session(1, 2, default_rithmic_instrument("MNQ"), 3, 1, std::nullopt, 0);
  // A search naming another provider than the session's is returned as an error and never reaches
  // the engine.
  auto wrong =
      handle_session_command(client, CLIENT, session, SymbolSearchCommand{{"hyperliquid", "BTC", 0, 4, 10}});
  EXPECT_EQ(wrong.error(), "unsupported provider catalog command");
  ASSERT_TRUE(
      handle_session_command(client, CLIENT, session, SymbolSearchCommand{{"rithmic", "MN", 0, 4, 10}}));
  ASSERT_TRUE(handle_session_command(client, CLIENT, session, ViewportCommand{1, 2, 0}));
  ASSERT_TRUE(handle_session_command(client, CLIENT, session, DepthVisibilityCommand{1}));
  // The choice is remembered although no stream demand was sent, so it can count once a series is
  // selected.
  EXPECT_EQ(session.depth_visible, 1);
  engine.script().fail(EngineCommandKind::SetConsumerFlag, "market engine coordinator is unavailable");
  EXPECT_EQ(handle_session_command(client, CLIENT, session, VisibilityCommand{1}).error(),
            "market engine coordinator is unavailable");
  // The session's visibility changes only after the engine has accepted the flag; updated earlier,
  // the two would now disagree.
  EXPECT_EQ(session.visibility, 0);
  // Only the search and the refused flag reached the engine.
  EXPECT_EQ(engine.script().calls(),
            (std::vector<EngineCommandKind>{EngineCommandKind::SearchProviderInstruments,
                                            EngineCommandKind::SetConsumerFlag}));
  // The search carries the session's consumer number, the 3 given to build_market_session.
  EXPECT_EQ(engine.script().searches.at(0).consumer, 3U);

  // Stands in for a selected market; the viewport command below names the same generation, 2.
  session.selection_generation = 2;
  ASSERT_TRUE(handle_session_command(client, CLIENT, session, DepthVisibilityCommand{0}));
  ASSERT_TRUE(handle_session_command(client, CLIENT, session, ViewportCommand{1, 2, 2}));
  // With depth hidden, the last demand asks for bars only.
  EXPECT_EQ(engine.script().demanded_streams.back(), STREAMS_BARS);
  engine.script().fail(EngineCommandKind::ReplacePriceAlerts, "price alert identity must be unique");
  // Refused alerts are reported to the pane and the handler succeeds, unlike the refused
  // visibility flag above, whose error is returned.
  ASSERT_TRUE(handle_session_command(client, CLIENT, session, AlertSnapshotCommand{}));
  EXPECT_EQ(drain_texts(*handle.mailbox()),
            (std::vector<std::string>{"alert rejected: price alert identity must be unique"}));
}

// Starting a Hyperliquid session selects its series and also searches the catalogue, without a
// search command from the pane.
TEST(SessionCommands, SessionSeriesStartsWithItsCatalogue) {
  ScriptedEngine engine;
  auto client = engine.client();
  auto [handle, session] =
      build_market_session(1, 2, testing::hyperliquid_instrument(), 3, 12, std::nullopt, 4);
  session.depth_visible = 1;
  ASSERT_TRUE(start_session_series(client, CLIENT, session));
  ASSERT_EQ(engine.script().selected_series.size(), 1U);
  // Cadence code 12 becomes bars of 3 session days here, while the Rithmic selection above refuses
  // the same code: the codes are judged per provider.
  EXPECT_EQ(engine.script().selected_series[0].cadence,
            (market_engine::BarCadence{market_engine::BarCadenceKind::SessionDays, 3}));
  EXPECT_EQ(engine.script().demanded_streams[0], 11);
  ASSERT_EQ(engine.script().searches.size(), 1U);
  EXPECT_EQ(engine.script().searches[0].request_id, 1U);
  EXPECT_EQ(engine.script().searches[0].limit, 256U);
  EXPECT_EQ(engine.script().searches[0].query, "");
  EXPECT_EQ(drain_texts(*handle.mailbox()), (std::vector<std::string>{"Loading Hyperliquid history/0"}));

  // The loading text is sent before the engine is asked, so on failure the pane sees it first and
  // then the error, and the start still counts as handled.
  engine.script().fail(EngineCommandKind::SelectSeries, "market engine coordinator stopped before replying");
  ASSERT_TRUE(start_session_series(client, CLIENT, session));
  EXPECT_EQ(drain_texts(*handle.mailbox()),
            (std::vector<std::string>{"Loading Hyperliquid history/0",
                                      "market engine coordinator stopped before replying/4"}));
  session.cadence_code = 0;
  // An unsupported interval is the case that is returned to the caller instead of being sent to
  // the pane.
  EXPECT_EQ(start_session_series(client, CLIENT, session).error(),
            "Hyperliquid chart interval is unsupported");
}

// The lookup tries symbol and venue together, then the symbol alone.
TEST(SessionCommands, CatalogueLookupPrefersSymbolAndVenue) {
  const auto wanted = testing::hyperliquid_instrument("ETH");
  const rithmic_protocol::RithmicSearchResult moved{"ETH", "Elsewhere", "ETH-moved", {}, "perpetual", {}};
  const rithmic_protocol::RithmicSearchResult exact{"ETH", wanted.venue_id, "ETH-PERP", {}, "perpetual", {}};
  const rithmic_protocol::RithmicSearchResult other{"SOL", wanted.venue_id, "SOL-PERP", {}, "perpetual", {}};
  // The hit comes back whole.
  EXPECT_EQ(find_catalog_instrument({other, moved, exact}, wanted).value(), exact);
  // With no entry at the wanted venue, ETH at another venue is accepted, which keeps an instrument
  // usable after its venue changed.
  EXPECT_EQ(find_catalog_instrument({other, moved}, wanted).value(), moved);
  // Sharing only the venue is not a match; the error names the wanted instrument, not the entry
  // that was found.
  EXPECT_EQ(find_catalog_instrument({other}, wanted).error(),
            "Hyperliquid catalog no longer contains ETH-PERP");
}

}  // namespace
}  // namespace torvelane::market_worker
