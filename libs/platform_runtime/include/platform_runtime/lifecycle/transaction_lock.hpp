// The update transaction lock: only one launcher process at a time installs,
// recovers or removes local data. The lock is the file "transaction.lock" in
// the lifecycle directory, held under an exclusive advisory lock for the life
// of the TransactionLock and holding the owner's process id and a line feed.
// The kernel drops the advisory lock when its owner dies, so a lock left by a
// dead process is taken over, and no reader can mistake a lock that is being
// set up for a stale one. Move-only; one owner.
#pragma once

#include <filesystem>

#include "foundation/result.hpp"
#include "platform_runtime/lifecycle_error.hpp"

namespace torvelane::platform_runtime {

class TransactionLock {
 public:
  TransactionLock(TransactionLock&& other) noexcept;
  TransactionLock& operator=(TransactionLock&& other) noexcept;
  TransactionLock(const TransactionLock&) = delete;
  TransactionLock& operator=(const TransactionLock&) = delete;
  // Removes the lock file and ignores every error.
  ~TransactionLock();

  // Removes the lock file (a missing file counts as removed) and gives the
  // lock up; UninstallCleanupPending when the file cannot be removed. The lock
  // holds nothing afterwards.
  foundation::Result<void, LifecycleError> release();

  bool held() const { return fd_ >= 0; }
  const std::filesystem::path& path() const { return path_; }

 private:
  friend foundation::Result<TransactionLock, LifecycleError> acquire_transaction_lock(
      const std::filesystem::path& lifecycle_directory);
  TransactionLock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  void drop();

  std::filesystem::path path_;
  int fd_ = -1;
};

// TransactionActive when another holder is alive (this process included) or
// the lock file cannot be created, locked or written. Once held, leftovers of
// interrupted state-file writes in the lifecycle directory are removed.
foundation::Result<TransactionLock, LifecycleError> acquire_transaction_lock(
    const std::filesystem::path& lifecycle_directory);

}  // namespace torvelane::platform_runtime
