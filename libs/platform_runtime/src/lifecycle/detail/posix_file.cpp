/*
 * Wraps POSIX calls so that failures come back as error codes and descriptors have one owner.
 * Reads and writes retry when a signal interrupts them.
 */
#include "lifecycle/detail/posix_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace torvelane::platform_runtime::detail {

// Call it straight after the failing call, before anything else can change errno. The generic
// category makes the result comparable with std::errc values.
std::error_code last_error() {
  return {errno, std::generic_category()};
}

// Closes the descriptor held so far before taking the other; without the self test, a self-move
// would close the very descriptor it should keep.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  close();
}

std::error_code UniqueFd::close() {
  if (fd_ < 0) {
    return {};
  }
  // The member is cleared before the close, so a later close() or the destructor does nothing
  // instead of closing a number the system may have given out again.
  int fd = release();
  // Linux releases the descriptor even when close reports EINTR; never retry.
  return ::close(fd) == 0 ? std::error_code() : last_error();
}

SysResult<struct stat> stat_no_follow(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return foundation::fail(last_error());
  }
  return st;
}

SysResult<struct stat> stat_follow(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return foundation::fail(last_error());
  }
  return st;
}

SysResult<UniqueFd> create_new_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    return foundation::fail(last_error());
  }
  return UniqueFd(fd);
}

std::error_code write_all(int fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return last_error();
    }
    // If 4 of 10 bytes were taken, the next round offers the remaining 6.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

SysResult<std::size_t> read_some(int fd, std::span<std::byte> buffer) {
  while (true) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) {
      return foundation::fail(last_error());
    }
  }
}

std::error_code sync_file(int fd) {
  return ::fsync(fd) == 0 ? std::error_code() : last_error();
}

std::error_code sync_directory(const std::filesystem::path& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return last_error();
  }
  UniqueFd owned(fd);
  if (auto ec = sync_file(owned.get())) {
    return ec;
  }
  return owned.close();
}

SysResult<std::vector<std::string>> list_open_directory(int dirfd) {
  // The stream works on a copy, so the caller's descriptor stays open and usable.
  int copy = ::dup(dirfd);
  if (copy < 0) {
    return foundation::fail(last_error());
  }
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    // Saved first, because closing the copy may overwrite errno.
    auto ec = last_error();
    ::close(copy);
    return foundation::fail(ec);
  }
  // closedir also closes the copy. Copy and original share one read position, so without the
  // rewind a second listing of the same descriptor would start where the first ended and find
  // nothing.
  std::unique_ptr<DIR, int (*)(DIR*)> owned(dir, ::closedir);
  ::rewinddir(dir);
  std::vector<std::string> names;
  while (true) {
    // readdir returns null both at the end and on an error; a cleared errno tells them apart.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        return foundation::fail(last_error());
      }
      return names;
    }
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
  }
}

}  // namespace torvelane::platform_runtime::detail
