// Helpers of the lifecycle tests: a private temporary directory, small file
// writers, an unprivileged runner and a racing renamer, SHA-256 texts
// computed apart from the code under test, and an Ed25519 signing key.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform_runtime/lifecycle/install_layout.hpp"
#include "platform_runtime/lifecycle/release_manifest.hpp"
#include "platform_runtime/lifecycle/release_verification_key.hpp"

namespace torvelane::platform_runtime::testing {

class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

// The error of a result, nothing for a success: compares safely in EXPECT_EQ.
template <typename R>
std::optional<typename R::error_type> error_of(const R& result) {
  if (result.has_value()) {
    return std::nullopt;
  }
  return result.error();
}

// The widest umask a user can have, for the life of this object, so that only
// the code's own modes limit what a new file or folder allows.
class OpenUmask {
 public:
  OpenUmask() : saved_(::umask(0)) {}
  OpenUmask(const OpenUmask&) = delete;
  OpenUmask& operator=(const OpenUmask&) = delete;
  ~OpenUmask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

// The folders below `root`, at any depth, whose permission bits are not
// exactly `mode`, each as "<relative path> <octal mode>".
std::vector<std::string> folders_not_of_mode(const std::filesystem::path& root, unsigned mode);

void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);

// The names of the entries in `dir`, sorted.
std::vector<std::string> names_in(const std::filesystem::path& dir);

// Keeps the file at `path` open and locked until destroyed, as a replacement
// still writing its temporary does (whole_file's lock); a cleanup must leave
// it alone.
class HeldFile {
 public:
  explicit HeldFile(const std::filesystem::path& path);
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile();

  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Runs `body` in a child process as an unprivileged user when the tests run
// as root, whose permission override would hide a refusal; `owned` is handed
// to that user first. Otherwise runs it here. Returns what `body` returns, or
// -1 when the child could not run it.
int run_unprivileged(const std::filesystem::path& owned, const std::function<int()>& body);

// Keeps exchanging two names in one atomic step, on its own thread, until it
// is destroyed: a race partner for walks that must never follow a link put in
// the place of a directory they have just looked at.
class NameSwapper {
 public:
  NameSwapper(std::filesystem::path a, std::filesystem::path b);
  NameSwapper(const NameSwapper&) = delete;
  NameSwapper& operator=(const NameSwapper&) = delete;
  ~NameSwapper();

 private:
  std::filesystem::path a_;
  std::filesystem::path b_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The manifest's "sha256" text of these bytes.
std::string sha256_text(std::string_view content);

ReleaseFile release_file(std::string path, std::string_view content,
                         ReleaseFileRole role = ReleaseFileRole::RuntimeAsset);

class SigningKey {
 public:
  SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;
  ~SigningKey();

  std::vector<std::uint8_t> public_bytes() const;
  ReleaseVerificationKey verification_key() const;
  std::vector<std::uint8_t> sign(std::string_view message) const;

 private:
  void* key_;  // EVP_PKEY, kept out of this header
};

// A manifest that passes every check for the identity below, with one desktop
// file per (path, content) pair given first and runtime assets after it.
ReleaseManifest valid_manifest(std::string identity, std::uint64_t generation,
                               const std::vector<std::pair<std::string, std::string>>& files);
PlatformIdentity test_identity(std::uint64_t minimum_install_generation = 0);
SignedReleaseManifest sign_manifest(const SigningKey& key, ReleaseManifest manifest);

// An install directory in a private temporary directory with the store
// operations to fill it.
class StoreScene {
 public:
  StoreScene();
  const InstallLayout& layout() const { return *layout_; }
  const SigningKey& signer() const { return signer_; }
  const TempDir& dir() const { return dir_; }

  // Stages the files, stores the signed manifest and writes the record: the
  // release as a finished install leaves it.
  ActiveRelease install(const std::string& identity, std::uint64_t generation,
                        const std::vector<std::pair<std::string, std::string>>& files = {{"app", "program"}});

 private:
  TempDir dir_;
  SigningKey signer_;
  std::optional<InstallLayout> layout_;
};

}  // namespace torvelane::platform_runtime::testing
