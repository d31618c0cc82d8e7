/*
 * Tests artifact downloads against a local HTTPS server that serves files from a map and logs the
 * Range header of each request. The fixture keeps one signed release, one temporary install root
 * and the served content; a test fills them through serve, may replace the server's replies
 * through answer, then calls download and compares the error text, the logged ranges and the files
 * left in the cache. The server's callback shares the map, the log and the answer with the test
 * thread under one mutex. Two suites at the end need no server.
 */
#include "launcher_commands/artifact_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "net_testing/test_certificate_authority.hpp"
#include "net_testing/test_peers.hpp"
#include "test_support.hpp"

namespace torvelane::launcher {
namespace {

using namespace std::chrono_literals;
using net::testing::file_reply;
using net::testing::HttpReply;
using net::testing::HttpRequestSeen;
using platform_runtime::testing::read_file;
using platform_runtime::testing::release_file;
using platform_runtime::testing::TempDir;
using platform_runtime::testing::write_file;
namespace fs = std::filesystem;

// Repeatable bytes: seed 1 starts 7, 138, 18. As 251 is prime and 131 is not a multiple of it, the
// pattern repeats only every 251 bytes, so data shifted by less than that shows. Seeds 1, 2 and 5
// differ at every position, since they add 7, 14 and 35.
std::string artifact_bytes(std::size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 131 + seed * 7) % 251);
  return bytes;
}

std::optional<std::string> error_text(const LauncherResult<void>& result) {
  if (result)
    return std::nullopt;
  return std::string(result.error().message());
}

// symlink_status does not follow links, so a link gives nothing, like a missing file or a
// directory.
std::optional<std::uintmax_t> size_of(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(path, error)))
    return std::nullopt;
  return fs::file_size(path, error);
}

// A release service serving every file of `files` by path, with Range
// support unless a test's `answer` says otherwise.
class ArtifactDownloadTest : public ::testing::Test {
 protected:
  using Answer = std::function<HttpReply(const HttpRequestSeen&, const std::string& content)>;

  ArtifactDownloadTest()
      : authority_("Torvelane test artifact service"),
        anchors_(authority_.anchors()),
        server_(authority_.issue_localhost(), [this](const HttpRequestSeen& request) {
          // The lock is held while answer_ runs, so an Answer must not call serve, answer, ranges
          // or clear_ranges: std::mutex is not recursive and the call would deadlock.
          std::lock_guard lock(mutex_);
          // Logged before the lookup, so even a request answered with 404 is counted; "none"
          // stands for a request without Range.
          ranges_.push_back(request.header("range").value_or("none"));
          const auto found = contents_.find(request.target);
          if (found == contents_.end())
            return HttpReply{404, {}, "missing", {}};
          return answer_ ? answer_(request, found->second) : file_reply(request, found->second);
        }) {
    release_.manifest.release_identity = "download-build-0001";
    release_.manifest.install_generation = 30;
  }

  // Adds the file to the manifest and to the served content. Only contents_ needs the lock,
  // because the server's callback does not touch release_. Calls add up, so tables clear
  // manifest.files before serving again.
  void serve(const std::string& path, const std::string& content) {
    platform_runtime::ReleaseFile file = release_file(path, content);
    file.url = server_.url("/files/" + path);
    release_.manifest.files.push_back(file);
    std::lock_guard lock(mutex_);
    contents_["/files/" + path] = content;
  }
  void answer(Answer answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  std::vector<std::string> ranges() {
    std::lock_guard lock(mutex_);
    return ranges_;
  }

  void clear_ranges() {
    std::lock_guard lock(mutex_);
    ranges_.clear();
  }

  fs::path cache() const { return release_download_directory(root_->path(), release_.manifest); }

  // Runs the whole sequence with a new client each time: the cache is prepared, the client made,
  // the files fetched. An error of either earlier step comes back as the result, so tables can
  // expect it.
  LauncherResult<void> download() {
    auto prepared = prepare_release_download_cache(root_->path(), release_.manifest);
    if (!prepared)
      return fail(prepared.error());
    auto client = ArtifactClient::create(&anchors_);
    if (!client)
      return fail(client.error());
    return download_release_artifacts(release_, *prepared, *client);
  }

  net::testing::TestCertificateAuthority authority_;
  net::TrustAnchors anchors_;
  // Each case of a table gets an install root of its own.
  std::optional<TempDir> root_{std::in_place};
  platform_runtime::SignedReleaseManifest release_;
  std::mutex mutex_;
  std::map<std::string, std::string> contents_;
  Answer answer_;
  std::vector<std::string> ranges_;
  // Declared after the members its callback uses, so it is built after them and destroyed before
  // them; authority_ also has to exist first, as it issues the certificate.
  net::testing::HttpsTestServer server_;

  static foundation::Unexpected<LauncherFailure> fail(LauncherFailure failure) {
    return foundation::fail(failure);
  }
};

// content_range(1000, 5000) gives "bytes 1000-4999/5000": the range runs to the last byte of the
// file.
std::string content_range(std::uint64_t first, std::uint64_t size) {
  return "bytes " + std::to_string(first) + "-" + std::to_string(size - 1) + "/" + std::to_string(size);
}

// Each case starts with 1000 of 5000 bytes in the partial file and sends one request for the rest.
// The table gives the error and the length of the partial file afterwards: refused answers leave
// it at 1000, transfers of the wrong length keep what arrived, and a failed hash removes it.
TEST_F(ArtifactDownloadTest, ResumedDownloadsCompleteOnlyOnTheExactAnswer) {
  const std::string content = artifact_bytes(5000);
  // The body starts at byte 1000 whatever the headers say, so a case varies only its status,
  // headers or length.
  const auto partial_of = [&](const HttpRequestSeen&, const std::string&, int status,
                              std::vector<std::pair<std::string, std::string>> headers, std::size_t length) {
    return HttpReply{status, std::move(headers), content.substr(1000, length), {}};
  };
  struct Case {
    const char* name;
    Answer answer;
    std::optional<std::string> error;
    // Length of the partial file afterwards; nothing: none is left.
    std::optional<std::uintmax_t> partial;
  };
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const Case cases[] = {
      {"range honoured", nullptr, std::nullopt, std::nullopt},
      {"range ignored: start again",
       [](const HttpRequestSeen&, const std::string& all) {
         // A 200 carries the whole file in answer to the same request: the 1000 old bytes must be
         // replaced, not followed by all 5000.
         return HttpReply{200, {}, all, {}};
       },
       std::nullopt, std::nullopt},
      {"unknown total",
       [&](const HttpRequestSeen& r, const std::string& all) {
         return partial_of(r, all, 206, Headers{{"Content-Range", "bytes 1000-4999/*"}}, 4000);
       },
       "release resume Content-Range does not match the artifact", 1000},
      {"extra space",
       [&](const HttpRequestSeen& r, const std::string& all) {
         return partial_of(r, all, 206, Headers{{"Content-Range", "bytes 1000-4999/ 5000"}}, 4000);
       },
       "release resume Content-Range does not match the artifact", 1000},
      {"another part",
       [&](const HttpRequestSeen& r, const std::string& all) {
         return partial_of(r, all, 206, Headers{{"Content-Range", content_range(999, 5000)}}, 4000);
       },
       "release resume Content-Range does not match the artifact", 1000},
      {"no Content-Range",
       [&](const HttpRequestSeen& r, const std::string& all) { return partial_of(r, all, 206, {}, 4000); },
       "release resume response omitted Content-Range", 1000},
      {"204 to a resume",
       [](const HttpRequestSeen&, const std::string&) {
         return HttpReply{204, {}, "", {}};
       },
       "release artifact resume response is invalid", 1000},
      {"error status",
       [](const HttpRequestSeen&, const std::string&) {
         return HttpReply{503, {}, "busy", {}};
       },
       "release artifact request failed", 1000},
      {"a byte more",
       [&](const HttpRequestSeen& r, const std::string& all) {
         auto reply = partial_of(r, all, 206, Headers{{"Content-Range", content_range(1000, 5000)}}, 4000);
         // 1000 + 4001 bytes leave 5001, one above the signed size.
         reply.body += 'x';
         return reply;
       },
       "release artifact response exceeded its signed size", 5001},
      {"a byte less",
       [&](const HttpRequestSeen& r, const std::string& all) {
         return partial_of(r, all, 206, Headers{{"Content-Range", content_range(1000, 5000)}}, 3999);
       },
       "release artifact download is incomplete", 4999},
      {"stall, then the connection ends",
       [&](const HttpRequestSeen& r, const std::string& all) {
         auto reply = partial_of(r, all, 206, Headers{{"Content-Range", content_range(1000, 5000)}}, 4000);
         // Of the 4000 bytes 1500 arrive before the stall, so 1000 + 1500 = 2500 remain in the
         // partial file.
         reply.stall_after_bytes = 1500;
         reply.stall = 200ms;
         return reply;
       },
       "release artifact download was interrupted", 2500},
      {"wrong bytes",
       [&](const HttpRequestSeen&, const std::string&) {
         // Range and length are right and the bytes come from another seed, so only the hash can
         // reject them; a partial with wrong content would spoil a later resume.
         return HttpReply{206,
                          Headers{{"Content-Range", content_range(1000, 5000)}},
                          artifact_bytes(5000, 2).substr(1000),
                          {}};
       },
       "release artifact hash verification failed", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    root_.emplace();
    release_.manifest.files.clear();
    serve("torvelane_desktop", content);
    answer(c.answer);
    clear_ranges();
    ASSERT_TRUE(ensure_release_download_dir(cache()));
    write_file(cache() / "torvelane_desktop.part", content.substr(0, 1000));

    EXPECT_EQ(error_text(download()), c.error);
    // One request even after a failure: a call does not retry.
    EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=1000-"});
    EXPECT_EQ(size_of(cache() / "torvelane_desktop.part"), c.partial);
    if (!c.error)
      EXPECT_EQ(read_file(cache() / "torvelane_desktop"), content);
    else
      EXPECT_FALSE(fs::exists(cache() / "torvelane_desktop"));
  }
}

// An empty request list means that the cached bytes passed the check; "none" means the file was
// fetched from the start. Whatever was cached, each case ends with the right final file and no
// partial.
TEST_F(ArtifactDownloadTest, WhatTheCacheHoldsDecidesWhatIsRequested) {
  const std::string content = artifact_bytes(3000);
  // Same length as content but other bytes, so the size cannot tell them apart.
  const std::string other = artifact_bytes(3000, 5);
  struct Case {
    const char* name;
    std::optional<std::string> final_file;
    std::optional<std::string> partial_file;
    std::vector<std::string> requests;
  };
  const Case cases[] = {
      {"nothing yet", std::nullopt, std::nullopt, {"none"}},
      {"partial longer than the file", std::nullopt, content + "x", {"none"}},
      {"complete partial", std::nullopt, content, {}},
      {"complete partial, wrong bytes", std::nullopt, other, {"none"}},
      {"verified final file", content, std::nullopt, {}},
      {"final file, wrong bytes", other, std::nullopt, {"none"}},
      {"final file too short, with a partial",
       content.substr(0, 10),
       content.substr(0, 2000),
       {"bytes=2000-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    root_.emplace();
    release_.manifest.files.clear();
    serve("lib/engine.bin", content);
    clear_ranges();
    ASSERT_TRUE(ensure_release_download_dir(cache() / "lib"));
    if (c.final_file)
      write_file(cache() / "lib/engine.bin", *c.final_file);
    if (c.partial_file)
      write_file(cache() / "lib/engine.bin.part", *c.partial_file);

    EXPECT_EQ(error_text(download()), std::nullopt);
    EXPECT_EQ(ranges(), c.requests);
    EXPECT_EQ(read_file(cache() / "lib/engine.bin"), content);
    EXPECT_FALSE(fs::exists(cache() / "lib/engine.bin.part"));
  }
}

// A request without Range accepts 200 alone, even if a 206 covers the whole file. A redirect to
// another path on the same server is followed, and one to plain http fails.
TEST_F(ArtifactDownloadTest, FreshDownloadsWantAPlain200) {
  const std::string content = artifact_bytes(2048);
  serve("torvelane_desktop", content);
  answer([](const HttpRequestSeen&, const std::string& all) {
    return HttpReply{206, {{"Content-Range", content_range(0, all.size())}}, all, {}};
  });
  EXPECT_EQ(error_text(download()), "release artifact server returned an invalid status");
  answer([&](const HttpRequestSeen& request, const std::string&) {
    if (request.target == "/moved")
      return HttpReply{200, {}, content, {}};
    return HttpReply{302, {{"Location", "/moved"}}, "", {}};
  });
  {
    std::lock_guard lock(mutex_);
    // The callback looks the target up before it calls answer_; without this entry the redirect
    // would end in 404.
    contents_["/moved"] = content;
  }
  EXPECT_EQ(error_text(download()), std::nullopt);
  EXPECT_EQ(read_file(cache() / "torvelane_desktop"), content);

  // The last download left a verified file in the cache, which would be used without any request.
  root_.emplace();
  answer([](const HttpRequestSeen&, const std::string&) {
    return HttpReply{302, {{"Location", "http://127.0.0.1:1/torvelane_desktop"}}, "", {}};
  });
  EXPECT_EQ(error_text(download()), "release artifact request failed");
}

// Each case puts the wrong kind of entry somewhere on the path of dir/sub/a.bin. The download must
// stop there without a request, and without writing through a link.
TEST_F(ArtifactDownloadTest, CacheEntriesThatAreNotPlainFilesOrDirectoriesAreRefused) {
  serve("dir/sub/a.bin", artifact_bytes(100));
  struct Case {
    const char* name;
    // The lambdas that need root_ capture this and read it when called, since each case replaces
    // it.
    std::function<void(const fs::path& cache)> prepare;
    std::string error;
  };
  const Case cases[] = {
      {"a file in place of a directory", [](const fs::path& c) { write_file(c / "dir", "x"); },
       "release download directory is invalid"},
      {"a link in place of a directory",
       [this](const fs::path& c) { fs::create_directory_symlink(root_->path(), c / "dir"); },
       "release download directory is invalid"},
      {"a directory in place of the partial",
       [](const fs::path& c) { fs::create_directories(c / "dir/sub/a.bin.part"); },
       "release partial artifact is invalid"},
      {"a link in place of the partial",
       [this](const fs::path& c) {
         fs::create_directories(c / "dir/sub");
         write_file(*root_ / "elsewhere", "kept");
         fs::create_symlink(*root_ / "elsewhere", c / "dir/sub/a.bin.part");
       },
       "release partial artifact is invalid"},
      {"a directory in place of the final file",
       [](const fs::path& c) { fs::create_directories(c / "dir/sub/a.bin/inner"); },
       "invalid cached release artifact could not be removed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    root_.emplace();
    ASSERT_TRUE(ensure_release_download_dir(cache()));
    c.prepare(cache());
    EXPECT_EQ(error_text(download()), c.error);
    // Only the case with a linked partial makes this file; its content must survive the download.
    if (fs::exists(*root_ / "elsewhere")) {
      EXPECT_EQ(read_file(*root_ / "elsewhere"), "kept");
    }
  }
  EXPECT_TRUE(ranges().empty());
}

// The files are not served: the manifest entry is refused before the server is contacted. The
// first case has a wrong URL scheme and a plain path; the others have an https URL and a bad path.
TEST_F(ArtifactDownloadTest, ManifestEntriesAreCheckedBeforeAnyRequest) {
  const struct {
    std::string path;
    std::string url;
    std::string error;
  } cases[] = {
      {"a.bin", "http://localhost/a.bin", "signed release artifact URL is invalid"},
      {"../a.bin", "https://localhost/a.bin", "release artifact path is invalid"},
      {"./a.bin", "https://localhost/a.bin", "release artifact path is invalid"},
      {"/abs/a.bin", "https://localhost/a.bin", "release artifact path is invalid"},
      {"a\xff.bin", "https://localhost/a.bin", "release artifact filename is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    release_.manifest.files = {release_file("placeholder", "x")};
    release_.manifest.files[0].path = c.path;
    release_.manifest.files[0].url = c.url;
    EXPECT_EQ(error_text(download()), c.error);
  }
  EXPECT_TRUE(ranges().empty());
}

// Under the widest umask the cache and every folder a download makes in it
// are the owner's alone.
TEST_F(ArtifactDownloadTest, UnderAnOpenUmaskTheCacheFoldersArePrivate) {
  serve("lib/engine/core.bin", artifact_bytes(3000));
  {
    // The open umask applies inside this block alone, while the download makes its folders; the
    // list checked below names folders whose mode is not 0700.
    const platform_runtime::testing::OpenUmask open;
    ASSERT_EQ(error_text(download()), std::nullopt);
  }
  EXPECT_EQ(read_file(cache() / "lib/engine/core.bin"), artifact_bytes(3000));
  EXPECT_EQ(platform_runtime::testing::folders_not_of_mode(root_->path(), 0700), std::vector<std::string>{});
}

// A second call on an existing directory succeeds as well, so preparing the cache can be repeated.
// A plain file or a link to a directory at the path is refused.
TEST(ArtifactCache, DownloadDirectoriesMustBeRealDirectories) {
  TempDir dir;
  EXPECT_TRUE(ensure_release_download_dir(dir / "a/b/c"));
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  EXPECT_TRUE(ensure_release_download_dir(dir / "a/b/c"));
  write_file(dir / "plain", "x");
  fs::create_directory_symlink(dir / "a", dir / "link");
  EXPECT_EQ(error_text(ensure_release_download_dir(dir / "plain")), "release download directory is invalid");
  EXPECT_EQ(error_text(ensure_release_download_dir(dir / "link")), "release download directory is invalid");
  // Below a plain file the path's metadata cannot be read (not "missing").
  EXPECT_EQ(error_text(ensure_release_download_dir(dir / "plain/below")),
            "release download directory is invalid");
}

TEST(ArtifactBodyWriter, AnOffsetPastTheSizeIsRefusedBeforeAnythingIsOpened) {
  TempDir dir;
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  // Offset 11 against size 10. The directory descriptor is closed at once because a refused open
  // leaves no writer that could need it.
  auto writer = ArtifactBodyWriter::open(fd, "a.part", 11, 10, true);
  ::close(fd);
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().message(), "release artifact offset exceeds its signed size");
  EXPECT_FALSE(fs::exists(dir / "a.part"));
}

}  // namespace
}  // namespace torvelane::launcher
