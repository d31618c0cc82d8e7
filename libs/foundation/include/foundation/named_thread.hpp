// NamedThread: an operating-system thread with the product's full thread name
// ("torvelane-market-engine"), a stop flag and a join bounded by a deadline.
// Linux keeps at most 15 bytes of a thread name, so the kernel sees a
// shortened form (see kernel_thread_name); the full name stays readable
// through NamedThread::name() and current_thread_name().
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "foundation/deadline.hpp"
#include "foundation/result.hpp"

namespace torvelane::foundation {

enum class JoinOutcome : std::uint8_t { Joined, TimedOut };

enum class SpawnError : std::uint8_t { ThreadStartFailed, InvalidName };
std::string_view message(SpawnError error);

// The kernel's name for a thread: the full name without the "torvelane-"
// prefix, shortened word by word (longest word first) to fit 15 bytes so that
// sibling threads such as the network and power monitors stay distinct.
std::string kernel_thread_name(std::string_view full_name);

// The full name of the calling thread if it was started as a NamedThread,
// otherwise empty.
std::string_view current_thread_name();

class NamedThread {
 public:
  using Body = std::function<void(std::stop_token)>;

  NamedThread() = default;
  // Starts `body` on a new thread named `full_name`. Names must be non-empty
  // printable ASCII.
  static Result<NamedThread, SpawnError> spawn(std::string full_name, Body body);

  NamedThread(NamedThread&&) noexcept = default;
  NamedThread& operator=(NamedThread&& other) noexcept;
  NamedThread(const NamedThread&) = delete;
  NamedThread& operator=(const NamedThread&) = delete;
  // Requests stop and joins: a thread never outlives its owner unnoticed.
  ~NamedThread();

  const std::string& name() const { return name_; }
  bool joinable() const { return thread_.joinable(); }
  void request_stop() { thread_.request_stop(); }
  bool stop_requested() const { return thread_.get_stop_token().stop_requested(); }
  std::stop_token stop_token() const { return thread_.get_stop_token(); }
  // Whether the body has returned (the thread may still need joining).
  bool finished() const;

  // Waits for the body to return, polling in POLL_STEP steps until the
  // deadline. On TimedOut the thread is still owned and joinable.
  JoinOutcome join_until(const Deadline& deadline);
  // Gives the thread up: it runs to completion on its own. Used only after a
  // join deadline has passed and the owner must go on.
  void detach();

 private:
  struct State;
  std::string name_;
  std::shared_ptr<State> state_;
  std::jthread thread_;
};

}  // namespace torvelane::foundation
