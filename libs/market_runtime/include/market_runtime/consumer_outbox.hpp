// ConsumerOutbox, the per-consumer store of events waiting to be pulled:
// newest-wins slots for state-like events, an ordered series queue that
// coalesces updates of one bar and is cut back once it reaches 1024 events,
// and an alert queue with one entry per alert identity. Outboxes live on the
// coordinator thread only and are never locked; take_next moves an event out
// without allocating, and the queues reuse their buffers once warm.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "market_engine/publication.hpp"
#include "market_runtime/pushed_market_event.hpp"

namespace torvelane::market_runtime {

inline constexpr std::size_t SERIES_QUEUE_SOFT_LIMIT = 1024;

enum class OutboxSlot : std::uint8_t {
  ProviderState,
  RealtimeState,
  DemandError,
  OrderBook,
  SearchReply,
  SelectionReply,
  EngineError,
};

// True when `kind` may be held in `slot`.
bool slot_holds(OutboxSlot slot, PushedEventKind kind) noexcept;

// A double-ended queue over one circular buffer that doubles when full and is
// never shrunk, so that a queue in steady use stops allocating.
template <typename T>
class OutboxQueue {
 public:
  bool empty() const noexcept { return size_ == 0; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return buffer_.size(); }

  T& front() noexcept { return *buffer_[head_]; }
  T& back() noexcept { return *buffer_[index(size_ - 1)]; }
  T& operator[](std::size_t position) noexcept { return *buffer_[index(position)]; }

  void push_back(T value) {
    if (size_ == buffer_.size()) {
      grow();
    }
    buffer_[index(size_)].emplace(std::move(value));
    ++size_;
  }

  T pop_front() noexcept {
    T value = std::move(*buffer_[head_]);
    buffer_[head_].reset();
    head_ = (head_ + 1) % buffer_.size();
    --size_;
    if (size_ == 0) {
      head_ = 0;
    }
    return value;
  }

  // Drops every element; the buffer is kept for reuse.
  void clear() noexcept {
    for (std::size_t position = 0; position < size_; ++position) {
      buffer_[index(position)].reset();
    }
    head_ = 0;
    size_ = 0;
  }

 private:
  std::size_t index(std::size_t position) const noexcept { return (head_ + position) % buffer_.size(); }

  void grow() {
    std::vector<std::optional<T>> larger(buffer_.empty() ? 16 : buffer_.size() * 2);
    for (std::size_t position = 0; position < size_; ++position) {
      larger[position] = std::move(buffer_[index(position)]);
    }
    buffer_ = std::move(larger);
    head_ = 0;
  }

  std::vector<std::optional<T>> buffer_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

class ConsumerOutbox {
 public:
  // Replaces the slot's content, the previous event released first. An event
  // of a kind the slot does not hold is dropped and false returned.
  bool set_slot(OutboxSlot slot, OutboxEvent event);
  void clear_slot(OutboxSlot slot) noexcept { slots_[static_cast<std::size_t>(slot)].reset(); }

  // Queues a live bar update, coalescing it with the newest queued update of
  // the same bar; a queue of SERIES_QUEUE_SOFT_LIMIT events or more is emptied
  // first and marked overflowed.
  void push_series_update(market_engine::BarUpdate update);

  // Drops every queued series event, clears the overflow mark and queues the
  // snapshot.
  void replace_series_queue_with_snapshot(market_engine::SnapshotPublication snapshot);

  // Empties the series queue and clears the overflow mark.
  void clear_series_queue() noexcept;
  // Clears the mark alone, leaving queued updates in place.
  void clear_series_overflow() noexcept { series_queue_overflowed_ = false; }

  // Replaces, in its place, a queued alert of the same identity; else appends.
  void push_price_alert(FiredPriceAlert alert);

  // The next event in drain order, moved out; nothing when the outbox is empty.
  std::optional<OutboxEvent> take_next() noexcept;
  // Events take_next would hand out before the outbox is empty.
  std::size_t pending() const noexcept;

  bool series_queue_overflowed() const noexcept { return series_queue_overflowed_; }
  std::size_t series_queue_size() const noexcept { return series_queue_.size(); }
  std::size_t alert_queue_size() const noexcept { return alert_queue_.size(); }
  bool slot_empty(OutboxSlot slot) const noexcept {
    return !slots_[static_cast<std::size_t>(slot)].has_value();
  }

 private:
  std::optional<OutboxEvent> slots_[7];
  OutboxQueue<OutboxEvent> series_queue_;
  OutboxQueue<OutboxEvent> alert_queue_;
  bool series_queue_overflowed_ = false;
};

// Iterated in ascending consumer id, which the pull relies on.
using ConsumerOutboxes = std::map<market_engine::ConsumerId, ConsumerOutbox>;

}  // namespace torvelane::market_runtime
