// One recorded "l2Book" frame with 20 levels a side, from its text to the
// runtime order book: frame dispatch, the book reader into a reused update
// and the engine book's snapshot replacement, as the provider thread and the
// coordinator run them. Once warm the whole path must not allocate.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "alloc_counter.hpp"
#include "hyperliquid_market/book_payloads.hpp"
#include "hyperliquid_market/stream_frame.hpp"
#include "hyperliquid_testing/recorded_documents.hpp"
#include "market_engine/order_book.hpp"

namespace {

using namespace torvelane::hyperliquid_market;

void BM_L2BookFrameToOrderBook(benchmark::State& state) {
  const auto recorded =
      torvelane::hyperliquid_market::testing::read_recorded_document("ws/l2book_btc_20x20.json");
  if (!recorded) {
    state.SkipWithError(recorded.error().c_str());
    return;
  }
  const std::string& text = *recorded;
  HyperliquidStreamFrame frame;
  torvelane::market_engine::DepthUpdate update;
  torvelane::market_engine::OrderBook book(MAX_BOOK_LEVELS_PER_SIDE);
  BookPayloadContext context{"BTC", "hyperliquid:perp:BTC",   "hyperliquid-public", 1,
                             1,     1'791'480'444'700'000'000};
  auto once = [&]() -> bool {
    if (!parse_hyperliquid_frame(text, frame) || frame.kind != HyperliquidStreamFrame::Kind::L2Book)
      return false;
    if (!parse_hyperliquid_l2_book(frame.data, context, update))
      return false;
    ++context.source_sequence;
    const auto applied = book.apply_snapshot(update, torvelane::market_engine::SnapshotCopy::no);
    return applied && applied->applied();
  };
  for (int warm = 0; warm < 3; ++warm) {
    if (!once()) {
      state.SkipWithError("the recorded frame does not reach the book");
      return;
    }
  }
  const std::uint64_t before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    if (!once()) {
      state.SkipWithError("the recorded frame does not reach the book");
      return;
    }
    benchmark::DoNotOptimize(book);
  }
  const std::uint64_t allocations = torvelane::bench::heap_allocations() - before;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["allocs_per_frame"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations());
  if (allocations != 0)
    state.SkipWithError("a warm frame allocated");
}
BENCHMARK(BM_L2BookFrameToOrderBook);

}  // namespace
