#include "net/deadline_socket.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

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

void server_send(int fd, std::string_view text) {
  ASSERT_EQ(::send(fd, text.data(), text.size(), 0), ssize_t(text.size()));
}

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

TEST(DeadlineSocket, CancelWinsOverDeadlineAndLeavesWaitingDataUnread) {
  for (const auto kind : {IoErrorKind::Interrupted, IoErrorKind::ConnectionAborted}) {
    auto f = Fixture::make(kind);
    server_send(f.pair->server, "waiting");
    std::this_thread::sleep_for(20ms);
    f.cancel->store(true);
    f.socket.set_deadline(MonotonicClock::now() - 1s);
    std::array<std::byte, 16> buffer{};
    const IoError cancelled = IoError::cancelled(kind);
    EXPECT_EQ(f.socket.read(buffer).error(), cancelled);
    EXPECT_EQ(f.socket.write(std::as_bytes(std::span("x", 1))).error(), cancelled);
    EXPECT_EQ(f.socket.flush().error(), cancelled);

    // Without the flag the bytes are still there: the cancel touched nothing.
    f.socket.clear_cancel_flag();
    f.socket.set_deadline(MonotonicClock::now() + 1s);
    auto read = f.socket.read(buffer);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, 7u);
  }
}

TEST(DeadlineSocket, PassedDeadlineFailsEveryOperationEvenWithDataWaiting) {
  auto f = Fixture::make();
  server_send(f.pair->server, "data");
  std::this_thread::sleep_for(20ms);
  f.socket.set_deadline(MonotonicClock::now());
  std::array<std::byte, 16> buffer{};
  EXPECT_TRUE(f.socket.read(buffer).error().is_deadline());
  EXPECT_TRUE(f.socket.write(std::as_bytes(std::span("x", 1))).error().is_deadline());
  EXPECT_TRUE(f.socket.flush().error().is_deadline());
}

TEST(DeadlineSocket, ReadWithoutDataEndsAtItsDeadline) {
  auto f = Fixture::make();
  const auto start = MonotonicClock::now();
  f.socket.set_read_deadline(start + 250ms);
  std::array<std::byte, 16> buffer{};
  auto read = f.socket.read(buffer);
  const auto elapsed = MonotonicClock::now() - start;
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().is_deadline());
  EXPECT_GE(elapsed, 250ms);
  EXPECT_LT(elapsed, 400ms);
  // Only the read deadline applied: a flush under the far write deadline passes.
  EXPECT_TRUE(f.socket.flush().has_value());
}

TEST(DeadlineSocket, DataArrivingInALaterSliceIsReturned) {
  auto f = Fixture::make();
  std::jthread writer([&] {
    std::this_thread::sleep_for(150ms);
    server_send(f.pair->server, "late");
  });
  std::array<std::byte, 16> buffer{};
  auto read = f.socket.read(buffer);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, 4u);
}

TEST(DeadlineSocket, PeerCloseIsEndOfStreamAndResetIsTheSystemsError) {
  {
    auto f = Fixture::make();
    f.pair->close_server();
    std::array<std::byte, 16> buffer{};
    EXPECT_EQ(f.socket.read(buffer).value(), 0u);
  }
  {
    auto f = Fixture::make();
    f.pair->reset_server();
    std::this_thread::sleep_for(20ms);
    std::array<std::byte, 16> buffer{};
    auto read = f.socket.read(buffer);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, IoErrorKind::ConnectionReset);
    EXPECT_EQ(read.error().os_code, ECONNRESET);
  }
}

TEST(DeadlineSocket, ShutdownThroughTheSharedHandleEndsAReadAtOnce) {
  auto f = Fixture::make();
  std::jthread stopper([&] {
    std::this_thread::sleep_for(50ms);
    f.socket.socket()->shutdown_both();
  });
  const auto start = MonotonicClock::now();
  std::array<std::byte, 16> buffer{};
  EXPECT_EQ(f.socket.read(buffer).value(), 0u);
  EXPECT_LT(MonotonicClock::now() - start, 200ms);
}

TEST(DeadlineSocket, CancelWhileWaitingIsSeenWithinOneSlice) {
  auto f = Fixture::make(IoErrorKind::ConnectionAborted);
  f.socket.set_deadline(MonotonicClock::now() + 30s);
  std::array<std::byte, 16> buffer{};
  MonotonicClock::time_point cancelled_at;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(120ms);
    cancelled_at = MonotonicClock::now();
    f.cancel->store(true);
  });
  auto read = f.socket.read(buffer);
  const auto ended = MonotonicClock::now();
  stopper.join();
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), IoError::cancelled(IoErrorKind::ConnectionAborted));
  EXPECT_LE(ended - cancelled_at, 110ms);
}

TEST(DeadlineSocket, BlockedWriteReturnsAcceptedCountThenTimesOut) {
  auto f = Fixture::make();
  std::vector<std::byte> chunk(1 << 20, std::byte{'x'});
  f.socket.set_write_deadline(MonotonicClock::now() + 300ms);
  std::size_t total = 0;
  for (;;) {
    auto written = f.socket.write(chunk);
    if (!written) {
      EXPECT_TRUE(written.error().is_deadline());
      break;
    }
    EXPECT_GT(*written, 0u);
    EXPECT_LE(*written, chunk.size());
    total += *written;
  }
  // The peer never read: the kernel took a bounded amount, then the deadline ended it.
  EXPECT_GT(total, 0u);
  EXPECT_LT(total, std::size_t{1} << 30);
}

}  // namespace
}  // namespace torvelane::net
