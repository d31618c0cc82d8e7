/*
 * Checks the two halves that build_market_session returns: the handle a pane keeps and the session
 * a worker owns, with the test playing both sides and no worker running. Ordered commands go
 * through a bounded channel, settings go through cells that hold just the newest value, and
 * messages come back through a mailbox. Retiring the handle closes its sending side and yields a
 * receiver, which is answered when the session acknowledges or is destroyed.
 */
#include "market_worker/market_session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace torvelane::market_worker {
namespace {

using std::chrono::steady_clock;

// The default generation of 4 is the base that later checks count from: two accepted selections
// give 5 and then 6.
std::pair<MarketSessionHandle, MarketSession> rithmic_session(std::uint64_t generation = 4) {
  return build_market_session(7, 8, default_rithmic_instrument("MNQ"), 9, 1, SessionViewport{10, 20},
                              generation);
}

TEST(MarketSession, BuildsBothHalvesAroundOneMailboxAndChannel) {
  auto [handle, session] =
      build_market_session(3, 5, default_rithmic_instrument("ES"), 11, 13, std::nullopt, 6);
  EXPECT_EQ(session.instrument.instrument_id, "instrument:rithmic:CME:ES");
  EXPECT_EQ(session.instrument.entitlement_id, "rithmic-test:CME:ES");
  EXPECT_EQ(session.instrument.venue_id, "CME");
  EXPECT_EQ(session.instrument.price_scale, 2U);
  EXPECT_EQ(session.startup_selection, StartupSelection::None);
  EXPECT_EQ(session.recovery_reason, NO_RECOVERY);
  EXPECT_EQ(session.selection_generation, 6U);
  EXPECT_EQ(session.open, 1);
  EXPECT_EQ(session.workspace_id, 3U);
  EXPECT_EQ(session.cadence_code, 13);
  EXPECT_EQ(session.mailbox.counters().capacity, 256U);
  EXPECT_EQ(handle.selection_generation(), 6U);
  // The descriptor can be taken once; a second take finds nothing.
  auto descriptor = handle.take_start_descriptor();
  ASSERT_TRUE(descriptor);
  EXPECT_EQ(descriptor->consumer_label, "desktop_runtime_rithmic_bars");
  EXPECT_EQ(descriptor->display_name, "Rithmic market runtime");
  EXPECT_FALSE(handle.take_start_descriptor());

  // Just the provider is changed here and the other defaults stay, which shows that the display
  // name follows the provider field.
  auto hyperliquid = default_rithmic_instrument("BTC");
  hyperliquid.provider = "hyperliquid";
  auto [hl_handle, hl_session] = build_market_session(1, 1, hyperliquid, 2, 1, std::nullopt, 1);
  EXPECT_EQ(hl_handle.take_start_descriptor()->display_name, "Hyperliquid market runtime");
}

TEST(MarketSession, CellsKeepTheLatestValueWhileTheChannelRefusesPastThirtyTwo) {
  auto [handle, session] = rithmic_session();
  // Requests are numbered from 1, so the drain at the end can prove both their order and that
  // nothing refused was queued.
  for (std::uint64_t i = 0; i < SESSION_COMMAND_CAPACITY; ++i)
    ASSERT_EQ(handle.send_command(RecoveryCommand{i + 1, 1}), SendResult::Sent);
  market_runtime::InstrumentSearchRequest search{"rithmic", "MN", 0, 1, 10};
  // A true result means the search was refused, unlike send_alert_snapshot below, where true means
  // it was accepted.
  EXPECT_TRUE(handle.send_symbol_search(SymbolSearchCommand{search}));
  EXPECT_EQ(handle.send_command(ViewportCommand{1, 2, 4}), SendResult::Full);

  EXPECT_EQ(handle.send_visibility(1), SendResult::Sent);
  EXPECT_EQ(handle.send_visibility(0), SendResult::Sent);
  EXPECT_EQ(handle.send_depth_visibility(true), SendResult::Sent);
  EXPECT_FALSE(handle.send_market_selection(MarketSelectionCommand{{"rithmic", "a", "A", "CME", 0, 1, 1}}));
  EXPECT_FALSE(handle.send_market_selection(MarketSelectionCommand{{"rithmic", "b", "B", "CME", 0, 2, 1}}));
  // Each accepted selection raises the handle's generation, even when it overwrites one that was
  // never taken: 4 becomes 5 for NQ and 6 for YM. The cell later yields YM alone, with generation
  // 6 and cadence 3.
  auto first = handle.send_rithmic_selection(default_rithmic_instrument("NQ"), 2);
  auto second = handle.send_rithmic_selection(default_rithmic_instrument("YM"), 3);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, 5U);
  EXPECT_EQ(*second, 6U);
  EXPECT_EQ(handle.selection_generation(), 6U);
  ASSERT_TRUE(handle.send_alert_snapshot({}));

  // Taking a value empties its cell, so the same change can't be applied twice.
  EXPECT_EQ(session.cells->take_visibility(), std::optional<std::uint8_t>(0));
  EXPECT_EQ(session.cells->take_visibility(), std::nullopt);
  EXPECT_EQ(session.cells->take_depth_visibility(), std::optional<std::uint8_t>(1));
  EXPECT_EQ(session.cells->take_market_selection()->request.provider_symbol, "B");
  auto selection = session.cells->take_rithmic_selection();
  ASSERT_TRUE(selection);
  EXPECT_EQ(selection->instrument.provider_symbol, "YM");
  EXPECT_EQ(selection->selection_generation, 6U);
  EXPECT_EQ(selection->cadence_code, 3);
  EXPECT_FALSE(session.cells->take_rithmic_selection());
  EXPECT_TRUE(session.cells->take_alert_snapshot().has_value());
  for (std::uint64_t i = 0; i < SESSION_COMMAND_CAPACITY; ++i) {
    auto command = session.commands.try_recv();
    ASSERT_TRUE(command);
    EXPECT_EQ(std::get<RecoveryCommand>(*command).request, i + 1);
  }
  EXPECT_FALSE(session.commands.try_recv());
}

TEST(MarketSession, VisibilityPurgesTheMailboxBeforeTheWorkerSeesIt) {
  auto [handle, session] = rithmic_session();
  ASSERT_EQ(session.mailbox.push({OrderBookMessage{}}), MailboxPushResult::Accepted);
  ASSERT_EQ(session.post_status("kept", 0), MailboxPushResult::Accepted);
  ASSERT_EQ(handle.send_visibility(2), SendResult::Sent);
  // The result is Accepted although the drain below finds no book, so a producer can't tell from
  // it that the message was dropped. The book queued earlier is gone too, while the status stays.
  // Nobody has taken the visibility cell yet: sending the value was enough.
  EXPECT_EQ(session.mailbox.push({OrderBookMessage{}}), MailboxPushResult::Accepted);
  auto drained = handle.mailbox()->drain_all();
  ASSERT_EQ(drained.messages.size(), 1U);
  EXPECT_EQ(drained.messages[0].kind(), PresentationKind::Status);
}

TEST(MarketSession, RetireSendsCloseOnceAndRefusesEverySenderAfterwards) {
  auto [handle, session] = rithmic_session();
  auto receiver = handle.retire();
  ASSERT_TRUE(receiver.has_value());
  EXPECT_FALSE(handle.retire().has_value());
  EXPECT_FALSE(handle.active());
  // Callers must not use the mailbox pointer after retiring, because it is null from then on.
  EXPECT_EQ(handle.mailbox(), nullptr);
  EXPECT_EQ(handle.send_visibility(0), SendResult::Disconnected);
  EXPECT_TRUE(handle.send_symbol_search(SymbolSearchCommand{}));
  // A refused selection comes back inside the error, so the caller keeps the instrument. It
  // carries generation 0 and the handle stays at 4, since a refusal uses up no number.
  auto refused = handle.send_rithmic_selection(default_rithmic_instrument("NQ"), 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().result, SendResult::Disconnected);
  EXPECT_EQ(refused.error().selection->instrument.provider_symbol, "NQ");
  EXPECT_EQ(refused.error().selection->selection_generation, 0U);
  EXPECT_EQ(handle.selection_generation(), 4U);

  auto close = session.commands.try_recv();
  ASSERT_TRUE(close);
  EXPECT_TRUE(std::holds_alternative<CloseCommand>(*close));
  // Close was the last command queued. After it the channel reports Disconnected, not merely
  // empty, because the handle gave up its sender.
  EXPECT_EQ(session.commands.try_recv().error(), foundation::TryRecvError::Disconnected);
  EXPECT_EQ(session.post_status("late", 4), MailboxPushResult::Disconnected);

  session.acknowledge_retirement();
  EXPECT_TRUE(MarketSessionHandle::wait_for_retirement(std::move(*receiver)));
}

TEST(MarketSession, RetirementWaitIsBoundedAndAGoneWorkerAnswersAtOnce) {
  auto [handle, session] = rithmic_session();
  auto receiver = handle.retire();
  ASSERT_TRUE(receiver.has_value());
  const auto start = steady_clock::now();
  // The session is still alive and never acknowledges, so the wait runs to its limit and returns
  // false. The upper bound of 5 s leaves slack for a slow machine.
  EXPECT_FALSE(MarketSessionHandle::wait_for_retirement(std::move(*receiver)));
  const auto waited = steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(1990));
  EXPECT_LT(waited, std::chrono::seconds(5));

  auto [handle2, session2] = rithmic_session();
  auto receiver2 = handle2.retire();
  { auto gone = std::move(session2); }
  const auto start2 = steady_clock::now();
  // The session was destroyed in the inner scope without acknowledging. That counts as retired, so
  // the wait returns true without using up its limit.
  EXPECT_TRUE(MarketSessionHandle::wait_for_retirement(std::move(*receiver2)));
  EXPECT_LT(steady_clock::now() - start2, std::chrono::milliseconds(500));
}

}  // namespace
}  // namespace torvelane::market_worker
