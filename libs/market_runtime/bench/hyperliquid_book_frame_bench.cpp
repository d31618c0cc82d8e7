// The recorded "l2Book" and "bbo" frames of BTC from their text to the
// consumer's pulled order-book event, through the calls the engine makes:
// the provider thread's frame dispatch and its book-frame step (the live
// runtime's own), the live event
// queue, the coordinator's provider-event intake (book or quote applied, the
// book pushed to the two consumers watching the instrument) and the
// consumers' pulls. Beside it, a plain Boost.JSON parse of the same frame
// by a reused parser into a reused monotonic resource, the floor any reader
// of the text pays.
// Once warm the engine's path must not allocate.
#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "alloc_counter.hpp"
#include "book_engine.hpp"
#include "foundation/channel.hpp"
#include "hyperliquid_market/stream_frame.hpp"
#include "hyperliquid_testing/recorded_documents.hpp"
#include "market_runtime/engine_coordinator.hpp"
#include "market_runtime/engine_services.hpp"
#include "market_runtime/hyperliquid_book_payloads.hpp"

namespace torvelane::market_runtime {
namespace {

namespace hl = hyperliquid_market;

constexpr std::uint64_t GENERATION = book_bench::BOOK_GENERATION;
constexpr std::string_view INSTRUMENT = "hyperliquid:perp:BTC";
constexpr std::string_view ENTITLEMENT = "hyperliquid-public";
constexpr std::int64_t START_NANOS = 1'791'480'444'439'000'000;

// The coordinator with the BTC book, under the catalogue's instrument id,
// and the provider thread's subscription of the BTC book.
struct FrameRoad : book_bench::BookEngine {
  FrameRoad() : BookEngine(INSTRUMENT) {
    subscriptions.instruments.emplace(
        "BTC", hl::HyperliquidLiveInstrument{"BTC", std::string(INSTRUMENT), std::string(ENTITLEMENT), 1, 5});
  }

  // One frame as the provider thread and then the coordinator handle it,
  // pulled by both consumers; false when the frame did not reach them.
  bool frame(std::string_view text) {
    if (!hl::parse_hyperliquid_frame(text, parsed))
      return false;
    ++frames;
    auto event = payloads.frame(parsed, subscriptions, GENERATION,
                                START_NANOS + static_cast<std::int64_t>(frames) * 1'000'000);
    if (!event)
      return false;
    if (!queue.first.try_send(
            ProviderEvent{HyperliquidLiveEvent{event->kind, GENERATION, std::move(event->payload)}}))
      return false;
    if (coordinator.handle_provider_events() != 1)
      return false;
    std::size_t pulled = 0;
    for (auto& [consumer, outbox] : coordinator.outboxes) {
      while (auto next = outbox.take_next()) {
        const auto* pushed = std::get_if<OrderBookEvent>(&next->payload);
        if (pushed == nullptr || !pushed->book || !pushed->book->best_bid)
          return false;
        benchmark::DoNotOptimize(pushed->book->best_bid->price);
        ++pulled;
      }
    }
    return pulled == coordinator.outboxes.size();
  }

  hl::HyperliquidStreamFrame parsed;
  hl::HyperliquidSubscriptionTables subscriptions;
  HyperliquidBookPayloads payloads;
  std::uint64_t frames = 0;
};

const char* recorded_path(std::int64_t arg) {
  return arg == 0 ? "ws/l2book_btc_20x20.json" : "ws/bbo_btc.json";
}

void BM_BookFrameToPulledOrderBook(benchmark::State& state) {
  const auto recorded = hl::testing::read_recorded_document(recorded_path(state.range(0)));
  if (!recorded) {
    state.SkipWithError(recorded.error().c_str());
    return;
  }
  FrameRoad road;
  // The book first, so that a quote finds levels to push with it.
  const auto first = hl::testing::read_recorded_document(recorded_path(0));
  if (!road.ready || !first || !road.frame(*first)) {
    state.SkipWithError("the engine set-up or the first book was refused");
    return;
  }
  for (int warm = 0; warm < 16; ++warm) {
    if (!road.frame(*recorded)) {
      state.SkipWithError("the recorded frame does not reach the consumers");
      return;
    }
  }
  const std::uint64_t before = bench::heap_allocations();
  for (auto _ : state) {
    if (!road.frame(*recorded)) {
      state.SkipWithError("the recorded frame does not reach the consumers");
      return;
    }
  }
  const std::uint64_t allocations = bench::heap_allocations() - before;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * recorded->size()));
  state.counters["allocs_per_frame"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations());
  if (allocations != 0)
    state.SkipWithError("a warm frame allocated");
}
BENCHMARK(BM_BookFrameToPulledOrderBook)->ArgName("bbo")->Arg(0)->Arg(1);

void BM_BoostJsonParseOfTheFrame(benchmark::State& state) {
  const auto recorded = hl::testing::read_recorded_document(recorded_path(state.range(0)));
  if (!recorded) {
    state.SkipWithError(recorded.error().c_str());
    return;
  }
  alignas(std::max_align_t) static std::array<unsigned char, 64 * 1024> buffer;
  boost::json::monotonic_resource resource(buffer.data(), buffer.size());
  // One parser for every frame, as a reader of a stream keeps one.
  boost::json::parser parser;
  for (auto _ : state) {
    resource.release();
    parser.reset(&resource);
    boost::system::error_code error;
    parser.write(*recorded, error);
    if (error) {
      state.SkipWithError("the recorded frame does not parse");
      return;
    }
    boost::json::value value = parser.release();
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * recorded->size()));
}
BENCHMARK(BM_BoostJsonParseOfTheFrame)->ArgName("bbo")->Arg(0)->Arg(1);

}  // namespace
}  // namespace torvelane::market_runtime
