/*
 * Reads the launcher's first output line within a fixed limit and turns it into one result.
 * Reading stops at a line feed, end of file, the limit or an error, and the judge then decides
 * from the bytes gathered.
 */
#include "update/restart_acknowledgement.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform_runtime/text_checks.hpp"

namespace torvelane::update {

std::string_view message(AcknowledgementError error) {
  switch (error) {
    case AcknowledgementError::Unreadable:
      return "update restart acknowledgement could not be read";
    case AcknowledgementError::NotAccepted:
      return "update restart was not accepted";
  }
  return "update restart was not accepted";
}

AcknowledgementResult judge_restart_acknowledgement(std::string_view line, bool read_failed) {
  // Tested first, so a failed read or malformed text is Unreadable even when the line is also
  // empty or too long.
  if (read_failed || !platform_runtime::is_valid_utf8(line))
    return foundation::fail(AcknowledgementError::Unreadable);
  if (line.empty() || line.size() >= RESTART_ACKNOWLEDGEMENT_MAX_BYTES)
    return foundation::fail(AcknowledgementError::NotAccepted);
  if (line != RESTART_ACKNOWLEDGEMENT_LINE)
    return foundation::fail(AcknowledgementError::NotAccepted);
  return {};
}

void read_restart_acknowledgement(foundation::Sender<AcknowledgementResult> results, OwnedDescriptor pipe) {
  // Reads never ask for more than the line may still hold, so nothing past
  // the limit is taken from the pipe.
  std::array<char, RESTART_ACKNOWLEDGEMENT_MAX_BYTES> line{};
  std::size_t filled = 0;
  bool read_failed = false;
  bool line_ended = false;
  while (!line_ended && filled < line.size()) {
    const ssize_t got = ::read(pipe.get(), line.data() + filled, line.size() - filled);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      read_failed = true;
      break;
    }
    // End of file before a line feed is not a read failure; the partial line goes to the judge,
    // where it cannot match.
    if (got == 0)
      break;
    const std::size_t end = filled + static_cast<std::size_t>(got);
    for (std::size_t i = filled; i < end; ++i) {
      if (line[i] == '\n') {
        // Drops whatever the same read brought after the line feed, but keeps the feed because the
        // expected line ends in one.
        filled = i + 1;
        line_ended = true;
        break;
      }
    }
    if (!line_ended)
      filled = end;
  }
  pipe.reset();
  (void)results.try_send(judge_restart_acknowledgement(std::string_view(line.data(), filled), read_failed));
}

}  // namespace torvelane::update
