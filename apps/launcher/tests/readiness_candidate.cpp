// Stands in for a candidate terminal in its readiness mode, and for a running
// terminal or launcher: TORVELANE_CANDIDATE_MODE says what it does.
//   report  writes TORVELANE_CANDIDATE_REPORT to the report path (padded with
//           spaces to TORVELANE_CANDIDATE_PAD_TO bytes when set), exits 0
//   exit    writes the report as above, then exits with TORVELANE_CANDIDATE_EXIT
//   none    exits 0 without a report
//   link    puts a link to TORVELANE_CANDIDATE_LINK_TARGET at the report path
//   hang    never ends by itself, whatever its arguments
//   sleep   sleeps TORVELANE_CANDIDATE_SLEEP_MS, whatever its arguments
// With TORVELANE_CANDIDATE_GRANDCHILD naming a file, it first starts a copy of
// itself that never ends and writes "<own pid> <own process group> <copy's
// pid>" to that file.
// Any readiness mode called without "--desktop-readiness <path>" exits 64,
// unless TORVELANE_CANDIDATE_LAUNCHED names a file: a start without arguments
// (the launcher starting the terminal) then writes it and exits 0.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

bool write_report(const char* path) {
  std::string text = env("TORVELANE_CANDIDATE_REPORT");
  if (const std::string pad = env("TORVELANE_CANDIDATE_PAD_TO"); !pad.empty())
    text.resize(std::stoul(pad), ' ');
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

}  // namespace

// A process started as a terminal's helper would be: a fork of the program,
// in its group, running from the same file.
bool leave_grandchild(const std::string& file) {
  const pid_t grandchild = ::fork();
  if (grandchild < 0)
    return false;
  if (grandchild == 0) {
    for (;;)
      ::pause();
  }
  const std::string next = file + ".next";
  {
    std::ofstream out(next, std::ios::trunc);
    out << ::getpid() << ' ' << ::getpgrp() << ' ' << grandchild << '\n';
    if (!out.flush())
      return false;
  }
  return std::rename(next.c_str(), file.c_str()) == 0;
}

int main(int argc, char** argv) {
  const std::string mode = env("TORVELANE_CANDIDATE_MODE");
  if (const std::string file = env("TORVELANE_CANDIDATE_GRANDCHILD");
      !file.empty() && !leave_grandchild(file))
    return 71;
  if (mode == "sleep") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(env("TORVELANE_CANDIDATE_SLEEP_MS"))));
    return 0;
  }
  if (mode == "hang") {
    for (;;)
      ::pause();
  }
  if (const std::string launched = env("TORVELANE_CANDIDATE_LAUNCHED"); argc == 1 && !launched.empty()) {
    std::ofstream out(launched, std::ios::binary | std::ios::app);
    out << "launched\n";
    return out.flush() ? 0 : 70;
  }
  if (argc != 3 || std::strcmp(argv[1], "--desktop-readiness") != 0)
    return 64;
  const char* report = argv[2];
  if (mode == "report")
    return write_report(report) ? 0 : 70;
  if (mode == "exit")
    return write_report(report) ? std::atoi(env("TORVELANE_CANDIDATE_EXIT").c_str()) : 70;
  if (mode == "none")
    return 0;
  if (mode == "link")
    return ::symlink(env("TORVELANE_CANDIDATE_LINK_TARGET").c_str(), report) == 0 ? 0 : 70;
  return 65;
}
