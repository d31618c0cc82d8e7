// Runs the terminal program as a child of the test: its own argument vector,
// the test's environment with a few entries replaced, standard input on the
// null device and standard error caught. The child is killed once `stop`
// says so or the deadline passes (a start that goes on into a window never
// ends by itself). Test tree only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace torvelane::desktop_shell::testing {

struct ProgramEnd {
  // The exit status; -1 when the child was killed or did not start.
  int status = -1;
  bool killed = false;
  std::string diagnostics;
  int pid = 0;
};

struct ProgramRun {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  // "NAME=value" replaces NAME; "NAME" alone removes it.
  std::vector<std::string> environment;
  std::chrono::milliseconds deadline{30000};
  // Asked with what arrived on standard error so far; true kills the child.
  std::function<bool(const std::string&)> stop;
};

inline std::vector<std::string> child_environment(const std::vector<std::string>& changes) {
  std::vector<std::string> entries;
  const auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    for (const std::string& change : changes)
      replaced = replaced || name_of(change) == name_of(entry);
    if (!replaced)
      entries.push_back(entry);
  }
  for (const std::string& change : changes)
    if (change.find('=') != std::string::npos)
      entries.push_back(change);
  return entries;
}

inline ProgramEnd run_program(const ProgramRun& run) {
  ProgramEnd end;
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
    return end;
  std::vector<std::string> argv_texts{run.program.string()};
  argv_texts.insert(argv_texts.end(), run.arguments.begin(), run.arguments.end());
  std::vector<char*> argv;
  for (std::string& text : argv_texts)
    argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_texts = child_environment(run.environment);
  std::vector<char*> envp;
  for (std::string& text : env_texts)
    envp.push_back(text.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, run.program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  if (spawned != 0) {
    ::close(pipe_ends[0]);
    return end;
  }
  end.pid = pid;
  const auto give_up = std::chrono::steady_clock::now() + run.deadline;
  char buffer[4096];
  for (;;) {
    if (run.stop && run.stop(end.diagnostics)) {
      end.killed = true;
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      end.killed = true;
      break;
    }
    pollfd waiting{pipe_ends[0], POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(std::min<long>(left.count(), 20)));
    if (ready <= 0)
      continue;
    const ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer);
    if (got <= 0)
      break;
    end.diagnostics.append(buffer, static_cast<std::size_t>(got));
  }
  if (end.killed)
    ::kill(pid, SIGKILL);
  ::close(pipe_ends[0]);
  int wait_status = 0;
  if (::waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status) && !end.killed)
    end.status = WEXITSTATUS(wait_status);
  return end;
}

}  // namespace torvelane::desktop_shell::testing
