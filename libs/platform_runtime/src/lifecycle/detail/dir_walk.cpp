/*
 * Opens, reads and walks file system entries relative to directories that are already open. Both
 * the descent along given components and the recursive walk open directories through one helper,
 * so they refuse links alike. The walk hands entries to a visitor, children before the directory
 * that holds them, which lets a visitor delete as it goes. Descriptors are held by owning objects,
 * so an early return on failure closes them.
 */
#include "lifecycle/detail/dir_walk.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform_runtime/private_directory.hpp"

namespace torvelane::platform_runtime::detail {

using foundation::fail;

namespace {

constexpr int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

SysResult<UniqueFd> open_directory_at(int dirfd, const char* name) {
  int fd = ::openat(dirfd, name, DIRECTORY_FLAGS);
  if (fd < 0) {
    return fail(last_error());
  }
  return UniqueFd(fd);
}

// Names the reason for refusing an entry already known not to be a regular file. A link gives the
// same error that an O_NOFOLLOW open reports, so callers see one code whether the look or the open
// caught it.
std::error_code kind_error(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) {
    return std::make_error_code(std::errc::too_many_symbolic_link_levels);
  }
  if (S_ISDIR(st.st_mode)) {
    return std::make_error_code(std::errc::is_a_directory);
  }
  return std::make_error_code(std::errc::invalid_argument);
}

// The whole listing is taken before the first visit, so a visitor may remove entries without
// disturbing it. Vanished::skip covers an entry that is gone at the look or at the open; an error
// from the visitor itself still ends the walk. One descriptor stays open for each level of depth.
Status walk_directory(int dirfd, std::vector<std::string>& parents, TreeVisitor& visitor, Vanished vanished) {
  auto names = list_open_directory(dirfd);
  if (!names) {
    return fail(names.error());
  }
  for (const std::string& name : *names) {
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT && vanished == Vanished::skip) {
        continue;
      }
      return fail(last_error());
    }
    if (!S_ISDIR(st.st_mode)) {
      if (auto visited = visitor.file(TreeEntry{dirfd, name, st, parents}); !visited) {
        return visited;
      }
      continue;
    }
    // The entry may have become a link since it was looked at; the open
    // refuses one rather than follow it.
    auto child = open_directory_at(dirfd, name.c_str());
    if (!child) {
      if (child.error() == std::errc::no_such_file_or_directory && vanished == Vanished::skip) {
        continue;
      }
      return fail(child.error());
    }
    // The name is on the stack just while its subtree is walked, so parents again describes dirfd
    // when directory_done is called.
    parents.push_back(name);
    auto walked = walk_directory(child->get(), parents, visitor, vanished);
    parents.pop_back();
    if (!walked) {
      return walked;
    }
    child->close();
    // Built only now: the walk below may have moved the names it spans.
    if (auto done = visitor.directory_done(TreeEntry{dirfd, name, st, parents}); !done) {
      return done;
    }
  }
  return {};
}

}  // namespace

SysResult<UniqueFd> open_directory_no_follow(const std::filesystem::path& path) {
  return open_directory_at(AT_FDCWD, path.c_str());
}

SysResult<UniqueFd> open_directory_beneath(int base, std::span<const std::string> components,
                                           CreateMissing create) {
  // The loop replaces and closes its current directory at each step; starting from a copy keeps
  // the caller's base open.
  int copy = ::fcntl(base, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    return fail(last_error());
  }
  UniqueFd current(copy);
  for (const std::string& name : components) {
    if (create == CreateMissing::yes) {
      // An existing entry is no error here, also when another process created it a moment ago; the
      // open below decides whether it is a directory.
      if (const std::error_code made = create_private_directory_at(current.get(), name.c_str());
          made && made != std::errc::file_exists) {
        return fail(made);
      }
    }
    auto next = open_directory_at(current.get(), name.c_str());
    if (!next) {
      return fail(next.error());
    }
    current = std::move(next).value();
  }
  return current;
}

SysResult<OpenFile> open_regular_file_at(int dirfd, const char* name) {
  struct stat named {};
  if (::fstatat(dirfd, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(last_error());
  }
  if (!S_ISREG(named.st_mode)) {
    return fail(kind_error(named));
  }
  // Non-blocking, so that a pipe swapped in after the look cannot hold the open.
  int fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return fail(last_error());
  }
  // The descriptor gets its owner before the checks, so the failure returns below close it.
  OpenFile file{UniqueFd(fd), {}};
  if (::fstat(file.fd.get(), &file.meta) != 0) {
    return fail(last_error());
  }
  if (!S_ISREG(file.meta.st_mode)) {
    return fail(kind_error(file.meta));
  }
  return file;
}

SysResult<std::string> read_bounded_file_at(int dirfd, const char* name, std::size_t limit) {
  auto file = open_regular_file_at(dirfd, name);
  if (!file) {
    return fail(file.error());
  }
  const auto size = static_cast<std::size_t>(file->meta.st_size);
  if (size > limit) {
    return fail(std::make_error_code(std::errc::file_too_large));
  }
  // One byte more than the reported size leaves room for the read that returns 0 at the end, so an
  // unchanged file needs no growth. An empty file still gets a 1-byte buffer; a read into an empty
  // one would return 0 and look like the end.
  std::string text(size + 1, '\0');
  std::size_t used = 0;
  while (true) {
    // A full buffer means the file grew after the look. With limit 10 and a reported size of 4,
    // the buffer goes from 5 to 10 to 11 bytes; once all 11 are filled the file is refused.
    if (used == text.size()) {
      if (text.size() > limit) {
        return fail(std::make_error_code(std::errc::file_too_large));
      }
      text.resize(std::min(limit + 1, text.size() * 2));
    }
    auto n = read_some(file->fd.get(), std::as_writable_bytes(std::span(text)).subspan(used));
    if (!n) {
      return fail(n.error());
    }
    if (*n == 0) {
      break;
    }
    used += *n;
  }
  if (used > limit) {
    return fail(std::make_error_code(std::errc::file_too_large));
  }
  text.resize(used);
  return text;
}

SysResult<std::string> read_bounded_file(const std::filesystem::path& path, std::size_t limit) {
  return read_bounded_file_at(AT_FDCWD, path.c_str(), limit);
}

Status walk_tree(int dirfd, TreeVisitor& visitor, Vanished vanished) {
  std::vector<std::string> parents;
  return walk_directory(dirfd, parents, visitor, vanished);
}

}  // namespace torvelane::platform_runtime::detail
