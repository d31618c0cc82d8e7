// DeadlineSocket: a connected TCP socket in non-blocking mode, with the
// deadlines of the operations in progress and an optional shared cancel flag.
// The WebSocket session waits on it in slices: before each one next_slice
// looks at the flag and at the deadline and gives a wait of at most
// MAX_IO_SLICE (rounded up to whole milliseconds), so no wait outlasts a
// cancel or a deadline by more than one slice. One thread uses it at a time;
// only the cancel flag and the socket handle are shared with other threads.
// No allocation per call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "foundation/deadline.hpp"
#include "foundation/result.hpp"
#include "net/io_error.hpp"
#include "net/read_wake.hpp"
#include "net/socket_handle.hpp"

namespace torvelane::net {

using CancelFlag = std::shared_ptr<const std::atomic<bool>>;
using MonotonicTime = foundation::MonotonicClock::time_point;

inline constexpr std::chrono::milliseconds MAX_IO_SLICE{100};
// The most one receive or send call moves (the largest positive 32-bit value).
inline constexpr std::size_t MAX_IO_CALL_BYTES = 2'147'483'647;

// The wait of one slice for `remaining` time left: capped at MAX_IO_SLICE and
// rounded up to whole milliseconds, so never zero for a positive remainder.
std::chrono::milliseconds slice_timeout(foundation::Duration remaining);

// now + timeout, or nullopt when the sum does not fit the clock.
std::optional<MonotonicTime> checked_deadline(MonotonicTime now, foundation::Duration timeout);

class DeadlineSocket {
 public:
  struct Options {
    // Absent: the operations cannot be cancelled.
    CancelFlag cancel;
    MonotonicTime read_deadline{};
    MonotonicTime write_deadline{};
    // The kind a cancellation reports: the providers read it differently
    // (Rithmic: Interrupted, Hyperliquid: ConnectionAborted).
    IoErrorKind cancel_kind = IoErrorKind::Interrupted;
  };

  // Wraps a connected socket; it is switched to non-blocking mode so that the
  // slice wait, not the kernel, bounds each call.
  static foundation::Result<DeadlineSocket, IoError> adopt(SharedSocket socket, Options options);

  DeadlineSocket(DeadlineSocket&&) noexcept = default;
  DeadlineSocket& operator=(DeadlineSocket&&) noexcept = default;
  DeadlineSocket(const DeadlineSocket&) = delete;
  DeadlineSocket& operator=(const DeadlineSocket&) = delete;
  ~DeadlineSocket() = default;

  void set_deadline(MonotonicTime when) { read_deadline_ = write_deadline_ = when; }
  void set_read_deadline(MonotonicTime when) { read_deadline_ = when; }
  void set_write_deadline(MonotonicTime when) { write_deadline_ = when; }
  MonotonicTime read_deadline() const { return read_deadline_; }
  MonotonicTime write_deadline() const { return write_deadline_; }
  // Later slices no longer look at the flag (a closing exchange that must not
  // be cut short).
  void clear_cancel_flag() { cancel_.reset(); }
  // Message reads also end when `wake` is signalled; none by default.
  void set_read_wake(SharedReadWake wake) { read_wake_ = std::move(wake); }
  const SharedReadWake& read_wake() const { return read_wake_; }

  // The slice step every operation starts with: cancellation before the
  // deadline, then the time left, as the wait of the next slice.
  foundation::Result<std::chrono::milliseconds, IoError> next_slice(MonotonicTime deadline) const;

  const SharedSocket& socket() const { return socket_; }
  IoErrorKind cancel_kind() const { return cancel_kind_; }

 private:
  DeadlineSocket(SharedSocket socket, Options options);

  SharedSocket socket_;
  CancelFlag cancel_;
  SharedReadWake read_wake_;
  MonotonicTime read_deadline_;
  MonotonicTime write_deadline_;
  IoErrorKind cancel_kind_;
};

}  // namespace torvelane::net
