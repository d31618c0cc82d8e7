/*
 * Swaps descriptor 2 for a scratch file and back, flushing stderr before each switch so that
 * buffered text lands on the side it was written for.
 */
#include "stderr_capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace torvelane::platform_runtime::testing {

StderrCapture::StderrCapture() {
  std::string pattern = (std::filesystem::temp_directory_path() / "torvelane-stderr.XXXXXX").string();
  // mkstemp fills in the XXXXXX in place, so pattern holds the real name only after this call.
  const int fd = ::mkstemp(pattern.data());
  path_ = pattern;
  std::fflush(stderr);
  saved_fd_ = ::dup(STDERR_FILENO);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
}

StderrCapture::~StderrCapture() {
  std::fflush(stderr);
  ::dup2(saved_fd_, STDERR_FILENO);
  ::close(saved_fd_);
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

std::string StderrCapture::text() const {
  // A separate open reads from the start without moving the position the writers use.
  std::ifstream in(path_, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace torvelane::platform_runtime::testing
