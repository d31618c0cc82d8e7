/*
 * Tests acquire_transaction_lock against live holders, dead holders and files left behind. Forked
 * Holder children take the lock from another process and are killed to imitate a crash.
 * Throughout, a lock still held must give TransactionActive, while an unlocked regular file must
 * be taken over and rewritten with the new owner's process id.
 */
#include "platform_runtime/lifecycle/transaction_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.hpp"

namespace torvelane::platform_runtime {
namespace {

namespace fs = std::filesystem;

// The expected text of a held lock file: process 4242 gives "4242" and a newline.
std::string pid_line(pid_t pid) {
  return std::to_string(pid) + "\n";
}

// A child process that runs `hold` and then waits to be killed; the parent
// continues once the child has reported that it holds what it should.
class Holder {
 public:
  template <typename F>
  explicit Holder(F hold) {
    // The child reports through this pipe with one byte, 'y' or 'n', and the parent's read blocks
    // until it comes. The parent closes its own write end first, so a child that dies early ends
    // the read with 0 bytes instead of leaving it waiting.
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_ = ::fork();
    // The death signal set first ends the child if the parent goes away, so an aborted test run
    // leaves no process holding the lock.
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(fds[0]);
      char ok = hold() ? 'y' : 'n';
      (void)::write(fds[1], &ok, 1);
      // The child must never leave this loop: returning would run the rest of the test, and its
      // cleanup, a second time.
      while (true) {
        ::pause();
      }
    }
    ::close(fds[1]);
    char ok = 0;
    EXPECT_EQ(::read(fds[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    ::close(fds[0]);
  }
  ~Holder() { kill(); }
  pid_t pid() const { return pid_; }
  // Waiting for the child guarantees that its descriptors, and the locks on them, are gone on
  // return. Setting pid_ to -1 turns the destructor's later call into a no-op and keeps a reused
  // id from being signalled.
  void kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
};

TEST(TransactionLock, ExcludesALiveHolderAndTakesOverFromADeadOne) {
  testing::TempDir dir;
  // Neither directory exists yet, so acquiring the lock must also create them.
  const fs::path lifecycle = dir / "nested/.Torvelane-lifecycle";
  Holder holder([&] {
    // Kept until the child is killed.
    static std::optional<foundation::Result<TransactionLock, LifecycleError>> kept;
    kept.emplace(acquire_transaction_lock(lifecycle));
    return kept->has_value();
  });
  EXPECT_EQ(testing::read_file(lifecycle / "transaction.lock"), pid_line(holder.pid()));
  EXPECT_EQ(testing::error_of(acquire_transaction_lock(lifecycle)), LifecycleError::TransactionActive);

  holder.kill();  // dies without cleaning up; its file stays behind
  EXPECT_TRUE(fs::exists(lifecycle / "transaction.lock"));
  auto lock = acquire_transaction_lock(lifecycle);
  ASSERT_TRUE(lock.has_value());
  // The takeover has to replace the dead child's id with this process's own.
  EXPECT_EQ(testing::read_file(lifecycle / "transaction.lock"), pid_line(::getpid()));
}

TEST(TransactionLock, ALockBeingSetUpIsNotStale) {
  // The holder has the file locked but has not written its id yet: an empty
  // lock file must not be taken over.
  testing::TempDir dir;
  Holder holder([&] {
    // Locks the file directly, so it stays empty as in the moment between locking and writing the
    // id. The descriptor is left open because closing it would drop the lock.
    int fd = ::open((dir / "transaction.lock").c_str(), O_RDWR | O_CREAT, 0644);
    return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
  });
  EXPECT_EQ(testing::error_of(acquire_transaction_lock(dir.path())), LifecycleError::TransactionActive);
  // The refused attempt must not have written its own id into the holder's file.
  EXPECT_EQ(testing::read_file(dir / "transaction.lock"), "");
}

TEST(TransactionLock, TakesOverLeftFilesWhateverTheyHold) {
  // No process locks these files, so none of the contents may prevent a takeover: not a negative
  // number, not one too large for 64 bits, and not this process's own id, which a reused process
  // id could leave there.
  const std::string kContents[] = {
      "", "abc", "-5\n", "99999999999999999999999", "\xff\xfe", " 4242\r\n", pid_line(::getpid())};
  for (const auto& content : kContents) {
    SCOPED_TRACE(content);
    testing::TempDir dir;
    testing::write_file(dir / "transaction.lock", content);
    auto lock = acquire_transaction_lock(dir.path());
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(testing::read_file(dir / "transaction.lock"), pid_line(::getpid()));
  }
}

TEST(TransactionLock, OneHolderPerProcessUntilReleased) {
  testing::TempDir dir;
  {
    auto first = acquire_transaction_lock(dir.path());
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(testing::error_of(acquire_transaction_lock(dir.path())), LifecycleError::TransactionActive);
    // Ownership moves to `moved`. Both objects are destroyed at the end of the block, and the lock
    // file must be gone after that.
    auto moved = std::move(*first);
    EXPECT_TRUE(moved.held());
  }
  EXPECT_FALSE(fs::exists(dir / "transaction.lock"));

  auto lock = acquire_transaction_lock(dir.path());
  ASSERT_TRUE(lock.has_value());
  // With the lock file already deleted by someone else, release must still succeed and leave the
  // lock free to be acquired again.
  fs::remove(dir / "transaction.lock");
  EXPECT_TRUE(lock->release().has_value());
  EXPECT_FALSE(lock->held());
  EXPECT_TRUE(acquire_transaction_lock(dir.path()).has_value());
}

TEST(TransactionLock, RefusesALinkAsLockFile) {
  testing::TempDir dir;
  // The target is an empty, unlocked file, which would be taken over if it were the lock file
  // itself; the refusal therefore comes from the link.
  testing::write_file(dir / "target", "");
  fs::create_symlink(dir / "target", dir / "transaction.lock");
  EXPECT_EQ(testing::error_of(acquire_transaction_lock(dir.path())), LifecycleError::TransactionActive);
}

TEST(TransactionLock, RemovesLeftoversOfInterruptedWrites) {
  testing::TempDir dir;
  // Leftovers start with a dot and end in ".next", and lie in the root, `active` or `manifests`.
  // The finished record lacks both marks and .hidden lacks the ending, so these two must survive.
  testing::write_file(dir / "active/.00000000000000000007-r1.json.next", "{");
  testing::write_file(dir / "manifests/.00000000000000000007-r1.json.next", "{");
  testing::write_file(dir / ".update-3-activated.json.next", "{");
  testing::write_file(dir / "active/00000000000000000007-r1.json", "{}");
  testing::write_file(dir / "active/.hidden", "kept");
  auto lock = acquire_transaction_lock(dir.path());
  ASSERT_TRUE(lock.has_value());
  EXPECT_FALSE(fs::exists(dir / "active/.00000000000000000007-r1.json.next"));
  EXPECT_FALSE(fs::exists(dir / "manifests/.00000000000000000007-r1.json.next"));
  EXPECT_FALSE(fs::exists(dir / ".update-3-activated.json.next"));
  EXPECT_TRUE(fs::exists(dir / "active/00000000000000000007-r1.json"));
  EXPECT_TRUE(fs::exists(dir / "active/.hidden"));
}

}  // namespace
}  // namespace torvelane::platform_runtime
