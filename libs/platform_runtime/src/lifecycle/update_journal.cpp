/*
 * Stores how far an update has come, so that it can be picked up after an interruption. Each state
 * has its own file in the lifecycle root, holding the state, the candidate release and, if there
 * is one, the previous release. A state change writes the new file before it removes the others,
 * and reading starts from the furthest state, so an interruption between the two steps still
 * yields the newer state. Clearing removes all state files.
 */
#include "platform_runtime/lifecycle/update_journal.hpp"

#include "foundation/json/write.hpp"
#include "lifecycle/detail/dir_walk.hpp"
#include "lifecycle/detail/posix_file.hpp"
#include "platform_runtime/lifecycle/atomic_write.hpp"
#include "platform_runtime/lifecycle/lifecycle_result.hpp"
#include "platform_runtime/lifecycle/record_fields.hpp"
#include "platform_runtime/lifecycle/record_reader.hpp"
#include "platform_runtime/lifecycle/removal_guard.hpp"
#include "platform_runtime/private_directory.hpp"

namespace torvelane::platform_runtime {

namespace fs = std::filesystem;
namespace json = foundation::json;
using foundation::fail;

namespace {

// The order matters: read_update_journal walks this array backwards to find the furthest state,
// and removal walks it forwards.
constexpr std::array<UpdateJournalState, UPDATE_JOURNAL_STATE_COUNT> STATES = {
    UpdateJournalState::Preparing, UpdateJournalState::Staged,        UpdateJournalState::ProcessesStopped,
    UpdateJournalState::Activated, UpdateJournalState::HealthChecked, UpdateJournalState::Cleanup,
};

RecordResult<UpdateJournalState> read_state(const json::Value& value) {
  TORVELANE_READ(text, read_variant_name(value));
  for (UpdateJournalState state : STATES) {
    // The match is exact, and an unknown name is an error rather than a default state.
    if (state_name(state) == text) {
      return state;
    }
  }
  return fail(RecordReadError::WrongType);
}

// With keep empty no state compares equal to it, so every file goes. Files are removed from the
// earliest state on, so a removal that stops halfway leaves the furthest state readable.
LifecycleResult<void> remove_journal_files(const InstallLayout& layout,
                                           std::optional<UpdateJournalState> keep) {
  for (UpdateJournalState state : STATES) {
    if (state == keep) {
      continue;
    }
    if (!remove_file_if_present(layout.lifecycle_root() / journal_file_name(state))) {
      return fail(LifecycleError::SupersededCleanupPending);
    }
  }
  return {};
}

}  // namespace

// These names are written into the journal and matched again by read_state, so changing one makes
// existing journals unreadable.
std::string_view state_name(UpdateJournalState state) {
  switch (state) {
    case UpdateJournalState::Preparing:
      return "Preparing";
    case UpdateJournalState::Staged:
      return "Staged";
    case UpdateJournalState::ProcessesStopped:
      return "ProcessesStopped";
    case UpdateJournalState::Activated:
      return "Activated";
    case UpdateJournalState::HealthChecked:
      return "HealthChecked";
    case UpdateJournalState::Cleanup:
      return "Cleanup";
  }
  return "Preparing";
}

// The digits mirror the order of STATES, but the code never sorts by them. A renamed file would no
// longer be found or removed.
std::string_view journal_file_name(UpdateJournalState state) {
  switch (state) {
    case UpdateJournalState::Preparing:
      return "update-0-preparing.json";
    case UpdateJournalState::Staged:
      return "update-1-staged.json";
    case UpdateJournalState::ProcessesStopped:
      return "update-2-processes-stopped.json";
    case UpdateJournalState::Activated:
      return "update-3-activated.json";
    case UpdateJournalState::HealthChecked:
      return "update-4-health-checked.json";
    case UpdateJournalState::Cleanup:
      return "update-5-cleanup.json";
  }
  return "update-0-preparing.json";
}

// Appends to out without clearing it, so pass an empty string to get a document of its own. A
// missing previous release is written as null.
void write_update_journal_json(const UpdateJournal& journal, std::string& out) {
  out += R"({"state":)";
  foundation::json::append_quoted(out, state_name(journal.state));
  out += R"(,"candidate":)";
  write_active_release_json(journal.candidate, out);
  out += R"(,"previous":)";
  if (journal.previous) {
    write_active_release_json(*journal.previous, out);
  } else {
    out += "null";
  }
  out += '}';
}

RecordResult<UpdateJournal> read_update_journal_json(std::string_view text) {
  static constexpr std::array<FieldSpec, 3> FIELDS = {
      {{"state"}, {"candidate"}, {"previous", /*may_be_missing=*/true}}};
  TORVELANE_READ(document, parse_record_document(text));
  TORVELANE_READ(f, record_fields(document, FIELDS));
  // The entries of f follow the order of FIELDS. The first two are required and can be
  // dereferenced directly; only the third may be a null pointer.
  TORVELANE_READ(state, read_state(*f[0]));
  TORVELANE_READ(candidate, read_active_release_json(*f[1]));
  UpdateJournal journal{state, std::move(candidate), std::nullopt};
  // A missing field and an explicit null both mean that there is no previous release.
  if (f[2] != nullptr && !f[2]->is_null()) {
    TORVELANE_READ(previous, read_active_release_json(*f[2]));
    journal.previous = std::move(previous);
  }
  return journal;
}

foundation::Result<void, LifecycleError> write_journal_state(const InstallLayout& layout,
                                                             const UpdateJournal& journal) {
  if (create_private_directories(layout.lifecycle_root())) {
    return fail(LifecycleError::StagingIncomplete);
  }
  std::string json_text;
  write_update_journal_json(journal, json_text);
  auto written = write_file_atomically(layout.lifecycle_root(), journal_file_name(journal.state), json_text);
  if (!written) {
    return fail(written.error());
  }
  // This must come after the write, or a crash in between could leave no journal at all. If it
  // fails, an error is returned although the new state is already stored.
  return remove_journal_files(layout, journal.state);
}

foundation::Result<std::optional<UpdateJournal>, LifecycleError> read_update_journal(
    const InstallLayout& layout) {
  // With both the staged and the activated file present, the activated one is found first and
  // decides the result.
  for (auto it = STATES.rbegin(); it != STATES.rend(); ++it) {
    const fs::path path = layout.lifecycle_root() / journal_file_name(*it);
    if (!detail::stat_follow(path)) {
      continue;
    }
    auto text = detail::read_bounded_file(path, MAX_STATE_FILE_BYTES);
    if (!text) {
      return fail(LifecycleError::RecoveryJournalInvalid);
    }
    auto journal = read_update_journal_json(*text);
    // The state inside must agree with the file name: update-3-activated.json containing "Staged"
    // is refused. A damaged file is an error too, with no fallback to an earlier state.
    if (!journal || journal->state != *it) {
      return fail(LifecycleError::RecoveryJournalInvalid);
    }
    return std::optional<UpdateJournal>(std::move(journal).value());
  }
  // No state file at all means that no update is under way.
  return std::optional<UpdateJournal>();
}

// Files that are already gone do not count as failures, so this can be repeated.
foundation::Result<void, LifecycleError> clear_update_journal(const InstallLayout& layout) {
  return remove_journal_files(layout, std::nullopt);
}

}  // namespace torvelane::platform_runtime
