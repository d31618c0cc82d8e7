/*
 * Checks how the update journal is written, read and cleared in the lifecycle directory, where the
 * state appears both in the file name and in the JSON. The normal path goes through
 * write_journal_state, which puts a new state file in place and removes the others. Other tests
 * write the files directly to imitate a crash, other accepted spellings or damage. Each test gets
 * a fresh store from the fixture.
 */
#include "platform_runtime/lifecycle/update_journal.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "test_support.hpp"

namespace torvelane::platform_runtime {
namespace {

namespace fs = std::filesystem;
using testing::error_of;

// The JSON form of ActiveRelease::of("r2", 9), for splicing into the hand-written journals below.
// Its directory name must agree with the identity and the generation.
const std::string kCandidate = R"({"release_identity":"r2","install_generation":9,)"
                               R"("directory_name":"00000000000000000009-r2"})";

std::string random_bytes(std::size_t count) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 generator(102);
  std::string bytes(count, '\0');
  for (char& byte : bytes)
    byte = static_cast<char>(generator());
  return bytes;
}

// Inheriting from StoreScene gives every test its own temporary directory and layout, removed when
// the test ends.
class UpdateJournalTest : public ::testing::Test, protected testing::StoreScene {
 protected:
  fs::path file(std::string_view name) const { return layout().lifecycle_root() / name; }
  UpdateJournal journal(UpdateJournalState state) const {
    return {state, ActiveRelease::of("r2", 9), ActiveRelease::of("r1", 7)};
  }
};

TEST_F(UpdateJournalTest, EachStateLeavesExactlyItsOwnFile) {
  // The outer `*` opens the result and the inner value is an optional: having no journal is a
  // success without a value, not an error. Below, `**` reaches the journal itself.
  EXPECT_EQ(*read_update_journal(layout()), std::nullopt);
  for (UpdateJournalState state :
       {UpdateJournalState::Preparing, UpdateJournalState::Staged, UpdateJournalState::ProcessesStopped,
        UpdateJournalState::Activated, UpdateJournalState::HealthChecked, UpdateJournalState::Cleanup}) {
    SCOPED_TRACE(state_name(state));
    ASSERT_TRUE(write_journal_state(layout(), journal(state)).has_value());
    EXPECT_EQ(**read_update_journal(layout()), journal(state));
    std::size_t journal_files = 0;
    for (const auto& entry : fs::directory_iterator(layout().lifecycle_root())) {
      // Adds 1 for each name that starts with "update-", so unrelated files in the directory do
      // not count. The total stays at 1 only if every write removes the file of the state before.
      journal_files += entry.path().filename().string().starts_with("update-");
    }
    EXPECT_EQ(journal_files, 1u);
    EXPECT_TRUE(fs::exists(file(journal_file_name(state))));
  }
  // Cleanup was the last state written by the loop, so its file is the one left. The comparison
  // fixes the exact bytes, including the key order and the absence of spaces.
  EXPECT_EQ(testing::read_file(file("update-5-cleanup.json")),
            R"({"state":"Cleanup","candidate":{"release_identity":"r2","install_generation":9,)"
            R"("directory_name":"00000000000000000009-r2"},"previous":{"release_identity":"r1",)"
            R"("install_generation":7,"directory_name":"00000000000000000007-r1"}})");
  EXPECT_TRUE(clear_update_journal(layout()).has_value());
  EXPECT_EQ(*read_update_journal(layout()), std::nullopt);
  // Clearing when nothing is left must also succeed, so that an interrupted clear can simply be
  // repeated.
  EXPECT_TRUE(clear_update_journal(layout()).has_value());
}

TEST_F(UpdateJournalTest, TheHighestStateFileWins) {
  // What a crash between writing a state and removing the others leaves.
  std::string staged;
  // The texts are written by hand because write_journal_state would remove the first file when it
  // writes the second.
  write_update_journal_json(journal(UpdateJournalState::Staged), staged);
  std::string activated;
  write_update_journal_json(journal(UpdateJournalState::Activated), activated);
  testing::write_file(file("update-1-staged.json"), staged);
  testing::write_file(file("update-3-activated.json"), activated);
  // The numbers 1 and 3 in the file names stand for the order of the states, so Activated wins
  // over Staged.
  EXPECT_EQ((*read_update_journal(layout()))->state, UpdateJournalState::Activated);

  // The next regular write must remove both older files, not just the one that was read.
  ASSERT_TRUE(write_journal_state(layout(), journal(UpdateJournalState::HealthChecked)).has_value());
  EXPECT_FALSE(fs::exists(file("update-1-staged.json")));
  EXPECT_FALSE(fs::exists(file("update-3-activated.json")));
  EXPECT_TRUE(fs::exists(file("update-4-health-checked.json")));
}

TEST_F(UpdateJournalTest, ReadsEveryAcceptedForm) {
  struct Case {
    std::string name;
    std::string text;
  };
  // Four spellings of one journal: `previous` left out with the keys reversed, `previous` null
  // among extra spaces, the state as an object with a null value, and a positional array of state,
  // candidate and previous. All must read as the same value without a previous release.
  const Case kCases[] = {
      {"without previous", R"({"candidate":)" + kCandidate + R"(,"state":"Staged"})"},
      {"null previous",
       R"( { "state" : "Staged", "candidate" : )" + kCandidate + R"(, "previous" : null } )"},
      {"state as object", R"({"state":{"Staged":null},"candidate":)" + kCandidate + "}"},
      {"array form", R"(["Staged",)" + kCandidate + ",null]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::write_file(file("update-1-staged.json"), c.text);
    auto read = read_update_journal(layout());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(**read, (UpdateJournal{UpdateJournalState::Staged, ActiveRelease::of("r2", 9), std::nullopt}));
  }
}

// Every row is stored under the name of ProcessesStopped. The first row would be a valid Staged
// journal, so only the mismatch with its name makes it invalid. The short array is refused
// although an object may omit `previous`: the array form needs its third element.
TEST_F(UpdateJournalTest, RefusesJournalsThatDoNotHoldTheirState) {
  struct Case {
    std::string name;
    std::string text;
  };
  const Case kCases[] = {
      {"another state than the name", R"({"state":"Staged","candidate":)" + kCandidate + "}"},
      {"state in lower case", R"({"state":"processesstopped","candidate":)" + kCandidate + "}"},
      {"no candidate", R"({"state":"ProcessesStopped"})"},
      {"unknown key", R"({"state":"ProcessesStopped","candidate":)" + kCandidate + R"(,"note":1})"},
      {"repeated key",
       R"({"state":"ProcessesStopped","state":"ProcessesStopped","candidate":)" + kCandidate + "}"},
      {"short array", R"(["ProcessesStopped",)" + kCandidate + "]"},
      {"cut short", R"({"state":"ProcessesStopped","cand)"},
      {"random bytes", random_bytes(4'096)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::write_file(file("update-2-processes-stopped.json"), c.text);
    EXPECT_EQ(error_of(read_update_journal(layout())), LifecycleError::RecoveryJournalInvalid);
    // Recovery stops on it; the file stays for whoever looks into why.
    EXPECT_EQ(testing::read_file(file("update-2-processes-stopped.json")), c.text);
  }
  // The name can also belong to something that is not a regular file. A directory and then a link
  // must both count as an invalid journal, not as a missing one.
  fs::remove(file("update-2-processes-stopped.json"));
  fs::create_directories(file("update-2-processes-stopped.json"));
  EXPECT_EQ(error_of(read_update_journal(layout())), LifecycleError::RecoveryJournalInvalid);
  fs::remove(file("update-2-processes-stopped.json"));
  testing::write_file(file("elsewhere.json"), "{}");
  fs::create_symlink(file("elsewhere.json"), file("update-2-processes-stopped.json"));
  EXPECT_EQ(error_of(read_update_journal(layout())), LifecycleError::RecoveryJournalInvalid);
}

TEST_F(UpdateJournalTest, AnOldJournalThatCannotBeRemovedIsReported) {
  // The inner directory keeps the journal's name from being removed as a file or as an empty
  // directory, even when the tests run as root.
  fs::create_directories(file("update-0-preparing.json/inner"));
  EXPECT_EQ(error_of(write_journal_state(layout(), journal(UpdateJournalState::Staged))),
            LifecycleError::SupersededCleanupPending);
  // The new state is in place although the write returned an error: SupersededCleanupPending
  // reports only the old journal that remains, so a caller must not take it to mean that nothing
  // was written.
  EXPECT_TRUE(fs::exists(file("update-1-staged.json")));
  EXPECT_EQ(error_of(clear_update_journal(layout())), LifecycleError::SupersededCleanupPending);
}

}  // namespace
}  // namespace torvelane::platform_runtime
