#include "net/deadline_socket.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <cerrno>

#include "loopback.hpp"

namespace torvelane::net {
namespace {

using namespace std::chrono_literals;
using foundation::MonotonicClock;

struct Fixture {
  std::unique_ptr<test::LoopbackPair> pair;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  DeadlineSocket socket;

  static Fixture make(IoErrorKind cancel_kind = IoErrorKind::Interrupted) {
    auto pair = test::connect_pair();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    const auto far = MonotonicClock::now() + 10s;
    auto socket = DeadlineSocket::adopt(pair->client, {cancel, far, far, cancel_kind});
    EXPECT_TRUE(socket.has_value());
    return Fixture{std::move(pair), std::move(cancel), std::move(*socket)};
  }
};

TEST(SliceTimeout, CapsAtOneHundredMillisecondsAndRoundsUp) {
  struct Case {
    foundation::Duration remaining;
    std::chrono::milliseconds expected;
  };
  const Case cases[] = {
      {400us, 1ms}, {1ns, 1ms}, {2ms, 2ms}, {99200us, 100ms}, {250ms, 100ms}, {1500ms, 100ms}, {3600s, 100ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::nanoseconds>(c.remaining).count());
    EXPECT_EQ(slice_timeout(c.remaining), c.expected);
  }
}

TEST(CheckedDeadline, RefusesASumPastTheClock) {
  const auto now = MonotonicClock::now();
  EXPECT_EQ(checked_deadline(now, 5s), now + 5s);
  EXPECT_FALSE(checked_deadline(now, foundation::Duration::max()).has_value());
}

TEST(IoError, TheCauseTellsACancelAndADeadlineFromTheSystemsOwnErrorsOfTheirKind) {
  struct Case {
    const char* name;
    IoError error;
    IoErrorCause cause;
    std::string_view text;
  };
  const Case cases[] = {
      {"deadline", IoError::deadline(), IoErrorCause::Deadline, "deadline"},
      {"cancel", IoError::cancelled(IoErrorKind::Interrupted), IoErrorCause::Cancelled, "cancelled"},
      {"system timeout", IoError::from_os(ETIMEDOUT), IoErrorCause::Failure, ""},
      {"system interruption", IoError::from_os(EINTR), IoErrorCause::Failure, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.cause, c.cause);
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.is_deadline(), c.cause == IoErrorCause::Deadline);
  }
  EXPECT_EQ(IoError::from_os(ETIMEDOUT).kind, IoError::deadline().kind);
  EXPECT_NE(IoError::from_os(ETIMEDOUT), IoError::deadline());
}

// The slice step every wait of the session takes: the cancel first, then
// the deadline, then the time left.
TEST(DeadlineSocket, NextSliceLooksAtTheCancelBeforeTheDeadline) {
  for (const auto kind : {IoErrorKind::Interrupted, IoErrorKind::ConnectionAborted}) {
    SCOPED_TRACE(static_cast<int>(kind));
    auto f = Fixture::make(kind);
    const auto now = MonotonicClock::now();
    EXPECT_EQ(f.socket.next_slice(now + 30s).value(), MAX_IO_SLICE);
    EXPECT_TRUE(f.socket.next_slice(now).error().is_deadline());
    f.cancel->store(true);
    EXPECT_EQ(f.socket.next_slice(now - 1s).error(), IoError::cancelled(kind));
    EXPECT_EQ(f.socket.next_slice(now + 30s).error(), IoError::cancelled(kind));
    // A closing exchange goes on under its deadline alone.
    f.socket.clear_cancel_flag();
    EXPECT_LE(f.socket.next_slice(MonotonicClock::now() + 20ms).value(), 20ms);
  }
}

TEST(DeadlineSocket, AdoptSwitchesTheSocketToNonBlocking) {
  auto f = Fixture::make();
  const int flags = ::fcntl(f.socket.socket()->fd(), F_GETFL);
  ASSERT_GE(flags, 0);
  EXPECT_NE(flags & O_NONBLOCK, 0);
}

}  // namespace
}  // namespace torvelane::net
