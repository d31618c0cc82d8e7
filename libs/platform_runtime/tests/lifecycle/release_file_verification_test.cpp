/*
 * Checks release files on disk against their manifest entries. hash_file_sha256 compares one
 * file's size and digest, while verify_release_file_set wants the directory to hold exactly the
 * listed files and checks their contents as well. The fixture builds a matching tree and list, and
 * the tests then change one or both. The refusals share a single error, so the cases differ in
 * what they change and not in what they expect.
 */
#include "platform_runtime/lifecycle/release_file_verification.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "test_support.hpp"

namespace torvelane::platform_runtime {
namespace {

namespace fs = std::filesystem;
constexpr auto INVALID = LifecycleError::StagedInventoryInvalid;

TEST(HashFileSha256, ChecksSizeAndDigest) {
  testing::TempDir dir;
  testing::write_file(dir / "abc", "abc");
  // The digest is that of the three bytes "abc", in base64url without padding.
  ReleaseFile entry{
      ReleaseFileRole::Desktop, "abc", "https://x", 3, "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0", false};
  EXPECT_TRUE(hash_file_sha256(AT_FDCWD, (dir / "abc").string(), entry).has_value());

  ReleaseFile longer = entry;
  // The digest still fits the file, so the size alone must be enough to refuse it.
  longer.size = 4;
  EXPECT_EQ(testing::error_of(hash_file_sha256(AT_FDCWD, (dir / "abc").string(), longer)), INVALID);
  // Same length, other last letter: only the digest can tell this file from the listed one.
  testing::write_file(dir / "abd", "abd");
  EXPECT_EQ(testing::error_of(hash_file_sha256(AT_FDCWD, (dir / "abd").string(), entry)), INVALID);
  EXPECT_EQ(testing::error_of(hash_file_sha256(AT_FDCWD, (dir / "missing").string(), entry)), INVALID);
  // The target is correct, yet the link is refused, so the last component of the path is not
  // followed.
  fs::create_symlink(dir / "abc", dir / "link");
  EXPECT_EQ(testing::error_of(hash_file_sha256(AT_FDCWD, (dir / "link").string(), entry)), INVALID);
}

TEST(HashFileSha256, StreamsAcrossChunks) {
  testing::TempDir dir;
  // Three full chunks and a tail of 17 bytes, so the last read comes back short.
  std::string content(3 * HASH_CHUNK_BYTES + 17, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) {
    // i * 31 alone would repeat every 256 bytes; adding i / 7 stretches the pattern to 896.
    content[i] = static_cast<char>(i * 31 + i / 7);
  }
  testing::write_file(dir / "big", content);
  EXPECT_TRUE(
      hash_file_sha256(AT_FDCWD, (dir / "big").string(), testing::release_file("big", content)).has_value());
}

class ReleaseFileSet : public ::testing::Test {
 protected:
  // The calls are in path order, which is then the order of files_. The last file is empty, and a
  // size of 0 is acceptable at this level.
  void SetUp() override {
    add("bin/app", "program");
    add("data/a", "a");
    add("z", "");
  }
  // Writes the file and lists it in one step, so tree and list agree until a test changes one of
  // them.
  void add(const std::string& path, std::string_view content) {
    testing::write_file(dir_ / path, content);
    files_.push_back(testing::release_file(path, content));
  }
  testing::TempDir dir_;
  std::vector<ReleaseFile> files_;
};

TEST_F(ReleaseFileSet, AcceptsExactlyTheListedFiles) {
  EXPECT_TRUE(verify_release_file_set(dir_.path(), files_).has_value());
  files_[0].path = "bin\\app";  // the other separator names the same file
  files_[1].path = "data/./a";  // and an inner "." names no directory
  // Directories without files do not count as part of the inventory.
  fs::create_directories(dir_ / "empty/nested");
  EXPECT_TRUE(verify_release_file_set(dir_.path(), files_).has_value());
}

TEST_F(ReleaseFileSet, RefusesAnyOtherInventory) {
  struct Case {
    std::string name;
    // Gets the root of a copied tree and a copied list, and may change either.
    std::function<void(const fs::path&, std::vector<ReleaseFile>&)> change;
  };
  const std::vector<Case> kCases = {
      {"extra empty file in a subdirectory",
       [](const fs::path& d, auto&) { testing::write_file(d / "data/x/y", ""); }},
      {"missing file", [](const fs::path& d, auto&) { fs::remove(d / "data/a"); }},
      {"file of another name", [](const fs::path& d, auto&) { fs::rename(d / "data/a", d / "data/b"); }},
      {"entry naming a directory",
       [](const fs::path& d, auto& files) {
         // The listed path still exists but is now a directory, and the file inside it is not
         // listed.
         fs::remove(d / "data/a");
         fs::create_directories(d / "data/a");
         testing::write_file(d / "data/a/inner", "a");
         files[1].path = "data/a";
       }},
      {"link to a correct file",
       [](const fs::path& d, auto&) {
         fs::rename(d / "data/a", d / "elsewhere");
         fs::create_symlink(d / "elsewhere", d / "data/a");
         fs::rename(d / "elsewhere", d.parent_path() / (d.filename().string() + "-outside"));
       }},
      {"link to a directory",
       [](const fs::path& d, auto&) { fs::create_directory_symlink(d / "bin", d / "data/bin-link"); }},
      {"changed content", [](const fs::path& d, auto&) { testing::write_file(d / "data/a", "b"); }},
      // On this system "bin\\app" is one name, which a manifest path would
      // read as the two components of the listed file beside it.
      {"file named with a reverse solidus beside its twin",
       [](const fs::path& d, auto&) { testing::write_file(d / "bin\\app", "program"); }},
      {"directory named with a reverse solidus hiding a twin",
       [](const fs::path& d, auto&) { testing::write_file(d / "bin\\" / "app", "program"); }},
      {"path listed twice under both separators",
       [](const fs::path&, auto& files) {
         // Both entries match the same file on disk, since either separator splits the path into
         // "bin" and "app".
         files.push_back(files[0]);
         files.back().path = "bin\\app";
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::TempDir fresh;
    std::vector<ReleaseFile> files = files_;
    // Each case works on its own copy, so the fixture's tree stays intact for the next one.
    fs::copy(dir_.path(), fresh.path(), fs::copy_options::recursive);
    c.change(fresh.path(), files);
    EXPECT_EQ(testing::error_of(verify_release_file_set(fresh.path(), files)), INVALID);
    // One case moves a file out beside the temporary directory. After the others there is nothing
    // to remove, which remove reports as false and not as an error.
    fs::remove(fresh.path().parent_path() / (fresh.path().filename().string() + "-outside"));
  }
}

TEST_F(ReleaseFileSet, WrongInventoryIsRefusedBeforeAnyFileIsRead) {
  // The first listed file is a pipe without a writer: opening it to hash would
  // block, so the missing "z" must be found from the inventory alone.
  ASSERT_EQ(::mkfifo((dir_ / "bin/fifo").c_str(), 0600), 0);
  fs::remove(dir_ / "z");
  // The pipe takes the place of "bin/app" in the list, so that file stays on disk unlisted and the
  // inventory is wrong in this way too.
  files_[0] = testing::release_file("bin/fifo", "");
  ::alarm(10);
  // If the pipe were opened, SIGALRM would end the test process after ten seconds instead of
  // letting it hang.
  EXPECT_EQ(testing::error_of(verify_release_file_set(dir_.path(), files_)), INVALID);
  ::alarm(0);
}

TEST_F(ReleaseFileSet, RefusesAReleaseDirectoryThatIsALink) {
  testing::TempDir other;
  // The tree behind the link is complete and correct, so the link at its root is the only reason
  // to refuse it.
  fs::create_directory_symlink(dir_.path(), other / "release");
  EXPECT_EQ(testing::error_of(verify_release_file_set(other / "release", files_)), INVALID);
}

}  // namespace
}  // namespace torvelane::platform_runtime
