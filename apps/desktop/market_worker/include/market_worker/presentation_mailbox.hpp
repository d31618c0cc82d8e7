// PresentationMailbox: the bounded queue that carries PresentationMessages
// from the market worker thread to one pane on the UI thread. The worker holds
// the producer half, the pane the consumer half; the shared state lives until
// both are gone. Two locks guard it, the queue lock and the waker lock, and no
// code path holds both, so a waker that re-enters the mailbox cannot deadlock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "market_worker/presentation_message.hpp"

namespace torvelane::market_worker {

inline constexpr std::size_t MARKET_SESSION_MAILBOX_CAPACITY = 256;
// Status messages may go this far past the capacity, so that errors and phases
// still reach a pane whose chart data filled the queue.
inline constexpr std::size_t STATUS_HEADROOM = 8;

enum class MailboxPushResult : std::uint8_t { Accepted, Full, Disconnected };

enum class MailboxPushError : std::uint8_t { Full, Disconnected };
std::string_view message(MailboxPushError error) noexcept;
// The error a refused push stands for; Accepted has none and must not be passed.
MailboxPushError push_error(MailboxPushResult result) noexcept;

// Asks the UI for a frame; callable from any thread.
using MailboxWaker = std::shared_ptr<const std::function<void()>>;

struct MailboxCounters {
  std::size_t queued = 0;
  std::size_t capacity = 0;
};

struct MailboxDrain {
  std::vector<PresentationMessage> messages;
  // The producer is gone: nothing more will arrive.
  bool disconnected = false;
};

namespace detail {
class MailboxState;
}

class PresentationProducer;
class PresentationConsumer;

class PresentationMailbox {
 public:
  static std::pair<PresentationProducer, PresentationConsumer> make(std::size_t capacity);
};

class PresentationProducer {
 public:
  PresentationProducer(PresentationProducer&&) noexcept = default;
  PresentationProducer& operator=(PresentationProducer&& other) noexcept;
  PresentationProducer(const PresentationProducer&) = delete;
  PresentationProducer& operator=(const PresentationProducer&) = delete;
  // The last producer going wakes the UI so that it learns of the disconnection.
  ~PresentationProducer();

  // Takes the message; a refused one is dropped.
  MailboxPushResult push(PresentationMessage message);
  void notify_ui();
  // Called by the drain that takes a full queue below its capacity, the
  // moment the producer has credit again.
  void set_room_waker(MailboxWaker waker);
  MailboxCounters counters() const;

 private:
  friend class PresentationMailbox;
  explicit PresentationProducer(std::shared_ptr<detail::MailboxState> state) : state_(std::move(state)) {}
  void release() noexcept;
  std::shared_ptr<detail::MailboxState> state_;
};

class PresentationConsumer {
 public:
  PresentationConsumer(PresentationConsumer&&) noexcept = default;
  PresentationConsumer& operator=(PresentationConsumer&& other) noexcept;
  PresentationConsumer(const PresentationConsumer&) = delete;
  PresentationConsumer& operator=(const PresentationConsumer&) = delete;
  // Closes the mailbox.
  ~PresentationConsumer();

  // Installs or replaces the waker; wakes at once when messages are queued.
  void set_waker(MailboxWaker waker);
  // Up to `maximum` messages from the front, in order.
  MailboxDrain drain(std::size_t maximum);
  MailboxDrain drain_all();
  // The same into a caller's list (appended), which keeps its storage between
  // frames; returns whether the producer is gone.
  bool drain_into(std::vector<PresentationMessage>& out, std::size_t maximum);
  MailboxCounters counters() const;
  // Refuses every later push and discards what is queued.
  void close();
  // The pane's visibility code (0 visible, 1 hidden, 2 closed): anything but
  // 0 purges the queued data messages and refuses new ones.
  void apply_visibility(std::uint8_t code);
  void notify_ui();

 private:
  friend class PresentationMailbox;
  explicit PresentationConsumer(std::shared_ptr<detail::MailboxState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::MailboxState> state_;
};

}  // namespace torvelane::market_worker
