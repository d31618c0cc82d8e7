/*
 * Loads and saves the workspace file, moving an older framed format to the current one when only
 * the older file is present. Loading always yields a usable state: a failure is logged to stderr
 * and replaced by the default workspace, while saving reports its error to the caller. Both
 * directions pass through the same normalisation, so the alert limits hold in memory after a load
 * and on disk after a save. Migration writes the new file before it deletes the old one.
 */
#include "workspace_persistence/workspace_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <span>
#include <string_view>
#include <utility>

#include "platform_runtime/directories.hpp"
#include "platform_runtime/private_directory.hpp"
#include "platform_runtime/whole_file.hpp"
#include "workspace_persistence/price_alert_acceptance.hpp"

namespace torvelane::workspace_persistence {

namespace {

using Kind = WorkspaceStoreErrorKind;
using platform_runtime::FileReadFailure;

WorkspaceStoreError store_error(Kind kind) {
  WorkspaceStoreError error;
  error.kind = kind;
  return error;
}

WorkspaceStoreError system_error(std::error_code code) {
  WorkspaceStoreError error;
  error.kind = Kind::System;
  error.system = code;
  return error;
}

WorkspaceStoreError decode_error(WorkspaceDecodeError decode) {
  WorkspaceStoreError error;
  error.kind = Kind::Decode;
  error.decode = std::move(decode);
  return error;
}

// The newline is joined to the text first so the whole line goes out in one write call.
void write_line(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The span only borrows the text, so the underlying string must outlive its use by a decoder.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

enum class Found : std::uint8_t { No, Yes };

// Each save's temporary is this name, a dot and six random characters.
std::string temporary_name(const std::filesystem::path& path) {
  // Loading sweeps leftovers by this name and saving creates files under it, so both must derive
  // it here or leftovers would no longer be found.
  std::filesystem::path name = path.filename();
  name.replace_extension(WORKSPACE_STATE_TEMPORARY_EXTENSION);
  return name.string();
}

// Needs at least four bytes; the caller checks that. Each char passes through uint8_t first,
// because a signed char such as 0xFF would otherwise widen to 0xFFFFFFFF and spoil the higher
// bytes. The bytes 00 00 01 02 give 258.
std::uint32_t big_endian_u32(std::string_view bytes) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[3]));
}

// Leaves the unreadable file on disk and only substitutes the default state in memory.
WorkspaceState restore_skipped(const WorkspaceStoreError& error) {
  write_line("Torvelane workspace restore skipped: " + error.display());
  return default_workspace_state();
}

WorkspaceState migrate(WorkspaceState state, const std::filesystem::path& current,
                       const std::filesystem::path& legacy) {
  // If the save fails, the legacy file stays and the decoded state is still returned, so the
  // session keeps its workspace and a later load can try the migration again.
  if (auto saved = save_workspace_state(state, current); !saved) {
    write_line("Torvelane workspace migration could not persist the current format: " +
               saved.error().display());
    return state;
  }
  // ENOENT means the legacy file is already gone, which is the wanted result. Other failures are
  // only logged, since the current file is now in place and takes precedence on later loads.
  if (::unlink(legacy.c_str()) != 0 && errno != ENOENT)
    write_line("Torvelane legacy workspace cleanup deferred: " +
               std::error_code(errno, std::generic_category()).message());
  return state;
}

}  // namespace

// The kind selects which detail member holds the cause: directory, decode or system. The other
// kinds have fixed texts.
std::string WorkspaceStoreError::display() const {
  switch (kind) {
    case Kind::DataDirectoryUnavailable:
      return std::string(platform_runtime::message(directory));
    case Kind::ExceedsBound:
      return "workspace file exceeds the local persistence bound";
    case Kind::LegacyFrameTruncated:
      return "legacy workspace frame is truncated";
    case Kind::LegacyFrameLengthInvalid:
      return "legacy workspace frame length is invalid";
    case Kind::Decode:
      return decode.display();
    case Kind::LegacyProtocolUnsupported:
      return "legacy workspace protocol version is unsupported";
    case Kind::LegacyPayloadMissing:
      return "legacy workspace file does not contain workspace state";
    case Kind::DirectoryUnavailable:
      return "workspace directory is unavailable";
    case Kind::System:
      return system.message();
  }
  return system.message();
}

WorkspaceStoreResult<std::filesystem::path> workspace_state_path() {
  auto directory = platform_runtime::user_data_dir();
  if (!directory) {
    WorkspaceStoreError error = store_error(Kind::DataDirectoryUnavailable);
    error.directory = directory.error();
    return foundation::fail(std::move(error));
  }
  return *directory / WORKSPACE_STATE_FILE;
}

// The identifiers have to agree with each other: pane 1 is both the tab's active pane and the pane
// named by the single layout node, and workspace 1 is the active workspace. The 10000 basis points
// give that pane the full size.
WorkspaceState default_workspace_state() {
  InstallProviderInstrument instrument;
  instrument.provider = "hyperliquid";
  instrument.session_generation = 1;
  instrument.selection_generation = 1;
  instrument.instrument_id = "hyperliquid:perp:BTC";
  instrument.provider_symbol = "BTC";
  instrument.display_symbol = "BTC-PERP";
  instrument.venue_id = "Hyperliquid";
  instrument.price_scale = 8;
  instrument.quantity_scale = 8;
  instrument.entitlement_id = "hyperliquid-public";

  WorkspacePaneState pane;
  pane.pane_id = 1;
  pane.consumer_id = 1;
  pane.instrument = std::move(instrument);
  pane.series = SeriesKey{"hyperliquid", "hyperliquid:perp:BTC", 60, 1, "hyperliquid-public", 1};
  pane.size_basis_points = 10000;
  pane.generation = 1;

  WorkspaceTabState tab;
  tab.workspace_id = 1;
  tab.label = "Workspace 1";
  tab.panes.push_back(std::move(pane));
  tab.active_pane_id = 1;
  tab.generation = 1;
  tab.layout = WorkspaceLayoutState{1, 0, 10000, {}, {}};

  WorkspaceState state;
  state.provider = "hyperliquid";
  state.market = "BTC-PERP";
  state.interval_seconds = 60;
  state.watchlist = {"BTC-PERP"};
  state.workspace_revision = 1;
  state.schema_revision = 1;
  state.layout_generation = 1;
  state.active_workspace_id = 1;
  state.workspace_tabs.push_back(std::move(tab));
  return state;
}

// A state without tabs is replaced as a whole, so its watchlist and revisions are dropped too.
// Otherwise only the price alerts change.
WorkspaceState normalize_workspace_state(WorkspaceState state) {
  if (state.workspace_tabs.empty())
    return default_workspace_state();
  for (WorkspaceTabState& tab : state.workspace_tabs) {
    for (WorkspacePaneState& pane : tab.panes) {
      if (!pane.chart)
        continue;
      std::vector<WorkspacePriceAlertState>& alerts = pane.chart->price_alerts;
      // Alerts past the 32nd kept one can never be kept, so the scan stops
      // there.
      std::set<std::string, std::less<>> seen;
      // Compacts in place, preserving order: kept is the next free slot and never passes i. If the
      // second of three alerts is refused, the third moves from index 2 to 1, kept ends at 2 and
      // the erase removes the tail.
      std::size_t kept = 0;
      for (std::size_t i = 0; i < alerts.size() && kept < MAX_PRICE_ALERTS_PER_CHART; ++i) {
        if (!accept_persisted_price_alert(seen, alerts[i]))
          continue;
        // Skips moving an alert onto itself, which could leave its strings in an unspecified
        // state.
        if (i != kept)
          alerts[kept] = std::move(alerts[i]);
        ++kept;
      }
      alerts.erase(alerts.begin() + static_cast<std::ptrdiff_t>(kept), alerts.end());
    }
  }
  return state;
}

// A frame is a four-byte big-endian length followed by that many bytes of envelope. The checks run
// from the outside in, so each step relies on the one before it.
WorkspaceStoreResult<WorkspaceState> decode_legacy_workspace_frame(std::string_view frame) {
  // Five bytes is the smallest valid frame: the length prefix and one byte of envelope. This check
  // also lets the length be read without going past the end.
  if (frame.size() < 5)
    return foundation::fail(store_error(Kind::LegacyFrameTruncated));
  const std::uint32_t length = big_endian_u32(frame);
  // The sizes must match exactly, so both a cut-off frame and trailing bytes are refused. A length
  // of 10 needs a frame of 14 bytes.
  if (length < 1 || length > WORKSPACE_FILE_MAX_BYTES || frame.size() != std::size_t{length} + 4)
    return foundation::fail(store_error(Kind::LegacyFrameLengthInvalid));
  auto envelope = decode_legacy_workspace_envelope(as_bytes(frame.substr(4)));
  if (!envelope)
    return foundation::fail(decode_error(std::move(envelope).error()));
  // The version is checked first: an envelope of another version may hold
  // its state elsewhere.
  if (envelope->protocol_version != LEGACY_WORKSPACE_PROTOCOL_VERSION)
    return foundation::fail(store_error(Kind::LegacyProtocolUnsupported));
  if (!envelope->payload)
    return foundation::fail(store_error(Kind::LegacyPayloadMissing));
  return normalize_workspace_state(*std::move(envelope->payload));
}

// Used for both file formats, so it applies the legacy limit; the current format's own limit is
// checked by the loader.
WorkspaceStoreResult<std::string> read_bounded_workspace_file(const std::filesystem::path& path) {
  auto read = platform_runtime::read_whole_file(path, LEGACY_WORKSPACE_FILE_MAX_BYTES);
  if (!read) {
    if (read.error().failure == FileReadFailure::TooLarge)
      return foundation::fail(store_error(Kind::ExceedsBound));
    return foundation::fail(system_error(read.error().code));
  }
  // An empty file counts as an error under the bound kind, not as a missing file, so an empty
  // current file does not lead to the legacy one being read.
  if (read->empty())
    return foundation::fail(store_error(Kind::ExceedsBound));
  return std::move(read).value();
}

namespace {

// The file's bytes, or nothing when there is no file of that name to read
// (missing, or a directory or other non-file in its place).
foundation::Result<std::pair<Found, std::string>, WorkspaceStoreError> read_if_present(
    const std::filesystem::path& path) {
  auto read = read_bounded_workspace_file(path);
  if (read)
    return std::pair{Found::Yes, std::move(read).value()};
  // Only system errors can mean an absent file. A file that is too large or empty was there to be
  // read, so its error goes straight back.
  if (read.error().kind == Kind::System) {
    // The read has failed already; the metadata only tells apart a name with
    // no file behind it (missing, a directory, a link that loops, a directory
    // beyond reach), which counts as absent so the legacy file can still be
    // migrated, from a file that is there but refuses to open.
    struct stat meta {};
    if (::stat(path.c_str(), &meta) != 0 || !S_ISREG(meta.st_mode))
      return std::pair{Found::No, std::string()};
  }
  return foundation::fail(std::move(read).error());
}

}  // namespace

// The legacy file is consulted only when the current one is absent. A current file that exists but
// cannot be read or decoded yields the default state, so older data never silently takes its
// place.
WorkspaceState load_workspace_state() {
  auto path = workspace_state_path();
  if (!path)
    return restore_skipped(path.error());

  // Another terminal's save in progress holds its temporary locked and keeps it.
  platform_runtime::remove_stale_temporaries(path->parent_path(), temporary_name(*path));
  auto current = read_if_present(*path);
  if (!current)
    return restore_skipped(current.error());
  if (current->first == Found::Yes) {
    const std::string& bytes = current->second;
    // The shared reader allows files up to the legacy limit, so the current format's limit has to
    // be applied here.
    if (bytes.size() > WORKSPACE_FILE_MAX_BYTES)
      return restore_skipped(store_error(Kind::ExceedsBound));
    auto decoded = decode_workspace_state(as_bytes(bytes));
    if (!decoded)
      return restore_skipped(decode_error(std::move(decoded).error()));
    return normalize_workspace_state(std::move(decoded).value());
  }

  const std::filesystem::path legacy = path->parent_path() / LEGACY_WORKSPACE_FILE;
  auto frame = read_if_present(legacy);
  if (!frame)
    return restore_skipped(frame.error());
  // With neither file there, this is treated as a first start: the default state is returned
  // without logging anything.
  if (frame->first == Found::No)
    return default_workspace_state();
  auto payload = decode_legacy_workspace_frame(frame->second);
  if (!payload)
    return restore_skipped(payload.error());
  return migrate(std::move(payload).value(), *path, legacy);
}

WorkspaceStoreResult<void> save_workspace_state(const WorkspaceState& state,
                                                const std::filesystem::path& path) {
  // Works on a copy, so alerts dropped by normalisation vanish from the file but not from the
  // caller's state.
  const WorkspaceState normalized = normalize_workspace_state(state.clone());
  const std::filesystem::path directory = path.parent_path();
  // A bare file name has no parent path and is refused instead of being written to the working
  // directory.
  if (directory.empty())
    return foundation::fail(store_error(Kind::DirectoryUnavailable));
  if (const std::error_code created = platform_runtime::create_private_directories(directory))
    return foundation::fail(system_error(created));
  const std::vector<std::uint8_t> bytes = encode_workspace_state(normalized);
  // Checked before the existing file is touched, so a state too large to load again cannot replace
  // one that still loads. Empty output is refused because the reader rejects empty files.
  if (bytes.empty() || bytes.size() > WORKSPACE_FILE_MAX_BYTES)
    return foundation::fail(store_error(Kind::ExceedsBound));
  auto replaced = platform_runtime::replace_file(
      path, temporary_name(path),
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!replaced)
    return foundation::fail(system_error(replaced.error().code));
  return {};
}

}  // namespace torvelane::workspace_persistence
