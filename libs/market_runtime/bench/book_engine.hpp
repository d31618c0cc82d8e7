// The coordinator the order-book benchmarks drive: "hyperliquid" registered
// and in session BOOK_GENERATION, its live event queue in the handle table,
// the runtime book of one instrument and two consumers watching it (a
// one-minute and a five-minute series). Benchmark tree only.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "foundation/channel.hpp"
#include "market_runtime/engine_coordinator.hpp"
#include "market_runtime/engine_services.hpp"

namespace torvelane::market_runtime::book_bench {

// Builds a coordinator whose input and output ends are both in the caller's reach. Events go into
// the sending end of queue, the coordinator takes them from the receiving end through the pointer
// in its handle table, and the results are drained from its outboxes. Check ready before the first
// event: a refused set-up step only clears it, and construction carries on.
inline constexpr std::uint64_t BOOK_GENERATION = 2;

struct BookEngine {
  explicit BookEngine(std::string_view instrument)
      : queue(foundation::bounded_channel<ProviderEvent>(LIVE_EVENT_CAPACITY)),
        coordinator(market_engine::MarketEngine{}, table(), make_engine_services()) {
    auto& engine = coordinator.engine;
    ready = static_cast<bool>(engine.register_provider(
        "hyperliquid",
        {"hyperliquid-public", {0, 250'000'000}, market_engine::ProviderCapabilities{true, true, 11}}));
    ready = ready && engine.providers().begin_session("hyperliquid", BOOK_GENERATION);
    for (const market_engine::ConsumerId consumer : {1, 2}) {
      const market_engine::SeriesDefinition series{
          "hyperliquid",
          std::string(instrument),
          "hyperliquid-public",
          {market_engine::BarCadenceKind::Seconds, consumer == 1 ? 60u : 300u},
          1};
      // Once a step has been refused, the short-circuit skips the later registrations, while the
      // outbox below is created either way.
      ready = ready && engine.register_consumer(1, 0, consumer, 0) &&
              engine.select_series(consumer, 1, series, 11);
      coordinator.outboxes[consumer];
    }
    RuntimeOrderBook book;
    book.instrument.provider = "hyperliquid";
    book.instrument.instrument_id = std::string(instrument);
    book.instrument.entitlement_id = "hyperliquid-public";
    book.instrument.price_scale = 8;
    book.session_generation = BOOK_GENERATION;
    coordinator.order_books.emplace(InstrumentKey{"hyperliquid", std::string(instrument)}, std::move(book));
  }

  // Called from the constructor's initialiser list, before coordinator exists, and stores the
  // address of queue.second. This works because queue is declared, and therefore built, ahead of
  // coordinator. The pointer also ties the table to this object's place in memory.
  ProviderHandleTable table() {
    ProviderHandles handles;
    handles.live_kind = ProviderKind::Hyperliquid;
    handles.live_events = &queue.second;
    ProviderHandleTable out;
    out.emplace("hyperliquid", handles);
    return out;
  }

  std::pair<foundation::Sender<ProviderEvent>, foundation::Receiver<ProviderEvent>> queue;
  EngineCoordinator coordinator;
  bool ready = false;
};

}  // namespace torvelane::market_runtime::book_bench
