// One Rithmic trade taken off a streaming provider session's callback queue
// and forwarded to the coordinator, as the live runtime does for each: the
// pop, the owner, state and generation checks, the session's market-data
// bookkeeping, the live event built with the runtime's generation, the send
// on the live event queue and the wake. The queue is refilled 256 events at
// a time (a full live queue) outside the timing.
#include <benchmark/benchmark.h>

#include <thread>

#include "market_runtime/engine_command.hpp"
#include "market_runtime/rithmic_live_events.hpp"
#include "market_runtime/rithmic_live_session.hpp"
#include "memory_credential_backend.hpp"
#include "run_counters.hpp"

namespace torvelane::market_runtime {
namespace {

namespace rp = rithmic_protocol;
constexpr std::size_t BATCH = 256;

rp::ProviderCallbackEvent es_trade(std::uint64_t sequence) {
  market_engine::CanonicalTrade trade;
  trade.metadata.provider_id = "rithmic";
  trade.metadata.instrument_id = "rithmic:CME:ESZ6";
  trade.metadata.entitlement_id = "cme-live";
  trade.metadata.source_sequence = sequence;
  trade.metadata.revision = 1;
  trade.metadata.exchange_unix_nanos = 1'765'000'000'000'007'000;
  trade.metadata.received_unix_nanos = 1'765'000'000'000'110'000;
  trade.trade_id = "1765000000.000007-" + std::to_string(sequence);
  trade.price = 601225;
  trade.quantity = 3;
  return rp::ProviderCallbackEvent{
      rp::MarketDataCallback{market_engine::MarketEvent{std::move(trade)}, 1, 1}};
}

void BM_TradePolledAndForwarded(benchmark::State& state) {
  auto table = std::make_shared<platform_runtime::testing::MemoryCredentialTable>();
  auto vault = platform_runtime::CredentialVault::create(
      rp::RITHMIC_CREDENTIAL_SERVICE,
      std::make_unique<platform_runtime::testing::MemoryCredentialBackend>(table));
  auto shared = std::make_shared<const platform_runtime::CredentialVault>(std::move(*vault));
  const auto record = rp::build_credential_record("trader-7", "secret-7");
  (void)platform_runtime::credential_vault_store(*shared, rp::RITHMIC_CREDENTIAL_KEY, record->bytes());

  RithmicLiveSessionSource source;
  source.vault = shared;
  // A worker that only waits to be stopped: the events are the benchmark's.
  source.driver = std::make_shared<const std::function<void(rp::ProviderSessionInputs &&)>>(
      [](rp::ProviderSessionInputs&& inputs) {
        while (!inputs.stop->load())
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
  auto session = std::move(*build_live_session(source));
  auto& sink = *session->sink();
  rp::ReconnectState reconnect;
  (void)session->start_connection(rp::StartReason::Initial);
  (void)rp::validate_provider_callback(1, sink, rp::ProviderCallbackEvent{rp::InstrumentsDiscovered{{}, 1}});
  (void)poll_session_events(*session, sink, reconnect, foundation::MonotonicClock::now());

  auto [events, events_rx] = foundation::bounded_channel<ProviderEvent>(LIVE_EVENT_CAPACITY);
  auto [commands, commands_rx] = engine_command_queue();
  const std::atomic<bool> never_stop{false};
  std::uint64_t sequence = 0;
  for (auto _ : state) {
    state.PauseTiming();
    while (events_rx.try_recv()) {
    }
    while (commands_rx.try_recv()) {
    }
    for (std::size_t i = 0; i < BATCH; ++i)
      (void)rp::validate_provider_callback(1, sink, es_trade(++sequence));
    state.ResumeTiming();
    for (std::size_t i = 0; i < BATCH; ++i) {
      auto polled = poll_session_events(*session, sink, reconnect, foundation::MonotonicClock::now());
      auto* event = std::get_if<PollEvent>(&polled);
      if (event == nullptr) {
        state.SkipWithError("the trade was not handed on");
        return;
      }
      auto live = live_event_of(std::move(event->popped), 7);
      (void)send_live_provider_event(events, ProviderEvent{std::move(*live)}, never_stop, commands);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * BATCH));
  bench_counters::report(state, {.timed_items = static_cast<double>(state.iterations() * BATCH)});
}
BENCHMARK(BM_TradePolledAndForwarded)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace torvelane::market_runtime
