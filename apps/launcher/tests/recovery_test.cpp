#include "launcher_commands/recovery.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "launcher_commands/desktop_launch.hpp"
#include "launcher_commands/readiness_probe.hpp"
#include "platform_runtime/lifecycle/release_store.hpp"
#include "platform_runtime/lifecycle/update_journal.hpp"
#include "test_support.hpp"

namespace torvelane::launcher {
namespace {

using platform_runtime::ActiveRelease;
using platform_runtime::LifecycleError;
using platform_runtime::UpdateJournal;
using platform_runtime::UpdateJournalState;
using platform_runtime::testing::error_of;
using platform_runtime::testing::StoreScene;
using platform_runtime::testing::write_file;
namespace fs = std::filesystem;

// Identity and generation come from the given release, so the report passes only when that same
// release is probed. The remaining values are fixed at ones the probe accepts, such as a process
// id and a provider count above zero.
std::string report_for(const ActiveRelease& release) {
  return "{\"schema_version\":2,\"release_identity\":\"" + release.release_identity +
         "\",\"install_generation\":" + std::to_string(release.install_generation) +
         ",\"desktop_process_id\":7,\"workspace_revision\":0,\"provider_count\":1,"
         "\"workspace_restored\":true,\"market_service_ready\":true,\"account_runtime_ready\":true}";
}

// A release whose terminal is the stand-in.
ActiveRelease install(StoreScene& scene, const std::string& identity, std::uint64_t generation) {
  const ActiveRelease release = scene.install(
      identity, generation,
      {{"torvelane_desktop", platform_runtime::testing::read_file(TORVELANE_READINESS_CANDIDATE)}});
  // The probe has to execute this file, so the owner needs the execute permission; the call
  // replaces the mode with read, write and execute for the owner alone.
  fs::permissions(release_executable_path(scene.layout().install_root(), release.directory_name),
                  fs::perms::owner_all);
  return release;
}

// Both releases' entries as a transaction leaves them once the candidate is
// written, the candidate's terminal being the stand-in.
class RecoveryTest : public ::testing::Test {
 protected:
  // Only the mode is set here. The report text is left to the tests that need one, and the
  // destructor clears both so that nothing reaches the next test.
  RecoveryTest() {
    previous_ = install(scene_, "previous-build-0030", 30);
    candidate_ = install(scene_, "candidate-build-0031", 31);
    ::setenv("TORVELANE_CANDIDATE_MODE", "report", 1);
  }
  ~RecoveryTest() override {
    ::unsetenv("TORVELANE_CANDIDATE_MODE");
    ::unsetenv("TORVELANE_CANDIDATE_REPORT");
  }

  const fs::path& root() const { return scene_.layout().install_root(); }
  std::optional<ActiveRelease> active() const {
    return platform_runtime::read_active_release(scene_.layout()).value();
  }
  // True while any of the three traces remains: directory, active record or manifest. A false
  // result therefore proves complete removal, but a true one does not prove that the release is
  // whole.
  bool has_release(const ActiveRelease& release) const {
    return fs::exists(root() / "versions" / release.directory_name) ||
           fs::exists(platform_runtime::active_record_path(scene_.layout(), release)) ||
           fs::exists(platform_runtime::manifest_path(scene_.layout(), release));
  }

  StoreScene scene_;
  ActiveRelease previous_;
  ActiveRelease candidate_;
};

TEST_F(RecoveryTest, OutcomeByJournalStateAndProbe) {
  struct Case {
    UpdateJournalState state;
    bool probe_passes;
    bool candidate_kept;
  };
  // Before Activated the candidate is dropped even though its probe would pass. In Activated and
  // HealthChecked the probe decides, which is why both appear with either outcome.
  const std::vector<Case> cases = {
      {UpdateJournalState::Preparing, true, false},
      {UpdateJournalState::Staged, true, false},
      {UpdateJournalState::ProcessesStopped, true, false},
      {UpdateJournalState::Activated, true, true},
      {UpdateJournalState::Activated, false, false},
      {UpdateJournalState::HealthChecked, true, true},
      {UpdateJournalState::HealthChecked, false, false},
      {UpdateJournalState::Cleanup, true, true},
      // The candidate passed its probe before Cleanup was written: it is kept
      // without a second one, since part of the previous release may be gone.
      {UpdateJournalState::Cleanup, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(platform_runtime::state_name(c.state)) + (c.probe_passes ? " pass" : " fail"));
    // Recovery removes one of the two releases, so every case needs a store of its own; the
    // fixture's scene_ is not touched here.
    StoreScene scene;
    const ActiveRelease previous = install(scene, "previous-build-0030", 30);
    const ActiveRelease candidate = install(scene, "candidate-build-0031", 31);
    const fs::path root = scene.layout().install_root();
    ::setenv("TORVELANE_CANDIDATE_REPORT",
             report_for(c.probe_passes ? candidate : ActiveRelease::of("another-build-0099", 31)).c_str(), 1);
    // The candidate comes before the previous release. Both have the same type, so swapping them
    // would still compile and would turn every expectation around.
    ASSERT_TRUE(
        platform_runtime::write_journal_state(scene.layout(), UpdateJournal{c.state, candidate, previous}));

    // Rolling back counts as a successful recovery, so no error is expected whichever release is
    // kept.
    EXPECT_EQ(error_of(recover_pending_transaction(scene.layout(), root)), std::nullopt);
    // A journal left behind would make the next recovery work on a transaction that is already
    // settled.
    EXPECT_FALSE(platform_runtime::read_update_journal(scene.layout()).value());
    const ActiveRelease& expected = c.candidate_kept ? candidate : previous;
    EXPECT_EQ(platform_runtime::read_active_signed_release(scene.layout()).value(), expected);
    // The release that lost must leave none of its three traces: directory, active record and
    // manifest are checked one by one.
    const ActiveRelease& gone = c.candidate_kept ? previous : candidate;
    EXPECT_FALSE(fs::exists(root / "versions" / gone.directory_name));
    EXPECT_FALSE(fs::exists(platform_runtime::active_record_path(scene.layout(), gone)));
    EXPECT_FALSE(fs::exists(platform_runtime::manifest_path(scene.layout(), gone)));
  }
}

// What a rollback cut off midway leaves behind is rolled back in full even
// though the candidate's terminal would pass its probe; a candidate still
// whole is kept, a report left by an earlier probe notwithstanding.
TEST_F(RecoveryTest, OnlyACandidateStillWholeAndActiveIsKept) {
  enum class Damage { RecordRemoved, RecordAndManifestRemoved, LeftoverReport };
  struct Case {
    const char* name;
    UpdateJournalState state;
    Damage damage;
    bool candidate_kept;
  };
  // The report would pass in all four cases, so a rollback here can only come from the damage. The
  // Cleanup case limits the rule in the table above: that state keeps the candidate without a
  // probe, but not once its active record is gone.
  const std::vector<Case> cases = {
      {"record removed", UpdateJournalState::Activated, Damage::RecordRemoved, false},
      {"record and manifest removed", UpdateJournalState::HealthChecked, Damage::RecordAndManifestRemoved,
       false},
      {"record removed in cleanup", UpdateJournalState::Cleanup, Damage::RecordRemoved, false},
      {"leftover report", UpdateJournalState::Activated, Damage::LeftoverReport, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreScene scene;
    const ActiveRelease previous = install(scene, "previous-build-0030", 30);
    const ActiveRelease candidate = install(scene, "candidate-build-0031", 31);
    const fs::path root = scene.layout().install_root();
    ::setenv("TORVELANE_CANDIDATE_REPORT", report_for(candidate).c_str(), 1);
    ASSERT_TRUE(
        platform_runtime::write_journal_state(scene.layout(), UpdateJournal{c.state, candidate, previous}));
    if (c.damage == Damage::LeftoverReport) {
      // This is the path on which the probe expects its own report, and the content is valid. The
      // leftover must neither block the new probe nor cost the candidate its place.
      write_file(readiness_report_path(root, candidate), report_for(candidate));
    } else {
      // Both kinds of removal take the active record away; the second goes on to delete the
      // manifest as well.
      fs::remove(platform_runtime::active_record_path(scene.layout(), candidate));
      if (c.damage == Damage::RecordAndManifestRemoved)
        fs::remove(platform_runtime::manifest_path(scene.layout(), candidate));
    }

    EXPECT_EQ(error_of(recover_pending_transaction(scene.layout(), root)), std::nullopt);
    EXPECT_FALSE(platform_runtime::read_update_journal(scene.layout()).value());
    const ActiveRelease& kept = c.candidate_kept ? candidate : previous;
    // Checks the whole store for the kept release and so covers the leftovers of the other one
    // too.
    EXPECT_TRUE(platform_runtime::verify_single_active_release(scene.layout(), kept));
  }
}

TEST_F(RecoveryTest, CleanupWithThePreviousReleasePartlyRemovedFinishes) {
  ASSERT_TRUE(platform_runtime::write_journal_state(
      scene_.layout(), UpdateJournal{UpdateJournalState::Cleanup, candidate_, previous_}));
  // Only the directory goes. The previous release's active record and manifest are still there, so
  // has_release would still say true at this point and recovery has to finish the removal.
  fs::remove_all(root() / "versions" / previous_.directory_name);
  EXPECT_EQ(error_of(recover_pending_transaction(scene_.layout(), root())), std::nullopt);
  EXPECT_EQ(active(), candidate_);
  EXPECT_FALSE(has_release(previous_));
}

TEST_F(RecoveryTest, RefusedWhileAnUninstallIsUnfinished) {
  write_file(scene_.layout().lifecycle_root() / "uninstall.json", R"({"started":true})");
  // Without the unfinished uninstall, Staged would be rolled back and the candidate deleted. That
  // makes the candidate's presence below a sign that recovery changed nothing.
  ASSERT_TRUE(platform_runtime::write_journal_state(
      scene_.layout(), UpdateJournal{UpdateJournalState::Staged, candidate_, previous_}));
  EXPECT_EQ(error_of(recover_pending_transaction(scene_.layout(), root())),
            LifecycleError::UninstallCleanupPending);
  EXPECT_TRUE(has_release(candidate_));
  EXPECT_TRUE(platform_runtime::read_update_journal(scene_.layout()).value());
  // A refusal must not leave the lock file behind, just as it must leave the journal for a later
  // attempt.
  EXPECT_FALSE(fs::exists(scene_.layout().lifecycle_root() / "transaction.lock"));
}

TEST(RecoveryFailureSuffix, NamesTheRecoveryError) {
  // The result is meant to be appended to another message: without an error it adds nothing, and
  // with one it brings its own "; " separator.
  EXPECT_EQ(recovery_failure_suffix(std::nullopt), "");
  EXPECT_EQ(recovery_failure_suffix(LifecycleError::RollbackNeedsRemediation),
            "; update recovery failed: candidate rollback requires remediation");
}

}  // namespace
}  // namespace torvelane::launcher
