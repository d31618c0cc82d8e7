/*
 * Tests stage_release_files, which copies the files named in a signed manifest from a source
 * folder into a version directory and checks what it copied. A Scene holds a temporary directory
 * and a manifest; a test fills both through add(), then changes one side so that they disagree.
 * The table-driven tests build a new Scene for each case, so damage done by one case can't reach
 * the next. Two errors are told apart throughout: StagingIncomplete for a path or directory entry
 * that is refused, and StagedInventoryInvalid for a file whose size or digest doesn't match its
 * entry.
 */
#include "platform_runtime/lifecycle/release_staging.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "test_support.hpp"

namespace torvelane::platform_runtime {
namespace {

namespace fs = std::filesystem;

// Kept apart from the gtest fixture so that table-driven tests can create one per case. Nothing
// here fills in a signature, so these tests depend on staging working from the file list alone.
struct Scene {
  fs::path source() const { return dir_ / "source"; }
  fs::path destination() const { return dir_ / "versions/00000000000000000001-r1"; }
  // Writes the file and appends its entry from the same content, so the two agree until a test
  // alters one. Entries keep the order of the calls, which is what lets tests reach the first one
  // as files[0].
  void add(const std::string& path, std::string_view content) {
    testing::write_file(source() / path, content);
    signed_.manifest.files.push_back(testing::release_file(path, content));
  }
  testing::TempDir dir_;
  SignedReleaseManifest signed_;
};

class ReleaseStaging : public ::testing::Test, protected Scene {};

TEST_F(ReleaseStaging, CopiesEveryFileIntoItsDirectory) {
  // The pattern repeats every 251 bytes, a prime, so it doesn't line up with power-of-two buffers.
  // Byte 4096, for example, is 4096 % 251 = 80 and not 0, so a block of that size dropped or
  // copied twice would show in the comparison.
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
  // Only the manifest's spelling changes; the source file stays at payload/app.dat. A backslash is
  // an ordinary character in a POSIX file name, so without conversion staging would look for a
  // single file called "payload\app.dat".
  signed_.manifest.files[0].path = "payload\\app.dat";
  ASSERT_TRUE(stage_release_files(signed_, source(), destination()).has_value());
  EXPECT_EQ(testing::read_file(destination() / "payload/app.dat"), "x");
}

TEST_F(ReleaseStaging, RefusesUnsafeSources) {
  struct Case {
    std::string name;
    std::function<void(Scene&)> arrange;
    // Empty means the source folder of the case's own Scene.
    fs::path source;
  };
  // Each case starts from one valid entry, payload/app.dat, and spoils one thing. The NUL case
  // passes the length 20 (15 characters, the NUL and 4 more) because a string built from the bare
  // literal would end at the NUL.
  const std::vector<Case> kCases = {
      {"relative source", [](auto&) {}, "source"},
      {"climbing path", [](auto& t) { t.signed_.manifest.files[0].path = "../elsewhere/app.dat"; }, {}},
      {"absolute path", [](auto& t) { t.signed_.manifest.files[0].path = "/etc/passwd"; }, {}},
      {"empty path", [](auto& t) { t.signed_.manifest.files[0].path = ""; }, {}},
      {"directory on the way is a link",
       [](auto& t) {
         // The moved folder still holds the right file, so the link is the only ground for
         // refusal.
         fs::rename(t.source() / "payload", t.dir_ / "moved");
         fs::create_directory_symlink(t.dir_ / "moved", t.source() / "payload");
       },
       {}},
      {"file is a link",
       [](auto& t) {
         fs::remove(t.source() / "payload/app.dat");
         // The target has the very bytes the entry describes; size and digest checks would both
         // pass if the link were followed.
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
      {"file is a pipe",
       [](auto& t) {
         fs::remove(t.source() / "payload/app.dat");
         ASSERT_EQ(::mkfifo((t.source() / "payload/app.dat").c_str(), 0600), 0);
       },
       {}},
      // Cut at the NUL, the name would be the source's own "payload/app.dat".
      {"NUL inside a name",
       [](auto& t) { t.signed_.manifest.files[0].path = std::string("payload/app.dat\0.exe", 20); },
       {}},
  };
  ::alarm(10);  // a pipe opened for reading would wait for a writer forever
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Scene fresh;
    fresh.add("payload/app.dat", "content");
    // This is where "../elsewhere/app.dat" leads from the source folder. Its content matches the
    // entry, so the climbing path has to be refused for its form, not for a missing or different
    // file.
    testing::write_file(fresh.dir_ / "elsewhere/app.dat", "content");
    c.arrange(fresh);
    fs::path source = c.source.empty() ? fresh.source() : c.source;
    EXPECT_EQ(testing::error_of(stage_release_files(fresh.signed_, source, fresh.destination())),
              LifecycleError::StagingIncomplete);
    // is_empty throws when the path doesn't exist, so this also requires that the destination was
    // created. Not even the "payload" folder may be left in it.
    EXPECT_TRUE(fs::is_empty(fresh.destination()));
  }
  ::alarm(0);
}

TEST_F(ReleaseStaging, NeverWritesThroughALinkInTheDestination) {
  struct Case {
    std::string name;
    std::function<void(Scene&)> plant;
  };
  const std::vector<Case> kCases = {
      {"link on the way inside the destination",
       [](auto& t) {
         fs::create_directories(t.destination());
         fs::create_directory_symlink(t.dir_ / "outside", t.destination() / "payload");
       }},
      {"destination itself is a link",
       [](auto& t) {
         fs::create_directories(t.destination().parent_path());
         fs::create_directory_symlink(t.dir_ / "outside", t.destination());
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Scene fresh;
    fresh.add("payload/app.dat", "content");
    fs::create_directories(fresh.dir_ / "outside/payload");
    c.plant(fresh);
    EXPECT_EQ(testing::error_of(stage_release_files(fresh.signed_, fresh.source(), fresh.destination())),
              LifecycleError::StagingIncomplete);
    // The two checks cover the two cases: through a linked destination the copy would land in
    // outside/payload/app.dat, through a linked "payload" in outside/app.dat.
    EXPECT_TRUE(fs::is_empty(fresh.dir_ / "outside/payload"));
    EXPECT_FALSE(fs::exists(fresh.dir_ / "outside/app.dat"));
  }
}

TEST_F(ReleaseStaging, RefusesASourceOfAnotherSizeBeforeWritingIt) {
  struct Case {
    std::string name;
    std::uint64_t source_size;
  };
  // The sparse source costs no disk; a copy of it would cost 64 MiB.
  const std::vector<Case> kCases = {{"64 MiB behind a 3-byte entry", 64u << 20},
                                    {"shorter than its entry", 2}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Scene fresh;
    fresh.add("app.dat", "abc");
    // Changes the size after the entry was made for 3 bytes: growing leaves a hole that reads as
    // zeros, shrinking to 2 leaves "ab".
    fs::resize_file(fresh.source() / "app.dat", c.source_size);
    EXPECT_EQ(testing::error_of(stage_release_files(fresh.signed_, fresh.source(), fresh.destination())),
              LifecycleError::StagedInventoryInvalid);
    EXPECT_TRUE(fs::is_empty(fresh.destination()));
  }
}

TEST_F(ReleaseStaging, NeverReadsThroughASourceDirectorySwappedForALink) {
  // The outside file has the right size but other bytes: read through the
  // link, it would be copied and then fail the digest check.
  add("payload/app.dat", "genuine");
  testing::write_file(dir_ / "outside/app.dat", "forgery");
  fs::create_directories(dir_ / "park");
  fs::create_directory_symlink(dir_ / "outside", dir_ / "park/payload");
  testing::NameSwapper swapper(source() / "payload", dir_ / "park/payload");
  for (int round = 0; round < 300; ++round) {
    // A new destination each round, because staging refuses to overwrite a file from an earlier
    // round and would then fail for that reason alone.
    const fs::path destination = dir_ / "versions" / std::to_string(round);
    auto staged = stage_release_files(signed_, source(), destination);
    // Both success and StagingIncomplete are fine here, depending on what the name refers to at
    // that moment. "genuine" and "forgery" are both 7 bytes, so the size check can't tell them
    // apart, and a digest failure would mean that the outside file had been read.
    ASSERT_NE(testing::error_of(staged), LifecycleError::StagedInventoryInvalid) << "round " << round;
    if (staged) {
      ASSERT_EQ(testing::read_file(destination / "payload/app.dat"), "genuine");
    }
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
  // The size matches, so the mismatch is found only after copying, and the bad copy stays in
  // place. A caller must therefore go by the result and not by the presence of the file.
  EXPECT_EQ(testing::read_file(destination() / "a"), "CONTENT");
}

}  // namespace
}  // namespace torvelane::platform_runtime
