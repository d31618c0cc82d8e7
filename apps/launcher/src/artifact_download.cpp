/*
 * Downloads the files a signed release manifest names into that release's cache directory, in
 * manifest order, ending at the first failure. A target that already matches its manifest entry
 * costs no request. Otherwise the body goes to a partial file beside the target, continued from
 * the length it already has, and is renamed onto the target once its hash matches. The HTTPS
 * client drives the transfer: the response object judges the head and then opens the writer that
 * counts, limits and stores the body. Their verdict comes from finish, which has to run after the
 * request and before the hash.
 */
#include "launcher_commands/artifact_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "launcher_commands/release_text_checks.hpp"
#include "launcher_commands/resume_response.hpp"
#include "platform_runtime/lifecycle/path_components.hpp"
#include "platform_runtime/lifecycle/release_file_verification.hpp"
#include "platform_runtime/private_directory.hpp"
#include "platform_runtime/text_checks.hpp"

namespace torvelane::launcher {

namespace {

using foundation::fail;
using platform_runtime::ReleaseFile;

constexpr unsigned ARTIFACT_MAX_REDIRECTS = 3;
constexpr std::size_t ARTIFACT_IDLE_CONNECTIONS = 2;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Swapping hands the old descriptor to the source, which closes it when destroyed; in the
  // directory walk this closes each parent once its child is open.
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Descriptor() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// O_NOFOLLOW covers the last component of `name` only, so a path below the cache directory is
// opened one component at a time.
Descriptor open_directory_at(int parent, const char* name) {
  int fd = -1;
  do {
    fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return Descriptor(fd);
}

// The directory `name` of an open parent, created when missing; a link or
// anything but a directory in its place is refused, never followed.
LauncherResult<Descriptor> ensure_directory_at(int parent, const std::string& name) {
  struct stat meta {};
  if (::fstatat(parent, name.c_str(), &meta, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT)
      return fail(LauncherError::DownloadDirectoryInvalid);
    // An entry that appeared since the stat is tolerated here, because the open below still
    // refuses it unless it is a real directory.
    if (const std::error_code made = platform_runtime::create_private_directory_at(parent, name.c_str());
        made && made != std::errc::file_exists)
      return fail(LauncherError::DownloadDirectoryCreateFailed);
  }
  Descriptor directory = open_directory_at(parent, name.c_str());
  if (!directory)
    return fail(LauncherError::DownloadDirectoryInvalid);
  return directory;
}

// Follows links, and counts every stat failure as missing. A dangling link is therefore missing
// too, and the final rename replaces the link itself, not what it points to.
bool is_missing_at(int directory, const std::string& name) {
  struct stat meta {};
  return ::fstatat(directory, name.c_str(), &meta, 0) != 0;
}

// Both names lie in one directory, so the rename is atomic: a reader finds either no new target or
// the complete one. Call it only after the partial's hash has matched.
LauncherResult<void> commit_verified(int directory, const std::string& partial, const std::string& target) {
  if (::renameat(directory, partial.c_str(), directory, target.c_str()) != 0)
    return fail(LauncherError::ArtifactCommitFailed);
  // The rename itself reaches the disk with the directory; a failure here
  // leaves a verified file that the next run checks again.
  (void)::fsync(directory);
  return {};
}

// Receives the answer to one artifact request: judges the status before the
// first body byte and then hands the body to the partial file's writer.
class ArtifactResponse final : public net::HttpsBodySink {
 public:
  ArtifactResponse(int directory, const std::string& partial, std::uint64_t offset, std::uint64_t size)
      : directory_(directory), partial_(partial), offset_(offset), size_(size) {}

  // Returning false refuses the body; the reason stays in failure_ for finish. With 400 of 1000
  // bytes on disk, a 206 must announce "bytes 400-999/1000" and is appended, a 200 starts over,
  // and a 204 is refused. Without an offset only 200 passes, so an unrequested 206 is refused as
  // well.
  bool begin(const net::HttpsResponseHead& head) override {
    bool append = false;
    if (head.status >= 400) {
      failure_ = LauncherError::ArtifactRequestFailed;
    } else if (offset_ > 0 && head.status == 200) {
      // The server ignored the range: start again from nothing.
      if (auto reset = reset_partial_artifact(directory_, partial_.c_str()); !reset)
        failure_ = reset.error();
      // The writer derives its limit and its final length check from this offset, so it must drop
      // to 0 together with the file.
      offset_ = 0;
    } else if (offset_ > 0 && head.status == 206) {
      if (auto checked = check_resume_response(*head.headers, offset_, size_); !checked)
        failure_ = checked.error();
      append = true;
    } else if (offset_ > 0) {
      failure_ = LauncherError::ResumeResponseInvalid;
    } else if (head.status != 200) {
      failure_ = LauncherError::ArtifactStatusInvalid;
    }
    if (failure_)
      return false;
    auto opened = ArtifactBodyWriter::open(directory_, partial_, offset_, size_, append);
    if (!opened) {
      failure_ = opened.error();
      return false;
    }
    writer_.emplace(std::move(opened).value());
    return true;
  }

  // Relies on begin having returned true, since only then is writer_ set.
  bool write(std::span<const char> bytes) override { return writer_->write(bytes); }

  // The stored failure goes first because a refused head also makes the request itself fail, with
  // a less exact reason. No failure and no writer means that no answer was accepted at all, as
  // when the connection fails.
  LauncherResult<void> finish(const foundation::Result<net::HttpsResponse, net::HttpsError>& performed) {
    if (failure_)
      return fail(*failure_);
    if (!writer_)
      return fail(LauncherError::ArtifactRequestFailed);
    // Stopped by the writer itself (limit reached or a write failed): the
    // writer knows which.
    const bool body_complete = performed || performed.error() == net::HttpsError::StoppedByReceiver;
    return writer_->finish(body_complete);
  }

 private:
  int directory_;
  // A reference: the caller's string has to outlive this object.
  const std::string& partial_;
  std::uint64_t offset_;
  std::uint64_t size_;
  std::optional<LauncherFailure> failure_;
  std::optional<ArtifactBodyWriter> writer_;
};

LauncherResult<void> download_one(const ReleaseFile& file, const std::filesystem::path& cache_directory,
                                  ArtifactClient& client) {
  if (!is_release_url_valid(file.url))
    return fail(LauncherError::ArtifactUrlInvalid);
  if (auto ensured = ensure_release_download_dir(cache_directory); !ensured)
    return ensured;
  const auto components = platform_runtime::safe_relative_components(file.path);
  if (!components || components->empty())
    return fail(LauncherError::ArtifactPathInvalid);

  Descriptor directory = open_directory_at(AT_FDCWD, cache_directory.c_str());
  if (!directory)
    return fail(LauncherError::DownloadDirectoryInvalid);
  // Walks all components but the last. For "bin/lib/a.so" it ensures "bin", then "lib" inside the
  // open "bin", and leaves "a.so" as the target. Working from open descriptors keeps a directory
  // later swapped for a link from diverting the download.
  for (std::size_t i = 0; i + 1 < components->size(); ++i) {
    auto next = ensure_directory_at(directory.get(), std::string((*components)[i]));
    if (!next)
      return fail(next.error());
    directory = std::move(next).value();
  }
  const int dir = directory.get();
  const std::string target(components->back());

  if (!is_missing_at(dir, target)) {
    if (platform_runtime::hash_file_sha256(dir, target, file))
      return {};
    if (::unlinkat(dir, target.c_str(), 0) != 0)
      return fail(LauncherError::CachedArtifactRemoveFailed);
  }
  if (!platform_runtime::is_valid_utf8(target))
    return fail(LauncherError::ArtifactFilenameInvalid);
  const std::string partial = target + std::string(PARTIAL_ARTIFACT_SUFFIX);

  std::uint64_t offset = 0;
  struct stat meta {};
  // The partial's length decides how to go on. For a file of 1000 bytes, 400 resumes at byte 400,
  // 1000 is hashed without a request, and 1200 cannot be a prefix of the file and is emptied.
  if (::fstatat(dir, partial.c_str(), &meta, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(meta.st_mode) || S_ISLNK(meta.st_mode))
      return fail(LauncherError::PartialInvalid);
    offset = static_cast<std::uint64_t>(meta.st_size);
    if (offset > file.size) {
      if (auto reset = reset_partial_artifact(dir, partial.c_str()); !reset)
        return reset;
      offset = 0;
    }
  } else if (errno != ENOENT) {
    return fail(LauncherError::PartialMetadataUnavailable);
  }
  // A run cut off between the last byte and the rename ends up here. A file of size 0 also meets
  // this test, even before its partial exists.
  if (offset == file.size) {
    if (platform_runtime::hash_file_sha256(dir, partial, file))
      return commit_verified(dir, partial, target);
    if (auto reset = reset_partial_artifact(dir, partial.c_str()); !reset)
      return reset;
    offset = 0;
  }

  ArtifactResponse response(dir, partial, offset, file.size);
  net::HttpsRequest request;
  request.url = file.url;
  request.timeout = client.timeout;
  request.max_redirects = ARTIFACT_MAX_REDIRECTS;
  request.anchors = client.anchors;
  request.sink = &response;
  request.receive_buffer_bytes = ARTIFACT_BUFFER_BYTES;
  // Open-ended range from the first absent byte. At offset 0 no range is sent, which is why begin
  // then insists on status 200.
  if (offset > 0)
    request.range = net::ByteRange{offset, std::nullopt};
  // An early return leaves the partial in place, so the next run can resume it.
  if (auto written = response.finish(client.https.perform(request)); !written)
    return written;

  // A partial of full length with the wrong content cannot be mended by resuming, so it is deleted
  // and the next run starts from byte 0.
  if (!platform_runtime::hash_file_sha256(dir, partial, file)) {
    (void)::unlinkat(dir, partial.c_str(), 0);
    return fail(LauncherError::ArtifactHashFailed);
  }
  return commit_verified(dir, partial, target);
}

}  // namespace

// lstat makes a link fail the final check even when it points to a directory. The second lstat
// examines what really stands there after the creation.
LauncherResult<void> ensure_release_download_dir(const std::filesystem::path& directory) {
  struct stat meta {};
  if (::lstat(directory.c_str(), &meta) != 0) {
    if (errno != ENOENT)
      return fail(LauncherError::DownloadDirectoryInvalid);
    if (platform_runtime::create_private_directories(directory))
      return fail(LauncherError::DownloadDirectoryCreateFailed);
    if (::lstat(directory.c_str(), &meta) != 0)
      return fail(LauncherError::DownloadDirectoryInvalid);
  }
  if (!S_ISDIR(meta.st_mode))
    return fail(LauncherError::DownloadDirectoryInvalid);
  return {};
}

std::filesystem::path release_download_directory(const std::filesystem::path& install_root,
                                                 const platform_runtime::ReleaseManifest& manifest) {
  return install_root / RELEASE_DOWNLOADS_DIRECTORY /
         platform_runtime::release_directory_name(manifest.install_generation, manifest.release_identity);
}

LauncherResult<std::filesystem::path> prepare_release_download_cache(
    const std::filesystem::path& install_root, const platform_runtime::ReleaseManifest& manifest) {
  // The root needs its own check: lstat on the release directory alone would follow a link
  // standing in the root's place.
  if (auto root = ensure_release_download_dir(install_root / RELEASE_DOWNLOADS_DIRECTORY); !root)
    return fail(root.error());
  std::filesystem::path directory = release_download_directory(install_root, manifest);
  if (auto release = ensure_release_download_dir(directory); !release)
    return fail(release.error());
  return directory;
}

// The client keeps the `anchors` pointer, so what it points to must outlive the client.
LauncherResult<ArtifactClient> ArtifactClient::create(const net::TrustAnchors* anchors) {
  auto https = net::HttpsClient::create(
      {.max_idle_connections = ARTIFACT_IDLE_CONNECTIONS, .max_host_connections = ARTIFACT_IDLE_CONNECTIONS});
  if (!https)
    return fail(LauncherError::ArtifactRequestFailed);
  return ArtifactClient{std::move(https).value(), anchors};
}

// Files finished before a failure stay in the cache, and a repeated call passes over them after
// hashing.
LauncherResult<void> download_release_artifacts(const platform_runtime::SignedReleaseManifest& release,
                                                const std::filesystem::path& cache_directory,
                                                ArtifactClient& client) {
  for (const ReleaseFile& file : release.manifest.files) {
    if (auto done = download_one(file, cache_directory, client); !done)
      return done;
  }
  return {};
}

// The limit is one byte above what is still due, so an overlong body can be told from an exact
// one: offset 400 of 1000 gives 601. The cap keeps the addition from wrapping to 0. Needs offset
// <= size, which open checks.
ArtifactBodyWriter::ArtifactBodyWriter(int fd, std::uint64_t offset, std::uint64_t size)
    : fd_(fd),
      offset_(offset),
      size_(size),
      limit_(size - offset == UINT64_MAX ? UINT64_MAX : size - offset + 1) {}

ArtifactBodyWriter::ArtifactBodyWriter(ArtifactBodyWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      offset_(other.offset_),
      size_(other.size_),
      limit_(other.limit_),
      received_(other.received_),
      write_failed_(other.write_failed_) {}

ArtifactBodyWriter::~ArtifactBodyWriter() {
  if (fd_ >= 0)
    ::close(fd_);
}

LauncherResult<ArtifactBodyWriter> ArtifactBodyWriter::open(int directory_fd, const std::string& partial_name,
                                                            std::uint64_t offset, std::uint64_t size,
                                                            bool append) {
  if (size < offset)
    return fail(LauncherError::ArtifactOffsetExceedsSize);
  const int mode = append ? O_APPEND : O_TRUNC;
  int fd = -1;
  do {
    // O_NONBLOCK keeps the open from hanging on a FIFO under this name; the file type check below
    // then admits regular files only.
    fd = ::openat(directory_fd, partial_name.c_str(),
                  O_WRONLY | O_CREAT | mode | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return fail(LauncherError::PartialOpenFailed);
  // The writer owns the descriptor before the type check, so the failing return closes it too.
  ArtifactBodyWriter writer(fd, offset, size);
  struct stat meta {};
  if (::fstat(fd, &meta) != 0 || !S_ISREG(meta.st_mode))
    return fail(LauncherError::PartialOpenFailed);
  return writer;
}

// False stops the transfer. With a limit of 601, the 600th byte still returns true and the 601st
// returns false. That surplus byte does reach the partial, which is then longer than the file and
// is emptied by the next run.
bool ArtifactBodyWriter::write(std::span<const char> bytes) {
  if (write_failed_)
    return false;
  const std::uint64_t room = limit_ - received_;
  const bool within = bytes.size() <= room;
  if (!within)
    bytes = bytes.first(static_cast<std::size_t>(room));
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR)
      continue;
    // A write of 0 bytes counts as a failure, as retrying it could loop forever.
    if (written <= 0) {
      write_failed_ = true;
      return false;
    }
    received_ += static_cast<std::uint64_t>(written);
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return within && received_ < limit_;
}

LauncherResult<void> ArtifactBodyWriter::finish(bool body_complete) {
  // The flush is a best effort to preserve the bytes for a later resume; its result cannot change
  // the outcome.
  if (!body_complete || write_failed_) {
    (void)::fsync(fd_);
    return fail(LauncherError::DownloadInterrupted);
  }
  // Flushing before the caller's hash and rename keeps a power cut from leaving the target's name
  // on data that had not reached the disk.
  if (::fsync(fd_) != 0)
    return fail(LauncherError::PartialCommitFailed);
  // Has to precede the equality check, which an overlong body would fail as well. From offset 400
  // of 1000, 601 received bytes are too long and 500 are incomplete.
  if (received_ > size_ - offset_)
    return fail(LauncherError::ArtifactResponseTooLong);
  if (offset_ + received_ != size_)
    return fail(LauncherError::DownloadIncomplete);
  // Flushed already: what close could still report changes nothing.
  (void)::close(std::exchange(fd_, -1));
  return {};
}

}  // namespace torvelane::launcher
