// The release channel pointer: the small document the release service
// publishes per channel, platform and architecture, naming the newest release
// and carrying its signed manifest. check_release_channel fetches it, verifies
// the manifest and checks that the pointer agrees with it and that every
// address lies inside the release's own immutable path. Nothing is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json/value.hpp"
#include "launcher_commands/launcher_failure.hpp"
#include "launcher_commands/release_service.hpp"
#include "net/https_client.hpp"
#include "platform_runtime/lifecycle/install_layout.hpp"
#include "platform_runtime/lifecycle/record_reader.hpp"
#include "platform_runtime/lifecycle/release_manifest.hpp"

namespace torvelane::launcher {

inline constexpr std::size_t CHANNEL_RESPONSE_MAX_BYTES = 1048576;
inline constexpr std::string_view INSTALLER_FILE_NAME = "Torvelane-Setup";

struct ReleaseInstallerMetadata {
  std::string filename;
  std::string url;
  std::uint64_t size = 0;
  std::string sha256_b64url;
  friend bool operator==(const ReleaseInstallerMetadata&, const ReleaseInstallerMetadata&) = default;
};

struct ReleaseChannelPointer {
  std::uint32_t schema_version = 0;
  std::string channel;
  std::string platform;
  std::string arch;
  std::string release_identity;
  std::uint64_t generation = 0;
  std::string version;
  std::string published_at;
  std::string manifest_url;
  platform_runtime::SignedReleaseManifest signed_release;
  ReleaseInstallerMetadata installer;
  friend bool operator==(const ReleaseChannelPointer&, const ReleaseChannelPointer&) = default;
};

// The strict readers: an object with every key once and no other, or an
// array in declaration order (4 and 11 elements).
platform_runtime::RecordResult<ReleaseInstallerMetadata> read_release_installer_metadata_json(
    const foundation::json::Value& value);
platform_runtime::RecordResult<ReleaseChannelPointer> read_release_channel_pointer_json(
    const foundation::json::Value& value);
// One document; only white space may follow it.
platform_runtime::RecordResult<ReleaseChannelPointer> read_release_channel_pointer_document(
    std::string_view text);

// {base}/channels/{channel}/{platform}/{architecture}.json
std::string release_channel_url(std::string_view base, std::string_view channel, std::string_view platform,
                                std::string_view architecture);
// {base}/{platform}/{architecture}/{generation}-{identity}, the generation in plain decimal.
std::string release_prefix(std::string_view base, const platform_runtime::ReleaseManifest& manifest);

// GET of the pointer (https only, 15 s, at most 3 redirects, a status of 400
// or above fails) and the reading of at most 1 MiB of body. Values are not
// judged here.
LauncherResult<ReleaseChannelPointer> fetch_release_channel(net::HttpsClient& client, const std::string& url,
                                                            const net::TrustAnchors* anchors);

struct CheckedReleaseChannel {
  std::optional<platform_runtime::ActiveRelease> active;
  ReleaseChannelPointer pointer;
};

LauncherResult<CheckedReleaseChannel> check_release_channel(const platform_runtime::InstallLayout& layout,
                                                            const ReleaseServiceConfig& service);

}  // namespace torvelane::launcher
