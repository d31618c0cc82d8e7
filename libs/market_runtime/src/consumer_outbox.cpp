/*
 * Keeps the events waiting for one consumer in three places: slots that hold one latest event
 * each, a bounded queue of series events, and a queue of fired price alerts. New events merge with
 * or replace older ones where they can, and take_next drains the three places one event at a time
 * in a fixed priority. An overflowing series queue drops its contents and raises a flag, which the
 * coordinator answers with a fresh snapshot.
 */
#include "market_runtime/consumer_outbox.hpp"

namespace torvelane::market_runtime {

// Both reply slots accept InstrumentRequestRejected, so the kind alone does not place a rejection
// and the caller has to name the slot.
bool slot_holds(OutboxSlot slot, PushedEventKind kind) noexcept {
  switch (slot) {
    case OutboxSlot::ProviderState:
      return kind == PushedEventKind::ProviderState;
    case OutboxSlot::RealtimeState:
      return kind == PushedEventKind::RealtimeState;
    case OutboxSlot::DemandError:
      return kind == PushedEventKind::DemandError;
    case OutboxSlot::OrderBook:
      return kind == PushedEventKind::OrderBook;
    case OutboxSlot::SearchReply:
      return kind == PushedEventKind::InstrumentSearchResult ||
             kind == PushedEventKind::InstrumentRequestRejected;
    case OutboxSlot::SelectionReply:
      return kind == PushedEventKind::InstrumentSelectionAccepted ||
             kind == PushedEventKind::InstrumentRequestRejected;
    case OutboxSlot::EngineError:
      return kind == PushedEventKind::EngineError;
  }
  return false;
}

bool ConsumerOutbox::set_slot(OutboxSlot slot, OutboxEvent event) {
  if (!slot_holds(slot, event.kind())) {
    return false;
  }
  auto& held = slots_[static_cast<std::size_t>(slot)];
  held.reset();
  held.emplace(std::move(event));
  return true;
}

namespace {

bool same_bar(const market_engine::BarUpdate& queued, const market_engine::BarUpdate& update) noexcept {
  if (queued.consumer != update.consumer || queued.generation != update.generation ||
      queued.bar.source_sequence != update.bar.source_sequence) {
    return false;
  }
  // Shared definitions usually match by pointer; the deep comparison is kept for equal definitions
  // held in separate objects, after both are known to be non-null.
  if (queued.definition == update.definition) {
    return true;
  }
  if (!queued.definition || !update.definition) {
    return false;
  }
  return *queued.definition == *update.definition;
}

}  // namespace

void ConsumerOutbox::push_series_update(market_engine::BarUpdate update) {
  if (!series_queue_.empty() && !update.appended) {
    // Merging looks at the tail alone, so an update cannot overtake events queued after its bar. A
    // snapshot at the tail yields null here and the update is queued behind it.
    auto* queued = std::get_if<market_engine::BarUpdate>(&series_queue_.back().payload);
    if (queued != nullptr && same_bar(*queued, update)) {
      // The consumer has not seen the queued bar yet, so the flag must survive the merge: an
      // appended bar with sequence 7 followed by a plain update of 7 leaves one event with the new
      // values and appended still true.
      const bool appended = queued->appended;
      *queued = std::move(update);
      queued->appended = appended;
      return;
    }
  }
  // The update that finds the queue full is still queued, alone, after the older ones are dropped;
  // the bars now have a gap until a snapshot replaces them.
  if (series_queue_.size() >= SERIES_QUEUE_SOFT_LIMIT) {
    series_queue_.clear();
    series_queue_overflowed_ = true;
  }
  series_queue_.push_back(
      OutboxEvent{OutboxPayload(std::in_place_type<market_engine::BarUpdate>, std::move(update))});
}

void ConsumerOutbox::replace_series_queue_with_snapshot(market_engine::SnapshotPublication snapshot) {
  clear_series_queue();
  series_queue_.push_back(OutboxEvent{
      OutboxPayload(std::in_place_type<market_engine::SnapshotPublication>, std::move(snapshot))});
}

void ConsumerOutbox::clear_series_queue() noexcept {
  series_queue_.clear();
  series_queue_overflowed_ = false;
}

// An alert with the same identity takes over the queued one's place in line. The std::get relies
// on this queue holding nothing but FiredPriceAlert payloads.
void ConsumerOutbox::push_price_alert(FiredPriceAlert alert) {
  for (std::size_t position = 0; position < alert_queue_.size(); ++position) {
    auto& queued = std::get<FiredPriceAlert>(alert_queue_[position].payload);
    if (queued.identity == alert.identity) {
      queued = std::move(alert);
      return;
    }
  }
  alert_queue_.push_back(OutboxEvent{OutboxPayload(std::in_place_type<FiredPriceAlert>, std::move(alert))});
}

std::size_t ConsumerOutbox::pending() const noexcept {
  std::size_t held = series_queue_.size() + alert_queue_.size();
  for (const auto& slot : slots_)
    held += slot.has_value() ? 1 : 0;
  return held;
}

std::optional<OutboxEvent> ConsumerOutbox::take_next() noexcept {
  const auto take_slot = [this](OutboxSlot slot) -> std::optional<OutboxEvent> {
    auto& held = slots_[static_cast<std::size_t>(slot)];
    std::optional<OutboxEvent> taken = std::move(held);
    // Moving from an optional leaves it engaged, so without the reset the emptied slot would still
    // count in pending and be taken again.
    held.reset();
    return taken;
  };
  if (!slot_empty(OutboxSlot::ProviderState)) {
    return take_slot(OutboxSlot::ProviderState);
  }
  // Once the provider state is out, the series queue is emptied before the remaining slots and
  // alerts get a turn.
  if (!series_queue_.empty()) {
    return series_queue_.pop_front();
  }
  if (!slot_empty(OutboxSlot::RealtimeState)) {
    return take_slot(OutboxSlot::RealtimeState);
  }
  if (!slot_empty(OutboxSlot::DemandError)) {
    return take_slot(OutboxSlot::DemandError);
  }
  if (!alert_queue_.empty()) {
    return alert_queue_.pop_front();
  }
  if (!slot_empty(OutboxSlot::OrderBook)) {
    return take_slot(OutboxSlot::OrderBook);
  }
  if (!slot_empty(OutboxSlot::SelectionReply)) {
    return take_slot(OutboxSlot::SelectionReply);
  }
  if (!slot_empty(OutboxSlot::SearchReply)) {
    return take_slot(OutboxSlot::SearchReply);
  }
  if (!slot_empty(OutboxSlot::EngineError)) {
    return take_slot(OutboxSlot::EngineError);
  }
  return std::nullopt;
}

}  // namespace torvelane::market_runtime
