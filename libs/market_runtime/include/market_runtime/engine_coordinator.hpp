// EngineCoordinator, the state the coordinator thread "torvelane-market-engine"
// owns, with its loop, and run_coordinator_thread, the thread's body. Nothing
// here is locked: only the coordinator thread touches the state, clients reach
// it through engine commands and provider threads through their queues.
//
// The coordinator's state is shared with the realtime and history services,
// which run inside it. One name is used per member: `providers` (the handle
// table), `instrument_catalog`, `order_books` with `RuntimeOrderBook`,
// `hyperliquid_subscriptions_active`, `hyperliquid_live_series` and
// `history_waiters` are the coordinator's names; `HistoryKey`, `HistoryRetry`, `history_in_flight` and
// `history_retries` are the history services' names, as are `rithmic_live_series`,
// `covering_history_required` and the live records of live_series.hpp.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/deadline.hpp"
#include "foundation/result.hpp"
#include "market_engine/instrument.hpp"
#include "market_engine/market_engine.hpp"
#include "market_engine/order_book.hpp"
#include "market_engine/recent_event_window.hpp"
#include "market_runtime/consumer_outbox.hpp"
#include "market_runtime/coordinator_services.hpp"
#include "market_runtime/engine_command.hpp"
#include "market_runtime/history.hpp"
#include "market_runtime/live_series.hpp"
#include "market_runtime/price_alert_index.hpp"
#include "market_runtime/provider_handles.hpp"
#include "market_runtime/provider_workers.hpp"
#include "market_runtime/record_pool.hpp"

namespace torvelane::market_runtime {

inline constexpr std::string_view COORDINATOR_THREAD_NAME = "torvelane-market-engine";
inline constexpr std::chrono::milliseconds COMMAND_WAIT{16};
inline constexpr std::size_t PROVIDER_EVENT_BUDGET = 256;
inline constexpr int STOP_EVENT_PASSES = 8;
inline constexpr std::uint8_t HISTORY_RETRY_ATTEMPTS_MAX = 3;
inline constexpr std::chrono::seconds HISTORY_RETRY_DELAY{1};
inline constexpr std::uint32_t SUBSCRIPTION_SCALE_MAX = 255;
inline constexpr std::string_view PROVIDER_WORKERS_PANICKED =
    "provider runtime workers panicked during shutdown: ";
inline constexpr std::string_view OVERFLOW_RECOVERY_FAILED =
    "Torvelane engine series-queue overflow recovery failed: ";
inline constexpr std::string_view HYPERLIQUID_INSTRUMENT_NOT_INSTALLED =
    "Hyperliquid instrument is not installed";

using MonotonicInstant = foundation::MonotonicClock::time_point;

// `instant` + `step`, held at the clock's last instant.
inline MonotonicInstant saturating_add(MonotonicInstant instant, foundation::Duration step) noexcept {
  if (instant > MonotonicInstant::max() - step)
    return MonotonicInstant::max();
  return instant + step;
}

// A history job: the series and the provider session generation it is wanted
// for. Ordered by the series definition field by field, then the generation.
struct HistoryKey {
  market_engine::SeriesDefinition definition;
  std::uint64_t generation = 0;

  friend auto operator<=>(const HistoryKey&, const HistoryKey&) = default;
  friend bool operator==(const HistoryKey&, const HistoryKey&) = default;
};

// Retry bookkeeping of a key. Attempts 0 is a request parked on a full
// history queue, 1 to 3 failed attempts, 4 and more a cooled-down key that
// the loop leaves alone.
struct HistoryRetry {
  MonotonicInstant deadline{};
  std::uint8_t attempts = 0;
  HistoryWindow window;
};

// (provider key, instrument id), compared as bytes field by field.
using InstrumentKey = std::pair<std::string, std::string>;
// Orders instrument keys and finds one by a pair of views, without copying texts.
struct InstrumentKeyLess {
  using is_transparent = void;
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const noexcept {
    return std::pair<std::string_view, std::string_view>(a.first, a.second) <
           std::pair<std::string_view, std::string_view>(b.first, b.second);
  }
};
using InstrumentKeyView = std::pair<std::string_view, std::string_view>;
using InstrumentCatalog = std::map<InstrumentKey, market_engine::ProviderInstrument>;

inline constexpr std::uint64_t RUNTIME_ORDER_BOOK_LEVELS = 4096;
inline constexpr std::size_t INSTRUMENT_CATALOG_CAPACITY = 4096;
inline constexpr std::string_view INSTRUMENT_SESSION_INVALID = "provider instrument session is invalid";
inline constexpr std::string_view INSTRUMENT_SESSION_STALE = "provider instrument session is stale";
inline constexpr std::string_view INSTRUMENT_SELECTION_STALE = "provider instrument selection is stale";
inline constexpr std::string_view INSTRUMENT_CATALOG_EXHAUSTED =
    "provider instrument catalog capacity is exhausted";

// The runtime book of one installed instrument with depth demand, with the
// instrument's recent trades and latest top-of-book quote.
struct RuntimeOrderBook {
  market_engine::ProviderInstrument instrument;
  market_engine::OrderBook book{RUNTIME_ORDER_BOOK_LEVELS};
  market_engine::RecentEventWindow recent_events;
  std::optional<market_engine::TopOfBookQuote> quote;
  // The instrument's session generation when the entry was made or last reset.
  std::uint64_t session_generation = 0;
  // The pictures pushed to consumers: the one in their slots, one being read.
  RecordPool<market_engine::OrderBookSnapshot, 3> pushed;

  // Ages the recent trades to `event_nanos` and applies a validated depth
  // snapshot. True when consumers must be sent the book: the window dropped
  // trades, the snapshot was applied, or the book still awaits a snapshot.
  bool apply_snapshot(const market_engine::DepthUpdate& snapshot, std::int64_t event_nanos);
};

// A consumer waiting for a series' history.
struct HistoryWaiter {
  market_engine::ConsumerId consumer_id = 0;
  // The selection generation of the command that made the consumer wait.
  std::uint64_t consumer_generation = 0;
  MonotonicInstant requested_at{};

  friend bool operator==(const HistoryWaiter&, const HistoryWaiter&) = default;
};

// A pending instrument search or selection: (consumer, provider key) to the
// request id of the newest request sent.
using PendingInstrumentRequests = std::map<std::pair<market_engine::ConsumerId, std::string>, std::uint64_t>;

using MarketSelections = std::vector<MarketSelection>;

class EngineCoordinator {
 public:
  EngineCoordinator(market_engine::MarketEngine registry, ProviderHandleTable handles,
                    std::unique_ptr<CoordinatorServices> realtime = nullptr)
      : engine(std::move(registry)), providers(std::move(handles)), services(std::move(realtime)) {}

  // Runs until the stop flag is seen (then stops the providers) or every
  // command producer is gone (then returns at once).
  void run(EngineCommandReceiver& commands, const StopFlag& stop);

  // Takes at most PROVIDER_EVENT_BUDGET events from each of the four provider
  // event sources (Rithmic live, Rithmic catalogue, Hyperliquid live,
  // Hyperliquid catalogue) without waiting and hands each to its family
  // handler. A live event first updates the provider's session status; one
  // of a session stopped for idleness is dropped unless it is that session's
  // end. Returns how many were taken, dropped ones included; 0 exactly when
  // all were empty.
  std::uint64_t handle_provider_events();

  // Empties, or replaces by a fresh snapshot, every series queue marked
  // overflowed, in ascending consumer id.
  void recover_overflowed_series_queues();

  // Offers the pending Rithmic subscription state again; it becomes the
  // applied one once the Rithmic live request queue takes it.
  void offer_pending_rithmic_selections();

  // Rebuilds and sends the Hyperliquid subscription state while the refresh
  // mark is set.
  void refresh_hyperliquid_subscriptions();

  // Resubmits the first due retry in key order that has no request in
  // flight, when its series is still demanded and the provider's session
  // still has the key's generation; otherwise the entry is dropped.
  void resubmit_due_history_retry(MonotonicInstant now);

  // Rings, once until its next pull, the doorbell of every client with an
  // engine error or a consumer event waiting for it.
  void ring_clients_with_news();

  // The last publication, every in-flight history request cancelled, then
  // both live runtimes sent their stop message.
  void stop_providers();

  // Removes the consumer from every series it waits on; a series left
  // without waiters has every in-flight history request cancelled, whatever
  // its generation, since nobody waits for the answer any more. The
  // consumer's price alerts are not touched: a new selection keeps them, and
  // only the consumer's release drops them.
  void release_consumer_series(market_engine::ConsumerId consumer);

  // Replaces the consumer's stored price alerts with `alerts`, in order,
  // within the store's limits; a refused list changes nothing.
  foundation::Result<void, std::string> replace_price_alerts(market_engine::ConsumerId consumer,
                                                             std::vector<PriceAlert> alerts);

  // Brings `order_books` in line with the depth demand of the series demand
  // and the installed instruments: one book per installed instrument whose
  // depth a demanded series asks for. A book whose instrument changed in
  // entitlement, scales or provider symbol is made anew; a new session
  // generation resets its bookkeeping but keeps the book.
  void rebuild_order_books();

  // Installs an instrument into the catalogue when it is newer than the
  // installed one under the provider's session and selection generations;
  // the failure is the text a client is shown. An identical repetition
  // succeeds without a change.
  foundation::Result<void, std::string> install_provider_instrument(
      const market_engine::ProviderInstrument& instrument);
  // The oldest session generation an instrument of the provider may carry:
  // its current session's or the newest installed, whichever is later.
  std::uint64_t instrument_session_floor(std::string_view provider) const;

  // A provider's answer to a pending instrument search or selection, or its
  // rejection, delivered to the consumer's outbox when it answers the newest
  // request; anything else is dropped.
  void deliver_instrument_search(InstrumentSearchResult answer);
  void reject_instrument_request(InstrumentRequestRejected rejection);
  void complete_instrument_selection(InstrumentSelectionResult answer);

  market_engine::MarketEngine engine;
  ProviderHandleTable providers;
  // The Rithmic subscription state last taken by its live request queue, and
  // one that could not be sent yet.
  std::optional<MarketSelections> rithmic_selections_applied;
  std::optional<MarketSelections> rithmic_selections_pending;
  std::map<HistoryKey, HistoryWindow> history_in_flight;
  std::map<HistoryKey, CancelFlag> history_cancel_flags;
  std::map<HistoryKey, HistoryRetry> history_retries;
  // Consecutive failed hand-offs of a key's history to its live series.
  std::map<HistoryKey, std::uint8_t> handoff_attempts;
  // A request that arrived while another of its key was in flight.
  std::map<HistoryKey, HistoryWindow> history_queued;
  // A range the provider answered with no bars: (low, high) in Unix nanoseconds.
  std::map<HistoryKey, std::pair<std::int64_t, std::int64_t>> empty_history_ranges;
  ConsumerOutboxes outboxes;
  std::set<market_engine::ClientId> attached_clients;
  // Per attached client, the newest engine error meant for all of its panes,
  // handed out under consumer 0 by its next pull.
  std::map<market_engine::ClientId, std::string> client_engine_errors;
  // The client that registered each consumer; pulls are checked against it.
  std::map<market_engine::ConsumerId, market_engine::ClientId> consumer_owners;
  // The doorbells of the clients that sleep until their consumers have news,
  // each with whether it was rung since that client's last pull.
  struct ClientNews {
    SharedDoorbell doorbell;
    bool rung = false;
  };
  std::map<market_engine::ClientId, ClientNews> client_news;
  // Per series with outstanding history for consumers that have no bars yet,
  // the waiting consumers in arrival order.
  std::map<market_engine::SeriesDefinition, std::vector<HistoryWaiter>> history_waiters;
  // Accepted upstream subscriptions, one per demanded series.
  std::map<market_engine::SeriesDefinition, RithmicLiveSeries> rithmic_live_series;
  std::map<market_engine::SeriesDefinition, HyperliquidLiveSeries> hyperliquid_live_series;
  // Series whose live publication waits for covering history, with the live
  // session generation.
  std::set<HistoryKey> covering_history_required;
  // Stored price alerts by instrument, and the last price seen per alerted
  // instrument.
  PriceAlertIndex price_alert_index;
  PriceAlertLastPrices price_alert_last_prices;
  std::map<InstrumentKey, RuntimeOrderBook, InstrumentKeyLess> order_books;
  InstrumentCatalog instrument_catalog;
  // Per provider key, the greatest session generation of an installed instrument.
  std::map<std::string, std::uint64_t, std::less<>> installed_session_generations;
  PendingInstrumentRequests pending_instrument_searches;
  PendingInstrumentRequests pending_instrument_selections;
  // The session generation for which an idle stop was sent; 0 = none.
  std::uint64_t rithmic_idle_stop_generation = 0;
  std::uint64_t hyperliquid_idle_stop_generation = 0;
  // The Hyperliquid session generation under which a failed catalogue
  // refresh was last reported; 0 = none, and the next failure is reported.
  std::uint64_t hyperliquid_catalog_degraded_generation = 0;
  // Why the last Hyperliquid connection attempt failed, in the consumers'
  // words; kept through the attempts that follow until a session streams, so
  // a pane says what is wrong for as long as it is.
  std::optional<std::string> hyperliquid_connect_failure;
  // The last Hyperliquid subscription state taken was not empty.
  bool hyperliquid_subscriptions_active = false;
  // The Hyperliquid subscription state must be rebuilt and sent.
  bool hyperliquid_subscriptions_dirty = false;
  // The updates of one live bar on their way to the outboxes, kept so that
  // live publication reuses the buffer.
  std::vector<market_engine::BarUpdate> bar_updates;
  // The credits of one pull, merged per consumer in ascending id, kept so
  // that a pull reuses the buffer.
  std::vector<std::pair<market_engine::ConsumerId, std::uint64_t>> pull_credits;
  // Absent until the realtime and history services are installed: the steps
  // that need them are skipped, provider events are taken and released, and
  // the commands they answer are released unanswered.
  std::unique_ptr<CoordinatorServices> services;

 private:
  void dispatch(EngineCommand command);
  // Handles provider events while a pass takes any, at most STOP_EVENT_PASSES
  // times, then stops the providers.
  void stop_sequence();
};

// Offers a Rithmic subscription state to the Rithmic live request queue
// without blocking: true when taken; false when the queue is full or the
// provider has no Rithmic live runtime; "Rithmic live worker is unavailable"
// when the table has no "rithmic" or the queue is closed.
foundation::Result<bool, std::string> send_rithmic_live_command(const ProviderHandleTable& table,
                                                                MarketSelections selections);

// The installed Hyperliquid instrument of the series' instrument, or
// HYPERLIQUID_INSTRUMENT_NOT_INSTALLED.
foundation::Result<const market_engine::ProviderInstrument*, std::string> require_hyperliquid_instrument(
    const InstrumentCatalog& catalog, const market_engine::SeriesDefinition& definition);

// The body of the coordinator thread. After the loop it stops and joins the
// provider workers and only then releases the command queue's consumer end.
// A provider worker that ended abnormally makes this body end abnormally, with
// PROVIDER_WORKERS_PANICKED and the workers' names.
void run_coordinator_thread(EngineCommandReceiver commands, market_engine::MarketEngine engine,
                            ProviderWorkerMap workers, StopFlag stop,
                            std::unique_ptr<CoordinatorServices> services = nullptr);

}  // namespace torvelane::market_runtime
