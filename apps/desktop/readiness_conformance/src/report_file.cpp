#include "readiness_conformance/report_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>

namespace torvelane::readiness_conformance {

namespace {

using foundation::fail;

std::string last_error_text() {
  return std::error_code(errno, std::generic_category()).message();
}

// Writes everything, retrying interrupted and short writes; the errno of a
// failure is left for the caller.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0 && errno == EINTR)
      continue;
    if (wrote <= 0) {
      if (wrote == 0)
        errno = EIO;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

int open_retrying(const char* path, int flags, mode_t mode) {
  int fd = -1;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Closes and reports whether the close succeeded, keeping its errno.
bool close_checked(int fd) {
  return ::close(fd) == 0 || errno == EINTR;
}

}  // namespace

foundation::Result<void, std::string> write_report_file(const std::filesystem::path& path,
                                                        std::string_view text) {
  const int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0)
    return fail(last_error_text());
  if (!write_all(fd, text)) {
    std::string error = last_error_text();
    ::close(fd);
    return fail(std::move(error));
  }
  if (!close_checked(fd))
    return fail(last_error_text());
  return {};
}

std::optional<std::filesystem::path> partial_report_path(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..")
    return std::nullopt;
  std::string partial = ".";
  partial += name.string();
  partial += ".";
  partial += std::to_string(::getpid());
  partial += ".partial";
  return path.parent_path() / partial;
}

foundation::Result<void, std::string> replace_report_file(const std::filesystem::path& path,
                                                          const std::filesystem::path& temporary,
                                                          std::string_view text) {
  // The name is predictable, so whatever stands there now (a leftover of a
  // crashed run, or a link planted to make this run write elsewhere) goes,
  // and the file is then made new without following a link.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
    return fail(last_error_text());
  const int fd =
      open_retrying(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0)
    return fail(last_error_text());
  const auto abandon = [&](std::string error) {
    ::unlink(temporary.c_str());
    return fail(std::move(error));
  };
  if (!write_all(fd, text) || ::fsync(fd) != 0) {
    std::string error = last_error_text();
    ::close(fd);
    return abandon(std::move(error));
  }
  if (!close_checked(fd))
    return abandon(last_error_text());
  if (std::rename(temporary.c_str(), path.c_str()) != 0)
    return abandon(last_error_text());
  return {};
}

}  // namespace torvelane::readiness_conformance
