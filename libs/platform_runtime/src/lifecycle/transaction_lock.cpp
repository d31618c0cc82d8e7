#include "platform_runtime/lifecycle/transaction_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "lifecycle/detail/posix_file.hpp"
#include "platform_runtime/lifecycle/atomic_write.hpp"
#include "platform_runtime/lifecycle/install_layout.hpp"
#include "platform_runtime/lifecycle/removal_guard.hpp"
#include "platform_runtime/private_directory.hpp"

namespace torvelane::platform_runtime {

namespace fs = std::filesystem;
using detail::UniqueFd;
using foundation::fail;

TransactionLock::TransactionLock(TransactionLock&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

TransactionLock& TransactionLock::operator=(TransactionLock&& other) noexcept {
  if (this != &other) {
    drop();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TransactionLock::~TransactionLock() {
  drop();
}

void TransactionLock::drop() {
  if (fd_ < 0) {
    return;
  }
  // The file goes first and the advisory lock last, so nobody can lock a file
  // that is still about to be removed under them.
  (void)remove_file_if_present(path_);
  ::close(std::exchange(fd_, -1));
}

foundation::Result<void, LifecycleError> TransactionLock::release() {
  if (fd_ < 0) {
    return {};
  }
  auto removed = remove_file_if_present(path_);
  ::close(std::exchange(fd_, -1));
  if (!removed) {
    return fail(LifecycleError::UninstallCleanupPending);
  }
  return {};
}

foundation::Result<TransactionLock, LifecycleError> acquire_transaction_lock(
    const fs::path& lifecycle_directory) {
  constexpr auto active = LifecycleError::TransactionActive;
  if (create_private_directories(lifecycle_directory)) {
    return fail(active);
  }
  const fs::path path = lifecycle_directory / TRANSACTION_LOCK_FILE;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int raw = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
    if (raw < 0) {
      return fail(active);
    }
    UniqueFd fd(raw);
    // flock locks belong to the open file, so a second acquire in this very
    // process conflicts as well.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      return fail(active);
    }
    // The previous owner may have removed the file between our open and our
    // lock; a lock on a removed file excludes nobody.
    struct stat opened {};
    auto current = detail::stat_no_follow(path);
    if (::fstat(fd.get(), &opened) != 0) {
      return fail(active);
    }
    if (!current || current->st_ino != opened.st_ino || current->st_dev != opened.st_dev) {
      continue;
    }
    const std::string content = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd.get(), 0) != 0 || detail::write_all(fd.get(), std::as_bytes(std::span(content))) ||
        detail::sync_file(fd.get())) {
      return fail(active);
    }
    remove_atomic_write_leftovers(lifecycle_directory);
    remove_atomic_write_leftovers(lifecycle_directory / ACTIVE_DIRECTORY);
    remove_atomic_write_leftovers(lifecycle_directory / MANIFESTS_DIRECTORY);
    return TransactionLock(path, fd.release());
  }
  return fail(active);
}

}  // namespace torvelane::platform_runtime
