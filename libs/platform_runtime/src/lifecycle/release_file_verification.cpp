#include "platform_runtime/lifecycle/release_file_verification.hpp"

#include <openssl/evp.h>

#include <memory>
#include <vector>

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

foundation::Result<void, LifecycleError> hash_file_sha256(const fs::path& path, const ReleaseFile& file) {
  auto meta = detail::stat_no_follow(path);
  if (!meta || detail::is_directory(*meta) || detail::is_link(*meta)) {
    return fail(INVALID);
  }
  if (static_cast<std::uint64_t>(meta->st_size) != file.size) {
    return fail(INVALID);
  }
  auto fd = detail::open_read_no_follow(path);
  if (!fd) {
    return fail(INVALID);
  }
  auto digest = sha256_of_descriptor(fd->get());
  if (!digest || base64url_encode(std::span<const std::uint8_t>(*digest)) != file.sha256) {
    return fail(INVALID);
  }
  return {};
}

bool RelativePathLess::operator()(const std::string& a, const std::string& b) const {
  return compare_relative_paths(a, b) < 0;
}

foundation::Result<void, LifecycleError> collect_release_files(const fs::path& root,
                                                               const fs::path& directory,
                                                               RelativePathSet& paths) {
  auto meta = detail::stat_no_follow(directory);
  if (!meta || !detail::is_directory(*meta)) {
    return fail(INVALID);
  }
  auto names = detail::list_directory(directory);
  if (!names) {
    return fail(INVALID);
  }
  for (const std::string& name : *names) {
    const fs::path entry = directory / name;
    auto entry_meta = detail::stat_no_follow(entry);
    if (!entry_meta || detail::is_link(*entry_meta)) {
      return fail(INVALID);
    }
    if (detail::is_directory(*entry_meta)) {
      if (auto walked = collect_release_files(root, entry, paths); !walked) {
        return walked;
      }
      continue;
    }
    paths.insert(entry.lexically_relative(root).generic_string());
  }
  return {};
}

foundation::Result<void, LifecycleError> verify_release_file_set(const fs::path& directory,
                                                                 std::span<const ReleaseFile> files) {
  RelativePathSet on_disk;
  if (auto walked = collect_release_files(directory, directory, on_disk); !walked) {
    return walked;
  }
  RelativePathSet listed;
  for (const ReleaseFile& file : files) {
    listed.insert(file.path);
  }
  if (on_disk.size() != listed.size()) {
    return fail(INVALID);
  }
  for (auto a = on_disk.begin(), b = listed.begin(); a != on_disk.end(); ++a, ++b) {
    if (compare_relative_paths(*a, *b) != 0) {
      return fail(INVALID);
    }
  }
  for (const ReleaseFile& file : files) {
    // Only safe relative paths were verified into a manifest; refuse the rest
    // rather than join an absolute or climbing path onto the directory.
    auto relative = to_native_relative(file.path);
    if (!relative) {
      return fail(INVALID);
    }
    if (auto hashed = hash_file_sha256(directory / *relative, file); !hashed) {
      return hashed;
    }
  }
  return {};
}

}  // namespace torvelane::platform_runtime
