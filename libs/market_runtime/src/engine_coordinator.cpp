/*
 * Runs the coordinator's single loop: take provider events, publish live updates, repair
 * overflowed queues, send subscriptions, retry history, ring clients, then wait for a command and
 * dispatch it. The steps share the coordinator's members, and flags such as
 * hyperliquid_subscriptions_dirty carry unfinished work over to the next pass when a worker's
 * queue is full. Domain handling is delegated to the optional services object. On a stop request
 * the remaining events are drained within a bound and the providers are stopped; the thread
 * function then joins the workers.
 */
#include "market_runtime/engine_coordinator.hpp"

#include "market_runtime/consumer_pushes.hpp"
#include "market_runtime/history_submission.hpp"
#include "market_runtime/live_fan_out.hpp"

#include <algorithm>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace torvelane::market_runtime {

namespace {

// Names one queue of a provider, live or catalogue, and the kind its handles must report before
// that queue is read.
struct EventSource {
  std::string_view provider;
  bool live;
  ProviderKind kind;
};

// The order in which one intake pass reads the four sources.
constexpr EventSource EVENT_SOURCES[] = {
    {market_engine::RITHMIC_PROVIDER, true, ProviderKind::Rithmic},
    {market_engine::RITHMIC_PROVIDER, false, ProviderKind::Rithmic},
    {market_engine::HYPERLIQUID_PROVIDER, true, ProviderKind::Hyperliquid},
    {market_engine::HYPERLIQUID_PROVIDER, false, ProviderKind::Hyperliquid},
};

// Tested before live_subscription, which narrows both scales to std::uint8_t.
bool scales_fit(const market_engine::ProviderInstrument& instrument) {
  return instrument.price_scale <= SUBSCRIPTION_SCALE_MAX &&
         instrument.quantity_scale <= SUBSCRIPTION_SCALE_MAX;
}

LiveSubscription live_subscription(std::string provider_symbol, const std::string& instrument_id,
                                   const std::string& entitlement_id,
                                   const market_engine::ProviderInstrument& scales) {
  return LiveSubscription{std::move(provider_symbol), instrument_id, entitlement_id,
                          static_cast<std::uint8_t>(scales.price_scale),
                          static_cast<std::uint8_t>(scales.quantity_scale)};
}

// An empty result means either that the payload is of another type or that the heartbeat carried
// no value.
std::optional<std::uint64_t> heartbeat_value(const LivePayload& payload) {
  if (const auto* value = std::get_if<std::optional<std::uint64_t>>(&payload))
    return *value;
  return std::nullopt;
}

// Both providers' live kinds name their transitions and heartbeat alike.
template <typename LiveEvent>
void note_live_event(ProviderSessionStatus* status, const LiveEvent& event) {
  if (status == nullptr)
    return;
  using Kind = decltype(event.kind);
  // The kind's enum type is taken from the event itself, so one template serves both providers as
  // long as they keep these enumerator names.
  switch (event.kind) {
    case Kind::SessionStarted:
    case Kind::SessionRecovering:
    case Kind::SessionEnded:
      status->note_live_event(event.session_generation, LiveEventClass::Transition);
      return;
    case Kind::Heartbeat:
      status->note_live_event(event.session_generation, LiveEventClass::Heartbeat,
                              heartbeat_value(event.payload));
      return;
    default:
      status->note_live_event(event.session_generation, LiveEventClass::Ordinary);
      return;
  }
}

// Set elements are const in place, so each node is extracted to move its value out instead of
// copying it. The list comes out sorted and without duplicates.
template <typename T>
std::vector<T> sorted_list(std::set<T> values) {
  std::vector<T> list;
  list.reserve(values.size());
  while (!values.empty())
    list.push_back(std::move(values.extract(values.begin()).value()));
  return list;
}

}  // namespace

// Has three outcomes: true when the selections were queued, false when the worker cannot take them
// now, and an error when the provider has no entry or its channel is disconnected.
foundation::Result<bool, std::string> send_rithmic_live_command(const ProviderHandleTable& table,
                                                                MarketSelections selections) {
  const auto entry = table.find(market_engine::RITHMIC_PROVIDER);
  if (entry == table.end())
    return foundation::fail(std::string(RITHMIC_LIVE_WORKER_UNAVAILABLE));
  const ProviderHandles& handles = entry->second;
  if (handles.live_kind != ProviderKind::Rithmic || handles.live_requests == nullptr)
    return false;
  auto sent = handles.live_requests->try_send(LiveRequest{RithmicSelections{std::move(selections)}});
  if (sent)
    return true;
  if (sent.error() == foundation::TrySendError::Full)
    return false;
  return foundation::fail(std::string(RITHMIC_LIVE_WORKER_UNAVAILABLE));
}

// The returned pointer refers into the catalogue and is good only while that entry stays there.
foundation::Result<const market_engine::ProviderInstrument*, std::string> require_hyperliquid_instrument(
    const InstrumentCatalog& catalog, const market_engine::SeriesDefinition& definition) {
  const auto found =
      catalog.find(InstrumentKey{std::string(market_engine::HYPERLIQUID_PROVIDER), definition.instrument_id});
  if (found == catalog.end())
    return foundation::fail(std::string(HYPERLIQUID_INSTRUMENT_NOT_INSTALLED));
  return &found->second;
}

// Returns the number of events taken, including those dropped by the idle-stop filter, so that
// stop_sequence can tell an empty pass from a busy one.
std::uint64_t EngineCoordinator::handle_provider_events() {
  std::uint64_t received = 0;
  for (const EventSource& source : EVENT_SOURCES) {
    const auto entry = providers.find(source.provider);
    if (entry == providers.end())
      continue;
    const ProviderHandles& handles = entry->second;
    foundation::Receiver<ProviderEvent>* queue = source.live ? handles.live_events : handles.catalogue_events;
    const ProviderKind kind = source.live ? handles.live_kind : handles.catalogue_kind;
    // The variant types handled below depend on the provider kind, so a queue whose handles report
    // another kind is skipped.
    if (queue == nullptr || kind != source.kind)
      continue;
    // The budget applies per source: a flood from one provider leaves the other sources, and the
    // rest of the loop, their turn.
    for (std::size_t taken = 0; taken < PROVIDER_EVENT_BUDGET; ++taken) {
      auto event = queue->try_recv();
      if (!event)
        break;
      ++received;
      ProviderEvent& payload = event.value();
      if (auto* rithmic = std::get_if<RithmicLiveEvent>(&payload)) {
        // Noted before the filter below, so the session status also reflects events that are then
        // dropped.
        note_live_event(handles.session_status, *rithmic);
        // While an idle session is being stopped, its leftover events are dropped but its end
        // still gets through. With a stop generation of 5, a trade of session 5 is skipped, while
        // SessionEnded of 5 and events of session 6 are handled. A value of 0 means no such stop
        // is under way.
        if (rithmic_idle_stop_generation != 0 &&
            rithmic->session_generation == rithmic_idle_stop_generation &&
            rithmic->kind != RithmicLiveEventKind::SessionEnded)
          continue;
        if (services)
          services->handle_rithmic_live_event(*this, std::move(*rithmic));
      } else if (auto* hyperliquid = std::get_if<HyperliquidLiveEvent>(&payload)) {
        note_live_event(handles.session_status, *hyperliquid);
        if (hyperliquid_idle_stop_generation != 0 &&
            hyperliquid->session_generation == hyperliquid_idle_stop_generation &&
            hyperliquid->kind != HyperliquidLiveEventKind::SessionEnded)
          continue;
        if (services)
          services->handle_hyperliquid_live_event(*this, std::move(*hyperliquid));
      } else if (services) {
        services->handle_catalogue_reply(*this, source.provider,
                                         std::move(std::get<CatalogueReply>(payload)));
      }
    }
  }
  return received;
}

void EngineCoordinator::recover_overflowed_series_queues() {
  // The ids are collected first, so the repairs do not run inside a walk over outboxes; each
  // repair looks its outbox up again.
  std::vector<market_engine::ConsumerId> overflowed;
  for (const auto& [consumer, outbox] : outboxes) {
    if (outbox.series_queue_overflowed()) {
      overflowed.push_back(consumer);
    }
  }
  for (const auto consumer : overflowed) {
    const auto* entry = engine.find_consumer(consumer);
    // A consumer that is gone or has no series cannot get a snapshot, so its queue and flag are
    // simply cleared.
    if (entry == nullptr || !entry->series) {
      if (auto found = outboxes.find(consumer); found != outboxes.end()) {
        found->second.clear_series_queue();
      }
      continue;
    }
    // A copy, so the argument stays valid whatever the engine does to its consumer entry during
    // the call.
    const market_engine::SeriesDefinition selected = *entry->series;
    auto snapshot = engine.take_series_bars(consumer, selected);
    if (!snapshot.has_value()) {
      std::string line = std::string(OVERFLOW_RECOVERY_FAILED) + snapshot.error().display();
      std::fprintf(stderr, "%s\n", line.c_str());
      // The pane keeps showing bars that no longer follow the market: it is told why.
      push_engine_error(*this, consumer, std::move(line));
    } else if (snapshot.value() && snapshot.value()->consumer == consumer) {
      if (auto found = outboxes.find(consumer); found != outboxes.end()) {
        found->second.replace_series_queue_with_snapshot(std::move(*snapshot.value()));
      }
    }
    // Lowered after a failure as well; otherwise the next pass would try again and report the same
    // error each time.
    if (auto found = outboxes.find(consumer); found != outboxes.end()) {
      found->second.clear_series_overflow();
    }
  }
}

void EngineCoordinator::offer_pending_rithmic_selections() {
  if (!rithmic_selections_pending)
    return;
  MarketSelections taken = std::move(*rithmic_selections_pending);
  rithmic_selections_pending.reset();
  // Sends a copy, because the selections are needed afterwards: either recorded as applied or put
  // back as pending. An error puts them back just like a full queue does.
  auto accepted = send_rithmic_live_command(providers, taken);
  if (accepted && accepted.value()) {
    rithmic_selections_applied = std::move(taken);
  } else {
    // Offered again next iteration; nothing is reported.
    rithmic_selections_pending = std::move(taken);
  }
}

// Rebuilds the whole wanted state instead of sending differences, so a state that could not be
// sent needs no bookkeeping; the dirty flag alone brings it back next pass.
void EngineCoordinator::refresh_hyperliquid_subscriptions() {
  if (!hyperliquid_subscriptions_dirty)
    return;
  // Sets remove duplicates from overlapping sources. Two intervals of one instrument give two
  // candle subscriptions but one instrument subscription, and an alert on that instrument with the
  // same details adds nothing.
  std::set<CandleSubscription> candles;
  std::set<LiveSubscription> instruments;
  std::set<LiveSubscription> books;
  for (const auto& [definition, live] : hyperliquid_live_series) {
    auto instrument = require_hyperliquid_instrument(instrument_catalog, live.definition);
    if (!instrument || !scales_fit(*instrument.value()))
      continue;
    LiveSubscription subscription = live_subscription(live.provider_symbol, live.definition.instrument_id,
                                                      live.definition.entitlement_id, *instrument.value());
    // The candle entry copies its fields first, since the subscription is moved away right after.
    candles.insert(CandleSubscription{subscription.provider_symbol, subscription.instrument_id,
                                      subscription.entitlement_id, subscription.price_scale,
                                      subscription.quantity_scale, live.interval});
    instruments.insert(std::move(subscription));
  }
  // Alerts need an instrument's trades even when no pane shows it, so they add to the instruments
  // but not to the candles.
  for (const auto& alerted :
       PriceAlerts::active_alert_instruments(price_alert_index, market_engine::HYPERLIQUID_PROVIDER)) {
    if (scales_fit(alerted))
      instruments.insert(
          live_subscription(alerted.provider_symbol, alerted.instrument_id, alerted.entitlement_id, alerted));
  }
  for (const auto& [key, book] : order_books) {
    if (key.first != market_engine::HYPERLIQUID_PROVIDER || !scales_fit(book.instrument))
      continue;
    books.insert(live_subscription(book.instrument.provider_symbol, book.instrument.instrument_id,
                                   book.instrument.entitlement_id, book.instrument));
  }
  HyperliquidSubscriptionState state{sorted_list(std::move(candles)), sorted_list(std::move(instruments)),
                                     sorted_list(std::move(books))};
  // Ties the state to the provider's current session; if the provider is not registered, the field
  // keeps its default.
  if (const market_engine::ProviderEntry* registered =
          engine.providers().find(market_engine::HYPERLIQUID_PROVIDER))
    state.session_generation = registered->session.generation;
  // An empty state still goes out if the last one sent was not empty, so that the worker learns
  // that nothing is wanted any more.
  const bool wanted = !state.candles.empty() || !state.instruments.empty() || !state.order_books.empty();
  if (!wanted && !hyperliquid_subscriptions_active) {
    // An idle runtime needs no empty state.
    hyperliquid_subscriptions_dirty = false;
    return;
  }
  const auto entry = providers.find(market_engine::HYPERLIQUID_PROVIDER);
  if (entry == providers.end()) {
    hyperliquid_subscriptions_dirty = false;
    return;
  }
  const ProviderHandles& handles = entry->second;
  // The flag stays set here, so the state is built and offered again once a matching live worker
  // has its request queue.
  if (handles.live_kind != ProviderKind::Hyperliquid || handles.live_requests == nullptr)
    return;
  auto sent = handles.live_requests->try_send(LiveRequest{std::move(state)});
  // A full queue matches neither branch and leaves the state dirty for the next pass; a
  // disconnected one is given up.
  if (sent) {
    hyperliquid_subscriptions_dirty = false;
    hyperliquid_subscriptions_active = wanted;
  } else if (sent.error() == foundation::TrySendError::Disconnected) {
    hyperliquid_subscriptions_dirty = false;
  }
}

// Handles at most one retry per call, the first in map order that is due, within its attempt limit
// and not already in flight. With several due, the others wait for later passes.
void EngineCoordinator::resubmit_due_history_retry(MonotonicInstant now) {
  const auto due = std::find_if(history_retries.begin(), history_retries.end(), [&](const auto& entry) {
    return entry.second.attempts <= HISTORY_RETRY_ATTEMPTS_MAX && entry.second.deadline <= now &&
           !history_in_flight.contains(entry.first);
  });
  if (due == history_retries.end())
    return;
  // Copied out because submitting may change history_retries, after which the iterator could no
  // longer be used.
  const HistoryKey key = due->first;
  const HistoryWindow window = due->second.window;
  // A parked first load has no stored series yet, so the series' demand, not
  // the series store, decides whether the retry is still wanted.
  const market_engine::ProviderEntry* provider = engine.providers().find(key.definition.provider_id);
  // A retry from an earlier session generation, or for a series nobody demands any longer, is
  // dropped instead of sent.
  const bool wanted = provider != nullptr && provider->session.generation == key.generation &&
                      engine.demand().contains(key.definition);
  if (!wanted) {
    history_retries.erase(due);
    return;
  }
  // An empty range asks for the latest window; start and end are set for a Range window.
  HistoryRange range;
  if (window.kind == HistoryWindowKind::Range)
    range.emplace(window.start_nanos, window.end_nanos);
  (void)submit_provider_history(*this, key.definition, key.generation, range, now);
  // Looked up again, since the submission may have removed the entry. Moving the deadline on keeps
  // a retry that is still listed from being submitted on each pass, and the saturating sum cannot
  // wrap into the past.
  if (auto entry = history_retries.find(key); entry != history_retries.end())
    entry->second.deadline = saturating_add(now, HISTORY_RETRY_DELAY);
}

void EngineCoordinator::ring_clients_with_news() {
  if (client_news.empty())
    return;
  auto ring = [this](market_engine::ClientId client) {
    const auto news = client_news.find(client);
    // The rung mark limits a client to one ring while it is set: a client with an error and two
    // filled outboxes hears its doorbell once. The mark is not cleared in this function.
    if (news == client_news.end() || news->second.rung)
      return;
    news->second.rung = true;
    news->second.doorbell->ring();
  };
  for (const auto& [client, text] : client_engine_errors)
    ring(client);
  for (const auto& [consumer, outbox] : outboxes) {
    if (outbox.pending() == 0)
      continue;
    // Events for a consumer without an owner stay in the outbox unannounced, as there is no client
    // to ring.
    if (const auto owner = consumer_owners.find(consumer); owner != consumer_owners.end())
      ring(owner->second);
  }
}

// Takes the consumer off every history wait list, then cancels the work that nobody waits for any
// more. Series with another consumer still waiting keep their requests running.
void EngineCoordinator::release_consumer_series(market_engine::ConsumerId consumer) {
  for (auto& [series, waiting] : history_waiters)
    std::erase_if(waiting, [&](const HistoryWaiter& waiter) { return waiter.consumer_id == consumer; });
  for (const auto& series : series_without_waiters(history_waiters)) {
    history_waiters.erase(series);
    // The flags are keyed by more than the definition, so several requests of one series may match
    // and all of them are told to cancel.
    for (const auto& [key, flag] : history_cancel_flags) {
      if (key.definition == series)
        flag->store(true, std::memory_order_release);
    }
  }
}

foundation::Result<void, std::string> EngineCoordinator::replace_price_alerts(
    market_engine::ConsumerId consumer, std::vector<PriceAlert> alerts) {
  // On failure the dirty flag is left as it was and the error goes back to the caller.
  auto replaced =
      PriceAlerts::replace(price_alert_index, price_alert_last_prices, consumer, std::move(alerts));
  if (replaced)
    // Alerts keep instruments subscribed for trades and live workers running.
    hyperliquid_subscriptions_dirty = true;
  return replaced;
}

void EngineCoordinator::stop_providers() {
  // Updates gathered so far are published before the provider runtimes are told to stop.
  if (services) {
    services->publish_rithmic_live_updates(*this);
    services->publish_hyperliquid_live_updates(*this);
  }
  stop_provider_runtimes(history_cancel_flags, providers);
}

void EngineCoordinator::dispatch(EngineCommand command) {
  switch (command.kind()) {
    case EngineCommandKind::Wake:
      // The wake-up has done its work by ending the wait.
      return;
    case EngineCommandKind::HistoryLatest:
    case EngineCommandKind::HistoryRange:
      // The std::get cannot fail here: kind() returns the two history kinds for a
      // HistoryResultCommand payload.
      if (services)
        services->run_due_work(*this, std::move(std::get<HistoryResultCommand>(command.payload).completion));
      return;
    case EngineCommandKind::ProviderStates:
    case EngineCommandKind::AttachClient:
    case EngineCommandKind::DetachClient:
    case EngineCommandKind::PullPushedEvents:
      if (services)
        services->dispatch_service_command(*this, std::move(command));
      return;
    default:
      // Without handlers the command is released with its reply sender, so its
      // caller is told the coordinator did not reply.
      if (services)
        services->dispatch_client_command(*this, std::move(command));
      return;
  }
}

void EngineCoordinator::stop_sequence() {
  // Drains what the providers have already queued, such as their last events, until a pass takes
  // nothing. The limit on passes keeps a provider that goes on sending from holding up the stop.
  for (int pass = 0; pass < STOP_EVENT_PASSES; ++pass) {
    if (handle_provider_events() == 0)
      break;
  }
  stop_providers();
}

// Work that does not come as a command is done at the top of each pass, so it also runs when the
// wait merely times out. The stop flag is checked before the pass and again after the wait.
void EngineCoordinator::run(EngineCommandReceiver& commands, const StopFlag& stop) {
  for (;;) {
    if (stop->load(std::memory_order_acquire))
      break;
    (void)handle_provider_events();
    // Publishing follows the intake so that events just taken go out in the same pass, and
    // precedes the overflow check so that a queue it overfills is repaired at once.
    if (services) {
      services->publish_rithmic_live_updates(*this);
      services->publish_hyperliquid_live_updates(*this);
    }
    recover_overflowed_series_queues();
    offer_pending_rithmic_selections();
    refresh_hyperliquid_subscriptions();
    if (services)
      services->reconcile_live_workers(*this);
    resubmit_due_history_retry(foundation::MonotonicClock::now());
    // Last before the wait: whatever this pass or the command before it put
    // in an outbox is announced before the coordinator sleeps.
    ring_clients_with_news();

    // The timeout bounds how long retries and provider events can wait when no command arrives.
    auto command = commands.recv_timeout(COMMAND_WAIT);
    if (!command.has_value()) {
      // With the senders gone no command can come again, so the loop ends at once; stopping the
      // workers is then left to run_coordinator_thread.
      if (command.error() == foundation::RecvError::Disconnected)
        return;
      continue;
    }
    // Stop may have been requested during the wait, and the command received could be the very
    // wake-up that ended it.
    if (stop->load(std::memory_order_acquire)) {
      // Released unhandled, after the providers were told to stop.
      const EngineCommand dropped = std::move(command).value();
      stop_sequence();
      return;
    }
    dispatch(std::move(command).value());
  }
  stop_sequence();
}

void run_coordinator_thread(EngineCommandReceiver commands, market_engine::MarketEngine engine,
                            ProviderWorkerMap workers, StopFlag stop,
                            std::unique_ptr<CoordinatorServices> services) {
  {
    // The inner scope destroys the coordinator, and with it the handle table built from workers,
    // before the workers are joined below.
    EngineCoordinator coordinator(std::move(engine), build_provider_handle_table(workers),
                                  std::move(services));
    coordinator.run(commands, stop);
  }
  const auto abnormal = stop_and_join_provider_workers(workers);
  if (!abnormal.empty()) {
    std::string message(PROVIDER_WORKERS_PANICKED);
    // Lists the workers that ended abnormally after the fixed text: entries "a" and "b" are
    // appended as "a, b".
    for (std::size_t index = 0; index < abnormal.size(); ++index) {
      if (index > 0) {
        message += ", ";
      }
      message += abnormal[index];
    }
    // WorkerThread reports a body that throws as an abnormal end at its join.
    throw std::runtime_error(message);
  }
}

}  // namespace torvelane::market_runtime
