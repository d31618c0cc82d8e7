/*
 * Builds the surroundings in which the lifecycle tests run: temporary directories, locked files,
 * child processes without root rights and signed releases. The release helpers build on each
 * other: release_file hashes a content, valid_manifest collects such entries, sign_manifest signs
 * their canonical JSON, and StoreScene::install puts the result in the store. A StoreScene signs
 * with the key whose public half its layout was created with. Digests and signatures come straight
 * from OpenSSL.
 */
#include "test_support.hpp"

#include <fcntl.h>
#include <grp.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "platform_runtime/base64url.hpp"
#include "platform_runtime/lifecycle/release_store.hpp"

namespace torvelane::platform_runtime::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp replaces the six X characters in place, so the text must be writable and holds the
  // real name afterwards.
  std::string pattern = (fs::temp_directory_path() / "torvelane-lifecycle-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests make directories read-only; give them back before cleaning up.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Both is_directory and permissions follow links, so without the symlink check the mode of a
    // directory outside the tree could change. The iterator opens a directory only on the next
    // increment, when the added rights already apply.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path_, ec);
}

// Creates missing parent directories and replaces earlier content. Binary mode and an explicit
// length keep the bytes as given, embedded zeros included.
void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_file(const fs::path& path) {
  // In one stream copy: the launcher tests read whole program files, and a
  // character iterator in unoptimised test code takes seconds over each.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  // An empty file inserts nothing and sets the fail bit of `contents`, yet str() still returns an
  // empty text. A file that cannot be opened gives the same empty text, so callers that care must
  // check for existence separately.
  contents << in.rdbuf();
  return std::move(contents).str();
}

std::vector<std::string> folders_not_of_mode(const fs::path& root, unsigned mode) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    struct stat meta {};
    // lstat looks at the entry itself, so a link to a directory is not counted as a folder. An
    // entry that cannot be examined is passed over.
    if (::lstat(it->path().c_str(), &meta) != 0 || !S_ISDIR(meta.st_mode))
      continue;
    // The mask keeps the setuid, setgid and sticky bits besides the nine permission bits: a folder
    // of mode 02755 does not match 0755 and is listed with "2755".
    const unsigned bits = meta.st_mode & 07777;
    if (bits != mode) {
      std::ostringstream line;
      line << fs::relative(it->path(), root).string() << ' ' << std::oct << bits;
      found.push_back(line.str());
    }
  }
  // A walk that broke off adds a line of its own, since an empty list would read as "every folder
  // has the right mode".
  if (error)
    found.push_back("unreadable: " + error.message());
  return found;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator yields entries in no specified order; sorting lets tests compare with a
  // fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// A failure leaves fd_ at -1 instead of throwing, so a test has to ask held() before it relies on
// the lock.
HeldFile::HeldFile(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  // Without LOCK_NB this waits for another holder to let go. The lock belongs to this open file
  // description, so it also conflicts with a separate open in the same process, and closing the
  // descriptor releases it.
  if (::flock(fd, LOCK_EX) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

HeldFile::~HeldFile() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

int run_unprivileged(const fs::path& owned, const std::function<int()>& body) {
  if (::geteuid() != 0) {
    return body();
  }
  constexpr uid_t NOBODY = 65534;
  // The ownership must change while the process is still root. lchown acts on a link itself, not
  // on its target, so nothing outside `owned` is handed over through a link.
  if (::lchown(owned.c_str(), NOBODY, NOBODY) != 0) {
    return -1;
  }
  for (const auto& entry : fs::recursive_directory_iterator(owned)) {
    if (::lchown(entry.path().c_str(), NOBODY, NOBODY) != 0) {
      return -1;
    }
  }
  const pid_t child = ::fork();
  if (child < 0) {
    return -1;
  }
  // The child leaves through _exit on both paths. A normal return would run the destructors of
  // objects copied from the parent, and a copied TempDir would delete the directory still in use.
  if (child == 0) {
    // The order matters: once setuid has given up root, setgroups and setgid would be refused.
    if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) {
      ::_exit(255);
    }
    ::_exit(body());
  }
  int status = 0;
  // An exit status carries only eight bits and 255 marks a failed change of user, so `body` must
  // return 0 to 254 here: 256 would arrive as 0. A child ended by a signal also counts as -1.
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255) {
    return -1;
  }
  return WEXITSTATUS(status);
}

NameSwapper::NameSwapper(fs::path a, fs::path b) : a_(std::move(a)), b_(std::move(b)) {
  // The thread starts in the constructor body, when a_, b_ and stop_ are already initialised; it
  // reads them through `this`.
  thread_ = std::thread([this] {
    // RENAME_EXCHANGE needs both names to exist and leaves neither missing at any moment. A failed
    // exchange is ignored and tried again on the next round.
    while (!stop_.load(std::memory_order_relaxed)) {
      (void)::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE);
    }
  });
}

NameSwapper::~NameSwapper() {
  // Relaxed order is enough because the flag guards no other data. The join must come before a_
  // and b_ are destroyed, as the thread still uses them.
  stop_.store(true, std::memory_order_relaxed);
  thread_.join();
}

std::string sha256_text(std::string_view content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(content.data(), content.size(), digest, &length, EVP_sha256(), nullptr);
  return base64url_encode(std::span<const std::uint8_t>(digest, length));
}

ReleaseFile release_file(std::string path, std::string_view content, ReleaseFileRole role) {
  ReleaseFile file;
  file.role = role;
  // The URL has to be built before `path` is moved into the entry on the next line.
  file.url = "https://releases.example/" + path;
  file.path = std::move(path);
  file.size = content.size();
  file.sha256 = sha256_text(content);
  return file;
}

// Generates a fresh key pair for each object, so public keys and signatures differ from run to run
// and cannot be compared with fixed texts.
SigningKey::SigningKey() {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY_keygen_init(ctx);
  EVP_PKEY_keygen(ctx, &key);
  EVP_PKEY_CTX_free(ctx);
  key_ = key;
}

SigningKey::~SigningKey() {
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

std::vector<std::uint8_t> SigningKey::public_bytes() const {
  // A raw Ed25519 public key has 32 bytes. `length` passes the capacity in and receives the size
  // written.
  std::vector<std::uint8_t> out(32);
  std::size_t length = out.size();
  EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(key_), out.data(), &length);
  return out;
}

ReleaseVerificationKey SigningKey::verification_key() const {
  return *ReleaseVerificationKey::from_bytes(public_bytes());
}

std::vector<std::uint8_t> SigningKey::sign(std::string_view message) const {
  std::vector<std::uint8_t> signature(64);
  std::size_t length = signature.size();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The digest argument is null because Ed25519 hashes the message itself; OpenSSL then accepts
  // only the one-shot EVP_DigestSign, not separate updates. The signature has 64 bytes.
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_));
  EVP_DigestSign(ctx, signature.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
                 message.size());
  EVP_MD_CTX_free(ctx);
  return signature;
}

ReleaseManifest valid_manifest(std::string identity, std::uint64_t generation,
                               const std::vector<std::pair<std::string, std::string>>& files) {
  ReleaseManifest m;
  m.schema_version = 1;
  m.release_identity = std::move(identity);
  m.install_generation = generation;
  m.channel = "stable";
  m.minimum_version = "0.1.0";
  m.platform = "windows";
  m.architecture = "x86_64";
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The order of the pairs decides the role: given "app" and then "data", app becomes the
    // desktop file and data a runtime asset.
    m.files.push_back(release_file(files[i].first, files[i].second,
                                   i == 0 ? ReleaseFileRole::Desktop : ReleaseFileRole::RuntimeAsset));
  }
  m.rollout = {"all", 100};
  return m;
}

PlatformIdentity test_identity(std::uint64_t minimum_install_generation) {
  PlatformIdentity identity = current_platform_identity(minimum_install_generation);
  // A fixed launcher version keeps the tests independent of the build's own; 0.2.2 lies above the
  // minimum 0.1.0 that valid_manifest sets.
  identity.launcher_version = "0.2.2";
  return identity;
}

// The signature covers the canonical text of the manifest as it is now, so a later change to the
// returned manifest no longer matches it. Tests can use that to make a bad signature.
SignedReleaseManifest sign_manifest(const SigningKey& key, ReleaseManifest manifest) {
  std::string canonical;
  write_canonical_manifest_json(manifest, canonical);
  auto signature = key.sign(canonical);
  return {std::move(manifest), base64url_encode(std::span<const std::uint8_t>(signature))};
}

StoreScene::StoreScene() {
  // dir_ and signer_ are declared before layout_, so both are ready here and outlive it.
  layout_.emplace(
      *InstallLayout::create(dir_ / "Programs/Torvelane", signer_.verification_key(), test_identity()));
}

ActiveRelease StoreScene::install(const std::string& identity, std::uint64_t generation,
                                  const std::vector<std::pair<std::string, std::string>>& files) {
  ActiveRelease release = ActiveRelease::of(identity, generation);
  SignedReleaseManifest signed_manifest = sign_manifest(signer_, valid_manifest(identity, generation, files));
  // The directory name joins the zero-padded generation and the identity: ("r2", 9) gives
  // 00000000000000000009-r2.
  const fs::path versions = layout_->install_root() / "versions" / release.directory_name;
  for (const auto& [path, content] : files) {
    write_file(versions / path, content);
  }
  // The || stops at the first failure, so the active record is written only after the files and
  // the signed manifest are in place.
  if (!store_signed_manifest(*layout_, signed_manifest, release) ||
      !write_active_release(*layout_, release)) {
    throw std::runtime_error("store write failed");
  }
  return release;
}

}  // namespace torvelane::platform_runtime::testing
