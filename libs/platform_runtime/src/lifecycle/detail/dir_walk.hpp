// Walks below an open directory without ever naming a path from the top
// again: every step opens one component relative to the directory before it,
// directories with O_NOFOLLOW | O_DIRECTORY, so a link put in place of a
// directory at any moment fails the step instead of leading elsewhere, and
// type and size are read from the opened descriptor. Errors are the system's
// error codes; the callers give them their lifecycle meaning.
#pragma once

#include <sys/stat.h>

#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "lifecycle/detail/posix_file.hpp"

namespace torvelane::platform_runtime::detail {

using Status = foundation::Result<void, std::error_code>;

// Opens a directory by path; a link as its last component fails (ELOOP or ENOTDIR).
SysResult<UniqueFd> open_directory_no_follow(const std::filesystem::path& path);

enum class CreateMissing : bool { no, yes };

// The directory reached from `base` through `components`, each opened relative
// to the one before. With CreateMissing::yes a missing component is created
// first (mode 0755); one that exists is used only if it is a directory itself.
// No components give a second descriptor of `base`.
SysResult<UniqueFd> open_directory_beneath(int base, std::span<const std::string> components,
                                           CreateMissing create);

struct OpenFile {
  UniqueFd fd;
  struct stat meta {};  // of the opened descriptor
};

// Opens the entry `name` of an open directory (AT_FDCWD takes a path) for
// reading when it is a regular file: a link is ELOOP, a directory EISDIR and
// any other kind EINVAL, judged before the open, so a pipe or a device is
// never opened, and again on the descriptor.
SysResult<OpenFile> open_regular_file_at(int dirfd, const char* name);

// Reads a regular file that is at most limit bytes long in one piece. The
// limit is checked against the opened descriptor before reading and again
// while reading, so a file that grows meanwhile is refused too.
SysResult<std::string> read_bounded_file_at(int dirfd, const char* name, std::size_t limit);
SysResult<std::string> read_bounded_file(const std::filesystem::path& path, std::size_t limit);

struct TreeEntry {
  int directory;  // the open directory that holds the entry
  const std::string& name;
  const struct stat& meta;               // the entry itself, a link not followed
  std::span<const std::string> parents;  // names from the walk's start down to `directory`
};

class TreeVisitor {
 public:
  virtual ~TreeVisitor() = default;
  // Every entry that is no directory, links included.
  virtual Status file(const TreeEntry& entry) = 0;
  // A directory once all its entries were visited and its descriptor closed.
  virtual Status directory_done(const TreeEntry& entry) = 0;
};

// An entry that disappears between the listing and its visit.
enum class Vanished : bool { fail, skip };

// Visits everything below the open directory depth first, in listing order,
// and stops at the first failure, leaving the entries not yet visited.
Status walk_tree(int dirfd, TreeVisitor& visitor, Vanished vanished);

}  // namespace torvelane::platform_runtime::detail
