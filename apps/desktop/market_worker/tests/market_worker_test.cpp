/*
 * Runs the real worker thread against a scripted engine and watches it from both ends: the
 * messages in each pane's mailbox and the commands the engine records. The worker attaches as one
 * client, registers and starts its sessions, then repeats passes that apply cells, take a queued
 * command and pull events with credit for each mailbox that has room. It detaches at the end of
 * its life. The script is shared with the worker thread, so the tests poll for a recorded command
 * before they judge what followed.
 */
#include "market_worker/market_worker.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "foundation/deadline.hpp"
#include "scripted_engine.hpp"
#include "worker_support.hpp"

namespace torvelane::market_worker {
namespace {

using market_runtime::EngineCommandKind;
using testing::describe;
using testing::ScriptedEngine;

constexpr market_engine::ClientId CLIENT = 77;

// The client is captured by value, so the source can still be called after this function has
// returned. The return type is spelled out because the lambda's plain client has to become a
// Result.
EngineSource source_of(const ScriptedEngine& engine) {
  auto client = engine.client();
  return [client]() -> foundation::Result<market_runtime::MarketEngineClient, std::string> { return client; };
}

// Every message until the worker is gone (or 5 s pass).
std::vector<std::string> drain_until_stopped(MarketSessionHandle& handle) {
  std::vector<std::string> out;
  const auto deadline = foundation::Deadline::after(std::chrono::seconds(5));
  for (;;) {
    auto drained = handle.mailbox()->drain_all();
    for (const auto& message : drained.messages)
      out.push_back(describe(message));
    // Checked after the batch has been copied, so messages queued just before the disconnect are
    // kept. On a timeout the partial list is returned, and the caller's comparison shows what is
    // absent.
    if (drained.disconnected || deadline.expired())
      return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Returns whether the condition came true within 5 s, checking about every millisecond. It lets a
// test wait for the worker thread without a fixed sleep.
bool poll(const std::function<bool()>& done) {
  return foundation::poll_until(foundation::Deadline::after(std::chrono::seconds(5)), done,
                                std::chrono::milliseconds(1));
}

// The tests pass cadence 0 to get a session whose start fails with "Rithmic chart interval is
// unsupported".
std::pair<MarketSessionHandle, MarketSession> session_for(market_engine::ConsumerId consumer,
                                                          std::uint8_t cadence = 1) {
  return build_market_session(1, consumer, default_rithmic_instrument("MNQ"), consumer, cadence, std::nullopt,
                              1);
}

TEST(MarketWorker, TheSharedEngineStartsOnceAndKeepsItsFailure) {
  // The slot lives as long as the process, repeated test runs included.
  static int starts = 0;
  auto source = shared_market_engine_source([]() -> desktop_clients::MarketEngineStart {
    ++starts;
    return foundation::fail(std::string("market engine failed to start"));
  });
  auto other = shared_market_engine_source([]() -> desktop_clients::MarketEngineStart {
    ++starts;
    return foundation::fail(std::string("never asked"));
  });
  // The first source to be called fills the slot and its failure is kept. The second source
  // therefore returns the first one's error and its own start function never runs, which leaves
  // the count at 1. The count is static to match the slot: a repeated run starts nothing and still
  // finds 1.
  EXPECT_EQ(source().error(), "market engine failed to start");
  EXPECT_EQ(other().error(), "market engine failed to start");
  EXPECT_EQ(starts, 1);
}

TEST(MarketWorker, AFailedEngineStartReachesEveryPaneAndRetiresIt) {
  auto [first, first_session] = session_for(3);
  auto [second, second_session] = session_for(4);
  std::vector<MarketSession> sessions;
  sessions.push_back(std::move(first_session));
  sessions.push_back(std::move(second_session));
  auto [sender, receiver] = new_market_session_channel();
  EngineSource failing = []() -> foundation::Result<market_runtime::MarketEngineClient, std::string> {
    return foundation::fail(std::string("Rithmic environment is unavailable"));
  };
  // The spawn itself succeeds. The engine source is called by the worker, so its failure comes
  // through the mailboxes and not through this result.
  ASSERT_TRUE(spawn_engine_market_client(failing, std::move(receiver), std::move(sessions), CLIENT));
  for (auto* handle : {&first, &second}) {
    EXPECT_EQ(drain_until_stopped(*handle),
              (std::vector<std::string>{"phase:Connecting to market data/1",
                                        "Rithmic environment is unavailable/4"}));
    // A handle can still be retired after its worker has gone, and the wait then succeeds.
    auto ack = handle->retire();
    ASSERT_TRUE(ack.has_value());
    EXPECT_TRUE(MarketSessionHandle::wait_for_retirement(std::move(*ack)));
  }
  // The worker dropped the channel's receiver without reading it.
  auto [late, late_session] = session_for(5);
  EXPECT_EQ(sender.try_send(std::move(late_session)).error(), foundation::TrySendError::Disconnected);
}

TEST(MarketWorker, ServesASessionUntilItClosesThenDetaches) {
  ScriptedEngine engine;
  auto [handle, session] = session_for(3);
  // Written twice before the worker looks: applied once, with the newer value.
  ASSERT_EQ(handle.send_visibility(1), SendResult::Sent);
  ASSERT_EQ(handle.send_visibility(0), SendResult::Sent);
  std::vector<MarketSession> sessions;
  sessions.push_back(std::move(session));
  ASSERT_TRUE(spawn_engine_market_client(source_of(engine), std::nullopt, std::move(sessions), CLIENT));
  // Both conditions must hold before the handle is retired, otherwise the close could overtake the
  // flag or the first pull and the expected command list would not be stable.
  ASSERT_TRUE(poll([&] {
    return engine.script().count(EngineCommandKind::SetConsumerFlag) == 1 &&
           engine.script().count(EngineCommandKind::PullPushedEvents) >= 1;
  }));
  auto ack = handle.retire();
  ASSERT_TRUE(ack.has_value());
  EXPECT_TRUE(MarketSessionHandle::wait_for_retirement(std::move(*ack)));
  ASSERT_TRUE(poll([&] { return engine.script().count(EngineCommandKind::DetachClient) == 1; }));
  const auto calls = engine.script().calls();
  // The list has no pulls although the poll above has seen at least one, so calls() leaves them
  // out. Their number depends on timing, while the order of the other commands is fixed: the start
  // comes first, the visibility flag after it, and the consumer is released before the client
  // detaches.
  const std::vector<EngineCommandKind> expected{EngineCommandKind::AttachClient,
                                                EngineCommandKind::RegisterConsumer,
                                                EngineCommandKind::InstallProviderInstrument,
                                                EngineCommandKind::SelectSeries,
                                                EngineCommandKind::SearchProviderInstruments,
                                                EngineCommandKind::SetConsumerFlag,
                                                EngineCommandKind::ReleaseConsumer,
                                                EngineCommandKind::DetachClient};
  EXPECT_EQ(calls, expected);
  // The values 1 and 0 were written to the same cell, so the engine gets one call, with 0.
  EXPECT_EQ(engine.script().flags, (std::vector<std::uint8_t>{0}));
  // Every pull names the one session, and its credit can't exceed the mailbox capacity of 256.
  for (const auto& credit : engine.script().credits) {
    ASSERT_EQ(credit.size(), 1U);
    EXPECT_EQ(credit[0].consumer, 3U);
    EXPECT_LE(credit[0].credit, 256U);
  }
}

TEST(MarketWorker, CellsAndQueuedCommandsReachTheEngineOnePassAtATime) {
  ScriptedEngine engine;
  auto [handle, session] =
      build_market_session(1, 3, default_rithmic_instrument("MNQ"), 3, 1, std::nullopt, 0);
  // Before any series is selected the depth flag is only stored.
  ASSERT_EQ(handle.send_depth_visibility(true), SendResult::Sent);
  ASSERT_EQ(handle.send_command(ViewportCommand{1, 2, 7}), SendResult::Sent);
  ASSERT_EQ(handle.send_command(ViewportCommand{3, 4, 7}), SendResult::Sent);
  std::vector<MarketSession> sessions;
  sessions.push_back(std::move(session));
  ASSERT_TRUE(spawn_engine_market_client(source_of(engine), std::nullopt, std::move(sessions), CLIENT));
  // Queued commands aren't merged as cell values are: two viewports give two history requests.
  ASSERT_TRUE(poll([&] { return engine.script().count(EngineCommandKind::RequestVisibleHistory) == 2; }));
  EXPECT_EQ(engine.script().count(EngineCommandKind::SetStreamDemand), 0U);
  {
    // One command per pass: a pull lies between the two viewport requests.
    std::lock_guard lock(engine.script().mutex);
    const auto& kinds = engine.script().kinds;
    const auto first = std::find(kinds.begin(), kinds.end(), EngineCommandKind::RequestVisibleHistory);
    // The poll has already seen two requests, so neither search runs off the end and first + 1 is
    // valid.
    const auto second = std::find(first + 1, kinds.end(), EngineCommandKind::RequestVisibleHistory);
    // std::find returns its end argument, here second, when nothing matches, so a different result
    // proves that a pull lies in between.
    EXPECT_NE(std::find(first, second, EngineCommandKind::PullPushedEvents), second);
  }
  // A later depth change with a series selected reaches the engine with bars
  // and depth.
  ASSERT_TRUE(handle.send_rithmic_selection(default_rithmic_instrument("ES"), 1));
  // (The start's own selection under generation 0 never left the client.)
  ASSERT_TRUE(poll([&] { return engine.script().count(EngineCommandKind::SelectSeries) == 1; }));
  ASSERT_EQ(handle.send_depth_visibility(false), SendResult::Sent);
  ASSERT_TRUE(poll([&] { return engine.script().count(EngineCommandKind::SetStreamDemand) == 1; }));
  {
    std::lock_guard lock(engine.script().mutex);
    // The script recorded 11 for the selection made with depth on and records 1 after depth is
    // switched off.
    EXPECT_EQ(engine.script().demanded_streams.back(), 1);
    // The selection was made with the stored depth flag.
    EXPECT_EQ(engine.script().demanded_streams.at(0), 11);
  }
  auto ack = handle.retire();
  EXPECT_TRUE(MarketSessionHandle::wait_for_retirement(std::move(*ack)));
}

TEST(MarketWorker, CreditIsTheFreeRoomOfEachMailbox) {
  ScriptedEngine engine;
  auto [full, full_session] = session_for(3);
  auto [room, room_session] = session_for(4);
  std::vector<MarketSession> sessions;
  sessions.push_back(std::move(full_session));
  sessions.push_back(std::move(room_session));
  auto [sender, receiver] = new_market_session_channel();
  ASSERT_TRUE(
      spawn_engine_market_client(source_of(engine), std::move(receiver), std::move(sessions), CLIENT));
  // The worker's own start-up messages are queued; the rest is filled here by
  // the pane's alert rejections, which fill the status headroom too.
  ASSERT_TRUE(poll([&] { return engine.script().count(EngineCommandKind::PullPushedEvents) >= 1; }));
  // From here each alert snapshot the worker forwards is refused, and the refusal puts a message
  // into that pane's mailbox.
  engine.script().fail(EngineCommandKind::ReplacePriceAlerts, "alert refused");
  // Snapshots go through a cell, so several sent quickly may collapse into one. The loop therefore
  // watches the queue length and doesn't count sends, and the short pause gives the worker time to
  // take each one.
  while (full.mailbox()->counters().queued < 256) {
    ASSERT_TRUE(full.send_alert_snapshot({}));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // Each batch the engine announces is pulled with the credit of the moment.
  for (int batch = 0; batch < 3; ++batch) {
    // Counted before the batch is queued, so that the poll waits for a pull newer than this point.
    const std::size_t pulls = engine.script().count(EngineCommandKind::PullPushedEvents);
    engine.script().queue_pull({});
    ASSERT_TRUE(poll([&] { return engine.script().count(EngineCommandKind::PullPushedEvents) > pulls; }));
  }
  {
    std::lock_guard lock(engine.script().mutex);
    const auto& last = engine.script().credits.back();
    // The full mailbox is left out of the pull altogether and not listed with a credit of 0. The
    // other gets its exact free room: with 6 messages queued, for example, it would be 250.
    ASSERT_EQ(last.size(), 1U);
    EXPECT_EQ(last[0].consumer, 4U);
    EXPECT_EQ(last[0].credit, 256U - room.mailbox()->counters().queued);
  }
  // With every mailbox full the worker pulls nothing and sleeps, until a
  // session with room joins: its pull is the first after the last free slot
  // was taken (one may still have been on its way then), and gives credit to
  // that session alone.
  while (room.mailbox()->counters().queued < 256) {
    ASSERT_TRUE(room.send_alert_snapshot({}));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // The lambda holds the lock just for this read. The result is the index of the first pull
  // recorded after both mailboxes were full.
  const std::size_t filled = [&] {
    std::lock_guard lock(engine.script().mutex);
    return engine.script().credits.size();
  }();
  auto [joined, joined_session] = session_for(5);
  ASSERT_TRUE(sender.try_send(std::move(joined_session)));
  // Finds the first pull since then that credits session 5, or nothing if there is none yet. It
  // takes the script's lock itself, so it is called before the test takes that lock below.
  const auto joined_pull = [&]() -> std::optional<std::size_t> {
    std::lock_guard lock(engine.script().mutex);
    const auto& credits = engine.script().credits;
    for (std::size_t i = filled; i < credits.size(); ++i)
      for (const auto& credit : credits[i])
        if (credit.consumer == 5U)
          return i;
    return std::nullopt;
  };
  ASSERT_TRUE(poll([&] { return joined_pull().has_value(); }));
  const std::size_t first_joined = *joined_pull();
  // A unique_lock, because it has to be released before the final poll, which locks the same mutex
  // again.
  std::unique_lock lock(engine.script().mutex);
  const auto& credits = engine.script().credits;
  // If filled is 10, the joined session's pull is at index 10, or at 11 when one late pull for
  // session 4 came first. More would mean that the worker keeps pulling with no room anywhere.
  EXPECT_LE(first_joined - filled, 1U) << "pulls while every mailbox was full";
  for (std::size_t i = filled; i < first_joined; ++i) {
    ASSERT_EQ(credits[i].size(), 1U);
    EXPECT_EQ(credits[i][0].consumer, 4U) << "only a pull asked before the last slot was taken";
  }
  ASSERT_EQ(credits[first_joined].size(), 1U) << "full mailboxes get no credit";
  EXPECT_EQ(credits[first_joined][0].consumer, 5U);
  EXPECT_GT(credits[first_joined][0].credit, 0U);
  (void)joined;
  lock.unlock();
  // The pane's drain of its full mailbox alone wakes the sleeping worker,
  // which then pulls for it.
  (void)full.mailbox()->drain_all();
  // Session 5 may still have room and be in the same pull, so this looks for session 3 among the
  // credits and doesn't expect it to be alone.
  ASSERT_TRUE(poll([&] {
    std::lock_guard relock(engine.script().mutex);
    const auto& latest = engine.script().credits.back();
    return std::any_of(latest.begin(), latest.end(),
                       [](const auto& credit) { return credit.consumer == 3U; });
  }));
}

TEST(MarketWorker, ALaterSessionThatFailsToStartAffectsOnlyItself) {
  ScriptedEngine engine;
  auto [first, first_session] = session_for(3);
  std::vector<MarketSession> sessions;
  sessions.push_back(std::move(first_session));
  auto [sender, receiver] = new_market_session_channel();
  ASSERT_TRUE(
      spawn_engine_market_client(source_of(engine), std::move(receiver), std::move(sessions), CLIENT));
  // This session arrives through the channel while the worker is already serving another, so its
  // failure closes its own mailbox and leaves the first session running.
  auto [bad, bad_session] = session_for(4, 0);
  ASSERT_TRUE(sender.try_send(std::move(bad_session)));
  EXPECT_EQ(drain_until_stopped(bad), (std::vector<std::string>{"phase:Connecting to market data/1",
                                                                "Rithmic chart interval is unsupported/4"}));
  auto [good, good_session] = session_for(5);
  ASSERT_TRUE(sender.try_send(std::move(good_session)));
  // The two selections belong to the first and the good session. The bad one never gets that far,
  // but it is released, which accounts for the single release below.
  ASSERT_TRUE(poll([&] { return engine.script().count(EngineCommandKind::SelectSeries) == 2; }));
  EXPECT_EQ(engine.script().count(EngineCommandKind::ReleaseConsumer), 1U);
  { auto gone = std::move(sender); }
  // The channel's sender is dropped first, so no further session can join. Once both remaining
  // sessions have closed, the worker detaches.
  for (auto* handle : {&first, &good}) {
    auto ack = handle->retire();
    EXPECT_TRUE(MarketSessionHandle::wait_for_retirement(std::move(*ack)));
  }
  ASSERT_TRUE(poll([&] { return engine.script().count(EngineCommandKind::DetachClient) == 1; }));
}

TEST(MarketWorker, AnInitialSessionThatFailsToStartEndsTheWorker) {
  ScriptedEngine engine;
  auto [bad, bad_session] = session_for(3, 0);
  auto [after, after_session] = session_for(4);
  std::vector<MarketSession> sessions;
  sessions.push_back(std::move(bad_session));
  sessions.push_back(std::move(after_session));
  ASSERT_TRUE(spawn_engine_market_client(source_of(engine), std::nullopt, std::move(sessions), CLIENT));
  // The connecting phase appears twice for a session whose start is attempted: once for all
  // initial sessions up front and once as its own start begins. The session behind it shows the
  // phase once, because the worker ended before reaching it.
  EXPECT_EQ(drain_until_stopped(bad), (std::vector<std::string>{"phase:Connecting to market data/1",
                                                                "phase:Connecting to market data/1",
                                                                "Rithmic chart interval is unsupported/4"}));
  // The session after it was never started.
  EXPECT_EQ(drain_until_stopped(after),
            (std::vector<std::string>{"phase:Connecting to market data/1",
                                      "Rithmic chart interval is unsupported/4"}));
  // Only the bad session was registered, yet both are released: the clean-up covers every initial
  // session, started or not.
  EXPECT_EQ(engine.script().count(EngineCommandKind::RegisterConsumer), 1U);
  EXPECT_EQ(engine.script().count(EngineCommandKind::ReleaseConsumer), 2U);
  for (auto* handle : {&bad, &after}) {
    auto ack = handle->retire();
    EXPECT_TRUE(MarketSessionHandle::wait_for_retirement(std::move(*ack)));
  }
}

TEST(MarketWorker, APullFailureAndAFatalRoutingErrorAreEachReportedTwice) {
  ScriptedEngine engine;
  // Set before the worker is spawned, so its very first pull fails.
  engine.script().fail(EngineCommandKind::PullPushedEvents, "market consumer is not owned by client");
  auto [handle, session] = session_for(3);
  std::vector<MarketSession> sessions;
  sessions.push_back(std::move(session));
  ASSERT_TRUE(spawn_engine_market_client(source_of(engine), std::nullopt, std::move(sessions), CLIENT));
  // The session starts normally and gets as far as loading history. The pull error then ends the
  // worker, and its text arrives twice before the mailbox disconnects.
  EXPECT_EQ(
      drain_until_stopped(handle),
      (std::vector<std::string>{"phase:Connecting to market data/1", "phase:Connecting to market data/1",
                                "Loading Rithmic history/0", "market consumer is not owned by client/4",
                                "market consumer is not owned by client/4"}));
  ASSERT_TRUE(poll([&] { return engine.script().count(EngineCommandKind::DetachClient) == 1; }));

  ScriptedEngine unrouted;
  // The queued event is addressed to 0, while the only session is registered as consumer 3. The
  // worker treats an event it can't route as fatal and doesn't skip it.
  unrouted.script().queue_pull({{0, {market_runtime::RealtimeState{}}}});
  auto [handle2, session2] = session_for(3);
  std::vector<MarketSession> sessions2;
  sessions2.push_back(std::move(session2));
  ASSERT_TRUE(spawn_engine_market_client(source_of(unrouted), std::nullopt, std::move(sessions2), CLIENT));
  auto texts = drain_until_stopped(handle2);
  // Guards the index below: with fewer than two texts, size() - 2 would wrap round to a huge
  // value.
  ASSERT_GE(texts.size(), 2U);
  EXPECT_EQ(texts[texts.size() - 2], "engine pushed an unrouted market message/4");
  EXPECT_EQ(texts.back(), "engine pushed an unrouted market message/4");
}

}  // namespace
}  // namespace torvelane::market_worker
