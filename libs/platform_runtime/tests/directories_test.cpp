/*
 * Checks how user_data_dir() and install_dir() derive their paths from XDG_DATA_HOME and HOME. The
 * fixture records both variables before a test and puts them back afterwards, so a test may
 * overwrite the process environment. Both tests walk a table, write one pair of values per row and
 * then call the two functions. One table holds pairs that must give paths, the other holds pairs
 * that must give an error.
 */
#include "platform_runtime/directories.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace torvelane::platform_runtime {
namespace {

// Sets the two variables the directories read and restores them afterwards.
class DataHomeEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_xdg_ = read("XDG_DATA_HOME");
    saved_home_ = read("HOME");
  }
  void TearDown() override {
    write("XDG_DATA_HOME", saved_xdg_);
    write("HOME", saved_home_);
  }
  // An unset variable becomes nullopt and a set but empty one becomes an empty string, so write()
  // can later restore exactly the state that was found.
  static std::optional<std::string> read(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
  }
  // nullopt removes the variable instead of setting it to an empty value; the tables rely on that
  // difference.
  static void write(const char* name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }

 private:
  std::optional<std::string> saved_xdg_;
  std::optional<std::string> saved_home_;
};

TEST_F(DataHomeEnvironment, ResolvesBothDirectoriesBelowTheDataHome) {
  struct Case {
    const char* name;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string data;
    std::string install;
  };
  const Case cases[] = {
      {"xdg data home", "/srv/u/data", "/home/u", "/srv/u/data/Torvelane", "/srv/u/data/Programs/Torvelane"},
      {"trailing separator", "/srv/u/data/", "/home/u", "/srv/u/data/Torvelane",
       "/srv/u/data/Programs/Torvelane"},
      {"home fallback", std::nullopt, "/home/u", "/home/u/.local/share/Torvelane",
       "/home/u/.local/share/Programs/Torvelane"},
      {"empty xdg ignored", "", "/home/u", "/home/u/.local/share/Torvelane",
       "/home/u/.local/share/Programs/Torvelane"},
      {"relative xdg ignored", "data", "/home/u", "/home/u/.local/share/Torvelane",
       "/home/u/.local/share/Programs/Torvelane"},
      {"bytes kept unchanged", "/srv/\xff\xfe", "/home/u", "/srv/\xff\xfe/Torvelane",
       "/srv/\xff\xfe/Programs/Torvelane"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("XDG_DATA_HOME", c.xdg);
    write("HOME", c.home);
    auto data = user_data_dir();
    auto install = install_dir();
    ASSERT_TRUE(data);
    ASSERT_TRUE(install);
    // The raw strings are compared because path equality ignores doubled separators:
    // "/srv/u/data//Torvelane" would equal the expected path as a path, but not as a string.
    EXPECT_EQ(data->native(), c.data);
    EXPECT_EQ(install->native(), c.install);
  }
}

// The launcher deletes these directories on uninstall: a base that would
// resolve against the working directory must not produce a path at all.
TEST_F(DataHomeEnvironment, RefusesABaseThatIsMissingEmptyOrRelative) {
  struct Case {
    const char* name;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
  };
  const Case cases[] = {
      {"nothing set", std::nullopt, std::nullopt},
      {"empty home", std::nullopt, ""},
      {"relative home", std::nullopt, "home/u"},
      {"relative xdg and home", "data", "."},
      {"empty xdg and home", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("XDG_DATA_HOME", c.xdg);
    write("HOME", c.home);
    for (const auto& result : {user_data_dir(), install_dir()}) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), LifecycleError::OwnershipInventoryInvalid);
      EXPECT_EQ(message(result.error()), "Torvelane ownership inventory is invalid");
    }
  }
}

}  // namespace
}  // namespace torvelane::platform_runtime
