// Writing a self-test report to the path its command line names: in one
// piece (created or truncated), or replacing it atomically through a
// temporary file beside it, so that a reader of the path always sees a whole
// report. Failures carry the operating system's error text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.hpp"

namespace torvelane::readiness_conformance {

// Creates or truncates the file and writes all of `text`.
foundation::Result<void, std::string> write_report_file(const std::filesystem::path& path,
                                                        std::string_view text);

// The temporary file of `path`, "." + its file name + "." + the process id +
// ".partial" in the same directory; none when the path names no file (it
// ends in ".." or "." or a separator, or names a root).
std::optional<std::filesystem::path> partial_report_path(const std::filesystem::path& path);

// Writes `text` to the temporary file, flushes it and renames it over `path`.
// The temporary file is made new and never through a link: a stale one is
// removed first, and it is removed again whenever the write fails.
foundation::Result<void, std::string> replace_report_file(const std::filesystem::path& path,
                                                          const std::filesystem::path& temporary,
                                                          std::string_view text);

}  // namespace torvelane::readiness_conformance
