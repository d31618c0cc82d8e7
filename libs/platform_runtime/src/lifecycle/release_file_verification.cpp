#include "platform_runtime/lifecycle/release_file_verification.hpp"

#include <fcntl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "lifecycle/detail/dir_walk.hpp"
#include "lifecycle/detail/posix_file.hpp"
#include "platform_runtime/base64url.hpp"
#include "platform_runtime/lifecycle/path_components.hpp"

namespace torvelane::platform_runtime {

namespace fs = std::filesystem;
using foundation::fail;

namespace {

constexpr auto INVALID = LifecycleError::StagedInventoryInvalid;

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct MdDeleter {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};

// Fetched once: an implicit fetch on every init costs a provider lookup.
const EVP_MD* sha256_algorithm() {
  static const std::unique_ptr<EVP_MD, MdDeleter> md(EVP_MD_fetch(nullptr, "SHA256", nullptr));
  return md.get();
}

}  // namespace

std::optional<Sha256Digest> sha256_of_descriptor(int fd) {
  const EVP_MD* md = sha256_algorithm();
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (md == nullptr || !ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
    return std::nullopt;
  }
  std::vector<std::byte> buffer(HASH_CHUNK_BYTES);
  while (true) {
    auto n = detail::read_some(fd, buffer);
    if (!n) {
      return std::nullopt;
    }
    if (*n == 0) {
      break;
    }
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), *n) != 1) {
      return std::nullopt;
    }
  }
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

namespace {

// Collects the files below an open directory. A name holding a reverse
// solidus is a name of its own here, but would read as two components in a
// manifest path and could hide beside the file it mimics: it is refused, and
// so is any path met twice.
class ReleaseFileCollector final : public detail::TreeVisitor {
 public:
  explicit ReleaseFileCollector(RelativePathSet& paths) : paths_(paths) {}

  detail::Status file(const detail::TreeEntry& entry) override {
    if (detail::is_link(entry.meta) || entry.name.find('\\') != std::string::npos) {
      return fail(std::make_error_code(std::errc::invalid_argument));
    }
    std::string path;
    for (const std::string& part : entry.parents) {
      path += part;
      path += '/';
    }
    path += entry.name;
    if (!paths_.insert(std::move(path)).second) {
      return fail(std::make_error_code(std::errc::file_exists));
    }
    return {};
  }
  detail::Status directory_done(const detail::TreeEntry& entry) override {
    if (entry.name.find('\\') != std::string::npos) {
      return fail(std::make_error_code(std::errc::invalid_argument));
    }
    return {};
  }

 private:
  RelativePathSet& paths_;
};

// Adds the path, relative to the open release directory, of every
// non-directory entry below it; a link anywhere fails. The walk opens each
// directory relative to the one above it and never follows a link, even one
// swapped in meanwhile.
foundation::Result<void, LifecycleError> collect_release_files(int release_directory,
                                                               RelativePathSet& paths) {
  ReleaseFileCollector collector(paths);
  if (!detail::walk_tree(release_directory, collector, detail::Vanished::fail)) {
    return fail(INVALID);
  }
  return {};
}

}  // namespace

// Type and size come from the opened descriptor, so the file hashed is the
// file judged; a wrong size costs no read.
foundation::Result<void, LifecycleError> hash_file_sha256(int directory_fd, const std::string& name,
                                                          const ReleaseFile& file) {
  auto opened = detail::open_regular_file_at(directory_fd, name.c_str());
  if (!opened || static_cast<std::uint64_t>(opened->meta.st_size) != file.size) {
    return fail(INVALID);
  }
  auto digest = sha256_of_descriptor(opened->fd.get());
  if (!digest || base64url_encode(std::span<const std::uint8_t>(*digest)) != file.sha256) {
    return fail(INVALID);
  }
  return {};
}

bool RelativePathLess::operator()(const std::string& a, const std::string& b) const {
  return compare_relative_paths(a, b) < 0;
}

foundation::Result<void, LifecycleError> verify_release_file_set(const fs::path& directory,
                                                                 std::span<const ReleaseFile> files) {
  // Opened once: the inventory and every hash below see the same directory.
  auto root = detail::open_directory_no_follow(directory);
  if (!root) {
    return fail(INVALID);
  }
  RelativePathSet on_disk;
  if (auto walked = collect_release_files(root->get(), on_disk); !walked) {
    return walked;
  }
  // Only safe relative paths were verified into a manifest; refuse the rest
  // rather than join an absolute or climbing path onto the directory.
  std::vector<std::vector<std::string>> listed_parts;
  listed_parts.reserve(files.size());
  RelativePathSet listed;
  for (const ReleaseFile& file : files) {
    auto parts = safe_relative_components(file.path);
    if (!parts) {
      return fail(INVALID);
    }
    std::string joined;
    for (std::string_view part : *parts) {
      joined += joined.empty() ? "" : "/";
      joined += part;
    }
    listed_parts.emplace_back(parts->begin(), parts->end());
    // "a/b", "a\\b" and "a/./b" name one file; listing it twice is no inventory.
    if (!listed.insert(std::move(joined)).second) {
      return fail(INVALID);
    }
  }
  if (on_disk.size() != listed.size()) {
    return fail(INVALID);
  }
  for (auto a = on_disk.begin(), b = listed.begin(); a != on_disk.end(); ++a, ++b) {
    if (compare_relative_paths(*a, *b) != 0) {
      return fail(INVALID);
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::span<const std::string> parts = listed_parts[i];
    auto parent =
        detail::open_directory_beneath(root->get(), parts.first(parts.size() - 1), detail::CreateMissing::no);
    if (!parent) {
      return fail(INVALID);
    }
    if (auto hashed = hash_file_sha256(parent->get(), parts.back(), files[i]); !hashed) {
      return hashed;
    }
  }
  return {};
}

}  // namespace torvelane::platform_runtime
