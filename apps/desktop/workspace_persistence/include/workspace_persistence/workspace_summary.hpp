// A line-oriented text summary of a persisted workspace, for scripts that
// check with grep or awk what a session left in workspace-state.pb: one fact
// per line, fields as key=value separated by single spaces, texts
// percent-encoded so that no value holds a space. The summary shows the file
// as it stands, before the normalisation a load applies. The format is
// described at the top of tools/workspace_inspect.cpp. Pure functions apart
// from the file read; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "foundation/result.hpp"
#include "workspace_persistence/workspace_codec.hpp"
#include "workspace_persistence/workspace_state.hpp"
#include "workspace_persistence/workspace_store.hpp"

namespace torvelane::workspace_persistence {

// Every line ends with a line feed. Recurses once per layout level, which a
// decoded state keeps under a hundred.
std::string format_workspace_summary(const WorkspaceState& state);

foundation::Result<std::string, WorkspaceDecodeError> summarize_workspace_bytes(
    std::span<const std::uint8_t> bytes);

// Reads at most WORKSPACE_FILE_MAX_BYTES, the bound the terminal loads under;
// a larger file fails with ExceedsBound, a missing or unreadable one with
// System, bytes that do not decode with Decode.
WorkspaceStoreResult<std::string> summarize_workspace_file(const std::filesystem::path& path);

}  // namespace torvelane::workspace_persistence
