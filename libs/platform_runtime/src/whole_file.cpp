#include "platform_runtime/whole_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <span>
#include <string_view>

#include "lifecycle/detail/posix_file.hpp"

namespace torvelane::platform_runtime {

namespace {

using detail::last_error;
using detail::UniqueFd;

// mkostemp's placeholder: six characters it replaces with letters and digits.
constexpr std::string_view RANDOM_TEMPLATE = "XXXXXX";

FileReadError read_error(FileReadFailure failure, std::error_code code = {}) {
  return {failure, code};
}

bool is_temporary_name(std::string_view name, std::string_view temporary_name) {
  if (name.size() != temporary_name.size() + 1 + RANDOM_TEMPLATE.size() ||
      !name.starts_with(temporary_name) || name[temporary_name.size()] != '.')
    return false;
  name.remove_prefix(temporary_name.size() + 1);
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

}  // namespace

foundation::Result<std::string, FileReadError> read_whole_file(const std::filesystem::path& path,
                                                               std::size_t max_bytes) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const std::error_code code = last_error();
    const bool missing = code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory;
    return foundation::fail(read_error(missing ? FileReadFailure::NotFound : FileReadFailure::System, code));
  }
  UniqueFd file(fd);
  struct stat meta {};
  if (::fstat(file.get(), &meta) != 0)
    return foundation::fail(read_error(FileReadFailure::System, last_error()));
  if (!S_ISREG(meta.st_mode)) {
    // What reading it would have reported.
    const std::errc code = S_ISDIR(meta.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument;
    return foundation::fail(read_error(FileReadFailure::NotAFile, std::make_error_code(code)));
  }
  if (static_cast<std::uint64_t>(meta.st_size) > max_bytes)
    return foundation::fail(read_error(FileReadFailure::TooLarge));
  // One byte of room past the bound shows a file that grew after the look.
  std::string bytes(static_cast<std::size_t>(meta.st_size) + 1, '\0');
  std::size_t length = 0;
  for (;;) {
    if (length == bytes.size()) {
      if (length > max_bytes)
        return foundation::fail(read_error(FileReadFailure::TooLarge));
      bytes.resize(std::min(max_bytes + 1, bytes.size() * 2));
    }
    auto got = detail::read_some(file.get(), std::as_writable_bytes(std::span(bytes)).subspan(length));
    if (!got)
      return foundation::fail(read_error(FileReadFailure::System, got.error()));
    if (got.value() == 0)
      break;
    length += got.value();
  }
  if (length > max_bytes)
    return foundation::fail(read_error(FileReadFailure::TooLarge));
  bytes.resize(length);
  return bytes;
}

foundation::Result<void, FileReplaceError> replace_file(const std::filesystem::path& target,
                                                        std::string_view temporary_name,
                                                        std::string_view bytes) {
  const auto failed = [](FileReplaceStage stage, std::error_code code) {
    return foundation::fail(FileReplaceError{stage, code});
  };
  std::filesystem::path directory = target.parent_path();
  if (directory.empty())
    directory = ".";
  // A start clearing stale temporaries may take one between its creation and
  // its lock; the next name is tried then, a few times at most.
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::string name = (directory / temporary_name).string();
    name.append(".").append(RANDOM_TEMPLATE);
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
      return failed(FileReplaceStage::WriteTemporary, last_error());
    UniqueFd file(fd);
    const auto abandon = [&name](FileReplaceStage stage, std::error_code code) {
      (void)::unlink(name.c_str());
      return foundation::fail(FileReplaceError{stage, code});
    };
    // Held until the file is closed, after the rename, so that a cleanup
    // never takes a temporary that is being written.
    int locked = -1;
    do {
      locked = ::flock(file.get(), LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0)
      return abandon(FileReplaceStage::WriteTemporary, last_error());
    struct stat meta {};
    if (::fstat(file.get(), &meta) != 0)
      return abandon(FileReplaceStage::WriteTemporary, last_error());
    if (meta.st_nlink == 0)
      continue;
    if (auto code = detail::write_all(file.get(), std::as_bytes(std::span(bytes.data(), bytes.size()))))
      return abandon(FileReplaceStage::WriteTemporary, code);
    // Without the flush a crash after the rename could leave the new name on
    // blocks that were never written.
    if (auto code = detail::sync_file(file.get()))
      return abandon(FileReplaceStage::WriteTemporary, code);
    if (std::rename(name.c_str(), target.c_str()) != 0)
      return abandon(FileReplaceStage::Publish, last_error());
    if (auto code = detail::sync_directory(directory))
      return failed(FileReplaceStage::Publish, code);
    return {};
  }
  return failed(FileReplaceStage::WriteTemporary,
                std::make_error_code(std::errc::resource_unavailable_try_again));
}

void remove_stale_temporaries(const std::filesystem::path& directory, std::string_view temporary_name) {
  int opened = -1;
  do {
    opened = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0)
    return;
  const UniqueFd dir(opened);
  auto names = detail::list_open_directory(dir.get());
  if (!names)
    return;
  for (const std::string& name : *names) {
    if (!is_temporary_name(name, temporary_name))
      continue;
    const int fd =
        ::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
      continue;
    const UniqueFd file(fd);
    struct stat held {};
    if (::fstat(file.get(), &held) != 0 || !S_ISREG(held.st_mode) ||
        ::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
      continue;
    // The writer may have renamed the file away between the open and the
    // lock; only the same file under the same name goes.
    struct stat named {};
    if (::fstatat(dir.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino)
      (void)::unlinkat(dir.get(), name.c_str(), 0);
  }
}

}  // namespace torvelane::platform_runtime
