/*
 * Turns the coordinator's state into events in the consumers' outboxes: series and provider
 * states, order book pictures and engine errors. The functions look up consumers in the engine to
 * decide who receives an event, and most stamp it with the consumer's selection generation. Order
 * books go out as one shared snapshot, drawn from a pool that belongs to the book and completed
 * with the latest quote and trade volumes. Because events land in single slots, a newer one
 * replaces an older one that was not yet taken.
 */
#include "market_runtime/consumer_pushes.hpp"

#include <utility>

#include "market_runtime/session_transitions.hpp"

namespace torvelane::market_runtime {

namespace {

bool same_instrument(const market_engine::SeriesDefinition& series, std::string_view provider,
                     std::string_view instrument) {
  return series.provider_id == provider && series.instrument_id == instrument;
}

// Recipients need a nonzero selection generation and a selected series equal in full to this one,
// not just the same instrument. Suspension is not looked at here, whereas push_order_book skips
// suspended consumers.
void push_series_event(EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series,
                       const std::optional<std::string>& status_text, std::uint32_t code) {
  for (auto& [consumer, outbox] : coordinator.outboxes) {
    const auto* entry = coordinator.engine.find_consumer(consumer);
    if (entry == nullptr || entry->selection_generation == 0 || !entry->series || *entry->series != series)
      continue;
    outbox.set_slot(OutboxSlot::RealtimeState, OutboxEvent{RealtimeState{series, status_text, consumer,
                                                                         entry->selection_generation, code}});
  }
}

}  // namespace

// Returns whether the book should be pushed. The last test compares enum values, so it depends on
// the waiting states being declared before Live in OrderBookState.
bool RuntimeOrderBook::apply_snapshot(const market_engine::DepthUpdate& snapshot, std::int64_t event_nanos) {
  // Pruning old trades can change the pushed volumes even when the snapshot itself is rejected, so
  // its result is kept and counts as a change.
  const bool pruned = recent_events.prune(event_nanos);
  auto applied = book.apply_snapshot(snapshot, market_engine::SnapshotCopy::no);
  if (pruned || (applied && applied.value().applied()))
    return true;
  // A rejected or ignored snapshot still needs a push while the book waits.
  return static_cast<std::uint8_t>(book.state()) <
         static_cast<std::uint8_t>(market_engine::OrderBookState::Live);
}

// Writes the book's present state into a snapshot taken from the pool and returns it as shared and
// const. The writes below must be finished before it is handed out, since several events may then
// point to it.
std::shared_ptr<const market_engine::OrderBookSnapshot> share_order_book_snapshot(RuntimeOrderBook& book) {
  const std::shared_ptr<market_engine::OrderBookSnapshot> shared = book.pushed.take();
  market_engine::OrderBookSnapshot& view = *shared;
  // The pool holds only pictures of this book.
  book.book.rewrite_snapshot(view);
  // The identity is filled in only when the book left all three ids empty; a partly filled
  // identity is left as it is.
  if (view.provider_id.empty() && view.instrument_id.empty() && view.entitlement_id.empty()) {
    view.provider_id = book.instrument.provider;
    view.instrument_id = book.instrument.instrument_id;
    view.entitlement_id = book.instrument.entitlement_id;
  }
  // A quote or trades of another provider session than the levels' would
  // mix two pictures of the market.
  if (book.quote && book.quote->metadata.revision == view.revision) {
    // A quote of the same revision takes precedence over the first level of each side, and brings
    // its own sequence number with it.
    view.best_bid = book.quote->bid;
    view.best_ask = book.quote->ask;
    view.top_of_book_sequence = book.quote->metadata.source_sequence;
  } else {
    // Without a matching quote the front levels serve as best prices. An empty side leaves the
    // field as rewrite_snapshot set it.
    if (!view.bids.empty())
      view.best_bid = view.bids.front();
    if (!view.asks.empty())
      view.best_ask = view.asks.front();
  }
  // Trades are checked against the levels' revision separately from the quote, so either can be
  // left out without the other.
  if (book.recent_events.revision() == view.revision) {
    view.trade_volume_by_price = book.recent_events.volume_by_price();
    view.last_trade_sequence = book.recent_events.last_sequence();
  }
  return shared;
}

OrderBookEvent build_order_book_event(RuntimeOrderBook& book, market_engine::ConsumerId consumer,
                                      std::uint64_t selection_generation) {
  return OrderBookEvent{share_order_book_snapshot(book), consumer, selection_generation};
}

void push_order_book(EngineCoordinator& coordinator, std::string_view provider, std::string_view instrument) {
  const auto book = coordinator.order_books.find(InstrumentKeyView{provider, instrument});
  if (book != coordinator.order_books.end())
    push_order_book(coordinator, book->second, provider, instrument);
}

void push_order_book(EngineCoordinator& coordinator, RuntimeOrderBook& book, std::string_view provider,
                     std::string_view instrument) {
  // Used by both loops below, so the consumers whose old event is cleared are the same ones that
  // get the new event.
  const auto receives = [&](market_engine::ConsumerId consumer) -> const market_engine::ConsumerEntry* {
    const auto* entry = coordinator.engine.find_consumer(consumer);
    if (entry == nullptr || entry->suspension != 0 || entry->selection_generation == 0 || !entry->series ||
        !same_instrument(*entry->series, provider, instrument))
      return nullptr;
    return entry;
  };
  // The events about to be replaced let go of their snapshot first, so that
  // it can be written again instead of a new one made.
  bool any = false;
  for (auto& [consumer, outbox] : coordinator.outboxes) {
    if (receives(consumer) == nullptr)
      continue;
    outbox.clear_slot(OutboxSlot::OrderBook);
    any = true;
  }
  // With no recipient, the snapshot is not built at all.
  if (!any)
    return;
  // One snapshot serves all recipients: three panes on the instrument get three events with their
  // own consumer id and generation, pointing to the same picture.
  const auto snapshot = share_order_book_snapshot(book);
  for (auto& [consumer, outbox] : coordinator.outboxes) {
    if (const auto* entry = receives(consumer))
      outbox.set_slot(OutboxSlot::OrderBook,
                      OutboxEvent{OrderBookEvent{snapshot, consumer, entry->selection_generation}});
  }
}

// Pushes the book to one consumer, for example when the others already have it. The book's key
// holds provider and instrument, so the entitlement has to be compared separately.
void push_order_book_to_consumer(EngineCoordinator& coordinator, market_engine::ConsumerId consumer) {
  const auto* entry = coordinator.engine.find_consumer(consumer);
  if (entry == nullptr || entry->suspension != 0 || !entry->series || entry->selection_generation == 0)
    return;
  const auto& series = *entry->series;
  const auto book = coordinator.order_books.find(InstrumentKeyView{series.provider_id, series.instrument_id});
  if (book == coordinator.order_books.end() ||
      book->second.instrument.entitlement_id != series.entitlement_id)
    return;
  if (auto outbox = coordinator.outboxes.find(consumer); outbox != coordinator.outboxes.end()) {
    // Cleared before the new event is built, so that the old event's snapshot can go back for
    // reuse, as in push_order_book.
    outbox->second.clear_slot(OutboxSlot::OrderBook);
    outbox->second.set_slot(OutboxSlot::OrderBook, OutboxEvent{build_order_book_event(
                                                       book->second, consumer, entry->selection_generation)});
  }
}

std::optional<ProviderStateReport> consumer_provider_state(const EngineCoordinator& coordinator,
                                                           std::string_view provider,
                                                           const std::optional<std::string>& status_text) {
  auto report = provider_state(coordinator.engine.providers(), coordinator.providers, provider);
  if (!report)
    return std::nullopt;
  // A missing text keeps the one provider_state put in the report; a given text replaces it, and a
  // recorded Hyperliquid connect failure below replaces both.
  if (status_text)
    report->status_text = *status_text;
  // Until a session streams again, every state of the provider says why it
  // could not be reached, to the panes that were there at the failure and to
  // those that select after it alike.
  if (provider == market_engine::HYPERLIQUID_PROVIDER && coordinator.hyperliquid_connect_failure &&
      report->session_state != SESSION_STATE_STREAMING) {
    report->status_text = *coordinator.hyperliquid_connect_failure;
    report->connect_failed = true;
  }
  return report;
}

void push_provider_state(EngineCoordinator& coordinator, std::string_view provider,
                         const std::optional<std::string>& status_text) {
  // A provider that is unregistered or whose session generation is still 0 has no state to
  // announce.
  const auto* registered = coordinator.engine.providers().find(provider);
  if (registered == nullptr || registered->session.generation == 0)
    return;
  auto report = consumer_provider_state(coordinator, provider, status_text);
  if (!report)
    return;
  for (auto& [consumer, outbox] : coordinator.outboxes) {
    const auto* entry = coordinator.engine.find_consumer(consumer);
    // The series' provider is what counts here; a consumer receives the report even if its
    // selection generation is 0.
    if (entry == nullptr || !entry->series || entry->series->provider_id != provider)
      continue;
    outbox.set_slot(OutboxSlot::ProviderState, OutboxEvent{*report});
  }
}

void push_series_state(EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series,
                       const std::string& status_text) {
  // Materialising brings the series' shared snapshot up to date.
  const bool stored = coordinator.engine.series_bars(series) != nullptr;
  // The code tells the pane whether the engine holds bars for the series: a null result from
  // series_bars becomes SERIES_NOT_STORED.
  push_series_event(coordinator, series, status_text, stored ? SERIES_STORED : SERIES_NOT_STORED);
}

void push_series_notice(EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series,
                        const std::optional<std::string>& status_text) {
  // Reports the series as stored without asking the engine, so the caller must already know that
  // it is.
  push_series_event(coordinator, series, status_text, SERIES_STORED);
}

void push_series_phase(EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series,
                       const std::optional<std::string>& status_text, std::uint32_t code) {
  push_series_event(coordinator, series, status_text, code);
}

void push_engine_error(EngineCoordinator& coordinator, market_engine::ConsumerId consumer, std::string text) {
  // Consumer 0 addresses the clients instead: each attached client gets the text in
  // client_engine_errors, where a newer error overwrites the one before it. A nonzero consumer
  // without an outbox gets nothing.
  if (consumer == 0) {
    for (const market_engine::ClientId client : coordinator.attached_clients)
      coordinator.client_engine_errors[client] = text;
    return;
  }
  const auto outbox = coordinator.outboxes.find(consumer);
  if (outbox == coordinator.outboxes.end())
    return;
  (void)outbox->second.set_slot(
      OutboxSlot::EngineError,
      OutboxEvent{OutboxPayload(std::in_place_type<EngineErrorEvent>, EngineErrorEvent{std::move(text)})});
}

// Returns the keys of the books that need a push and leaves the pushing to the caller, so the map
// is not walked again from inside this loop.
std::vector<InstrumentKey> reset_provider_order_books(EngineCoordinator& coordinator,
                                                      std::string_view provider) {
  std::vector<InstrumentKey> changed;
  for (auto& [key, book] : coordinator.order_books) {
    if (key.first != provider)
      continue;
    // Both calls run before the test; joined in one condition, dropped trades would short-circuit
    // the reset of the levels.
    const bool trades_dropped = book.recent_events.clear_trades();
    const bool reset = book.book.reset_after_session_loss();
    // A book already in SessionReset is listed too, even when neither call changed it, so its
    // state is announced again.
    if (trades_dropped || reset || book.book.state() == market_engine::OrderBookState::SessionReset)
      changed.push_back(key);
  }
  return changed;
}

}  // namespace torvelane::market_runtime
