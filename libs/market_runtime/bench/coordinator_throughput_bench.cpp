// Provider trades through the coordinator into one consumer's outbox and out
// again. The services are the bench's own: each trade updates the forming
// one-minute bar of the consumer's series (a new bar every 1200 trades, the
// rest coalesce with the queued update), and a pull takes up to 256 events.
// IntakeToOutbox runs one thread: a batch of trades put on the live event
// queue, one intake pass, the outbox drained, to show the path allocates
// nothing per event once warm. CoordinatorThroughput runs the real loop on
// its own thread, fed by a runtime thread through send_live_provider_event
// (with its wake-ups) and pulled by the bench thread through the client.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "alloc_counter.hpp"
#include "market_runtime/engine_coordinator.hpp"
#include "market_runtime/market_engine_client.hpp"
#include "rithmic_trades.hpp"
#include "run_counters.hpp"

namespace torvelane::market_runtime {
namespace {

// Measures the same trade path twice, once on a single thread and once across three. Queues owns
// the live channel and lends its receiver to the coordinator, which passes each trade to
// BenchServices; that folds it into a bar and pushes an update to the consumer's outbox. The
// outbox is drained directly in the first benchmark and by pull commands in the second. The outbox
// entry has to exist before the first trade, because the services look it up and never create it.
constexpr market_engine::ConsumerId kConsumer = 1;
constexpr std::uint64_t kPullCredit = 256;
constexpr std::int64_t kTradeStepNanos = 50'000'000;
constexpr std::int64_t kStartNanos = 1'765'800'000'000'000'000;

void require(bool ok) {
  if (!ok)
    std::abort();
}

market_engine::SeriesDefinition es_minutes() {
  return market_engine::SeriesDefinition{
      "rithmic", "ESZ6", "rithmic-cme", {market_engine::BarCadenceKind::Seconds, 60}, 1};
}

// Spaces trades 50 ms apart from a start that falls on a whole minute. Sequence 1 lands 0.05 s
// into the first minute and sequence 1200 exactly 60 s in, so the first bar holds 1199 trades and
// each later full bar 1200. Sequences must keep rising across batches, or the bars would go back
// in time.
ProviderEvent trade(std::uint64_t sequence) {
  return bench_trades::rithmic_trade("ESZ6", sequence,
                                     kStartNanos + static_cast<std::int64_t>(sequence) * kTradeStepNanos);
}

class BenchServices final : public CoordinatorServices {
 public:
  // Atomic because the bench thread reads it while the coordinator's thread writes it. The bar and
  // the delivery counter need no lock, as only the thread driving the coordinator touches them.
  std::atomic<std::uint64_t> handled{0};

  // Expects a trade payload that carries an exchange time: std::get throws on another payload
  // type, and the time is dereferenced unchecked.
  void handle_rithmic_live_event(EngineCoordinator& coordinator, RithmicLiveEvent event) override {
    const auto& print = std::get<market_engine::CanonicalTrade>(event.payload);
    const std::int64_t at = *print.metadata.exchange_unix_nanos;
    // Integer division rounds down to the minute's opening second: 1'765'800'061 s / 60 gives
    // 29'430'001, and times 60 that is 1'765'800'060.
    const std::int64_t minute = at / market_engine::NANOS_PER_SECOND / 60 * 60;
    // Bars are numbered from 1, so a source_sequence of 0 means that no bar has been opened yet.
    const bool appended = minute != bar_.open_time || bar_.source_sequence == 0;
    if (appended) {
      // The new bar takes the trade's price for its prices but starts with no volume, since the
      // shared lines below add the quantity of this trade too.
      bar_ = market_engine::CanonicalBar{
          bar_.source_sequence + 1, minute, at, print.price, print.price, print.price, print.price, 0};
    }
    bar_.high = std::max(bar_.high, print.price);
    bar_.low = std::min(bar_.low, print.price);
    bar_.close = print.price;
    bar_.volume += print.quantity;
    market_engine::BarUpdate update;
    update.definition = definition_;
    update.consumer = kConsumer;
    update.generation = 1;
    update.provider_generation = 1;
    update.delivery_sequence = ++delivery_;
    update.bar = bar_;
    update.forming = true;
    update.appended = appended;
    // Uses find, not operator[], so a missing outbox drops the update rather than creating an
    // entry. The trade still counts as handled.
    if (auto outbox = coordinator.outboxes.find(kConsumer); outbox != coordinator.outboxes.end())
      outbox->second.push_series_update(std::move(update));
    // Raised after the push, once the trade's update has been offered to the outbox. Relaxed order
    // is enough for a plain count, as the events themselves reach the bench thread through the
    // pull reply.
    handled.fetch_add(1, std::memory_order_relaxed);
  }
  void handle_hyperliquid_live_event(EngineCoordinator&, HyperliquidLiveEvent) override {}
  void handle_catalogue_reply(EngineCoordinator&, std::string_view, CatalogueReply) override {}
  void publish_rithmic_live_updates(EngineCoordinator&) override {}
  void publish_hyperliquid_live_updates(EngineCoordinator&) override {}
  void reconcile_live_workers(EngineCoordinator&) override {}
  void run_due_work(EngineCoordinator&, HistoryCompletion) override {}
  foundation::Result<void, std::string> install_provider_instrument(
      EngineCoordinator&, const market_engine::ProviderInstrument&) override {
    return {};
  }
  // Answers pulls only; other commands are dropped without a reply. The limit is the fixed
  // kPullCredit, not the credits in the command. An empty outbox still gets an empty reply, which
  // the throughput loop needs in order to finish a batch.
  void dispatch_service_command(EngineCoordinator& coordinator, EngineCommand command) override {
    auto* pull = std::get_if<PullPushedEventsCommand>(&command.payload);
    if (pull == nullptr)
      return;
    std::vector<PushedMarketEvent> events;
    auto outbox = coordinator.outboxes.find(kConsumer);
    while (outbox != coordinator.outboxes.end() && events.size() < kPullCredit) {
      auto next = outbox->second.take_next();
      if (!next)
        break;
      events.push_back(PushedMarketEvent{kConsumer, std::move(*next)});
    }
    (void)pull->reply.send(std::move(events));
  }
  void dispatch_client_command(EngineCoordinator&, EngineCommand) override {}

 private:
  // Built once and shared by every update, so that a trade does not have to build the definition's
  // strings again.
  market_engine::SharedSeriesDefinition definition_ =
      std::make_shared<const market_engine::SeriesDefinition>(es_minutes());
  market_engine::CanonicalBar bar_;
  std::uint64_t delivery_ = 0;
};

// Holds both ends of the live channel. The table points into events_rx, so this object must stay
// in place and outlive the coordinator; both benchmarks declare it first for that reason.
struct Queues {
  Queues() {
    auto [live_tx, live_rx] = foundation::bounded_channel<ProviderEvent>(LIVE_EVENT_CAPACITY);
    events_tx.emplace(std::move(live_tx));
    events_rx.emplace(std::move(live_rx));
  }
  ProviderHandleTable table() {
    ProviderHandles handles;
    handles.live_kind = ProviderKind::Rithmic;
    handles.live_events = &*events_rx;
    ProviderHandleTable out;
    out.emplace("rithmic", handles);
    return out;
  }
  std::optional<foundation::Sender<ProviderEvent>> events_tx;
  std::optional<foundation::Receiver<ProviderEvent>> events_rx;
};

void BM_IntakeToOutbox(benchmark::State& state) {
  Queues queues;
  auto services = std::make_unique<BenchServices>();
  EngineCoordinator coordinator(market_engine::MarketEngine{}, queues.table(), std::move(services));
  coordinator.outboxes[kConsumer];
  const std::size_t batch = PROVIDER_EVENT_BUDGET;
  std::uint64_t sequence = 0;
  std::vector<ProviderEvent> prepared;
  prepared.reserve(batch);
  std::uint64_t allocations = 0;
  std::uint64_t events = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t i = 0; i < batch; ++i)
      prepared.push_back(trade(++sequence));
    // The same thread drains this queue later, so waiting for room would never end. A full queue
    // aborts the run instead, which means a batch has to fit within the queue's capacity.
    for (auto& event : prepared)
      require(queues.events_tx->try_send(std::move(event)).has_value());
    prepared.clear();
    // Read after the batch is built and queued, so that only allocations made during intake and
    // draining are counted.
    const std::uint64_t before = bench::heap_allocations();
    state.ResumeTiming();
    benchmark::DoNotOptimize(coordinator.handle_provider_events());
    auto& outbox = coordinator.outboxes[kConsumer];
    while (auto next = outbox.take_next())
      benchmark::DoNotOptimize(next);
    state.PauseTiming();
    allocations += bench::heap_allocations() - before;
    events += batch;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(events));
  // There is no separate warm-up, so any first-time growth is spread over all events in this
  // ratio.
  bench_counters::report(state, {.allocs = bench_counters::per(allocations, events)});
}
BENCHMARK(BM_IntakeToOutbox);

void BM_CoordinatorThroughput(benchmark::State& state) {
  const std::uint64_t batch = static_cast<std::uint64_t>(state.range(0));
  Queues queues;
  auto owned = std::make_unique<BenchServices>();
  // Ownership moves into the coordinator below; this reference stays valid because the coordinator
  // lives until the function returns.
  BenchServices& services = *owned;
  auto [commands_tx, commands_rx] = engine_command_queue();
  auto shutdown = std::make_shared<EngineShutdownState>();
  MarketEngineClient client(commands_tx, shutdown);
  auto coordinator =
      std::make_unique<EngineCoordinator>(market_engine::MarketEngine{}, queues.table(), std::move(owned));
  // Done before the loop thread starts, while no other thread can be using the outboxes.
  coordinator->outboxes[kConsumer];
  std::thread loop(
      [&, receiver = std::move(commands_rx)]() mutable { coordinator->run(receiver, shutdown->stop); });

  // The runtime thread sends one batch per request.
  std::mutex mutex;
  std::condition_variable wanted;
  std::uint64_t batches_wanted = 0;
  bool finished = false;
  std::atomic<bool> runtime_stop{false};
  std::thread runtime([&, commands = commands_tx]() mutable {
    std::uint64_t sequence = 0;
    std::uint64_t batches_sent = 0;
    for (;;) {
      {
        std::unique_lock lock(mutex);
        // Comparing totals rather than relying on the signal means that a request made while a
        // batch is being sent is not lost: the next wait sees the higher count and returns at
        // once.
        wanted.wait(lock, [&] { return finished || batches_wanted > batches_sent; });
        if (finished)
          return;
      }
      // The lock is released by now, so the bench thread can pull while the batch is still being
      // sent.
      for (std::uint64_t i = 0; i < batch; ++i)
        (void)send_live_provider_event(*queues.events_tx, trade(++sequence), runtime_stop, commands);
      ++batches_sent;
    }
  });

  std::uint64_t pulled = 0;
  std::uint64_t pulls = 0;
  std::uint64_t target = 0;
  const std::vector<ConsumerCredit> credits{{kConsumer, kPullCredit}};
  for (auto _ : state) {
    // Cumulative, because handled is never reset: after three iterations of 65'536 trades the
    // target is 196'608.
    target += batch;
    {
      std::lock_guard lock(mutex);
      ++batches_wanted;
    }
    wanted.notify_one();
    // Pull until every trade of the batch went through and the outbox is empty.
    for (;;) {
      auto reply = client.pull_pushed_events(1, credits);
      require(reply.has_value());
      ++pulls;
      pulled += reply.value().size();
      // An empty reply alone proves little, since the pull may have overtaken trades still on
      // their way. The count shows that the whole batch has been handled.
      if (reply.value().empty() && services.handled.load(std::memory_order_relaxed) >= target)
        break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(target));
  bench_counters::report(
      state, {.pulled = bench_counters::per(pulled, target), .pulls = bench_counters::per(pulls, target)});

  {
    std::lock_guard lock(mutex);
    finished = true;
  }
  wanted.notify_one();
  // Joined while the coordinator loop still runs, so that a send or wake-up in progress still has
  // a reader. Only then is the loop told to stop, and it is joined before the objects it refers to
  // are destroyed.
  runtime.join();
  shutdown->stop->store(true);
  loop.join();
}
// Wall time is used because most of the work happens on the other two threads, which the bench
// thread's CPU time would leave out. One batch spans about 54.6 minutes of trades (65'536 / 1200).
BENCHMARK(BM_CoordinatorThroughput)->Arg(65'536)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace torvelane::market_runtime
