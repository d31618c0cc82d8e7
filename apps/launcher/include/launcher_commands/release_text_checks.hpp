// Form checks of the texts the release service sends (addresses, release
// identities, publication times) and the reset of a partial download file.
// The checks are pure; their callers choose the error text.
#pragma once

#include <string_view>

#include "launcher_commands/launcher_failure.hpp"

namespace torvelane::launcher {

// Longer than 8 bytes, starting with exactly "https://", a ninth byte other
// than "/", and no tab, line feed, carriage return, space or "#". Nothing else
// (host syntax, escapes) is judged here.
bool is_release_url_valid(std::string_view text);

// 16 to 128 bytes of ASCII letters, digits, "_" and "-".
bool is_release_identity_text_valid(std::string_view text);

// 1 to 64 bytes: an ASCII letter or digit, then letters, digits, ".", "+" or "-".
bool is_release_version_text_valid(std::string_view text);

// YYYY-MM-DDTHH:MM:SSZ with an optional "." and 1 to 19 fraction digits
// before the "Z"; a real Gregorian date, hours below 24, minutes and seconds
// below 60 (no leap second).
bool is_utc_timestamp_valid(std::string_view text);

// Empties the partial file, the entry `name` of the open directory
// `directory_fd` (AT_FDCWD and a full path name it by its path), creating it
// when missing, and flushes it to disk. A link in its place is refused, never
// followed.
LauncherResult<void> reset_partial_artifact(int directory_fd, const char* name);

}  // namespace torvelane::launcher
