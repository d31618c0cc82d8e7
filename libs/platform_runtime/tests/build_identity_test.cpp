/*
 * Tests the release identity and install generation compiled into the library, and the CMake
 * script that writes them to a header. The first tests compare the built values with the
 * configured ones or with the source tree's git commit. The fixture tests run the script through
 * the shell on a scratch directory, then look at its exit status, its messages and the header it
 * leaves. They share one header path, so a test that expects no header removes the previous one
 * first.
 */
#include "platform_runtime/build_identity.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace torvelane::platform_runtime {
namespace {

namespace fs = std::filesystem;

struct CommandOutput {
  // The raw wait status from pclose, not an exit code: 0 means the command exited with 0, and -1
  // stays when the pipe could not be opened.
  int status = -1;
  std::string text;
};

// Standard output and standard error of a shell command, every run of white
// space (CMake wraps its messages) made one space and trailing space removed.
CommandOutput run(const std::string& command) {
  CommandOutput output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr)
    return output;
  char chunk[512];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) {
    for (const char* c = chunk; *c != '\0'; ++c) {
      // The test for a preceding space looks at the collected text, not the chunk, so a run of
      // white space split between two reads still becomes one space. White space before the first
      // word is dropped.
      const bool space = *c == ' ' || *c == '\n' || *c == '\r' || *c == '\t';
      if (!space)
        output.text.push_back(*c);
      else if (!output.text.empty() && output.text.back() != ' ')
        output.text.push_back(' ');
    }
  }
  // Reached only after the output has been read to its end, so the command can't be left blocked
  // on a full pipe while this waits for it.
  output.status = ::pclose(pipe);
  if (!output.text.empty() && output.text.back() == ' ')
    output.text.pop_back();
  return output;
}

// Quotes a path for the shell; the path must not contain a single quote itself.
std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

// Empty when git fails for whatever reason, which the caller turns into a skipped test.
std::string source_tree_commit() {
  const CommandOutput commit = run("git -C '" TORVELANE_SOURCE_DIR "' rev-parse --verify HEAD");
  return commit.status == 0 ? commit.text : std::string();
}

TEST(BuildIdentity, IsFortyLowerCaseHexDigitsAndTheConfiguredGeneration) {
  const BuildIdentity identity = build_revision();
  ASSERT_EQ(identity.release_identity.size(), 40u);
  EXPECT_EQ(identity.release_identity.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(identity.install_generation, TORVELANE_EXPECTED_INSTALL_GENERATION);

  // Changing one returned identity must not show in what a later call returns.
  BuildIdentity changed = build_revision();
  changed.release_identity[0] = 'x';
  EXPECT_EQ(build_revision(), identity);
}

// A build made from a git tree carries the commit it was built from, not the
// one that happened to be current when the build directory was configured.
TEST(BuildIdentity, NamesTheConfiguredIdentityElseTheCommitOfTheSourceTree) {
  // An identity given at configuration wins over the commit, so the source tree is consulted only
  // when this is empty.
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

// The script that stamps the identity, run the way the build runs it, on
// scratch source trees.
class IdentityScript : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "torvelane-identity.XXXXXX").string();
    // mkdtemp replaces the X's in place, so the pattern holds the real directory name only after
    // this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    header_ = scratch_ / "build_identity_values.hpp";
  }
  void TearDown() override {
    // The overload with an error code keeps a failed cleanup from throwing out of the teardown.
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
  }

  // Runs the script with cmake -P. The definitions have to come before -P, or the script would not
  // see them. An empty identity is still passed, as a variable defined to be empty.
  CommandOutput stamp(const fs::path& source, const std::string& identity, const std::string& generation) {
    return run(std::string("'" TORVELANE_CMAKE_COMMAND "'") + " -DSOURCE_DIR=" + quoted(source) +
               " -DOUTPUT=" + quoted(header_) + " '-DRELEASE_IDENTITY=" + identity +
               "' '-DINSTALL_GENERATION=" + generation + "' -P '" TORVELANE_BUILD_IDENTITY_SCRIPT "'");
  }

  // A git checkout with one commit; its commit.
  std::string commit_in(const fs::path& dir) {
    fs::create_directories(dir);
    // The author is given on the command line so that the commit works on a machine without git
    // settings, and --allow-empty spares creating a file. The checks are EXPECT because ASSERT
    // can't be used in a function that returns a value.
    const std::string git = "git -C " + quoted(dir);
    EXPECT_EQ(run(git + " init -q").status, 0);
    EXPECT_EQ(run(git + " -c user.name=t -c user.email=t@example.com commit -q --allow-empty -m c").status,
              0);
    const CommandOutput head = run(git + " rev-parse --verify HEAD");
    EXPECT_EQ(head.status, 0) << head.text;
    return head.text;
  }

  // A missing header reads as an empty string, so searches in it fail instead of crashing.
  std::string header() const {
    std::ifstream in(header_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path scratch_;
  fs::path header_;
};

constexpr const char* GIVEN_IDENTITY = "0123456789abcdef0123456789abcdef01234567";

TEST_F(IdentityScript, AcceptsEveryUnsigned64BitGenerationButZero) {
  struct Case {
    const char* generation;
    bool accepted;
  };
  // 18446744073709551615 is 2^64 - 1, the largest accepted. 10000000000000000000 has the same 20
  // digits and lies above the signed 64-bit range, while 99999999999999999999 also has 20 but is
  // too large, so counting digits can't decide. Leading zeros, signs and exponents are refused
  // even where the value would fit.
  const Case cases[] = {
      {"1", true},
      {"23", true},
      {"10000000000000000000", true},
      {"18446744073709551615", true},
      {"0", false},
      {"18446744073709551616", false},
      {"99999999999999999999", false},
      {"100000000000000000000", false},
      {"007", false},
      {"-1", false},
      {"+5", false},
      {"1e3", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.generation);
    // A header left by the previous case would otherwise hide a missing write or look like a wrong
    // one.
    fs::remove(header_);
    const CommandOutput result = stamp(scratch_, GIVEN_IDENTITY, c.generation);
    EXPECT_EQ(result.status == 0, c.accepted) << result.text;
    if (c.accepted) {
      // The space before the number and the suffix after it pin the whole value, so 1 can't match
      // the start of a longer number.
      EXPECT_NE(header().find(std::string("TORVELANE_BUILD_INSTALL_GENERATION ") + c.generation + "ull\n"),
                std::string::npos)
          << header();
      EXPECT_NE(header().find(GIVEN_IDENTITY), std::string::npos);
    } else {
      EXPECT_FALSE(fs::exists(header_));
      EXPECT_NE(result.text.find("TORVELANE_INSTALL_GENERATION"), std::string::npos) << result.text;
    }
  }
  EXPECT_NE(stamp(scratch_, GIVEN_IDENTITY, "0").text.find("must not be 0"), std::string::npos);
}

TEST_F(IdentityScript, WithoutAGivenIdentityTakesTheCommitOfTheProjectsOwnCheckoutOnly) {
  const std::string own = commit_in(scratch_ / "own");
  CommandOutput result = stamp(scratch_ / "own", "", "23");
  ASSERT_EQ(result.status, 0) << result.text;
  EXPECT_NE(header().find("\"" + own + "\""), std::string::npos) << header();

  // Sources unpacked into another checkout, and sources outside any.
  commit_in(scratch_ / "outer");
  // Git searches parent directories, so from here it would find the commit of the outer checkout,
  // which says nothing about these sources. The script has to refuse rather than stamp that
  // commit.
  fs::create_directories(scratch_ / "outer" / "unpacked");
  fs::create_directories(scratch_ / "plain");
  for (const fs::path& source : {scratch_ / "outer" / "unpacked", scratch_ / "plain"}) {
    SCOPED_TRACE(source.string());
    fs::remove(header_);
    result = stamp(source, "", "23");
    EXPECT_NE(result.status, 0);
    EXPECT_FALSE(fs::exists(header_)) << header();
    EXPECT_NE(result.text.find("-DTORVELANE_RELEASE_IDENTITY="), std::string::npos) << result.text;
    // The same sources are accepted once an identity is given, so the refusal came from the
    // missing identity alone.
    EXPECT_EQ(stamp(source, GIVEN_IDENTITY, "23").status, 0);
  }
}

TEST_F(IdentityScript, AGivenIdentityMustBeFortyLowerCaseHexDigits) {
  // One digit short, one too long, upper case, and the right length with a last character outside
  // the hex range.
  for (const std::string& identity :
       {std::string(39, 'a'), std::string(41, 'a'), std::string(40, 'A'), std::string(39, 'a') + "g"}) {
    SCOPED_TRACE(identity);
    const CommandOutput result = stamp(scratch_, identity, "23");
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.text.find("40 lower-case hex digits"), std::string::npos) << result.text;
  }
}

}  // namespace
}  // namespace torvelane::platform_runtime
