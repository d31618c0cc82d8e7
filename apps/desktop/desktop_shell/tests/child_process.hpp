// Runs part of a test in a forked child with its standard error caught,
// for the paths that end the process: the exit status and every byte the
// child wrote to standard error. Test tree only.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace torvelane::desktop_shell::testing {

struct ChildEnd {
  // The exit status, or -1 when the child did not exit normally.
  int status = -1;
  std::string diagnostics;
};

// `body` runs in the child; a child that returns from it exits with 0.
inline ChildEnd run_in_child(const std::function<void()>& body) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0)
    return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_ends[1], STDERR_FILENO);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    body();
    std::_Exit(0);
  }
  ::close(pipe_ends[1]);
  ChildEnd end;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer);
    if (got <= 0)
      break;
    end.diagnostics.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_ends[0]);
  int wait_status = 0;
  if (pid > 0 && ::waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status))
    end.status = WEXITSTATUS(wait_status);
  return end;
}

// A fresh directory under the system's temporary folder, removed with its content.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "desktop-shell-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      ADD_FAILURE() << "no scratch directory";
    path_ = pattern;
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points the user's data directory at `root` while it lives.
class DataHome {
 public:
  explicit DataHome(const std::filesystem::path& root) {
    if (const char* old = std::getenv("XDG_DATA_HOME"))
      saved_ = old, had_ = true;
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
  }
  DataHome(const DataHome&) = delete;
  DataHome& operator=(const DataHome&) = delete;
  ~DataHome() {
    if (had_)
      ::setenv("XDG_DATA_HOME", saved_.c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
  }

 private:
  std::string saved_;
  bool had_ = false;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace torvelane::desktop_shell::testing
