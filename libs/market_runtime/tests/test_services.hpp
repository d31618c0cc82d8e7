// Coordinator services for the loop's tests: every operation is counted and,
// where a test needs it, delegated to a function it sets. Test tree only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "market_runtime/engine_coordinator.hpp"

namespace torvelane::market_runtime::testing {

// Stands in for the coordinator's services in tests and gives a test both ends of a provider's
// queues. Calls from the coordinator land in TestServices, which records them in a ServiceCalls
// the test owns and, for some operations, goes on to a hook the test has set. ProviderQueues
// builds four bounded channels and lends the request senders and event receivers out as pointers,
// while the test works the opposite ends to send events and drain requests. set_active_alerts
// prepares subscription state by editing the coordinator's alert index directly.
struct ServiceCalls {
  int rithmic_events = 0;
  int hyperliquid_events = 0;
  int catalogue_replies = 0;
  int rithmic_publications = 0;
  int hyperliquid_publications = 0;
  int idle_reconciliations = 0;
  int history_results = 0;
  // Kinds in dispatch order, repeats included, so a test can check sequence as well as count.
  std::vector<EngineCommandKind> service_commands;
  std::vector<EngineCommandKind> client_commands;
};

// Holds only a reference to the tallies, so the ServiceCalls must outlive this object; the test
// can read them without going through it.
class TestServices final : public CoordinatorServices {
 public:
  explicit TestServices(ServiceCalls& calls) : calls_(calls) {}

  // Hooks are optional: each is tested before its call, because calling an empty std::function
  // throws std::bad_function_call.
  std::function<void(EngineCoordinator&, RithmicLiveEvent)> on_rithmic_event;
  std::function<void(EngineCoordinator&)> on_idle_reconciliation;
  std::function<foundation::Result<void, std::string>(const market_engine::ProviderInstrument&)> on_install;

  void handle_rithmic_live_event(EngineCoordinator& coordinator, RithmicLiveEvent event) override {
    ++calls_.rithmic_events;
    if (on_rithmic_event)
      on_rithmic_event(coordinator, std::move(event));
  }
  void handle_hyperliquid_live_event(EngineCoordinator&, HyperliquidLiveEvent) override {
    ++calls_.hyperliquid_events;
  }
  void handle_catalogue_reply(EngineCoordinator&, std::string_view, CatalogueReply) override {
    ++calls_.catalogue_replies;
  }
  void publish_rithmic_live_updates(EngineCoordinator&) override { ++calls_.rithmic_publications; }
  void publish_hyperliquid_live_updates(EngineCoordinator&) override { ++calls_.hyperliquid_publications; }
  // The count goes up before the hook runs, so a hook reading the tallies sees the current pass
  // included: 1 during the first pass, 3 during the third.
  void reconcile_live_workers(EngineCoordinator& coordinator) override {
    ++calls_.idle_reconciliations;
    if (on_idle_reconciliation)
      on_idle_reconciliation(coordinator);
  }
  void run_due_work(EngineCoordinator&, HistoryCompletion) override { ++calls_.history_results; }
  // Without a hook every install succeeds, since an empty braced Result<void> is the success
  // value. Installs have no tally, so a test that wants to count them does it in on_install.
  foundation::Result<void, std::string> install_provider_instrument(
      EngineCoordinator&, const market_engine::ProviderInstrument& instrument) override {
    if (on_install)
      return on_install(instrument);
    return {};
  }
  // Only the kind is kept; the command itself is destroyed on return, and nothing is carried out
  // or answered here.
  void dispatch_service_command(EngineCoordinator&, EngineCommand command) override {
    calls_.service_commands.push_back(command.kind());
  }
  void dispatch_client_command(EngineCoordinator&, EngineCommand command) override {
    calls_.client_commands.push_back(command.kind());
  }

 private:
  ServiceCalls& calls_;
};

// A provider's live request queue and its two event queues, and its
// handle-table entry pointing at them. Each end can be released on its own.
struct ProviderQueues {
  // live_capacity sizes the live request queue alone, so a test can pass a small value to fill it
  // with few sends; the other three queues keep their fixed capacities.
  explicit ProviderQueues(ProviderKind provider_kind, std::size_t live_capacity = LIVE_REQUEST_CAPACITY)
      : kind(provider_kind) {
    auto [requests_tx, requests_rx] = foundation::bounded_channel<LiveRequest>(live_capacity);
    live_requests_tx.emplace(DoorbellSender<LiveRequest>(std::move(requests_tx)));
    live_requests_rx.emplace(std::move(requests_rx));
    auto [live_tx, live_rx] = foundation::bounded_channel<ProviderEvent>(LIVE_EVENT_CAPACITY);
    live_events_tx.emplace(std::move(live_tx));
    live_events_rx.emplace(std::move(live_rx));
    auto [catalogue_tx, catalogue_rx] = foundation::bounded_channel<ProviderEvent>(CATALOGUE_EVENT_CAPACITY);
    catalogue_events_tx.emplace(std::move(catalogue_tx));
    catalogue_events_rx.emplace(std::move(catalogue_rx));
    auto [history_tx, history_rx] = foundation::bounded_channel<HistoryRequest>(HISTORY_REQUEST_CAPACITY);
    history_requests_tx.emplace(std::move(history_tx));
    history_requests_rx.emplace(std::move(history_rx));
  }

  // The pointers lead into this object, so it must stay in place and outlive their use. The four
  // ends dereferenced here must still be held: call this before releasing any of them, and don't
  // use a pointer whose end has since been reset.
  ProviderHandles handles() {
    ProviderHandles out;
    out.live_kind = kind;
    out.live_requests = &*live_requests_tx;
    out.live_events = &*live_events_rx;
    out.catalogue_kind = kind;
    out.catalogue_events = &*catalogue_events_rx;
    out.history_requests = &*history_requests_tx;
    out.session_status = &session_status;
    return out;
  }

  // The live requests taken so far, oldest first.
  std::vector<LiveRequest> take_live_requests() {
    std::vector<LiveRequest> out;
    while (auto request = live_requests_rx->try_recv())
      out.push_back(std::move(request).value());
    return out;
  }

  // The history requests sent so far, as (series, generation) keys.
  std::vector<HistoryKey> take_history_requests() {
    std::vector<HistoryKey> out;
    // The loop ends at the first try_recv that yields nothing, so it never waits for a sender; the
    // other fields of each request are dropped.
    while (auto request = history_requests_rx->try_recv())
      out.push_back(HistoryKey{request->series, request->session_generation});
    return out;
  }

  ProviderKind kind;
  ProviderSessionStatus session_status;
  std::optional<DoorbellSender<LiveRequest>> live_requests_tx;
  std::optional<foundation::Receiver<LiveRequest>> live_requests_rx;
  std::optional<foundation::Sender<ProviderEvent>> live_events_tx;
  std::optional<foundation::Receiver<ProviderEvent>> live_events_rx;
  std::optional<foundation::Sender<ProviderEvent>> catalogue_events_tx;
  std::optional<foundation::Receiver<ProviderEvent>> catalogue_events_rx;
  std::optional<foundation::Sender<HistoryRequest>> history_requests_tx;
  std::optional<foundation::Receiver<HistoryRequest>> history_requests_rx;
};

// Stores one active alert per instrument for `consumer`, replacing its others.
// Written straight into the index, past the replace's limits, so that states
// the subscriptions must filter (a scale above 18) can be set up.
inline void set_active_alerts(EngineCoordinator& coordinator, market_engine::ConsumerId consumer,
                              const std::vector<market_engine::ProviderInstrument>& instruments) {
  // Old entries go first because the loop below only appends. An empty instrument list therefore
  // just clears this consumer, and an instrument listed twice is stored twice under the same id,
  // such as "alert-X" for instrument_id "X".
  PriceAlerts::remove_consumer(coordinator.price_alert_index, coordinator.price_alert_last_prices, consumer);
  for (const auto& instrument : instruments)
    coordinator.price_alert_index[price_alert_key(instrument)].push_back(
        StoredPriceAlert{PriceAlert{instrument, "alert-" + instrument.instrument_id, 100}, consumer});
  // Writing to the index directly does not touch this flag, so it is raised by hand, whichever
  // provider the instruments belong to and even when the list is empty.
  coordinator.hyperliquid_subscriptions_dirty = true;
}

}  // namespace torvelane::market_runtime::testing
