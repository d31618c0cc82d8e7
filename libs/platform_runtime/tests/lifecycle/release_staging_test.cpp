#include "platform_runtime/lifecycle/release_staging.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "test_support.hpp"

namespace torvelane::platform_runtime {
namespace {

namespace fs = std::filesystem;

struct Scene {
  fs::path source() const { return dir_ / "source"; }
  fs::path destination() const { return dir_ / "versions/00000000000000000001-r1"; }
  void add(const std::string& path, std::string_view content) {
    testing::write_file(source() / path, content);
    signed_.manifest.files.push_back(testing::release_file(path, content));
  }
  testing::TempDir dir_;
  SignedReleaseManifest signed_;
};

class ReleaseStaging : public ::testing::Test, protected Scene {};

TEST_F(ReleaseStaging, CopiesEveryFileIntoItsDirectory) {
  std::string big(20'000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) {
    big[i] = static_cast<char>(i % 251);
  }
  add("payload/app.dat", big);
  add("a", "small");
  signed_.manifest.files[1].path = "a";
  ASSERT_TRUE(stage_release_files(signed_, source(), destination()).has_value());
  EXPECT_EQ(testing::read_file(destination() / "payload/app.dat"), big);
  EXPECT_EQ(testing::read_file(destination() / "a"), "small");
}

TEST_F(ReleaseStaging, AcceptsEitherSeparatorInManifestPaths) {
  add("payload/app.dat", "x");
  signed_.manifest.files[0].path = "payload\\app.dat";
  ASSERT_TRUE(stage_release_files(signed_, source(), destination()).has_value());
  EXPECT_EQ(testing::read_file(destination() / "payload/app.dat"), "x");
}

TEST_F(ReleaseStaging, RefusesUnsafeSources) {
  struct Case {
    std::string name;
    std::function<void(Scene&)> arrange;
    fs::path source;
  };
  const std::vector<Case> kCases = {
      {"relative source", [](auto&) {}, "source"},
      {"climbing path", [](auto& t) { t.signed_.manifest.files[0].path = "../elsewhere/app.dat"; }, {}},
      {"absolute path", [](auto& t) { t.signed_.manifest.files[0].path = "/etc/passwd"; }, {}},
      {"empty path", [](auto& t) { t.signed_.manifest.files[0].path = ""; }, {}},
      {"directory on the way is a link",
       [](auto& t) {
         fs::rename(t.source() / "payload", t.dir_ / "moved");
         fs::create_directory_symlink(t.dir_ / "moved", t.source() / "payload");
       },
       {}},
      {"file is a link",
       [](auto& t) {
         fs::remove(t.source() / "payload/app.dat");
         fs::create_symlink(t.dir_ / "elsewhere/app.dat", t.source() / "payload/app.dat");
       },
       {}},
      {"file is a directory",
       [](auto& t) {
         fs::remove(t.source() / "payload/app.dat");
         fs::create_directories(t.source() / "payload/app.dat");
       },
       {}},
      {"file is missing", [](auto& t) { fs::remove(t.source() / "payload/app.dat"); }, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Scene fresh;
    fresh.add("payload/app.dat", "content");
    testing::write_file(fresh.dir_ / "elsewhere/app.dat", "content");
    c.arrange(fresh);
    fs::path source = c.source.empty() ? fresh.source() : c.source;
    EXPECT_EQ(testing::error_of(stage_release_files(fresh.signed_, source, fresh.destination())),
              LifecycleError::StagingIncomplete);
    EXPECT_TRUE(fs::is_empty(fresh.destination()));
  }
}

TEST_F(ReleaseStaging, NeverOverwritesAndChecksEveryCopy) {
  add("a", "content");
  testing::write_file(destination() / "a", "kept");
  EXPECT_EQ(testing::error_of(stage_release_files(signed_, source(), destination())),
            LifecycleError::StagingIncomplete);
  EXPECT_EQ(testing::read_file(destination() / "a"), "kept");

  fs::remove(destination() / "a");
  testing::write_file(source() / "a", "CONTENT");  // same size, other digest
  EXPECT_EQ(testing::error_of(stage_release_files(signed_, source(), destination())),
            LifecycleError::StagedInventoryInvalid);
  EXPECT_EQ(testing::read_file(destination() / "a"), "CONTENT");
}

}  // namespace
}  // namespace torvelane::platform_runtime
