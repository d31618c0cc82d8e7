// The update journal: one small file in the lifecycle directory that names
// the step an install or update has reached, its candidate and the release
// that was active before, so that the next recovery can finish or undo a run
// that died midway. Each state has its own file name; after a successful
// write exactly one journal file exists. Single-threaded; callers hold the
// transaction lock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.hpp"
#include "platform_runtime/lifecycle/install_layout.hpp"
#include "platform_runtime/lifecycle/record_reader.hpp"
#include "platform_runtime/lifecycle/release_manifest.hpp"
#include "platform_runtime/lifecycle_error.hpp"

namespace torvelane::platform_runtime {

enum class UpdateJournalState : std::uint8_t {
  Preparing,
  Staged,
  ProcessesStopped,
  Activated,
  HealthChecked,
  Cleanup,
};

inline constexpr std::size_t UPDATE_JOURNAL_STATE_COUNT = 6;

std::string_view state_name(UpdateJournalState state);
std::string_view journal_file_name(UpdateJournalState state);

struct UpdateJournal {
  UpdateJournalState state = UpdateJournalState::Preparing;
  ActiveRelease candidate;
  std::optional<ActiveRelease> previous;

  friend bool operator==(const UpdateJournal&, const UpdateJournal&) = default;
};

void write_update_journal_json(const UpdateJournal& journal, std::string& out);
// The journal a state file holds, in the object or the array form; a text of
// another shape, an unknown or repeated key or an unknown state is refused.
RecordResult<UpdateJournal> read_update_journal_json(std::string_view text);

// Writes the state's file, then removes the other five (SupersededCleanupPending
// when one cannot be removed; the new file stays written).
foundation::Result<void, LifecycleError> write_journal_state(const InstallLayout& layout,
                                                             const UpdateJournal& journal);
// The journal of the highest-numbered state file present; nothing when there
// is none; RecoveryJournalInvalid when that file is unreadable or holds
// another state than its name.
foundation::Result<std::optional<UpdateJournal>, LifecycleError> read_update_journal(
    const InstallLayout& layout);
foundation::Result<void, LifecycleError> clear_update_journal(const InstallLayout& layout);

}  // namespace torvelane::platform_runtime
