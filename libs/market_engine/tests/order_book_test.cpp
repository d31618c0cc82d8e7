/*
 * Drives an order book through depth snapshots and single level updates, and checks both the
 * returned outcome and the state left behind. A snapshot makes the book live, and updates must
 * then arrive with sequences one apart. A gap, a crossing, invalid data for a live book or a lost
 * session empties it, and it waits for a recent enough snapshot or one of a newer revision.
 * Crossings come back as outcomes that ask for a snapshot, while gaps and invalid data come back
 * as errors. Many tests start at sequence 10, so 11 is the next update the book accepts.
 */
#include "market_engine/order_book.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "records.hpp"

namespace torvelane::market_engine {
namespace {

using namespace testing_records;
using E = MarketDataValidationError;
using Kind = E::Kind;
using State = OrderBookState;

// Keeps the stored order, so one comparison with a list checks both which levels are present and
// that the best comes first.
std::vector<std::int64_t> prices(const std::vector<DepthLevel>& side) {
  std::vector<std::int64_t> out;
  for (const DepthLevel& level : side)
    out.push_back(level.price);
  return out;
}

// A live book of capacity 8 at sequence 10: bids 100..93, asks 101..108, both full.
OrderBook full_book() {
  OrderBook book(8);
  const auto applied = book.apply_snapshot(
      depth(10, {100, 99, 98, 97, 96, 95, 94, 93}, {101, 102, 103, 104, 105, 106, 107, 108}));
  // EXPECT is used because gtest's ASSERT macros cannot stand in a function that returns a value.
  // has_value() comes first so that a failed result is not dereferenced.
  EXPECT_TRUE(applied.has_value() && applied->applied());
  return book;
}

// Two levels a side stay far below the capacity of 8, so a delete can be followed and an added
// level pushes none out. The best prices, 100 and 101, are one apart.
OrderBook live_book(std::uint64_t sequence = 10) {
  OrderBook book(8);
  EXPECT_TRUE(book.apply_snapshot(depth(sequence, {100, 99}, {101, 102}))->applied());
  return book;
}

// Leaves the sequences to the caller, because an emptied book keeps them: after a gap the last
// sequence may be 11 while the high water is 13.
void expect_emptied(const OrderBook& book, State state) {
  EXPECT_EQ(book.state(), state);
  EXPECT_FALSE(book.synchronized());
  EXPECT_TRUE(book.bids().empty());
  EXPECT_TRUE(book.asks().empty());
}

// to_snapshot works before there is an identity and gives an empty provider and revision 0.
TEST(OrderBook, StartsWithoutIdentityAwaitingASnapshot) {
  const OrderBook book(8);
  EXPECT_FALSE(book.identity().has_value());
  EXPECT_EQ(book.state(), State::AwaitingSnapshot);
  EXPECT_EQ(book.generation(), 0u);
  const OrderBookSnapshot snapshot = book.to_snapshot();
  EXPECT_EQ(snapshot.provider_id, "");
  EXPECT_EQ(snapshot.revision, 0u);
  EXPECT_EQ(snapshot.state, State::AwaitingSnapshot);
}

// The first valid update gives the book its identity, but its level is not kept, since there is no
// picture yet to apply it to.
TEST(OrderBook, FirstUpdateSetsIdentityAndWaitsThenSnapshotBelowHighWaterIsIgnored) {
  OrderBook book(8);
  const auto first = book.apply_depth_update(level_update(11, BookSide::Bid, 100));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->needs_snapshot(), State::AwaitingSnapshot);
  ASSERT_TRUE(book.identity().has_value());
  EXPECT_EQ(book.identity()->instrument_id, "BTC");
  EXPECT_EQ(book.revision(), 1u);
  EXPECT_TRUE(book.bids().empty());
  EXPECT_EQ(book.high_water_sequence(), 11u);
  EXPECT_EQ(book.generation(), 1u);

  // Updates while waiting raise the high water and keep no level.
  EXPECT_EQ(book.apply_depth_update(level_update(12, BookSide::Ask, 105))->needs_snapshot(),
            State::AwaitingSnapshot);
  EXPECT_EQ(book.high_water_sequence(), 12u);
  EXPECT_TRUE(book.asks().empty());
  // Taking the identity raised the generation to 1; raising the high water alone does not count as
  // a change.
  EXPECT_EQ(book.generation(), 1u);

  // A picture at 11 would lack the update already seen at 12. One at exactly 12 is recent enough.
  EXPECT_TRUE(book.apply_snapshot(depth(11, {100}, {101}))->ignored());
  const auto applied = book.apply_snapshot(depth(12, {100}, {101}));
  ASSERT_TRUE(applied.has_value() && applied->applied());
  EXPECT_EQ(book.state(), State::Live);
  EXPECT_EQ(book.last_sequence(), 12u);
  // The high water matters only while the book waits, so going live sets it back to 0.
  EXPECT_EQ(book.high_water_sequence(), 0u);
  EXPECT_EQ(applied->snapshot()->last_sequence, 12u);
}

// Neither a bad level nor bad metadata may give the book an identity, and the generation stays at
// 0.
TEST(OrderBook, FirstUpdateThatFailsValidationLeavesTheBookUntouched) {
  OrderBook book(8);
  EXPECT_EQ(book.apply_depth_update(level_update(11, BookSide::Bid, 0)).error(), Kind::InvalidPrice);
  EXPECT_EQ(book.apply_depth_update(level_update(11, BookSide::Bid, 5, -1)).error(), Kind::InvalidQuantity);
  DepthLevelUpdate bad_metadata = level_update(11, BookSide::Bid, 5);
  bad_metadata.metadata.entitlement_id = " ";
  EXPECT_EQ(book.apply_depth_update(bad_metadata).error(), E::empty_field("entitlement_id"));
  EXPECT_FALSE(book.identity().has_value());
  EXPECT_EQ(book.generation(), 0u);
}

TEST(OrderBook, GapEmptiesTheBookUntilTheNextSnapshot) {
  OrderBook book = live_book(10);
  const auto next = book.apply_depth_update(level_update(11, BookSide::Bid, 98, 4));
  ASSERT_TRUE(next.has_value() && next->applied());
  EXPECT_EQ(prices(next->snapshot()->bids), (std::vector<std::int64_t>{100, 99, 98}));
  // Read after update 11, so the + 1 below measures the gap alone.
  const std::uint64_t generation = book.generation();

  // The book is at 11 and expects 12, so the error names 12 as expected and 13 as received.
  const auto gap = book.apply_depth_update(level_update(13, BookSide::Bid, 97));
  EXPECT_EQ(gap.error(), E::depth_gap(12, 13));
  expect_emptied(book, State::SequenceGap);
  // Update 13 was not applied, so the last sequence stays at 11. The high water keeps 13 as the
  // lowest sequence a snapshot of this revision needs.
  EXPECT_EQ(book.last_sequence(), 11u);
  EXPECT_EQ(book.high_water_sequence(), 13u);
  EXPECT_EQ(book.generation(), generation + 1);

  EXPECT_TRUE(book.apply_snapshot(depth(12, {100}, {101}))->ignored());
  const auto recovered = book.apply_snapshot(depth(13, {100}, {101}));
  ASSERT_TRUE(recovered->applied());
  EXPECT_EQ(book.state(), State::Live);
  EXPECT_EQ(book.last_sequence(), 13u);
}

TEST(OrderBook, StaleOrForeignDataIsIgnoredWithoutAnyChange) {
  OrderBook book = live_book(10);
  const OrderBookSnapshot before = book.to_snapshot();

  // The foreign records carry sequence 11, which the book would accept next, so only the differing
  // identity text can cause them to be ignored.
  DepthLevelUpdate other_instrument = level_update(11, BookSide::Bid, 50);
  other_instrument.metadata.instrument_id = "ETH";
  DepthLevelUpdate other_entitlement = level_update(11, BookSide::Bid, 50);
  other_entitlement.metadata.entitlement_id = "hyperliquid-pro";
  DepthUpdate other_provider = depth(11, {100}, {101});
  other_provider.metadata.provider_id = "rithmic";

  EXPECT_TRUE(book.apply_depth_update(level_update(10, BookSide::Bid, 50))->ignored());
  // Price 0 is invalid, yet the result is ignored and not an error: a stale sequence is recognised
  // before the level is validated.
  EXPECT_TRUE(book.apply_depth_update(level_update(9, BookSide::Bid, 0))->ignored());
  EXPECT_TRUE(book.apply_depth_update(other_instrument)->ignored());
  EXPECT_TRUE(book.apply_depth_update(other_entitlement)->ignored());
  EXPECT_TRUE(book.apply_snapshot(other_provider)->ignored());
  EXPECT_TRUE(book.apply_snapshot(depth(10, {90}, {91}))->ignored());

  // An older revision is ignored too.
  OrderBook newer(8);
  ASSERT_TRUE(newer.apply_snapshot(depth(5, {100}, {101}, 2))->applied());
  const OrderBookSnapshot newer_before = newer.to_snapshot();
  EXPECT_TRUE(newer.apply_depth_update(level_update(6, BookSide::Bid, 99, 1, 1))->ignored());
  // Sequence 50 is far above 5, but revision 1 is below 2, and the revision decides first.
  EXPECT_TRUE(newer.apply_snapshot(depth(50, {100}, {101}, 1))->ignored());

  EXPECT_EQ(book.to_snapshot(), before);
  EXPECT_EQ(newer.to_snapshot(), newer_before);
}

TEST(OrderBook, FullAskSideKeepsItsBestLevels) {
  OrderBook book(8);
  // The lone bid at 50 leaves room to add an ask at 100 without crossing.
  ASSERT_TRUE(book.apply_snapshot(depth(10, {50}, {101, 102, 103, 104, 105, 106, 107, 108}))->applied());
  // A worse ask than the highest one is not kept, but the sequence advances.
  const auto worse = book.apply_depth_update(level_update(11, BookSide::Ask, 200));
  // The dropped level still counts as applied. If the sequence stayed at 10, update 12 would look
  // like a gap.
  ASSERT_TRUE(worse->applied());
  EXPECT_EQ(book.last_sequence(), 11u);
  EXPECT_FALSE(book.asks().contains(200));
  // A better one pushes the highest ask out.
  const auto better = book.apply_depth_update(level_update(12, BookSide::Ask, 100));
  ASSERT_TRUE(better->applied());
  EXPECT_EQ(prices(better->snapshot()->asks),
            (std::vector<std::int64_t>{100, 101, 102, 103, 104, 105, 106, 107}));
  // A level already there is replaced in place.
  ASSERT_TRUE(book.apply_depth_update(level_update(13, BookSide::Ask, 104, 9))->applied());
  // Checked first because the next line reads through the pointer.
  ASSERT_NE(book.asks().find(104), nullptr);
  EXPECT_EQ(book.asks().find(104)->quantity, 9);
  EXPECT_EQ(book.asks().size(), 8u);
}

// For bids the worst level is the lowest: 99 falls below the held 100 and is dropped, while 108
// pushes 100 out.
TEST(OrderBook, FullBidSideReplacesItsLowestBid) {
  OrderBook book(8);
  ASSERT_TRUE(book.apply_snapshot(depth(10, {107, 106, 105, 104, 103, 102, 101, 100}, {200}))->applied());
  const auto worse = book.apply_depth_update(level_update(11, BookSide::Bid, 99));
  ASSERT_TRUE(worse->applied());
  EXPECT_FALSE(book.bids().contains(99));
  const auto better = book.apply_depth_update(level_update(12, BookSide::Bid, 108));
  ASSERT_TRUE(better->applied());
  EXPECT_EQ(prices(better->snapshot()->bids),
            (std::vector<std::int64_t>{108, 107, 106, 105, 104, 103, 102, 101}));
  EXPECT_EQ(book.last_sequence(), 12u);
}

// Changes hit the front, the middle and the end of the sides, where an insert or a removal could
// break the order.
TEST(OrderBook, LevelChangesInsideASideKeepItBestFirst) {
  OrderBook book(8);
  ASSERT_TRUE(book.apply_snapshot(depth(10, {100, 96}, {101, 105}))->applied());
  struct Change {
    BookSide side;
    std::int64_t price;
    std::int64_t quantity;
  };
  const Change changes[] = {
      {BookSide::Bid, 98, 1},  {BookSide::Bid, 97, 1},  {BookSide::Bid, 99, 1},  {BookSide::Ask, 103, 1},
      {BookSide::Ask, 102, 1}, {BookSide::Ask, 104, 1}, {BookSide::Bid, 100, 0}, {BookSide::Bid, 97, 0},
      {BookSide::Ask, 105, 0}, {BookSide::Ask, 103, 7}, {BookSide::Bid, 95, 1},  {BookSide::Ask, 110, 1},
  };
  std::uint64_t sequence = 10;
  // The sequence is raised before use, so the changes run from 11 without a gap that would empty
  // the book.
  for (const Change& change : changes)
    ASSERT_TRUE(book.apply_depth_update(level_update(++sequence, change.side, change.price, change.quantity))
                    ->applied());
  // Bids grow to 100, 99, 98, 97, 96, lose 100 and 97, then gain 95. Asks grow to 101 through 105,
  // lose 105, get a new quantity at 103 and gain 110.
  const OrderBookSnapshot snapshot = book.to_snapshot();
  EXPECT_EQ(prices(snapshot.bids), (std::vector<std::int64_t>{99, 98, 96, 95}));
  EXPECT_EQ(prices(snapshot.asks), (std::vector<std::int64_t>{101, 102, 103, 104, 110}));
  ASSERT_NE(book.asks().find(103), nullptr);
  EXPECT_EQ(book.asks().find(103)->quantity, 7);
  EXPECT_FALSE(book.bids().contains(100));
  EXPECT_FALSE(book.bids().contains(97));
}

// A full side may have dropped worse levels, so after a delete the book cannot know which level
// belongs in the freed place. It empties itself and asks for a snapshot.
TEST(OrderBook, DeleteOnAFullSideCannotBeFollowed) {
  OrderBook book = full_book();
  const std::uint64_t generation = book.generation();
  // There is no ask at 150, so nothing is freed and the side stays known. The update is applied
  // and raises the generation.
  const auto absent = book.apply_depth_update(level_update(11, BookSide::Ask, 150, 0));
  ASSERT_TRUE(absent->applied());
  EXPECT_EQ(book.asks().size(), 8u);
  EXPECT_EQ(book.generation(), generation + 1);

  const auto removed = book.apply_depth_update(level_update(12, BookSide::Ask, 104, 0));
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->needs_snapshot(), State::InvalidUpdate);
  expect_emptied(book, State::InvalidUpdate);
  EXPECT_EQ(book.high_water_sequence(), 12u);

  // Below capacity a delete simply removes the level.
  OrderBook small = live_book(10);
  ASSERT_TRUE(small.apply_depth_update(level_update(11, BookSide::Bid, 99, 0))->applied());
  EXPECT_EQ(prices(small.to_snapshot().bids), (std::vector<std::int64_t>{100}));
}

// Equal prices count as crossed: with the best prices at 100 and 101, a bid at 101 or an ask at
// 100 is enough.
TEST(OrderBook, UpdateThatCrossesTheBookEmptiesIt) {
  struct Case {
    const char* name;
    BookSide side;
    std::int64_t price;
  };
  const Case kCases[] = {
      {"bid at the best ask", BookSide::Bid, 101},
      {"bid through the asks", BookSide::Bid, 150},
      {"ask at the best bid", BookSide::Ask, 100},
      {"ask below the bids", BookSide::Ask, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case empties its book, so the next one needs a new one.
    OrderBook book = live_book(10);
    const auto crossed = book.apply_depth_update(level_update(11, c.side, c.price));
    ASSERT_TRUE(crossed.has_value());
    EXPECT_EQ(crossed->needs_snapshot(), State::CrossedBook);
    expect_emptied(book, State::CrossedBook);
    // The crossing update was not applied, so the last sequence stays at 10, and 11 becomes the
    // high water.
    EXPECT_EQ(book.last_sequence(), 10u);
    EXPECT_EQ(book.high_water_sequence(), 11u);
  }
}

TEST(OrderBook, InvalidUpdateOfALiveBookEmptiesIt) {
  OrderBook book = live_book(10);
  // The book cannot carry on without the change that 11 stood for, so a refused update costs a
  // live book its levels.
  EXPECT_EQ(book.apply_depth_update(level_update(11, BookSide::Ask, 102, -3)).error(), Kind::InvalidQuantity);
  expect_emptied(book, State::InvalidUpdate);
  // While waiting, invalid updates report their error and change nothing.
  const OrderBookSnapshot waiting = book.to_snapshot();
  EXPECT_EQ(book.apply_depth_update(level_update(12, BookSide::Ask, 0)).error(), Kind::InvalidPrice);
  EXPECT_EQ(book.to_snapshot(), waiting);
  // The refused update at 12 does not raise the high water, so it does not put off recovery by a
  // snapshot.
  EXPECT_EQ(book.high_water_sequence(), 11u);
}

TEST(OrderBook, NewerRevisionFromAnUpdateStartsOver) {
  OrderBook book = live_book(10);
  // Invalid data of a newer revision leaves the book as it was.
  EXPECT_EQ(book.apply_depth_update(level_update(3, BookSide::Bid, 0, 1, 2)).error(), Kind::InvalidPrice);
  EXPECT_EQ(book.state(), State::Live);
  EXPECT_EQ(book.revision(), 1u);

  // Sequences start over with a revision: 3 is below 10 but not stale. The last sequence returns
  // to 0 and 3 becomes the high water.
  const auto reset = book.apply_depth_update(level_update(3, BookSide::Bid, 99, 1, 2));
  EXPECT_EQ(reset->needs_snapshot(), State::AwaitingSnapshot);
  expect_emptied(book, State::AwaitingSnapshot);
  EXPECT_EQ(book.revision(), 2u);
  EXPECT_EQ(book.last_sequence(), 0u);
  EXPECT_EQ(book.high_water_sequence(), 3u);
}

TEST(OrderBook, InvalidSnapshotEmptiesTheSameRevisionButNotANewerOne) {
  OrderBook book = live_book(10);
  // The repeated bid makes this snapshot invalid, and its newer revision keeps it from touching
  // the live book.
  const auto newer = book.apply_snapshot(depth(11, {100, 100}, {101}, 2));
  EXPECT_EQ(newer.error(), Kind::DuplicateDepthPrice);
  EXPECT_EQ(book.state(), State::Live);
  EXPECT_EQ(book.revision(), 1u);
  EXPECT_EQ(book.bids().size(), 2u);

  // The same fault under the book's own revision empties it, and the refused snapshot still raises
  // the high water to 11.
  const auto same = book.apply_snapshot(depth(11, {100, 100}, {101}));
  EXPECT_EQ(same.error(), Kind::DuplicateDepthPrice);
  expect_emptied(book, State::InvalidUpdate);
  EXPECT_EQ(book.high_water_sequence(), 11u);

  // Too many levels for the capacity fail the same way.
  EXPECT_EQ(book.apply_snapshot(depth(12, {9, 8, 7, 6, 5, 4, 3, 2, 1}, {})).error(),
            E::depth_limit_exceeded(8));

  // A snapshot of a newer revision is taken while the book waits.
  const auto newer_valid = book.apply_snapshot(depth(1, {50}, {60}, 2));
  ASSERT_TRUE(newer_valid->applied());
  EXPECT_EQ(book.revision(), 2u);
  EXPECT_EQ(book.last_sequence(), 1u);
}

TEST(OrderBook, InvalidFirstSnapshotTakesTheIdentityOnlyWhenItsMetadataIsValid) {
  OrderBook book(8);
  DepthUpdate bad_metadata = depth(5, {100}, {101});
  // Bad metadata cannot supply an identity, so the book stays without one.
  bad_metadata.metadata.revision = 0;
  EXPECT_EQ(book.apply_snapshot(bad_metadata).error(), Kind::InvalidRevision);
  EXPECT_FALSE(book.identity().has_value());

  // Here only the levels are at fault, as the bid and the ask are both 100. The metadata is valid,
  // so the identity is taken and the book waits from sequence 5.
  EXPECT_EQ(book.apply_snapshot(depth(5, {100}, {100})).error(), Kind::InvalidDepth);
  ASSERT_TRUE(book.identity().has_value());
  EXPECT_EQ(book.revision(), 1u);
  expect_emptied(book, State::InvalidUpdate);
  EXPECT_EQ(book.high_water_sequence(), 5u);
}

TEST(OrderBook, SnapshotIsBuiltBestFirstAndSizedExactly) {
  OrderBook book(8);
  DepthUpdate picture = depth(10, {100, 99, 97}, {101, 104});
  // Gives one level its own order count, so the comparison below also covers that field.
  picture.bids[1].order_count = 3;
  const auto applied = book.apply_snapshot(picture);
  ASSERT_TRUE(applied->applied());
  const OrderBookSnapshot& snapshot = *applied->snapshot();
  EXPECT_EQ(snapshot.bids, picture.bids);
  EXPECT_EQ(snapshot.asks, picture.asks);
  // Three bids take room for three and not for the book's capacity of 8.
  EXPECT_EQ(snapshot.bids.capacity(), 3u);
  EXPECT_EQ(snapshot.asks.capacity(), 2u);
  EXPECT_EQ(snapshot.provider_id, "hyperliquid");
  EXPECT_EQ(snapshot.entitlement_id, "hyperliquid-public");
  EXPECT_EQ(snapshot.revision, 1u);
  EXPECT_EQ(snapshot.generation, 1u);
  EXPECT_EQ(snapshot.state, State::Live);
  // The book leaves the best bid unset although it holds bids, and the traded volumes and top of
  // book sequence stay empty too.
  EXPECT_FALSE(snapshot.best_bid.has_value());
  EXPECT_TRUE(snapshot.trade_volume_by_price.empty());
  EXPECT_EQ(snapshot.top_of_book_sequence, 0u);

  // The outcome hands its snapshot over, independent of later changes.
  OrderBookOutcome outcome = std::move(*book.apply_depth_update(level_update(11, BookSide::Bid, 98)));
  // Ownership moves to the caller, so the outcome has no snapshot left afterwards.
  std::unique_ptr<OrderBookSnapshot> taken = outcome.take_snapshot();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(outcome.snapshot(), nullptr);
  ASSERT_TRUE(book.apply_depth_update(level_update(12, BookSide::Bid, 96))->applied());
  // Bid 96 arrived after the snapshot was taken and must not show up in it.
  EXPECT_EQ(prices(taken->bids), (std::vector<std::int64_t>{100, 99, 98, 97}));
}

// A picture written again shows the book as it is now: after a level change,
// a new snapshot, a session loss and with nothing changed.
TEST(OrderBook, ARewrittenSnapshotEqualsAFreshOne) {
  OrderBook book = live_book();
  OrderBookSnapshot picture = book.to_snapshot();
  // Sets two fields that to_snapshot leaves empty, so the first rewrite must also clear what a
  // caller filled in.
  picture.best_bid = picture.bids.front();
  picture.top_of_book_sequence = 7;
  // Captures by reference, so each step rewrites the picture left by the previous one.
  const auto expect_fresh = [&](const char* step) {
    SCOPED_TRACE(step);
    book.rewrite_snapshot(picture);
    EXPECT_EQ(picture, book.to_snapshot());
  };
  expect_fresh("unchanged");
  ASSERT_TRUE(book.apply_depth_update(level_update(11, BookSide::Bid, 98))->applied());
  expect_fresh("a level added");
  // The book already holds three bids: 100, 99, 98. The new picture also has three, so a rewrite
  // that compared only the counts would keep 98 where 90 belongs.
  ASSERT_TRUE(book.apply_snapshot(depth(12, {100, 99, 90}, {101, 102}))->applied());
  expect_fresh("a snapshot of as many levels");
  ASSERT_TRUE(book.reset_after_session_loss());
  expect_fresh("the session lost");
  expect_fresh("unchanged again");
}

// A book that waits has no levels to lose, so the call returns false and leaves its state alone.
TEST(OrderBook, SessionLossResetsOnlyALiveBook) {
  OrderBook waiting(8);
  EXPECT_FALSE(waiting.reset_after_session_loss());
  ASSERT_TRUE(waiting.apply_depth_update(level_update(4, BookSide::Bid, 10)).has_value());
  EXPECT_FALSE(waiting.reset_after_session_loss());
  EXPECT_EQ(waiting.state(), State::AwaitingSnapshot);

  OrderBook book = live_book(10);
  ASSERT_TRUE(book.apply_depth_update(level_update(11, BookSide::Bid, 98))->applied());
  const std::uint64_t generation = book.generation();
  EXPECT_TRUE(book.reset_after_session_loss());
  expect_emptied(book, State::SessionReset);
  EXPECT_EQ(book.generation(), generation + 1);
  // Both sequences stand at 11. A snapshot must lie above the last applied sequence as well as
  // reach the high water, which is why one at 11 is ignored below.
  EXPECT_EQ(book.last_sequence(), 11u);
  EXPECT_EQ(book.high_water_sequence(), 11u);
  EXPECT_EQ(book.to_snapshot().state, State::SessionReset);
  // Already reset: nothing more changes.
  EXPECT_FALSE(book.reset_after_session_loss());
  EXPECT_EQ(book.generation(), generation + 1);

  // Data of the lost session stays stale; a newer session's snapshot revives the book.
  EXPECT_TRUE(book.apply_snapshot(depth(11, {100}, {101}))->ignored());
  // The outcome says AwaitingSnapshot while the book itself stays in SessionReset, so the two must
  // not be taken for the same value.
  EXPECT_EQ(book.apply_depth_update(level_update(12, BookSide::Bid, 97))->needs_snapshot(),
            State::AwaitingSnapshot);
  EXPECT_EQ(book.state(), State::SessionReset);
  ASSERT_TRUE(book.apply_snapshot(depth(1, {100}, {101}, 2))->applied());
  EXPECT_EQ(book.state(), State::Live);
}

// Without the copy the outcome is still applied but its snapshot is null, so a caller must check
// applied() and not the pointer. The book changes as usual.
TEST(OrderBook, CallerCanSkipTheSnapshotCopy) {
  OrderBook book(8);
  const auto snapshot = book.apply_snapshot(depth(10, {100}, {101}), SnapshotCopy::no);
  ASSERT_TRUE(snapshot->applied());
  EXPECT_EQ(snapshot->snapshot(), nullptr);
  const auto update = book.apply_depth_update(level_update(11, BookSide::Ask, 103), SnapshotCopy::no);
  ASSERT_TRUE(update->applied());
  EXPECT_EQ(update->snapshot(), nullptr);
  EXPECT_EQ(prices(book.to_snapshot().asks), (std::vector<std::int64_t>{101, 103}));
  EXPECT_EQ(book.last_sequence(), 11u);
}

TEST(OrderBook, CopiesAreIndependent) {
  OrderBook book = full_book();
  OrderBook copy = book;
  // A delete on the full bid side empties the original, which would show in the copy if the two
  // shared their levels.
  ASSERT_TRUE(book.apply_depth_update(level_update(11, BookSide::Bid, 100, 0)).has_value());
  EXPECT_EQ(copy.bids().size(), 8u);
  EXPECT_EQ(copy.state(), State::Live);
  // Ask 150 is worse than the eight held, so it is dropped, but the copy still moves on to 11 by
  // itself.
  ASSERT_TRUE(copy.apply_depth_update(level_update(11, BookSide::Ask, 150))->applied());
  EXPECT_EQ(copy.last_sequence(), 11u);
}

}  // namespace
}  // namespace torvelane::market_engine
