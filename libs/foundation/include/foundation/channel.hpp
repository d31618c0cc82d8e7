// Bounded multi-producer channels, the only way background threads hand each
// other work. Capacity is fixed at creation and storage is reserved once, so a
// message costs no heap allocation of the channel's own. A channel is
// disconnected for the receiver once every Sender is gone (after the queued
// messages are drained) and for senders once the Receiver is gone.
//
// Values are moved from only when a send succeeds, so a caller that sees Full
// or Disconnected still holds its message.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <utility>

#include "foundation/deadline.hpp"
#include "foundation/result.hpp"

namespace torvelane::foundation {

enum class TrySendError : std::uint8_t { Full, Disconnected };
enum class SendError : std::uint8_t { Disconnected, Stopped };
enum class TryRecvError : std::uint8_t { Empty, Disconnected };
enum class RecvError : std::uint8_t { Timeout, Disconnected };

std::string_view message(TrySendError error);
std::string_view message(SendError error);
std::string_view message(TryRecvError error);
std::string_view message(RecvError error);

// A blocking send retries in steps of this length until the message is sent
// or its stop flag is set.
inline constexpr std::chrono::milliseconds SEND_RETRY_STEP{1};

namespace detail {

inline bool stop_requested(const std::stop_token& stop) {
  return stop.stop_requested();
}
inline bool stop_requested(const std::atomic<bool>& stop) {
  return stop.load(std::memory_order_acquire);
}

template <typename T>
class ChannelState {
 public:
  explicit ChannelState(std::size_t capacity)
      : capacity_(capacity == 0 ? 1 : capacity),
        more_slots_(capacity_ > 1 ? std::make_unique<std::optional<T>[]>(capacity_) : nullptr),
        slots_(capacity_ > 1 ? more_slots_.get() : &one_slot_) {}

  std::size_t capacity() const { return capacity_; }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
  void drop_sender() {
    std::lock_guard lock(mutex_);
    if (--senders_ == 0)
      not_empty_.notify_all();
  }
  void drop_receiver() {
    std::lock_guard lock(mutex_);
    receiver_alive_ = false;
    // Queued messages are destroyed now, not when the last sender goes.
    while (size_ > 0)
      (void)pop_locked();
    not_full_.notify_all();
  }

  Result<void, TrySendError> try_send(T& value) {
    std::unique_lock lock(mutex_);
    if (!receiver_alive_)
      return fail(TrySendError::Disconnected);
    if (size_ == capacity_)
      return fail(TrySendError::Full);
    push_locked(value, lock);
    return {};
  }

  template <typename Stop>
  Result<void, SendError> send(T& value, const Stop* stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!receiver_alive_)
        return fail(SendError::Disconnected);
      if (size_ < capacity_) {
        push_locked(value, lock);
        return {};
      }
      if (stop != nullptr && stop_requested(*stop))
        return fail(SendError::Stopped);
      ++senders_waiting_;
      not_full_.wait_for(lock, SEND_RETRY_STEP);
      --senders_waiting_;
    }
  }

  Result<T, TryRecvError> try_recv() {
    std::unique_lock lock(mutex_);
    if (size_ > 0)
      return pop_and_wake(lock);
    if (senders_ == 0)
      return fail(TryRecvError::Disconnected);
    return fail(TryRecvError::Empty);
  }

  Result<T, RecvError> recv_until(const Deadline& deadline) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (size_ > 0)
        return pop_and_wake(lock);
      if (senders_ == 0)
        return fail(RecvError::Disconnected);
      if (deadline.expired())
        return fail(RecvError::Timeout);
      ++receivers_waiting_;
      if (deadline.when() == MonotonicClock::time_point::max()) {
        not_empty_.wait(lock);
      } else {
        not_empty_.wait_until(lock, deadline.when());
      }
      --receivers_waiting_;
    }
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return size_;
  }

 private:
  void push_locked(T& value, std::unique_lock<std::mutex>& lock) {
    slots_[tail_].emplace(std::move(value));
    tail_ = tail_ + 1 == capacity_ ? 0 : tail_ + 1;
    ++size_;
    const bool wake = receivers_waiting_ > 0;
    lock.unlock();
    if (wake)
      not_empty_.notify_one();
  }

  T pop_locked() {
    T value = std::move(*slots_[head_]);
    slots_[head_].reset();
    head_ = head_ + 1 == capacity_ ? 0 : head_ + 1;
    --size_;
    return value;
  }

  T pop_and_wake(std::unique_lock<std::mutex>& lock) {
    T value = pop_locked();
    // Waking blocked senders one message at a time makes them convoy on the
    // mutex; wait until half the room is free and let them all refill it.
    const bool wake = senders_waiting_ > 0 && size_ <= capacity_ / 2;
    lock.unlock();
    if (wake)
      not_full_.notify_all();
    return value;
  }

  mutable std::mutex mutex_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  const std::size_t capacity_;
  // A one-slot channel, the reply channel of every engine call, keeps its
  // slot here, so that creating it is one allocation rather than two.
  std::optional<T> one_slot_;
  std::unique_ptr<std::optional<T>[]> more_slots_;
  std::optional<T>* const slots_;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
  std::size_t size_ = 0;
  std::size_t senders_ = 0;
  std::size_t senders_waiting_ = 0;
  std::size_t receivers_waiting_ = 0;
  bool receiver_alive_ = true;
};

}  // namespace detail

template <typename T>
class Sender;
template <typename T>
class Receiver;
template <typename T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity);

template <typename T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (state_)
      state_->add_sender();
  }
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      Sender copy(other);
      swap(copy);
    }
    return *this;
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { release(); }

  // Never blocks. The value is moved from only on success.
  Result<void, TrySendError> try_send(T&& value) { return state_->try_send(value); }
  // Blocks until there is room or the receiver is gone.
  Result<void, SendError> send(T&& value) { return state_->template send<std::stop_token>(value, nullptr); }
  // Blocks, retrying every SEND_RETRY_STEP, until sent, disconnected or stopped.
  Result<void, SendError> send(T&& value, const std::stop_token& stop) { return state_->send(value, &stop); }
  Result<void, SendError> send(T&& value, const std::atomic<bool>& stop) {
    return state_->send(value, &stop);
  }

  std::size_t capacity() const { return state_->capacity(); }
  void swap(Sender& other) noexcept { state_.swap(other.state_); }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> bounded_channel(std::size_t capacity);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    state_->add_sender();
  }
  void release() {
    if (state_) {
      state_->drop_sender();
      state_.reset();
    }
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  Result<T, TryRecvError> try_recv() { return state_->try_recv(); }
  Result<T, RecvError> recv_timeout(Duration timeout) { return state_->recv_until(Deadline::after(timeout)); }
  Result<T, RecvError> recv_until(const Deadline& deadline) { return state_->recv_until(deadline); }
  // Blocks until a message arrives or every sender is gone.
  Result<T, RecvError> recv() { return state_->recv_until(Deadline::never()); }

  std::size_t size() const { return state_->size(); }
  std::size_t capacity() const { return state_->capacity(); }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> bounded_channel(std::size_t capacity);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  void release() {
    if (state_) {
      state_->drop_receiver();
      state_.reset();
    }
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A channel holding at most `capacity` messages (at least one).
template <typename T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

// The reply half of a request: one slot, one answer. Dropping the sender
// without answering disconnects the receiver, which is how a caller learns that
// the serving thread went away before replying.
template <typename T>
class ReplySender {
 public:
  explicit ReplySender(Sender<T> sender) : sender_(std::move(sender)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&&) noexcept = default;
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;

  // Answers once; later calls report Disconnected. Fails only when the
  // requester stopped waiting.
  Result<void, TrySendError> send(T value) {
    if (!sender_)
      return fail(TrySendError::Disconnected);
    auto result = sender_->try_send(std::move(value));
    sender_.reset();
    return result;
  }

 private:
  std::optional<Sender<T>> sender_;
};

template <typename T>
class ReplyReceiver {
 public:
  explicit ReplyReceiver(Receiver<T> receiver) : receiver_(std::move(receiver)) {}
  Result<T, RecvError> recv_timeout(Duration timeout) { return receiver_.recv_timeout(timeout); }
  Result<T, RecvError> recv_until(const Deadline& deadline) { return receiver_.recv_until(deadline); }
  Result<T, RecvError> recv() { return receiver_.recv(); }
  Result<T, TryRecvError> try_recv() { return receiver_.try_recv(); }

 private:
  Receiver<T> receiver_;
};

template <typename T>
std::pair<ReplySender<T>, ReplyReceiver<T>> reply_channel() {
  auto [tx, rx] = bounded_channel<T>(1);
  return {ReplySender<T>(std::move(tx)), ReplyReceiver<T>(std::move(rx))};
}

}  // namespace torvelane::foundation
