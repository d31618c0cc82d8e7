#include "platform_runtime/build_identity.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace torvelane::platform_runtime {
namespace {

std::string source_tree_commit() {
  const std::string command = "git -C '" TORVELANE_SOURCE_DIR "' rev-parse --verify HEAD 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr)
    return {};
  char line[64] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  const int status = ::pclose(pipe);
  if (!read || status != 0)
    return {};
  std::string commit(line);
  while (!commit.empty() && (commit.back() == '\n' || commit.back() == '\r'))
    commit.pop_back();
  return commit;
}

TEST(BuildIdentity, IsFortyLowerCaseHexDigitsAndTheConfiguredGeneration) {
  const BuildIdentity identity = build_revision();
  ASSERT_EQ(identity.release_identity.size(), 40u);
  EXPECT_EQ(identity.release_identity.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(identity.install_generation, TORVELANE_EXPECTED_INSTALL_GENERATION);

  BuildIdentity changed = build_revision();
  changed.release_identity[0] = 'x';
  EXPECT_EQ(build_revision(), identity);
}

// A build made from a git tree carries the commit it was built from, not the
// one that happened to be current when the build directory was configured.
TEST(BuildIdentity, NamesTheConfiguredIdentityElseTheCommitOfTheSourceTree) {
  const std::string configured = TORVELANE_CONFIGURED_RELEASE_IDENTITY;
  if (!configured.empty()) {
    EXPECT_EQ(build_revision().release_identity, configured);
    return;
  }
  const std::string commit = source_tree_commit();
  if (commit.empty())
    GTEST_SKIP() << "the source tree is not a git checkout";
  EXPECT_EQ(build_revision().release_identity, commit);
}

}  // namespace
}  // namespace torvelane::platform_runtime
