// The release records: the manifest of one release of the terminal with its
// files and rollout cohort, the signed envelope it travels in, the record of
// an active or candidate release, and what this launcher accepts. All are
// plain values that own their texts. The canonical writers give the exact
// bytes that are signed and stored: compact, keys in declaration order, texts
// with only the escapes JSON requires (quotation mark, reverse solidus,
// control characters; everything else unchanged).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace torvelane::platform_runtime {

enum class ReleaseFileRole : std::uint8_t { Desktop, Engine, RuntimeAsset };

std::string_view role_text(ReleaseFileRole role);

struct ReleaseFile {
  ReleaseFileRole role = ReleaseFileRole::RuntimeAsset;
  std::string path;
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
  bool executable = false;

  friend bool operator==(const ReleaseFile&, const ReleaseFile&) = default;
};

struct RolloutMetadata {
  std::string cohort;
  std::uint8_t percentage = 0;

  friend bool operator==(const RolloutMetadata&, const RolloutMetadata&) = default;
};

struct ReleaseManifest {
  std::uint32_t schema_version = 0;
  std::string release_identity;
  std::uint64_t install_generation = 0;
  std::string channel;
  std::string minimum_version;
  std::string platform;
  std::string architecture;
  std::vector<ReleaseFile> files;
  RolloutMetadata rollout;

  friend bool operator==(const ReleaseManifest&, const ReleaseManifest&) = default;
};

struct SignedReleaseManifest {
  ReleaseManifest manifest;
  std::string signature;

  friend bool operator==(const SignedReleaseManifest&, const SignedReleaseManifest&) = default;
};

// The generation as 20 decimal digits, a hyphen and the identity: names a
// release's version directory and its store records, and sorts by generation.
std::string release_directory_name(std::uint64_t install_generation, std::string_view release_identity);

struct ActiveRelease {
  std::string release_identity;
  std::uint64_t install_generation = 0;
  std::string directory_name;

  static ActiveRelease of(std::string release_identity, std::uint64_t install_generation);
  bool is_valid() const;

  friend bool operator==(const ActiveRelease&, const ActiveRelease&) = default;
};

struct PlatformIdentity {
  std::string platform;
  std::string architecture;
  std::string launcher_version;
  std::uint64_t minimum_install_generation = 0;
  std::uint64_t maximum_release_size = 0;
};

inline constexpr std::uint64_t MAXIMUM_RELEASE_SIZE = 4'294'967'296;

PlatformIdentity current_platform_identity(std::uint64_t minimum_install_generation);

void write_canonical_manifest_json(const ReleaseManifest& manifest, std::string& out);
void write_active_release_json(const ActiveRelease& release, std::string& out);
// The envelope the store keeps: "manifest" with the canonical manifest bytes, then "signature".
void write_signed_manifest_json(const SignedReleaseManifest& signed_manifest, std::string& out);

}  // namespace torvelane::platform_runtime
