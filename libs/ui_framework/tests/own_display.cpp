/*
 * Forks an Xvfb child and learns its display number from a pipe. The constructor waits for a whole
 * line, newline included, before it sets display_, so a failure on the way leaves display_ empty.
 * A start that times out and the destructor both go through stop(), which ends the child and reaps
 * it.
 */
#include "own_display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace torvelane::ui::testing {

OwnDisplay::OwnDisplay() {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0)
    return;
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal only covers a parent that dies after the prctl call; a changed parent pid
    // reveals one that died before it.
    if (getppid() != parent)
      _exit(1);
    dup2(pipe_fds[1], 3);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    // Without -noreset the server resets whenever its last client leaves,
    // as a test's window does when it closes, and refuses the next one's
    // connection while it does.
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  // Once the parent's write end is closed, a child that exits early gives end of file, and the
  // loop ends before the deadline.
  close(pipe_fds[1]);
  if (pid_ < 0) {
    close(pipe_fds[0]);
    return;
  }
  std::string number;
  pollfd readable{pipe_fds[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (poll(&readable, 1, 100) <= 0)
      continue;
    char chunk[16];
    const ssize_t got = read(pipe_fds[0], chunk, sizeof chunk);
    if (got <= 0)
      break;
    number.append(chunk, static_cast<std::size_t>(got));
  }
  close(pipe_fds[0]);
  if (number.empty() || number.find('\n') == std::string::npos) {
    stop();
    return;
  }
  number.resize(number.find('\n'));
  display_ = ":" + number;
}

OwnDisplay::~OwnDisplay() {
  stop();
}

void OwnDisplay::stop() {
  if (pid_ <= 0)
    return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace torvelane::ui::testing
