// Order-book costs at 20 and 4096 levels per side: one level change (a
// quantity change, or an insert and a removal), applying a full depth picture,
// each with and without the snapshot copy an applied change can return, and
// the snapshot alone.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "allocations.hpp"
#include "market_engine/order_book.hpp"

namespace torvelane::market_engine {
namespace {

EventMetadata metadata(std::uint64_t sequence) {
  EventMetadata m;
  m.provider_id = "rithmic";
  m.instrument_id = "ESZ6";
  m.entitlement_id = "rithmic-cme";
  m.source_sequence = sequence;
  m.revision = 1;
  m.received_unix_nanos = 1'700'000'000'000'000'000;
  return m;
}

// Bids 1..levels spaced by two, asks above them.
DepthUpdate picture(std::uint64_t sequence, std::int64_t levels) {
  DepthUpdate update{metadata(sequence), {}, {}};
  for (std::int64_t i = 0; i < levels; ++i) {
    update.bids.push_back(DepthLevel{std::nullopt, 2 * (levels - i), 10 + i});
    update.asks.push_back(DepthLevel{std::nullopt, 2 * levels + 1 + 2 * i, 10 + i});
  }
  return update;
}

OrderBook full_book(std::int64_t levels) {
  OrderBook book(static_cast<std::uint64_t>(levels));
  if (!book.apply_snapshot(picture(1, levels)))
    std::abort();
  return book;
}

// Quantity changes at existing bids, walking through the side; the second
// argument says whether each change returns its snapshot copy (1) or not (0).
void BM_ApplyDepthUpdate(benchmark::State& state) {
  const std::int64_t levels = state.range(0);
  const SnapshotCopy copy = state.range(1) != 0 ? SnapshotCopy::yes : SnapshotCopy::no;
  OrderBook book = full_book(levels);
  DepthLevelUpdate update{metadata(1), DepthLevel{std::nullopt, 0, 0}, BookSide::Bid};
  std::uint64_t sequence = 1;
  std::int64_t step = 0;
  const std::uint64_t before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    update.metadata.source_sequence = ++sequence;
    update.level.price = 2 * (1 + (step * 7919) % levels);
    update.level.quantity = 5 + (step & 7);
    ++step;
    auto outcome = book.apply_depth_update(update, copy);
    benchmark::DoNotOptimize(outcome);
  }
  report_allocations(state, before);
  if (!book.synchronized())
    state.SkipWithError("book lost its picture");
}
BENCHMARK(BM_ApplyDepthUpdate)->ArgsProduct({{20, 4096}, {0, 1}});

// A new bid level between two existing ones, then its removal: the map insert
// and erase path, on a book below its capacity, without snapshot copies.
void BM_InsertAndRemoveLevel(benchmark::State& state) {
  const std::int64_t levels = state.range(0);
  OrderBook book(static_cast<std::uint64_t>(levels) + 2);
  if (!book.apply_snapshot(picture(1, levels)))
    std::abort();
  DepthLevelUpdate update{metadata(1), DepthLevel{std::nullopt, 0, 0}, BookSide::Bid};
  std::uint64_t sequence = 1;
  std::int64_t step = 0;
  const std::uint64_t before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    update.metadata.source_sequence = ++sequence;
    update.level.price = 2 * (1 + ((step / 2) * 7919) % (levels - 1)) + 1;
    update.level.quantity = (step & 1) == 0 ? 3 : 0;
    ++step;
    auto outcome = book.apply_depth_update(update, SnapshotCopy::no);
    benchmark::DoNotOptimize(outcome);
  }
  report_allocations(state, before);
  if (!book.synchronized())
    state.SkipWithError("book lost its picture");
}
BENCHMARK(BM_InsertAndRemoveLevel)->Arg(20)->Arg(4096);

void BM_ToSnapshot(benchmark::State& state) {
  const OrderBook book = full_book(state.range(0));
  const std::uint64_t before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    OrderBookSnapshot snapshot = book.to_snapshot();
    benchmark::DoNotOptimize(snapshot);
  }
  report_allocations(state, before);
}
BENCHMARK(BM_ToSnapshot)->Arg(20)->Arg(4096);

// A full picture replacing the book, as every depth message does, with (1)
// and without (0) the snapshot copy.
void BM_ApplySnapshot(benchmark::State& state) {
  const std::int64_t levels = state.range(0);
  const SnapshotCopy copy = state.range(1) != 0 ? SnapshotCopy::yes : SnapshotCopy::no;
  OrderBook book = full_book(levels);
  DepthUpdate update = picture(1, levels);
  std::uint64_t sequence = 1;
  const std::uint64_t before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    update.metadata.source_sequence = ++sequence;
    auto outcome = book.apply_snapshot(update, copy);
    benchmark::DoNotOptimize(outcome);
  }
  report_allocations(state, before);
}
BENCHMARK(BM_ApplySnapshot)->ArgsProduct({{20, 4096}, {0, 1}});

}  // namespace
}  // namespace torvelane::market_engine
