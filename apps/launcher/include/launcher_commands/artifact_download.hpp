// The download of a verified release's files into its own directory of the
// download cache. Bytes received stay in a ".part" file beside the final
// name, so an interrupted download resumes with a Range request; a file gets
// its final name only after its size and digest have been checked, and a file
// found under its final name is checked again before it counts. Everything
// below the cache directory is reached through directory descriptors and
// never through a link. One file at a time, on the calling thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "foundation/deadline.hpp"
#include "launcher_commands/launcher_failure.hpp"
#include "net/https_client.hpp"
#include "platform_runtime/lifecycle/release_manifest.hpp"

namespace torvelane::launcher {

inline constexpr std::string_view RELEASE_DOWNLOADS_DIRECTORY = ".release-downloads";
inline constexpr std::string_view PARTIAL_ARTIFACT_SUFFIX = ".part";
inline constexpr std::size_t ARTIFACT_BUFFER_BYTES = 8192;

// Creates the directory with its missing parents when it does not exist;
// then, as when it did, only a real directory (not a link) passes.
LauncherResult<void> ensure_release_download_dir(const std::filesystem::path& directory);

// install root / ".release-downloads" / release_directory_name.
std::filesystem::path release_download_directory(const std::filesystem::path& install_root,
                                                 const platform_runtime::ReleaseManifest& manifest);
// Ensures the cache root and the release's directory in it; returns the latter.
LauncherResult<std::filesystem::path> prepare_release_download_cache(
    const std::filesystem::path& install_root, const platform_runtime::ReleaseManifest& manifest);

// The client of one update run: https only, at most 3 redirects, at most 2
// idle connections (2 per host), each request bounded as a whole by `timeout`.
struct ArtifactClient {
  static LauncherResult<ArtifactClient> create(const net::TrustAnchors* anchors);

  net::HttpsClient https;
  const net::TrustAnchors* anchors = nullptr;
  foundation::Duration timeout = std::chrono::seconds(600);
};

// Downloads and verifies every file in list order; the first failure ends it.
LauncherResult<void> download_release_artifacts(const platform_runtime::SignedReleaseManifest& release,
                                                const std::filesystem::path& cache_directory,
                                                ArtifactClient& client);

// Writes one response body into a partial file: appended after `offset`
// bytes or from the start, at most size - offset + 1 bytes in all (one more
// than may arrive, so an overlong body shows), flushed to disk at the end.
// Whatever was written stays, whatever the outcome.
class ArtifactBodyWriter {
 public:
  static LauncherResult<ArtifactBodyWriter> open(int directory_fd, const std::string& partial_name,
                                                 std::uint64_t offset, std::uint64_t size, bool append);
  ArtifactBodyWriter(ArtifactBodyWriter&& other) noexcept;
  ArtifactBodyWriter& operator=(ArtifactBodyWriter&&) = delete;
  ArtifactBodyWriter(const ArtifactBodyWriter&) = delete;
  ArtifactBodyWriter& operator=(const ArtifactBodyWriter&) = delete;
  ~ArtifactBodyWriter();

  // False once a write failed or the byte limit was reached: stop reading.
  bool write(std::span<const char> bytes);
  // `body_complete` false: reading the body failed part way.
  LauncherResult<void> finish(bool body_complete);

 private:
  ArtifactBodyWriter(int fd, std::uint64_t offset, std::uint64_t size);

  int fd_ = -1;
  std::uint64_t offset_ = 0;
  std::uint64_t size_ = 0;
  std::uint64_t limit_ = 0;
  std::uint64_t received_ = 0;
  bool write_failed_ = false;
};

}  // namespace torvelane::launcher
