/*
 * Pins down which texts the release checks accept, using tables of strings on both sides of each
 * limit, and checks how a partial download file is reset. The text checks are plain functions
 * without shared state. The reset tests work in a temporary directory that is made afresh for each
 * test, and they look at the file system as well as at the returned result.
 */
#include "launcher_commands/release_text_checks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace torvelane::launcher {
namespace {

namespace fs = std::filesystem;

struct TextCase {
  std::string text;
  bool valid;
};

TEST(ReleaseTextChecks, Urls) {
  // The scheme must be lower-case https with a host after it; one letter is enough. Fragments,
  // spaces, tabs and line breaks are refused, but "%zz" passes because percent escapes are not
  // examined.
  const TextCase cases[] = {
      {"https://", false},
      {"https:///", false},
      {"https:///example", false},
      {"https://a", true},
      {"https://releases.example/releases/a.exe", true},
      {"http://releases.example/a", false},
      {"HTTPS://releases.example/a", false},
      {"https://releases.example/a#part", false},
      {"https://releases.example/a b", false},
      {"https://releases.example/a\tb", false},
      {"https://releases.example/a\nb", false},
      {"https://releases.example/a\rb", false},
      {"https://releases.example/a?query=%zz", true},
  };
  for (const auto& [text, valid] : cases)
    EXPECT_EQ(is_release_url_valid(text), valid) << text;
}

TEST(ReleaseTextChecks, IdentitiesAndVersions) {
  // The length runs from 16 to 128, with letters, digits, "-" and "_". The last case is long
  // enough and fails on its two non-ASCII bytes.
  const TextCase identities[] = {
      {std::string(15, 'a'), false}, {std::string(16, 'a'), true},        {"stable-build_0001", true},
      {std::string(128, 'Z'), true}, {std::string(129, 'Z'), false},      {"stable-build.0001", false},
      {"stable build 0001", false},  {"stable-build-000\xc3\xa9", false},
  };
  for (const auto& [text, valid] : identities)
    EXPECT_EQ(is_release_identity_text_valid(text), valid) << text;

  // The length runs from 1 to 64. Dots and hyphens cannot come first, and an underscore is refused
  // anywhere, unlike in an identity.
  const TextCase versions[] = {
      {"0.3.0+build.7", true},
      {"v1", true},
      {"-0.3.0", false},
      {"0.3.0_1", false},
      {"", false},
      {"1", true},
      {std::string(64, '1'), true},
      {std::string(65, '1'), false},
      {".1", false},
      {"1.0 beta", false},
  };
  for (const auto& [text, valid] : versions)
    EXPECT_EQ(is_release_version_text_valid(text), valid) << text;
}

TEST(ReleaseTextChecks, Timestamps) {
  // 2000 is a leap year because 400 divides it; 1900 and 2100 are not. A fraction has 1 to 19
  // digits: nineteen nines still fit in 64 unsigned bits, twenty do not. A plus sign may lead a
  // fixed-width number, so "+4" reads as month 4, but "4+" does not.
  const TextCase cases[] = {
      {"2026-09-10T16:08:48Z", true},
      {"2024-02-29T23:59:59Z", true},
      {"2000-02-29T00:00:00Z", true},
      {"2023-02-29T00:00:00Z", false},
      {"1900-02-29T00:00:00Z", false},
      {"2100-02-29T10:00:00Z", false},
      {"2024-01-01T00:00:60Z", false},
      {"2024-01-01T24:00:00Z", false},
      {"2024-01-01T00:60:00Z", false},
      {"2024-01-01T00:00:00.Z", false},
      {"2024-01-01T00:00:00.123Z", true},
      {"2024-02-29T10:00:00.5Z", true},
      {"2024-01-01T00:00:00." + std::string(19, '9') + "Z", true},
      {"2024-01-01T00:00:00." + std::string(20, '9') + "Z", false},
      {"2024-01-01T00:00:00+00:00", false},
      {"2024-01-01T00:00:00z", false},
      {"2024-01-01 00:00:00Z", false},
      {"2024-00-01T00:00:00Z", false},
      {"2024-13-01T00:00:00Z", false},
      {"2024-04-31T00:00:00Z", false},
      {"2024-04-00T00:00:00Z", false},
      {"+024-04-01T00:00:00Z", true},
      {"2024-+4-01T00:00:00Z", true},
      {"2024-4+-01T00:00:00Z", false},
      {"2024-04-01T00:00:00.12a4Z", false},
      {"2024-04-01T00:00:00,1Z", false},
  };
  for (const auto& [text, valid] : cases)
    EXPECT_EQ(is_utc_timestamp_valid(text), valid) << text;
}

class PartialReset : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps runs at the same time apart. Ids are reused, so a directory left by an
    // earlier run is removed first.
    dir_ = fs::temp_directory_path() / ("torvelane-reset-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(PartialReset, EmptiesOrCreatesTheFile) {
  const fs::path missing = dir_ / "a.exe.part";
  ASSERT_TRUE(reset_partial_artifact(AT_FDCWD, missing.c_str()));
  EXPECT_TRUE(fs::is_regular_file(missing));
  EXPECT_EQ(fs::file_size(missing), 0u);

  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before the reset has to empty it.
  std::ofstream(missing) << "received bytes";
  ASSERT_TRUE(reset_partial_artifact(AT_FDCWD, missing.c_str()));
  EXPECT_EQ(fs::file_size(missing), 0u);
}

TEST_F(PartialReset, RefusesWhatIsNotAPlainFile) {
  const fs::path target = dir_ / "elsewhere";
  std::ofstream(target) << "kept";
  fs::create_symlink(target, dir_ / "link.part");
  fs::create_directory(dir_ / "dir.part");
  // Opening a FIFO for writing normally blocks until a reader appears, and none does here, so this
  // case also shows that the reset returns instead of waiting.
  ASSERT_EQ(::mkfifo((dir_ / "fifo.part").c_str(), 0600), 0);
  for (const char* name : {"link.part", "dir.part", "fifo.part"}) {
    auto reset = reset_partial_artifact(AT_FDCWD, (dir_ / name).c_str());
    ASSERT_FALSE(reset) << name;
    EXPECT_EQ(reset.error().message(), "release partial artifact could not be reset");
  }
  // The link's target still has the four bytes of "kept"; a reset that followed the link would
  // have cut it to zero.
  EXPECT_EQ(fs::file_size(target), 4u);
}

}  // namespace
}  // namespace torvelane::launcher
