/*
 * Exercises ConsumerOutbox by pushing events in and checking what take_next hands back. Small
 * builders make bar updates, state events and alerts with just enough fields set to tell them
 * apart, and the drain helpers read the results. The tests cover four behaviours: the drain order
 * across kinds, single-value slots, the series queue with its merging and overflow, and the alert
 * queue keyed by identity. Each test builds its own outbox, so no state passes between them.
 */
#include "market_runtime/consumer_outbox.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace torvelane::market_runtime {
namespace {

using market_engine::BarUpdate;
using market_engine::SeriesDefinition;

// Each call allocates a new object, and a default argument is evaluated per call, so two updates
// built with the defaults hold different pointers to equal definitions. Merging in these tests
// therefore depends on comparing definitions by value.
market_engine::SharedSeriesDefinition definition(std::string instrument = "ESZ6",
                                                 std::uint32_t revision = 1) {
  return std::make_shared<const SeriesDefinition>(SeriesDefinition{
      "rithmic", std::move(instrument), "cme", {market_engine::BarCadenceKind::Seconds, 60}, revision});
}

// Consumer and generation are the same for every update, so they never decide whether two updates
// merge.
BarUpdate update(std::uint64_t sequence, std::int64_t close, bool appended,
                 market_engine::SharedSeriesDefinition series = definition()) {
  BarUpdate value;
  value.definition = std::move(series);
  value.consumer = 7;
  value.generation = 3;
  // Copying close into the delivery sequence lets a test see which update's number survived a
  // merge. Use non-negative closes, since the cast would wrap a negative one.
  value.delivery_sequence = static_cast<std::uint64_t>(close);
  value.bar.source_sequence = sequence;
  value.bar.close = close;
  value.appended = appended;
  return value;
}

OutboxEvent provider_state(std::string provider) {
  ProviderStateReport report;
  report.provider = std::move(provider);
  return OutboxEvent{OutboxPayload(std::in_place_type<ProviderStateReport>, std::move(report))};
}

OutboxEvent realtime_state(std::uint32_t phase) {
  RealtimeState state;
  state.phase = phase;
  return OutboxEvent{OutboxPayload(std::in_place_type<RealtimeState>, std::move(state))};
}

FiredPriceAlert alert(std::string identity, std::int64_t trade_price) {
  FiredPriceAlert value;
  value.identity = std::move(identity);
  value.trade_price = trade_price;
  return value;
}

// Takes until the outbox returns nullopt, so the outbox is empty afterwards.
std::vector<PushedEventKind> drain_kinds(ConsumerOutbox& outbox) {
  std::vector<PushedEventKind> kinds;
  while (auto event = outbox.take_next()) {
    kinds.push_back(event->kind());
  }
  return kinds;
}

// The event must be present, because the optional is dereferenced unchecked. A payload that is not
// a BarUpdate makes std::get throw.
std::int64_t close_of(const std::optional<OutboxEvent>& event) {
  return std::get<BarUpdate>(event->payload).bar.close;
}

TEST(ConsumerOutboxTest, EmptyOutboxYieldsNothing) {
  ConsumerOutbox outbox;
  EXPECT_EQ(outbox.take_next(), std::nullopt);
}

TEST(ConsumerOutboxTest, TakesInTheFixedDrainOrder) {
  ConsumerOutbox outbox;
  // Filled in reverse of the drain order, so that insertion order cannot pass for it.
  InstrumentSearchResult search;
  ASSERT_TRUE(
      outbox.set_slot(OutboxSlot::SearchReply,
                      OutboxEvent{OutboxPayload(std::in_place_type<InstrumentSearchResult>, search)}));
  ASSERT_TRUE(outbox.set_slot(OutboxSlot::SelectionReply,
                              OutboxEvent{OutboxPayload(std::in_place_type<InstrumentSelectionAccepted>)}));
  ASSERT_TRUE(
      outbox.set_slot(OutboxSlot::OrderBook, OutboxEvent{OutboxPayload(std::in_place_type<OrderBookEvent>)}));
  outbox.push_price_alert(alert("a", 1));
  ASSERT_TRUE(
      outbox.set_slot(OutboxSlot::DemandError, OutboxEvent{OutboxPayload(std::in_place_type<DemandError>)}));
  ASSERT_TRUE(outbox.set_slot(OutboxSlot::RealtimeState, realtime_state(4)));
  // Both updates are appended bars with different sequences, so they stay separate and the drain
  // shows two RealtimeUpdate entries ahead of the realtime state.
  outbox.push_series_update(update(1, 10, true));
  outbox.push_series_update(update(2, 20, true));
  ASSERT_TRUE(outbox.set_slot(OutboxSlot::ProviderState, provider_state("rithmic")));

  EXPECT_EQ(drain_kinds(outbox),
            (std::vector<PushedEventKind>{
                PushedEventKind::ProviderState, PushedEventKind::RealtimeUpdate,
                PushedEventKind::RealtimeUpdate, PushedEventKind::RealtimeState, PushedEventKind::DemandError,
                PushedEventKind::PriceAlert, PushedEventKind::OrderBook,
                PushedEventKind::InstrumentSelectionAccepted, PushedEventKind::InstrumentSearchResult}));
  EXPECT_EQ(outbox.take_next(), std::nullopt);
}

TEST(ConsumerOutboxTest, SlotsKeepTheNewestAndRefuseForeignKinds) {
  ConsumerOutbox outbox;
  outbox.set_slot(OutboxSlot::RealtimeState, realtime_state(1));
  outbox.set_slot(OutboxSlot::RealtimeState, realtime_state(5));
  // The slot accepts only its own kind. A refused event must neither displace the stored one, so
  // phase 5 is still taken below, nor be rerouted to the slot matching its kind.
  EXPECT_FALSE(outbox.set_slot(OutboxSlot::RealtimeState, provider_state("rithmic")));
  EXPECT_TRUE(outbox.slot_empty(OutboxSlot::ProviderState));
  const auto taken = outbox.take_next();
  ASSERT_TRUE(taken);
  EXPECT_EQ(std::get<RealtimeState>(taken->payload).phase, 5u);
  EXPECT_EQ(outbox.take_next(), std::nullopt);

  // A rejection answers either request and lands in the slot it is put into.
  for (const auto slot : {OutboxSlot::SearchReply, OutboxSlot::SelectionReply}) {
    EXPECT_TRUE(
        outbox.set_slot(slot, OutboxEvent{OutboxPayload(std::in_place_type<InstrumentRequestRejected>)}));
    EXPECT_FALSE(outbox.slot_empty(slot));
  }
}

// An update merges into the newest queued one when definition and source sequence match and the
// newer update is not marked appended. Each case but the first and last breaks one of these
// conditions and so expects two entries.
TEST(ConsumerOutboxTest, UpdatesOfTheNewestBarCoalesce) {
  struct Case {
    const char* name;
    BarUpdate newer;
    std::size_t expected_size;
  };
  const Case cases[] = {
      {"same bar replaced", update(5, 11, false), 1},
      {"appended bar of the same sequence", update(5, 11, true), 2},
      {"other sequence", update(6, 11, false), 2},
      {"other instrument", update(5, 11, false, definition("NQZ6")), 2},
      {"other revision", update(5, 11, false, definition("ESZ6", 2)), 2},
      {"equal definition held elsewhere", update(5, 11, false, definition()), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConsumerOutbox outbox;
    outbox.push_series_update(update(5, 10, true));
    outbox.push_series_update(c.newer);
    EXPECT_EQ(outbox.series_queue_size(), c.expected_size);
    if (c.expected_size == 1) {
      const auto merged = outbox.take_next();
      ASSERT_TRUE(merged);
      const auto& bar = std::get<BarUpdate>(merged->payload);
      // Bar values and delivery sequence come from the newer update: close 10 becomes 11, and the
      // delivery sequence follows.
      EXPECT_EQ(bar.bar.close, 11);
      EXPECT_EQ(bar.delivery_sequence, 11u);
      // The queued update announced a new bar; the merge must still say so.
      EXPECT_TRUE(bar.appended);
    }
  }

  // Only the newest queued element is considered.
  ConsumerOutbox outbox;
  outbox.push_series_update(update(5, 10, true));
  outbox.push_series_update(update(6, 20, true));
  // Sequence 5 matches the oldest entry, but 6 was queued after it, so this becomes a third entry.
  // Merging it into the first would deliver close 30 before close 20.
  outbox.push_series_update(update(5, 30, false));
  EXPECT_EQ(outbox.series_queue_size(), 3u);
  EXPECT_EQ(close_of(outbox.take_next()), 10);
  EXPECT_EQ(close_of(outbox.take_next()), 20);
  EXPECT_EQ(close_of(outbox.take_next()), 30);
}

TEST(ConsumerOutboxTest, SeriesQueueIsCutBackAtTheSoftLimitAndReplacedBySnapshot) {
  ConsumerOutbox outbox;
  for (std::uint64_t i = 0; i < SERIES_QUEUE_SOFT_LIMIT - 1; ++i) {
    outbox.push_series_update(update(i, static_cast<std::int64_t>(i), true));
  }
  // Reaching the limit exactly is still allowed; only the next separate event overflows the queue.
  outbox.push_series_update(update(SERIES_QUEUE_SOFT_LIMIT - 1, 0, true));
  EXPECT_EQ(outbox.series_queue_size(), SERIES_QUEUE_SOFT_LIMIT);
  EXPECT_FALSE(outbox.series_queue_overflowed());

  // A coalescing update does not count as a new event.
  outbox.push_series_update(update(SERIES_QUEUE_SOFT_LIMIT - 1, 1, false));
  EXPECT_EQ(outbox.series_queue_size(), SERIES_QUEUE_SOFT_LIMIT);
  EXPECT_FALSE(outbox.series_queue_overflowed());

  // This update cannot merge, so it would be one entry above the limit. The queue is cut to a
  // single entry and the overflow flag is raised.
  outbox.push_series_update(update(5000, 77, true));
  EXPECT_TRUE(outbox.series_queue_overflowed());
  EXPECT_EQ(outbox.series_queue_size(), 1u);

  market_engine::SnapshotPublication snapshot;
  snapshot.consumer = 7;
  snapshot.delivery_sequence = 9;
  // The snapshot takes the place of whatever is still queued and clears the flag, so it is the
  // only event left to take.
  outbox.replace_series_queue_with_snapshot(snapshot);
  EXPECT_FALSE(outbox.series_queue_overflowed());
  const auto taken = outbox.take_next();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->kind(), PushedEventKind::RealtimeSnapshot);
  EXPECT_EQ(std::get<market_engine::SnapshotPublication>(taken->payload).delivery_sequence, 9u);
  EXPECT_EQ(outbox.take_next(), std::nullopt);
}

TEST(ConsumerOutboxTest, SeriesQueueKeepsOrderAcrossWrapAndGrowth) {
  ConsumerOutbox outbox;
  std::int64_t next_in = 0;
  std::int64_t next_out = 0;
  // Interleaved pushes and takes wrap the circular buffer before it grows.
  for (int round = 0; round < 40; ++round) {
    // Rounds push 3 to 9 updates and take 1 to 5, so the backlog grows overall: 235 pushed and 120
    // taken leaves 115 for the final drain. Changing these numbers must keep the backlog within
    // SERIES_QUEUE_SOFT_LIMIT, or the queue is cut back and the order check fails.
    for (int i = 0; i < round % 7 + 3; ++i) {
      outbox.push_series_update(update(static_cast<std::uint64_t>(next_in), next_in, true));
      ++next_in;
    }
    for (int i = 0; i < round % 5 + 1 && next_out < next_in; ++i) {
      EXPECT_EQ(close_of(outbox.take_next()), next_out++);
    }
  }
  while (next_out < next_in) {
    EXPECT_EQ(close_of(outbox.take_next()), next_out++);
  }
  EXPECT_EQ(outbox.take_next(), std::nullopt);
}

TEST(ConsumerOutboxTest, AlertQueueHoldsOneEntryPerIdentityInFirstPosition) {
  ConsumerOutbox outbox;
  outbox.push_price_alert(alert("first", 1));
  outbox.push_price_alert(alert("second", 2));
  // The repeated identity overwrites the queued alert where it stands: price 3 replaces 1, and
  // "first" still comes out before "second".
  outbox.push_price_alert(alert("first", 3));
  EXPECT_EQ(outbox.alert_queue_size(), 2u);
  auto taken = outbox.take_next();
  ASSERT_TRUE(taken);
  EXPECT_EQ(std::get<FiredPriceAlert>(taken->payload), alert("first", 3));
  taken = outbox.take_next();
  ASSERT_TRUE(taken);
  EXPECT_EQ(std::get<FiredPriceAlert>(taken->payload), alert("second", 2));
}

}  // namespace
}  // namespace torvelane::market_runtime
