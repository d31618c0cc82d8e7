// Writers killed at arbitrary points: each run forks a child that writes in a
// loop and kills it after a growing delay, then checks what a later launcher
// finds on disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "platform_runtime/lifecycle/atomic_write.hpp"
#include "platform_runtime/lifecycle/record_reader.hpp"
#include "platform_runtime/lifecycle/release_store.hpp"
#include "platform_runtime/lifecycle/transaction_lock.hpp"
#include "platform_runtime/lifecycle/update_journal.hpp"
#include "test_support.hpp"

namespace torvelane::platform_runtime {
namespace {

namespace fs = std::filesystem;

// With the delay that kill_midway computes from the run number, twelve runs reach from 300
// microseconds at run 0 to 300 + 11 * 250 = 3050 at run 11.
constexpr int kRuns = 12;

// Runs `step` over and over in a child process until it is killed.
void kill_midway(int run, const std::function<void(std::uint64_t)>& step) {
  // The child gets a copy of the test's memory, so `step` can use the directory and keys the
  // parent prepared. It leaves the loop only by SIGKILL, which runs no destructors and no cleanup
  // in the child. The parent reaps it before returning, so nothing is writing any more when the
  // checks begin.
  pid_t pid = ::fork();
  // Should the test process itself die first, the death signal keeps the endless loop from
  // outliving it.
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (std::uint64_t i = 0;; ++i) {
      step(i);
    }
  }
  ::usleep(static_cast<useconds_t>(300 + run * 250));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(InterruptedWrites, AStateFileIsWhollyOldOrWhollyNew) {
  // Half a mebibyte of one letter gives the kill time to land inside a write, and a cut or mixed
  // file then equals neither text.
  const std::string a(512 << 10, 'a');
  const std::string b(512 << 10, 'b');
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    testing::TempDir dir;
    kill_midway(
        run, [&](std::uint64_t i) { (void)write_file_atomically(dir.path(), "state.json", i % 2 ? b : a); });
    // No file at all is a legal outcome: the kill may come before the first write has finished.
    if (fs::exists(dir / "state.json")) {
      const std::string found = testing::read_file(dir / "state.json");
      EXPECT_TRUE(found == a || found == b);
    }
    // The next write must succeed over whatever the dead writer left behind, and its temporary
    // name must be gone afterwards.
    ASSERT_TRUE(write_file_atomically(dir.path(), "state.json", "{}").has_value());
    EXPECT_EQ(testing::read_file(dir / "state.json"), "{}");
    EXPECT_FALSE(fs::exists(dir / ".state.json.next"));
  }
}

TEST(InterruptedWrites, TheStoreStaysReadableAfterADeadActivation) {
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    testing::StoreScene scene;
    const ActiveRelease first = scene.install("r1", 1);
    kill_midway(run, [&](std::uint64_t i) {
      // Generations start at 2, above the installed 1, and rise with each round. The manifest is
      // stored before the active record that refers to its release.
      const ActiveRelease next = ActiveRelease::of("r1", i + 2);
      auto signed_manifest =
          testing::sign_manifest(scene.signer(), testing::valid_manifest("r1", i + 2, {{"app", "program"}}));
      (void)store_signed_manifest(scene.layout(), signed_manifest, next);
      (void)write_active_release(scene.layout(), next);
    });
    // The outer value means that reading worked, the inner one that a record was found. One was
    // installed before the fork, so finding none would mean it was lost.
    auto active = read_active_release(scene.layout());
    ASSERT_TRUE(active.has_value());
    ASSERT_TRUE(active->has_value());
    // Equality is allowed because the child may die before its first activation takes effect.
    EXPECT_GE((*active)->install_generation, first.install_generation);
    // Each record on disk is whole, whatever the moment of the kill.
    for (const auto& entry : fs::directory_iterator(scene.layout().lifecycle_root() / "active")) {
      // Temporary files may still be here and may be cut short, so they are left out until the
      // lock has been taken.
      if (!is_atomic_write_leftover(entry.path().filename().string())) {
        EXPECT_TRUE(read_active_release_document(testing::read_file(entry.path())).has_value());
      }
    }
    // Taking the lock is expected to clear the leftovers of dead writers from both folders, so the
    // scan must come after it.
    auto lock = acquire_transaction_lock(scene.layout().lifecycle_root());
    ASSERT_TRUE(lock.has_value());
    for (const char* sub : {"active", "manifests"}) {
      for (const auto& entry : fs::directory_iterator(scene.layout().lifecycle_root() / sub)) {
        EXPECT_FALSE(is_atomic_write_leftover(entry.path().filename().string())) << entry.path();
      }
    }
  }
}

TEST(InterruptedWrites, AJournalStepKilledMidwayLeavesAReadableJournal) {
  // The child cycles through these by i % 6, so after Cleanup at i = 5 it goes back to Preparing
  // at i = 6.
  constexpr UpdateJournalState kStates[] = {
      UpdateJournalState::Preparing, UpdateJournalState::Staged,        UpdateJournalState::ProcessesStopped,
      UpdateJournalState::Activated, UpdateJournalState::HealthChecked, UpdateJournalState::Cleanup};
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    testing::StoreScene scene;
    const UpdateJournal base{UpdateJournalState::Preparing, ActiveRelease::of("r2", 9),
                             ActiveRelease::of("r1", 7)};
    // Written before the fork, so a readable journal has to exist however early the kill comes.
    ASSERT_TRUE(write_journal_state(scene.layout(), base).has_value());
    kill_midway(run, [&](std::uint64_t i) {
      UpdateJournal step = base;
      step.state = kStates[i % 6];
      (void)write_journal_state(scene.layout(), step);
    });
    auto journal = read_update_journal(scene.layout());
    ASSERT_TRUE(journal.has_value());
    ASSERT_TRUE(journal->has_value());
    // Only the candidate is compared, as the state found depends on the moment of the kill.
    EXPECT_EQ((*journal)->candidate, base.candidate);

    auto lock = acquire_transaction_lock(scene.layout().lifecycle_root());
    ASSERT_TRUE(lock.has_value());
    UpdateJournal next = base;
    next.state = UpdateJournalState::Cleanup;
    ASSERT_TRUE(write_journal_state(scene.layout(), next).has_value());
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(scene.layout().lifecycle_root())) {
      if (entry.is_regular_file() && entry.path().filename() != "transaction.lock") {
        left.push_back(entry.path().filename().string());
      }
    }
    // One more step under the lock must leave a single journal file, whatever states the child had
    // written. Cleanup is at index 5 of the list above, which matches the 5 in the name.
    EXPECT_EQ(left, std::vector<std::string>{"update-5-cleanup.json"});
  }
}

}  // namespace
}  // namespace torvelane::platform_runtime
