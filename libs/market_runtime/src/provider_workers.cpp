/*
 * Starts, owns and stops the threads that serve a market provider. start_provider_workers creates
 * the queues, gives one end of each to a thread and keeps the other in a ProviderWorkers record,
 * which shares a stop flag and a failure slot with those threads. Shutdown follows one order: set
 * the flag, drop the coordinator's queue ends, then join. The order matters because a thread may
 * be waiting on a queue and notice the stop only when that queue closes. ProviderWorkerMap applies
 * the same order across all its providers.
 */
#include "market_runtime/provider_workers.hpp"

#include <utility>

#include "market_engine/instrument.hpp"

namespace torvelane::market_runtime {

namespace {

using foundation::fail;

// A body that runs `run` once on state it owns. Thread bodies must be
// copyable, the state they carry is not: it travels behind a shared pointer,
// and is released with the body when a thread cannot start.
template <typename State, typename Run>
WorkerThread::Body run_once(State state, Run run) {
  // run receives the state by move, so a second call of the body would find it already emptied.
  auto shared = std::make_shared<State>(std::move(state));
  return [shared, run] { run(std::move(*shared)); };
}

template <typename T>
void release(std::optional<T>& end) {
  end.reset();
}

}  // namespace

// Makes a doorbell and a read wake that belong together: ringing the doorbell also signals the
// wake, so a thread blocked on a network read learns of a queued request too.
foundation::Result<HyperliquidLiveWake, std::string> hyperliquid_live_wake() {
  auto wake = net::ReadWake::create();
  if (!wake)
    return fail(std::string(HYPERLIQUID_READ_WAKE_UNAVAILABLE) +
                std::string(net::message(wake.error().kind)));
  // The doorbell is built first, because the return statement moves the wake out.
  auto doorbell = std::make_shared<QueueDoorbell>(*wake);
  return HyperliquidLiveWake{std::move(doorbell), std::move(wake).value()};
}

ProviderWorkers& ProviderWorkers::operator=(ProviderWorkers&& other) noexcept {
  if (this != &other) {
    // A set stop pointer marks a record that still has threads to end. Default-constructed and
    // moved-from records hold none, so they skip the join. Running workers must be ended here,
    // before the assignments below replace their handles and queue ends.
    if (stop) {
      set_stop();
      (void)release_and_join();
    }
    live = std::move(other.live);
    catalogue = std::move(other.catalogue);
    history_requests = std::move(other.history_requests);
    threads = std::move(other.threads);
    stop = std::move(other.stop);
    status = std::move(other.status);
    session_status = std::move(other.session_status);
  }
  return *this;
}

ProviderWorkers::~ProviderWorkers() {
  if (stop) {
    set_stop();
    (void)release_and_join();
  }
}

// Const because it writes through the shared pointer, not to the record. It does nothing on a
// record without a flag, and it does not wait for any thread.
void ProviderWorkers::set_stop() const {
  if (stop)
    stop->store(true, std::memory_order_release);
}

// Dropping these ends closes the queues for the threads on the other side. Call it before joining.
void ProviderWorkers::release_queues() {
  release(history_requests);
  release(live.requests);
  release(live.events);
  release(catalogue.requests);
  release(catalogue.events);
}

std::vector<std::string> ProviderWorkers::release_and_join() {
  release_queues();
  return join_threads();
}

// Returns the names of the threads whose join reports an abnormal end, in the order they were
// started. The list of threads is emptied, so a second call returns no names.
std::vector<std::string> ProviderWorkers::join_threads() {
  std::vector<std::string> abnormal;
  for (WorkerThread& thread : threads) {
    if (thread.join())
      abnormal.emplace_back(thread.name());
  }
  threads.clear();
  return abnormal;
}

// Used by the teardown of a failed start. The join results are dropped, because the caller already
// has an error text to return.
void join_engine_worker(std::optional<foundation::Sender<HistoryRequest>>& history_requests,
                        std::vector<WorkerThread>& threads, const StopFlag& stop) {
  stop->store(true, std::memory_order_release);
  history_requests.reset();
  for (WorkerThread& thread : threads)
    (void)thread.join();
  threads.clear();
}

// Yields either a complete record or an error with nothing left running. Until the record is
// filled at the end, the started threads are held in a local list, so each failure after the first
// spawn has to go through teardown or runtime_failed.
ProviderStartResult start_provider_workers(ProviderWorkerPlan plan, EngineCommandSender commands,
                                           const market_engine::ProviderRegistry& registry,
                                           SharedActiveWorkers active_workers, const ThreadSpawner& spawn) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto status = std::make_shared<RuntimeFailureSlot>();

  auto [history_sender, history_receiver] =
      foundation::bounded_channel<HistoryRequest>(HISTORY_REQUEST_CAPACITY);
  std::optional<foundation::Sender<HistoryRequest>> history_requests(std::move(history_sender));

  const bool hyperliquid = plan.provider == market_engine::HYPERLIQUID_PROVIDER;
  const bool rithmic = plan.provider == market_engine::RITHMIC_PROVIDER;
  std::string history_name(hyperliquid ? HYPERLIQUID_HISTORY_THREAD : RITHMIC_HISTORY_THREAD);

  std::vector<WorkerThread> threads;
  {
    // The name and the command sender are copied here, since the name is moved into spawn just
    // below and later threads need the sender too.
    HistoryWorker worker{std::move(history_receiver), commands, history_name, active_workers,
                         std::move(plan.history),     stop};
    auto started = spawn(std::move(history_name), run_once(std::move(worker), run_history_worker));
    // No thread is running yet, so there is nothing to join and a plain return is enough.
    if (!started)
      return fail(std::move(started).error());
    threads.push_back(std::move(started).value());
  }

  // Everything after the history worker tears down what began.
  auto teardown = [&](std::string text) -> ProviderStartResult {
    join_engine_worker(history_requests, threads, stop);
    return fail(std::move(text));
  };

  // The history worker is already running at this point, so even an unsupported provider id has to
  // be refused through teardown.
  if (!rithmic && !hyperliquid)
    return teardown("market provider is unsupported: " + plan.provider);

  market_engine::ReconnectDelay reconnect_delay;
  // Without a live runtime the policy and the runtimes are not needed, and the delay keeps its
  // default value.
  if (plan.live_runtime) {
    const market_engine::ProviderEntry* entry = registry.find(plan.provider);
    if (entry == nullptr)
      return teardown(plan.provider + " reconnect policy is unavailable");
    reconnect_delay = entry->registration.reconnect_delay;
    // Rithmic needs one runtime and Hyperliquid two: a plan with a catalogue runtime but no
    // provider runtime is refused before either thread starts.
    const bool runtimes_present = rithmic ? plan.runtimes.rithmic != nullptr
                                          : plan.runtimes.hyperliquid_catalog != nullptr &&
                                                plan.runtimes.hyperliquid_provider != nullptr;
    if (!runtimes_present)
      return teardown(plan.provider + " live runtime is unavailable");
  }

  auto [catalogue_event_sender, catalogue_event_receiver] =
      foundation::bounded_channel<ProviderEvent>(CATALOGUE_EVENT_CAPACITY);
  auto [catalogue_request_sender, catalogue_request_receiver] =
      foundation::bounded_channel<CatalogueRequest>(CATALOGUE_REQUEST_CAPACITY);
  auto [live_event_sender, live_event_receiver] =
      foundation::bounded_channel<ProviderEvent>(LIVE_EVENT_CAPACITY);
  auto [live_request_sender, live_request_receiver] =
      foundation::bounded_channel<LiveRequest>(LIVE_REQUEST_CAPACITY);

  const ProviderKind kind = rithmic ? ProviderKind::Rithmic : ProviderKind::Hyperliquid;
  // The Rithmic runtime waits on both request queues at once when it has no
  // session; the Hyperliquid threads each wait on their own queue.
  SharedDoorbell doorbell = rithmic ? std::make_shared<QueueDoorbell>() : nullptr;
  // For Rithmic both request senders ring the same doorbell. For Hyperliquid the catalogue sender
  // gets a null one, and the live sender gets the doorbell tied to the read wake.
  SharedDoorbell live_doorbell = doorbell;
  net::SharedReadWake read_wake;
  if (hyperliquid) {
    auto wake = hyperliquid_live_wake();
    if (!wake)
      return teardown(std::move(wake).error());
    live_doorbell = std::move(wake->doorbell);
    read_wake = std::move(wake->read_wake);
  }
  ProviderWorkers workers;
  // The flag is stored beside the queue ends so that build_provider_handle_table can tell a served
  // queue from one without a runtime behind it.
  workers.live = {kind, DoorbellSender<LiveRequest>(std::move(live_request_sender), live_doorbell),
                  std::move(live_event_receiver), plan.live_runtime};
  workers.catalogue = {kind, DoorbellSender<CatalogueRequest>(std::move(catalogue_request_sender), doorbell),
                       std::move(catalogue_event_receiver), plan.live_runtime};

  // A runtime thread that cannot start leaves the coordinator's ends to be
  // released before the join, so a runtime started earlier also finds its
  // queues closed.
  auto runtime_failed = [&](std::string text) -> ProviderStartResult {
    // The flag is set before any queue closes, so a runtime that returns because of the closing
    // sees a requested stop and does not record an unexpected one. teardown then repeats the first
    // two steps, which has no further effect, and joins.
    stop->store(true, std::memory_order_release);
    history_requests.reset();
    workers.live = {};
    workers.catalogue = {};
    return teardown(std::move(text));
  };

  if (plan.live_runtime && rithmic) {
    RithmicProviderThread thread{
        std::move(plan.runtimes.rithmic),
        RithmicRuntimeQueues{std::move(catalogue_request_receiver), std::move(catalogue_event_sender),
                             std::move(live_request_receiver), std::move(live_event_sender), doorbell},
        std::move(commands),
        reconnect_delay,
        active_workers,
        stop,
        status};
    auto started =
        spawn(std::string(RITHMIC_PROVIDER_THREAD), run_once(std::move(thread), rithmic_provider_thread));
    if (!started)
      return runtime_failed(std::move(started).error());
    threads.push_back(std::move(started).value());
  } else if (plan.live_runtime && hyperliquid) {
    // One counter, starting at 1, is shared by the catalogue and provider threads.
    auto session_generation = std::make_shared<std::atomic<std::uint64_t>>(1);
    HyperliquidCatalogThread catalog{
        std::move(plan.runtimes.hyperliquid_catalog),
        HyperliquidCatalogContext{std::move(catalogue_request_receiver), std::move(catalogue_event_sender),
                                  commands, session_generation, stop, status},
        active_workers};
    auto catalog_started = spawn(std::string(HYPERLIQUID_CATALOG_THREAD),
                                 run_once(std::move(catalog), hyperliquid_catalog_thread));
    if (!catalog_started)
      return runtime_failed(std::move(catalog_started).error());
    // Listed before the second spawn, so that runtime_failed also joins this thread if the
    // provider thread cannot start.
    threads.push_back(std::move(catalog_started).value());

    HyperliquidProviderThread provider{
        std::move(plan.runtimes.hyperliquid_provider),
        HyperliquidProviderContext{std::move(live_request_receiver), std::move(live_event_sender),
                                   std::move(commands), reconnect_delay, stop, std::move(session_generation),
                                   status, std::move(read_wake)},
        active_workers};
    auto provider_started = spawn(std::string(HYPERLIQUID_PROVIDER_THREAD),
                                  run_once(std::move(provider), hyperliquid_provider_thread));
    if (!provider_started)
      return runtime_failed(std::move(provider_started).error());
    threads.push_back(std::move(provider_started).value());
  }
  // Without a live runtime the thread-side ends and the command sender go out
  // of scope here, so the coordinator finds those queues closed.

  workers.history_requests = std::move(history_requests);
  workers.threads = std::move(threads);
  // From here the record is responsible for the threads: with stop set, destroying it stops and
  // joins them.
  workers.stop = std::move(stop);
  workers.status = std::move(status);
  return workers;
}

ProviderWorkerMap& ProviderWorkerMap::operator=(ProviderWorkerMap&& other) noexcept {
  if (this != &other) {
    (void)stop_and_join_provider_workers(*this);
    entries_ = std::move(other.entries_);
  }
  return *this;
}

ProviderWorkerMap::~ProviderWorkerMap() {
  (void)stop_and_join_provider_workers(*this);
}

// Inserting under an id that is already present goes through the move assignment above, which
// stops and joins the old workers first. The call can therefore block.
void ProviderWorkerMap::insert(std::string provider, ProviderWorkers workers) {
  entries_.insert_or_assign(std::move(provider), std::move(workers));
}

// Returns the names of the threads that ended abnormally, across all providers. On an empty map it
// does nothing, which lets the destructor and the move assignment call it without a check.
std::vector<std::string> stop_and_join_provider_workers(ProviderWorkerMap& workers) {
  // The records are taken out first, so the map is already empty while the joins run.
  ProviderWorkerMap::Entries taken = std::move(workers.entries_);
  workers.entries_.clear();
  // Every provider is told before any is waited for: a runtime that learns of
  // the stop from its closed queues must not wait behind another's join.
  for (auto& [provider, record] : taken) {
    record.set_stop();
    record.release_queues();
  }
  std::vector<std::string> abnormal;
  for (auto& [provider, record] : taken) {
    for (std::string& name : record.join_threads())
      abnormal.push_back(std::move(name));
    // Clearing the flag tells the record's destructor that the work is done, so it does not stop
    // and join again.
    record.stop.reset();
    record.status.reset();
  }
  return abnormal;
}

}  // namespace torvelane::market_runtime
