// The small slice of the POSIX file system that the release store uses: an
// owning descriptor, metadata without following links, create-new files,
// whole writes, flushes of a file and of its directory and directory
// listings; the walks below open directories are in dir_walk.hpp. Errors are
// the system's error codes; callers give them their lifecycle meaning.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/result.hpp"

namespace torvelane::platform_runtime::detail {

template <typename T>
using SysResult = foundation::Result<T, std::error_code>;

std::error_code last_error();

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and reports what close reported.
  std::error_code close();

 private:
  int fd_ = -1;
};

// Metadata of the entry itself, a link not followed.
SysResult<struct stat> stat_no_follow(const std::filesystem::path& path);
SysResult<struct stat> stat_follow(const std::filesystem::path& path);

inline bool is_link(const struct stat& st) {
  return S_ISLNK(st.st_mode);
}
inline bool is_directory(const struct stat& st) {
  return S_ISDIR(st.st_mode);
}

// Creates a new file for writing; an existing entry of that name, a link
// included, is an error (EEXIST).
SysResult<UniqueFd> create_new_file(const std::filesystem::path& path);

// Writes every byte, repeating short and interrupted writes.
std::error_code write_all(int fd, std::span<const std::byte> bytes);
// Reads up to size bytes, repeating interrupted reads; returns the count (0 at the end).
SysResult<std::size_t> read_some(int fd, std::span<std::byte> buffer);

std::error_code sync_file(int fd);
// Makes a rename or removal inside the directory durable.
std::error_code sync_directory(const std::filesystem::path& directory);

// The names in an open directory, without "." and "..", in listing order;
// the descriptor stays open.
SysResult<std::vector<std::string>> list_open_directory(int dirfd);

}  // namespace torvelane::platform_runtime::detail
