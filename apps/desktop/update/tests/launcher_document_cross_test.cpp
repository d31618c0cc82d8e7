// The launcher's own writer of the update-check document against the
// terminal's reader: what a launcher of this release prints is accepted, and
// what one of another release prints is not.
#include <gtest/gtest.h>

#include <string>

#include "launcher_commands/update_restart.hpp"
#include "update/launcher_update_check.hpp"
#include "update/restart_acknowledgement.hpp"

namespace torvelane::update {
namespace {

std::string launcher_prints(const launcher::LauncherUpdateCheck& check) {
  std::string text;
  launcher::write_update_check_json(check, text);
  return text + "\n";
}

TEST(LauncherDocumentCross, TheLauncherWritesWhatTheTerminalReads) {
  auto newer = read_launcher_update_check(launcher_prints({2, 23, 24, "0.2.2", "0.3.0 \"beta\"\n", true}));
  ASSERT_TRUE(newer);
  EXPECT_EQ(newer->latest_version, "0.3.0 \"beta\"\n");
  EXPECT_TRUE(is_update_check_for_build(*newer, 23, TERMINAL_VERSION));
  auto other_release = read_launcher_update_check(launcher_prints({2, 22, 24, "0.2.1", "0.3.0", true}));
  ASSERT_TRUE(other_release);
  EXPECT_FALSE(is_update_check_for_build(*other_release, 23, TERMINAL_VERSION));
  EXPECT_EQ(launcher::UPDATE_RESTART_READY_LINE, RESTART_ACKNOWLEDGEMENT_LINE);
  EXPECT_TRUE(judge_restart_acknowledgement(launcher::UPDATE_RESTART_READY_LINE, false));
}

}  // namespace
}  // namespace torvelane::update
