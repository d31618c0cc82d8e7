// The persisted workspace on disk: workspace-state.pb in the user's data
// directory, and the one-time migration of the older workspace-state.frame.
// Every read and every encoded state is bounded, on the metadata of the
// opened file and again on its content. Load never fails: any problem gives
// the default workspace and one line on the standard error stream. Each
// save goes through a temporary of its own, workspace-state.pb.tmp and six
// random characters, flushed and renamed over the current file, so a crash
// or a second terminal saving at the same time leaves the old state or one
// whole new state, never a part or a mix; load first removes the
// temporaries that killed saves left. No state of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "foundation/result.hpp"
#include "platform_runtime/lifecycle_error.hpp"
#include "workspace_persistence/workspace_codec.hpp"
#include "workspace_persistence/workspace_state.hpp"

namespace torvelane::workspace_persistence {

inline constexpr std::string_view WORKSPACE_STATE_FILE = "workspace-state.pb";
inline constexpr std::string_view WORKSPACE_STATE_TEMPORARY_EXTENSION = "pb.tmp";
inline constexpr std::string_view LEGACY_WORKSPACE_FILE = "workspace-state.frame";
inline constexpr std::size_t WORKSPACE_FILE_MAX_BYTES = 12'582'912;
// A legacy file adds its four-byte length prefix.
inline constexpr std::size_t LEGACY_WORKSPACE_FILE_MAX_BYTES = WORKSPACE_FILE_MAX_BYTES + 4;
inline constexpr std::uint32_t LEGACY_WORKSPACE_PROTOCOL_VERSION = 21;
inline constexpr std::size_t MAX_PRICE_ALERTS_PER_CHART = 32;

enum class WorkspaceStoreErrorKind : std::uint8_t {
  DataDirectoryUnavailable,
  ExceedsBound,
  LegacyFrameTruncated,
  LegacyFrameLengthInvalid,
  Decode,
  LegacyProtocolUnsupported,
  LegacyPayloadMissing,
  DirectoryUnavailable,
  // The operating system refused; `system` says what.
  System,
};

struct WorkspaceStoreError {
  WorkspaceStoreErrorKind kind = WorkspaceStoreErrorKind::System;
  std::error_code system;
  platform_runtime::LifecycleError directory = platform_runtime::LifecycleError::OwnershipInventoryInvalid;
  WorkspaceDecodeError decode;

  // "workspace file exceeds the local persistence bound", the decode error's
  // text, the operating system's text, ...
  std::string display() const;
};

template <typename T>
using WorkspaceStoreResult = foundation::Result<T, WorkspaceStoreError>;

// The data directory joined with "workspace-state.pb".
WorkspaceStoreResult<std::filesystem::path> workspace_state_path();

WorkspaceState default_workspace_state();

// A state without tabs becomes the default state; each chart keeps, in
// stored order, the first 32 of its alerts that accept_persisted_price_alert
// accepts. Nothing else changes.
WorkspaceState normalize_workspace_state(WorkspaceState state);

WorkspaceState load_workspace_state();

// Writes the normalised state to `path`, creating its directory; `state` is not changed.
WorkspaceStoreResult<void> save_workspace_state(const WorkspaceState& state,
                                                const std::filesystem::path& path);

// The normalised state of a whole legacy file: a four-byte big-endian length
// N, then exactly N bytes of LegacyWorkspaceEnvelope of protocol 21.
WorkspaceStoreResult<WorkspaceState> decode_legacy_workspace_frame(std::string_view frame);

// At most LEGACY_WORKSPACE_FILE_MAX_BYTES; an empty file is over the bound too.
WorkspaceStoreResult<std::string> read_bounded_workspace_file(const std::filesystem::path& path);

}  // namespace torvelane::workspace_persistence
