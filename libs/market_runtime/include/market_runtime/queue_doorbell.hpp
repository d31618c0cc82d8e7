// QueueDoorbell: how a thread that serves several bounded queues sleeps until
// one of them has news, instead of polling each in turn. Every sender of
// those queues is a DoorbellSender: it rings the doorbell after each message
// it queues, and once more when it is released, so that the waiter also
// learns of a queue that closed. A ring is kept until the next wait takes it,
// so one that comes between the waiter's last look at its queues and its wait
// is not lost; a ring names no queue, so the waiter looks at all of them
// after every wake. Any thread may ring; one thread waits.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "foundation/channel.hpp"
#include "foundation/deadline.hpp"
#include "foundation/result.hpp"
#include "net/read_wake.hpp"

namespace torvelane::market_runtime {

class QueueDoorbell {
 public:
  QueueDoorbell() = default;
  // Each ring also signals `read_wake`, for a waiter that sleeps in a socket
  // read rather than on the doorbell.
  explicit QueueDoorbell(net::SharedReadWake read_wake) : read_wake_(std::move(read_wake)) {}

  void ring();
  // Returns once the doorbell was rung since the last wait returned, or when
  // the deadline passes; true when it was rung.
  bool wait_until(const foundation::Deadline& deadline);

 private:
  std::mutex mutex_;
  std::condition_variable rung_;
  bool rung_since_wait_ = false;
  net::SharedReadWake read_wake_;
};

using SharedDoorbell = std::shared_ptr<QueueDoorbell>;

// The sending end of a queue whose receiver waits on a doorbell. Copies share
// the queue and the doorbell. Without a doorbell it rings nothing: its
// receiver then waits on the queue itself.
template <typename T>
class DoorbellSender {
 public:
  explicit DoorbellSender(foundation::Sender<T> sender, SharedDoorbell doorbell = nullptr)
      : sender_(std::move(sender)), doorbell_(std::move(doorbell)) {}
  DoorbellSender(const DoorbellSender&) = default;
  DoorbellSender& operator=(const DoorbellSender& other) {
    if (this != &other)
      *this = DoorbellSender(other);
    return *this;
  }
  DoorbellSender(DoorbellSender&& other) noexcept
      : sender_(std::exchange(other.sender_, std::nullopt)), doorbell_(std::move(other.doorbell_)) {}
  DoorbellSender& operator=(DoorbellSender&& other) noexcept {
    if (this != &other) {
      release();
      sender_ = std::exchange(other.sender_, std::nullopt);
      doorbell_ = std::move(other.doorbell_);
    }
    return *this;
  }
  ~DoorbellSender() { release(); }

  // As foundation::Sender's; the doorbell rings only for a message queued.
  foundation::Result<void, foundation::TrySendError> try_send(T&& value) {
    auto sent = sender_->try_send(std::move(value));
    if (sent)
      ring();
    return sent;
  }
  foundation::Result<void, foundation::SendError> send(T&& value) {
    auto sent = sender_->send(std::move(value));
    if (sent)
      ring();
    return sent;
  }

  std::size_t capacity() const { return sender_->capacity(); }

 private:
  void ring() const {
    if (doorbell_)
      doorbell_->ring();
  }
  // The queue is let go before the ring, so that the woken receiver finds it
  // closed when this was its last sender.
  void release() {
    if (!sender_)
      return;
    sender_.reset();
    ring();
  }

  std::optional<foundation::Sender<T>> sender_;
  SharedDoorbell doorbell_;
};

}  // namespace torvelane::market_runtime
