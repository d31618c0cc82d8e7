// Whole small files: a bounded read and a replacement that a crash cannot
// leave half done. The read takes the size from the opened descriptor, so
// the file it checks is the file it reads, and never blocks on a pipe put in
// its place. The replacement writes a temporary file of its own beside the
// target, flushes it, renames it over the target and flushes the directory,
// so the target always holds either its old bytes or one writer's whole new
// bytes, also with several threads or processes replacing it at once. Any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "foundation/result.hpp"

namespace torvelane::platform_runtime {

enum class FileReadFailure : std::uint8_t {
  // No entry of that name, or a path component that is no directory.
  NotFound,
  // A directory, pipe, device or socket.
  NotAFile,
  // Larger than the bound, on the metadata or while reading.
  TooLarge,
  // Anything else the system refused; `code` says what.
  System,
};

struct FileReadError {
  FileReadFailure failure = FileReadFailure::System;
  std::error_code code;
};

// Follows links. Reads at most max_bytes; a file found larger fails whole.
foundation::Result<std::string, FileReadError> read_whole_file(const std::filesystem::path& path,
                                                               std::size_t max_bytes);

enum class FileReplaceStage : std::uint8_t {
  // Creating, writing or flushing the temporary file; the target is untouched.
  WriteTemporary,
  // The rename, or the flush of the directory after it.
  Publish,
};

struct FileReplaceError {
  FileReplaceStage stage = FileReplaceStage::WriteTemporary;
  std::error_code code;
};

// The temporary is created new in the target's directory, named
// `temporary_name`, a dot and six random letters or digits, and locked until
// it has been renamed; a failed replacement removes it.
foundation::Result<void, FileReplaceError> replace_file(const std::filesystem::path& target,
                                                        std::string_view temporary_name,
                                                        std::string_view bytes);

// Removes from `directory` the temporaries of replacements named
// `temporary_name` that a killed process left behind: regular files of that
// name pattern that no replacement holds locked. Links and other entries
// are left alone, and a failure only leaves a temporary for the next call.
void remove_stale_temporaries(const std::filesystem::path& directory, std::string_view temporary_name);

}  // namespace torvelane::platform_runtime
