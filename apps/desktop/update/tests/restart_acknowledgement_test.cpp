/*
 * Checks how the launcher's restart acknowledgement is read from a pipe and judged. A helper plays
 * the launcher by writing bytes to the pipe, runs the reader on its own thread and turns the
 * channel's result into a text. The last test covers a reader whose receiver has already gone.
 */
#include "update/restart_acknowledgement.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>

namespace torvelane::update {
namespace {

using namespace std::chrono_literals;

// What the reader makes of a launcher that writes `bytes` and then either
// closes its output or keeps it open.
std::string read_from_pipe(const std::string& bytes, bool keep_open) {
  std::array<int, 2> ends{-1, -1};
  EXPECT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0);
  OwnedDescriptor write_end(ends[1]);
  // Written before the reader starts; the few bytes of each case fit in the pipe, so the write
  // does not block.
  EXPECT_EQ(::write(write_end.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  if (!keep_open)
    write_end.reset();
  auto [sender, receiver] = foundation::bounded_channel<AcknowledgementResult>(1);
  // The lambda is mutable because it moves both ends on into the reader, which then owns them.
  std::thread reader([sender = std::move(sender), pipe = OwnedDescriptor(ends[0])]() mutable {
    read_restart_acknowledgement(std::move(sender), std::move(pipe));
  });
  auto result = receiver.recv_timeout(5s);
  // In the cases that keep the pipe open, the write end is still held here. The join would hang if
  // the reader waited for the end of the stream before returning.
  reader.join();
  if (!result)
    return "no result";
  return *result ? "accepted" : std::string(message(result->error()));
}

TEST(RestartAcknowledgement, OnlyTheExactFirstLineIsAccepted) {
  struct Case {
    const char* name;
    std::string bytes;
    bool keep_open;
    const char* expected;
  };
  // Refusals with the pipe left open show that the reader decides without waiting for the launcher
  // to finish. The bare marker needs a closed pipe, since its line feed could otherwise still
  // come.
  const Case cases[] = {
      {"the line, launcher keeps running", "TORVELANE_UPDATE_RESTART_READY_V1\n", true, "accepted"},
      {"the line and more output", "TORVELANE_UPDATE_RESTART_READY_V1\nupdating\n", true, "accepted"},
      {"carriage return before the line feed", "TORVELANE_UPDATE_RESTART_READY_V1\r\n", true,
       "update restart was not accepted"},
      {"nothing at all", "", false, "update restart was not accepted"},
      {"marker without line feed", "TORVELANE_UPDATE_RESTART_READY_V1", false,
       "update restart was not accepted"},
      {"200 bytes without line feed", std::string(200, 'T'), true, "update restart was not accepted"},
      {"128 bytes and a line feed", std::string(128, 'T') + "\n", true, "update restart was not accepted"},
      {"a log line first", "starting\nTORVELANE_UPDATE_RESTART_READY_V1\n", true,
       "update restart was not accepted"},
      {"leading space", " TORVELANE_UPDATE_RESTART_READY_V1\n", true, "update restart was not accepted"},
      {"invalid UTF-8", "TORVELANE\xff\xfe\n", true, "update restart acknowledgement could not be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_from_pipe(c.bytes, c.keep_open), c.expected);
  }
}

TEST(RestartAcknowledgement, ResultIsDroppedWhenNobodyListens) {
  auto [sender, receiver] = foundation::bounded_channel<AcknowledgementResult>(1);
  { auto gone = std::move(receiver); }
  std::array<int, 2> ends{-1, -1};
  ASSERT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0);
  ::close(ends[1]);
  read_restart_acknowledgement(std::move(sender), OwnedDescriptor(ends[0]));
  // The test does not close the read end itself. fcntl failing on the old number shows that the
  // reader closed it although its result had no taker.
  EXPECT_EQ(::fcntl(ends[0], F_GETFD), -1) << "the pipe is closed";
}

}  // namespace
}  // namespace torvelane::update
