/*
 * Carries presentation messages from the worker to a pane through one bounded queue, shared by a
 * producer and a consumer. A push is treated by class: data is held to the capacity, a coalescing
 * message replaces the queued one, and the rest may also use the status headroom. One wake covers
 * all pushes until the pane drains, and a drain that takes a full queue below its capacity wakes
 * the producer in turn. One mutex guards the queue and another the wakers; they are not held
 * together, and wakers are called with neither held.
 */
#include "market_worker/presentation_mailbox.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <optional>

namespace torvelane::market_worker {

std::string_view message(MailboxPushError error) noexcept {
  switch (error) {
    case MailboxPushError::Full:
      return "market presentation mailbox is full";
    case MailboxPushError::Disconnected:
      return "market presentation mailbox is disconnected";
  }
  // Reached just for a value outside the enumerators; the switch has no default, so a compiler can
  // warn about an unhandled one.
  return "market presentation mailbox is disconnected";
}

// Meant for refused pushes: Accepted would come out as Disconnected.
MailboxPushError push_error(MailboxPushResult result) noexcept {
  return result == MailboxPushResult::Full ? MailboxPushError::Full : MailboxPushError::Disconnected;
}

namespace detail {

namespace {
std::size_t saturating_add(std::size_t a, std::size_t b) {
  // Compares before adding, since the sum itself would already have wrapped.
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}
}  // namespace

// A first-in first-out ring whose storage is reserved once and grows only
// when status headroom takes it past the reservation.
class MessageRing {
 public:
  // At least one slot, because growing doubles the count and twice zero is still zero.
  explicit MessageRing(std::size_t reserve) : slots_(std::max<std::size_t>(reserve, 1)) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // The index counts from the oldest message and must be below the size.
  PresentationMessage& at(std::size_t index) { return *slots_[physical(index)]; }

  void push_back(PresentationMessage&& message) {
    if (size_ == slots_.size())
      grow();
    slots_[physical(size_)].emplace(std::move(message));
    ++size_;
  }

  PresentationMessage pop_front() {
    PresentationMessage message = std::move(*slots_[head_]);
    // A moved-from optional is still engaged, so the slot is emptied explicitly. The ring must not
    // be empty on entry.
    slots_[head_].reset();
    advance_head();
    return message;
  }

  // Moves up to `count` messages from the front onto the back of `out`
  // without an intermediate copy.
  void move_front_into(std::vector<PresentationMessage>& out, std::size_t count) {
    // The count must not exceed the size; the drain clamps it beforehand.
    for (std::size_t i = 0; i < count; ++i) {
      auto& slot = slots_[head_];
      out.push_back(std::move(*slot));
      slot.reset();
      advance_head();
    }
  }

  // Keeps the messages for which `keep` holds, in order.
  template <typename Keep>
  void retain(Keep keep) {
    // Compacts in place: the write position never passes the read position, so no unread message
    // is overwritten. Of data, status, data, dropping data moves the status to the front, empties
    // the other two slots and leaves a size of 1.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size_; ++i) {
      auto& slot = slots_[physical(i)];
      if (keep(*slot)) {
        if (kept != i)
          slots_[physical(kept)] = std::move(slot);
        ++kept;
      }
    }
    for (std::size_t i = kept; i < size_; ++i)
      slots_[physical(i)].reset();
    size_ = kept;
  }

  void erase(std::size_t index) {
    // Closes the gap by moving later messages one place forward, which keeps their order. The
    // index must be below the size.
    for (std::size_t i = index; i + 1 < size_; ++i)
      slots_[physical(i)] = std::move(slots_[physical(i + 1)]);
    slots_[physical(size_ - 1)].reset();
    --size_;
  }

  void clear() {
    while (size_ > 0)
      (void)pop_front();
  }

 private:
  void advance_head() {
    head_ = head_ + 1 == slots_.size() ? 0 : head_ + 1;
    --size_;
  }
  std::size_t physical(std::size_t index) const {
    // One subtraction is enough because the index stays below the slot count: with 5 slots and the
    // head at 3, index 4 gives 7, which is slot 2.
    const std::size_t at = head_ + index;
    return at >= slots_.size() ? at - slots_.size() : at;
  }
  void grow() {
    // Messages are laid out afresh from slot 0, oldest first, since a wrapped order would not
    // survive a larger slot count.
    std::vector<std::optional<PresentationMessage>> larger(saturating_add(slots_.size(), slots_.size()));
    for (std::size_t i = 0; i < size_; ++i)
      larger[i] = std::move(slots_[physical(i)]);
    slots_ = std::move(larger);
    head_ = 0;
  }

  std::vector<std::optional<PresentationMessage>> slots_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

class MailboxState {
 public:
  // The ring gets one slot more than the capacity, so the first status beyond it fits without
  // growing.
  explicit MailboxState(std::size_t capacity) : queue_(saturating_add(capacity, 1)), capacity_(capacity) {}

  MailboxPushResult push(PresentationMessage&& message) {
    if (!open_.load(std::memory_order_acquire))
      return MailboxPushResult::Disconnected;
    const PresentationClass kind = message.message_class();
    // Data for a hidden pane is dropped yet reported as accepted, so the producer does not take it
    // for a failure.
    if (kind == PresentationClass::Data && !data_accepted_.load(std::memory_order_acquire)) {
      notify_ui();
      return MailboxPushResult::Accepted;
    }
    std::unique_lock lock(queue_mutex_);
    // Checked again under the lock: close clears the flag before it empties the queue, so a push
    // that comes in after the clearing sees it and leaves nothing behind.
    if (!open_.load(std::memory_order_relaxed))
      return MailboxPushResult::Disconnected;
    if (kind == PresentationClass::Coalescing) {
      // The newer message takes the older one's place in the order. If none is queued and the
      // queue is full, the message is dropped and still reported as accepted.
      if (auto index = first_diagnostics(); index.has_value()) {
        queue_.at(*index) = std::move(message);
      } else if (queue_.size() < capacity_) {
        queue_.push_back(std::move(message));
        publish_size();
      }
      lock.unlock();
      notify_ui();
      return MailboxPushResult::Accepted;
    }
    std::size_t limit = capacity_;
    if (kind == PresentationClass::Data) {
      // Data that finds the queue full may push out the coalescing message: with capacity 4 and 4
      // queued, erasing it leaves 3 and the data fits.
      if (queue_.size() >= limit && !queue_.empty()) {
        if (auto index = first_diagnostics(); index.has_value()) {
          queue_.erase(*index);
          publish_size();
        }
      }
    } else {
      // Other messages get extra room, so a queue full of data does not block a status.
      limit = saturating_add(capacity_, STATUS_HEADROOM);
    }
    if (queue_.size() < limit) {
      queue_.push_back(std::move(message));
      publish_size();
      lock.unlock();
      notify_ui();
      return MailboxPushResult::Accepted;
    }
    return MailboxPushResult::Full;
  }

  void notify_ui() {
    if (!open_.load(std::memory_order_acquire))
      return;
    // An outstanding wake already covers this message: a plain load keeps the
    // cache line shared instead of writing it on every push.
    if (wake_pending_.load(std::memory_order_acquire) ||
        wake_pending_.exchange(true, std::memory_order_acq_rel))
      return;
    MailboxWaker waker;
    {
      // Copied under the lock and called outside it, because the waker may come back into the
      // mailbox.
      std::lock_guard lock(waker_mutex_);
      waker = waker_;
    }
    if (waker && *waker) {
      (*waker)();
    } else {
      // A waker installed later must wake at once.
      wake_pending_.store(false, std::memory_order_release);
    }
  }

  void set_waker(MailboxWaker waker) {
    {
      std::lock_guard lock(waker_mutex_);
      waker_ = std::move(waker);
    }
    bool queued = false;
    {
      std::lock_guard lock(queue_mutex_);
      queued = !queue_.empty();
    }
    // Messages pushed before there was a waker had nobody to wake, so they are announced now.
    if (queued)
      notify_ui();
  }

  void set_room_waker(MailboxWaker waker) {
    std::lock_guard lock(waker_mutex_);
    room_waker_ = std::move(waker);
  }

  bool drain_into(std::vector<PresentationMessage>& out, std::size_t maximum) {
    bool remaining = false;
    bool room_made = false;
    std::uint64_t producers = 0;
    {
      std::lock_guard lock(queue_mutex_);
      // A full queue gave the producer no credit, so it waits for this drain.
      const bool was_full = queue_.size() >= capacity_;
      const std::size_t count = std::min(maximum, queue_.size());
      out.reserve(out.size() + count);
      queue_.move_front_into(out, count);
      publish_size();
      // Cleared under the lock: a push that takes the lock after this one sees
      // no outstanding wake and sends its own, and one that took it before is
      // counted in `remaining`, so no message is left without a wake.
      wake_pending_.store(false, std::memory_order_release);
      remaining = !queue_.empty();
      // True when this drain crosses the limit: with capacity 4 and 5 queued, taking one leaves 4
      // and no room, and the next drain wakes the producer.
      room_made = was_full && queue_.size() < capacity_;
      producers = producers_.load(std::memory_order_acquire);
    }
    if (room_made)
      wake_producer();
    if (remaining)
      notify_ui();
    // Tells that no producer is left, not that the queue is empty: messages may remain if the
    // maximum cut the drain short.
    return producers == 0;
  }

  // Read without the queue lock: the worker asks for its credit before every
  // batch, and taking the lock for it would contend with the pane's drain.
  MailboxCounters counters() const { return {queued_.load(std::memory_order_acquire), capacity_}; }

  void close() {
    open_.store(false, std::memory_order_release);
    // Declared ahead of both locks, so the waker and whatever it captured are destroyed after they
    // are released.
    MailboxWaker released;
    {
      std::lock_guard lock(waker_mutex_);
      released = std::move(waker_);
      waker_.reset();
    }
    std::lock_guard lock(queue_mutex_);
    queue_.clear();
    publish_size();
  }

  void apply_visibility(std::uint8_t code) {
    // Code 0 means visible. Any other code refuses new data and removes what is queued, while the
    // other classes stay for the pane to drain.
    const bool accept = code == 0;
    std::lock_guard lock(queue_mutex_);
    if (data_accepted_.load(std::memory_order_relaxed) == accept)
      return;
    if (!accept) {
      queue_.retain(
          [](const PresentationMessage& m) { return m.message_class() != PresentationClass::Data; });
      publish_size();
    }
    data_accepted_.store(accept, std::memory_order_release);
  }

  void wake_producer() {
    MailboxWaker waker;
    {
      std::lock_guard lock(waker_mutex_);
      waker = room_waker_;
    }
    if (waker && *waker)
      (*waker)();
  }

  // Returns whether this was the last producer.
  bool drop_producer() { return producers_.fetch_sub(1, std::memory_order_acq_rel) == 1; }

 private:
  // Called with the queue lock held after every change of the queue's length.
  void publish_size() { queued_.store(queue_.size(), std::memory_order_release); }

  // The queue lock must be held. A coalescing message is added just when none is found here, so
  // the queue holds at most one.
  std::optional<std::size_t> first_diagnostics() {
    for (std::size_t i = 0; i < queue_.size(); ++i) {
      if (queue_.at(i).message_class() == PresentationClass::Coalescing)
        return i;
    }
    return std::nullopt;
  }

  mutable std::mutex queue_mutex_;
  MessageRing queue_;
  // Mirrors the queue's length so that the counters can be read without the lock.
  std::atomic<std::size_t> queued_{0};
  const std::size_t capacity_;
  // Starts at 1 for the producer that make returns.
  std::atomic<std::uint64_t> producers_{1};
  std::mutex waker_mutex_;
  MailboxWaker waker_;
  MailboxWaker room_waker_;
  std::atomic<bool> open_{true};
  // Set from a wake until the next drain; further pushes in between send none.
  std::atomic<bool> wake_pending_{false};
  std::atomic<bool> data_accepted_{true};
};

}  // namespace detail

std::pair<PresentationProducer, PresentationConsumer> PresentationMailbox::make(std::size_t capacity) {
  auto state = std::make_shared<detail::MailboxState>(capacity);
  return {PresentationProducer(state), PresentationConsumer(state)};
}

PresentationProducer& PresentationProducer::operator=(PresentationProducer&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

PresentationProducer::~PresentationProducer() {
  release();
}

void PresentationProducer::release() noexcept {
  if (!state_)
    return;
  // The last producer wakes the pane so that its next drain can report the disconnection.
  if (state_->drop_producer())
    state_->notify_ui();
  state_.reset();
}

// Taken by value, so a refused message is destroyed here; a caller that wants to retry must keep
// its own copy. A producer that was moved from has no state and must not be pushed to.
MailboxPushResult PresentationProducer::push(PresentationMessage message) {
  return state_->push(std::move(message));
}

void PresentationProducer::notify_ui() {
  state_->notify_ui();
}

void PresentationProducer::set_room_waker(MailboxWaker waker) {
  state_->set_room_waker(std::move(waker));
}

MailboxCounters PresentationProducer::counters() const {
  return state_->counters();
}

PresentationConsumer& PresentationConsumer::operator=(PresentationConsumer&& other) noexcept {
  if (this != &other) {
    // The mailbox held so far is closed first, or its producer would go on filling a queue nobody
    // drains.
    if (state_)
      state_->close();
    state_ = std::move(other.state_);
  }
  return *this;
}

PresentationConsumer::~PresentationConsumer() {
  // A consumer that was moved from has no state and closes nothing.
  if (state_)
    state_->close();
}

void PresentationConsumer::set_waker(MailboxWaker waker) {
  state_->set_waker(std::move(waker));
}

MailboxDrain PresentationConsumer::drain(std::size_t maximum) {
  MailboxDrain result;
  result.disconnected = state_->drain_into(result.messages, maximum);
  return result;
}

MailboxDrain PresentationConsumer::drain_all() {
  return drain(std::numeric_limits<std::size_t>::max());
}

bool PresentationConsumer::drain_into(std::vector<PresentationMessage>& out, std::size_t maximum) {
  return state_->drain_into(out, maximum);
}

MailboxCounters PresentationConsumer::counters() const {
  return state_->counters();
}

void PresentationConsumer::close() {
  state_->close();
}

void PresentationConsumer::apply_visibility(std::uint8_t code) {
  state_->apply_visibility(code);
}

void PresentationConsumer::notify_ui() {
  state_->notify_ui();
}

}  // namespace torvelane::market_worker
