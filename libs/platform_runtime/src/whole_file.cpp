#include "platform_runtime/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <span>

#include "lifecycle/detail/posix_file.hpp"

namespace torvelane::platform_runtime {

namespace {

using detail::last_error;
using detail::UniqueFd;

FileReadError read_error(FileReadFailure failure, std::error_code code = {}) {
  return {failure, code};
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
                                                        const std::filesystem::path& temporary,
                                                        std::string_view bytes) {
  const auto failed = [](FileReplaceStage stage, std::error_code code) {
    return foundation::fail(FileReplaceError{stage, code});
  };
  int fd = -1;
  do {
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return failed(FileReplaceStage::WriteTemporary, last_error());
  UniqueFd file(fd);
  if (auto code = detail::write_all(file.get(), std::as_bytes(std::span(bytes.data(), bytes.size()))))
    return failed(FileReplaceStage::WriteTemporary, code);
  // Without the flush a crash after the rename could leave the new name on
  // blocks that were never written.
  if (auto code = detail::sync_file(file.get()))
    return failed(FileReplaceStage::WriteTemporary, code);
  if (auto code = file.close())
    return failed(FileReplaceStage::WriteTemporary, code);
  if (std::rename(temporary.c_str(), target.c_str()) != 0)
    return failed(FileReplaceStage::Publish, last_error());
  std::filesystem::path directory = target.parent_path();
  if (directory.empty())
    directory = ".";
  if (auto code = detail::sync_directory(directory))
    return failed(FileReplaceStage::Publish, code);
  return {};
}

}  // namespace torvelane::platform_runtime
