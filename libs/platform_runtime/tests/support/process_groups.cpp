/*
 * Answers both questions from /proc/<pid>/stat, read anew at each call; a process that vanishes
 * meanwhile makes read_state fail, which live_group_members takes as no member and process_ended
 * as ended.
 */
#include "process_groups.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace torvelane::platform_runtime::testing {

namespace {

struct ProcessState {
  char state = 0;
  pid_t group = 0;
};

// From /proc/<pid>/stat: the fields after the program name, which may itself
// hold spaces and parentheses.
bool read_state(const std::filesystem::path& entry, ProcessState& out) {
  std::ifstream stat(entry / "stat");
  std::string line;
  if (!std::getline(stat, line))
    return false;
  // The last parenthesis closes the name: in "42 (a) b) S 7 42 ..." the fields begin two places
  // after it and give state S, parent 7 and group 42.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size())
    return false;
  std::istringstream fields(line.substr(close + 2));
  pid_t parent = 0;
  return static_cast<bool>(fields >> out.state >> parent >> out.group);
}

}  // namespace

std::vector<pid_t> live_group_members(pid_t group) {
  std::vector<pid_t> members;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // Process directories have names of digits only, so stoi below gets a number.
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    ProcessState state;
    if (read_state(entry.path(), state) && state.group == group && state.state != 'Z')
      members.push_back(std::stoi(name));
  }
  return members;
}

bool process_ended(pid_t pid) {
  ProcessState state;
  return !read_state("/proc/" + std::to_string(pid), state) || state.state == 'Z';
}

}  // namespace torvelane::platform_runtime::testing
