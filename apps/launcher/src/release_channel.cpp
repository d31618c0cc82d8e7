/*
 * Fetches the release pointer published for this platform's stable channel and decides whether the
 * launcher may act on it. check_release_channel drives the work: it reads the installed release,
 * builds the channel URL, has fetch_release_channel download and parse the JSON, then verifies the
 * signed manifest inside. After that the manifest is the reference: the pointer's own fields, the
 * manifest and installer URLs and the file URLs must agree with it. The first failed check ends
 * the run with its own error, and nothing is written to disk here.
 */
#include "launcher_commands/release_channel.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include "launcher_commands/release_text_checks.hpp"
#include "platform_runtime/base64url.hpp"
#include "platform_runtime/build_identity.hpp"
#include "platform_runtime/lifecycle/manifest_verification.hpp"
#include "platform_runtime/lifecycle/record_fields.hpp"
#include "platform_runtime/lifecycle/release_store.hpp"

namespace torvelane::launcher {

namespace {

namespace json = foundation::json;
using foundation::fail;
using platform_runtime::FieldSpec;
using platform_runtime::read_text;
using platform_runtime::read_unsigned;
using platform_runtime::record_fields;
using platform_runtime::RecordResult;

constexpr auto CHANNEL_REQUEST_TIMEOUT = std::chrono::seconds(15);
constexpr unsigned CHANNEL_MAX_REDIRECTS = 3;

}  // namespace

// The values in f stand in the order of FIELDS, so a name added or moved there must shift the
// indexes below with it.
RecordResult<ReleaseInstallerMetadata> read_release_installer_metadata_json(const json::Value& value) {
  static constexpr std::array<FieldSpec, 4> FIELDS = {{{"filename"}, {"url"}, {"size"}, {"sha256_b64url"}}};
  TORVELANE_READ(f, record_fields(value, FIELDS));
  TORVELANE_READ(filename, read_text(f[0]));
  TORVELANE_READ(url, read_text(f[1]));
  TORVELANE_READ(size, read_unsigned(f[2]));
  TORVELANE_READ(sha256, read_text(f[3]));
  return ReleaseInstallerMetadata{std::move(filename), std::move(url), size, std::move(sha256)};
}

RecordResult<ReleaseChannelPointer> read_release_channel_pointer_json(const json::Value& value) {
  // The positions matter: f[9] and f[10] are handed on as raw JSON values to the readers of the
  // nested objects, while the others are read as text or numbers.
  static constexpr std::array<FieldSpec, 11> FIELDS = {{{"schema_version"},
                                                        {"channel"},
                                                        {"platform"},
                                                        {"arch"},
                                                        {"release_identity"},
                                                        {"generation"},
                                                        {"version"},
                                                        {"published_at"},
                                                        {"manifest_url"},
                                                        {"signed_release"},
                                                        {"installer"}}};
  TORVELANE_READ(f, record_fields(value, FIELDS));
  ReleaseChannelPointer pointer;
  // The bound makes the narrowing cast below lossless; without it 4294967297 would turn into 1 and
  // pass for schema version 1.
  TORVELANE_READ(schema_version, read_unsigned(f[0], std::numeric_limits<std::uint32_t>::max()));
  pointer.schema_version = static_cast<std::uint32_t>(schema_version);
  TORVELANE_READ(channel, read_text(f[1]));
  pointer.channel = std::move(channel);
  TORVELANE_READ(platform, read_text(f[2]));
  pointer.platform = std::move(platform);
  TORVELANE_READ(arch, read_text(f[3]));
  pointer.arch = std::move(arch);
  TORVELANE_READ(identity, read_text(f[4]));
  pointer.release_identity = std::move(identity);
  TORVELANE_READ(generation, read_unsigned(f[5]));
  pointer.generation = generation;
  TORVELANE_READ(version, read_text(f[6]));
  pointer.version = std::move(version);
  TORVELANE_READ(published_at, read_text(f[7]));
  pointer.published_at = std::move(published_at);
  TORVELANE_READ(manifest_url, read_text(f[8]));
  pointer.manifest_url = std::move(manifest_url);
  TORVELANE_READ(signed_release, platform_runtime::read_signed_release_manifest_json(*f[9]));
  pointer.signed_release = std::move(signed_release);
  TORVELANE_READ(installer, read_release_installer_metadata_json(*f[10]));
  pointer.installer = std::move(installer);
  return pointer;
}

RecordResult<ReleaseChannelPointer> read_release_channel_pointer_document(std::string_view text) {
  // The parser takes one value followed only by JSON white space.
  TORVELANE_READ(document, platform_runtime::parse_record_document(text));
  return read_release_channel_pointer_json(document);
}

// With base B, channel stable, platform linux and architecture x86_64 this gives
// B/channels/stable/linux/x86_64.json. The parts are joined without escaping, and the slash after
// the base is added here.
std::string release_channel_url(std::string_view base, std::string_view channel, std::string_view platform,
                                std::string_view architecture) {
  std::string url(base);
  url.append("/channels/").append(channel).append("/").append(platform).append("/").append(architecture);
  url.append(".json");
  return url;
}

std::string release_prefix(std::string_view base, const platform_runtime::ReleaseManifest& manifest) {
  std::string prefix(base);
  prefix.append("/").append(manifest.platform).append("/").append(manifest.architecture).append("/");
  prefix.append(std::to_string(manifest.install_generation)).append("-").append(manifest.release_identity);
  return prefix;
}

// The URL is checked before a request is built from it. Timeout, redirect count and body size are
// all bounded, so a slow or endless answer ends in an error; only an oversized body and a
// malformed one are told apart from the other failures.
LauncherResult<ReleaseChannelPointer> fetch_release_channel(net::HttpsClient& client, const std::string& url,
                                                            const net::TrustAnchors* anchors) {
  if (!is_release_url_valid(url))
    return fail(LauncherError::ChannelUrlInvalid);
  net::HttpsRequest request;
  request.url = url;
  request.timeout = CHANNEL_REQUEST_TIMEOUT;
  request.max_redirects = CHANNEL_MAX_REDIRECTS;
  request.max_response_bytes = CHANNEL_RESPONSE_MAX_BYTES;
  request.anchors = anchors;
  auto response = client.perform(request);
  if (!response) {
    if (response.error() == net::HttpsError::ResponseTooLarge)
      return fail(LauncherError::ChannelResponseTooLarge);
    return fail(LauncherError::ChannelRequestFailed);
  }
  // A completed exchange can still carry an error status, whose body must not reach the parser and
  // be reported as a malformed pointer.
  if (response.value().status >= 400)
    return fail(LauncherError::ChannelRequestFailed);
  auto pointer = read_release_channel_pointer_document(response.value().body);
  if (!pointer)
    return fail(LauncherError::ChannelResponseMalformed);
  return std::move(pointer).value();
}

// The order of the checks decides which error is reported, and the later ones rely on the earlier:
// the manifest is used as a reference only once it has been verified.
LauncherResult<CheckedReleaseChannel> check_release_channel(const platform_runtime::InstallLayout& layout,
                                                            const ReleaseServiceConfig& service) {
  auto active = platform_runtime::read_active_signed_release(layout);
  if (!active)
    return fail(active.error());
  // A query is refused here although is_release_url_valid lets one through: paths are appended to
  // the base, and after a question mark they would become part of the query.
  if (!is_release_url_valid(service.base_url) || service.base_url.find('?') != std::string::npos)
    return fail(LauncherError::BaseUrlInvalid);

  // Generation 0 is enough here, as only the platform and architecture are used, to build the URL.
  // The identity for verification is made below, once the minimum is known.
  const platform_runtime::PlatformIdentity own = platform_runtime::current_platform_identity(0);
  auto client = net::HttpsClient::create();
  if (!client)
    return fail(LauncherError::ChannelRequestFailed);
  auto fetched = fetch_release_channel(
      client.value(), release_channel_url(service.base_url, "stable", own.platform, own.architecture),
      service.trust_anchors);
  if (!fetched)
    return fail(fetched.error());
  ReleaseChannelPointer pointer = std::move(fetched).value();

  // With a build at generation 7 and an active release at 9 the minimum is 9; with no active
  // release the second operand is 0 and the build's 7 stands.
  const std::uint64_t minimum =
      // The build's own generation is the floor: the terminal reports the same
      // constant, so the launcher never installs a release older than itself.
      std::max(platform_runtime::build_revision().install_generation,
               active.value() ? active.value()->install_generation : 0);
  const platform_runtime::PlatformIdentity identity = platform_runtime::current_platform_identity(minimum);
  if (auto verified = platform_runtime::verify_signed_manifest(pointer.signed_release,
                                                               service.verification_key, identity);
      !verified)
    return fail(verified.error());

  const platform_runtime::ReleaseManifest& manifest = pointer.signed_release.manifest;
  // The pointer repeats fields of the manifest outside it, so each repeated one must match the
  // verified value. The version and the publishing time are checked for their form.
  if (pointer.schema_version != 1 || pointer.channel != manifest.channel ||
      pointer.platform != manifest.platform || pointer.arch != manifest.architecture ||
      pointer.release_identity != manifest.release_identity ||
      pointer.generation != manifest.install_generation ||
      !is_release_identity_text_valid(pointer.release_identity) ||
      !is_release_version_text_valid(pointer.version) || !is_utc_timestamp_valid(pointer.published_at))
    return fail(LauncherError::ChannelMetadataMismatch);

  const std::string prefix = release_prefix(service.base_url, manifest);
  // Equality with the derived URL fixes the location, and the second test also covers what the
  // manifest's own text brought into the prefix.
  if (pointer.manifest_url != prefix + "/manifest.json" || !is_release_url_valid(pointer.manifest_url))
    return fail(LauncherError::ChannelManifestUrlInvalid);

  // Text that does not decode is a hash error; text that decodes to a length other than the 32
  // bytes of a SHA-256 digest is reported below as an installer metadata error.
  auto digest = platform_runtime::decode_base64url(pointer.installer.sha256_b64url);
  if (!digest)
    return fail(LauncherError::ChannelInstallerHashInvalid);
  if (pointer.installer.filename != INSTALLER_FILE_NAME ||
      pointer.installer.url != prefix + "/" + pointer.installer.filename || pointer.installer.size == 0 ||
      digest.value().size() != 32)
    return fail(LauncherError::ChannelInstallerMetadataInvalid);

  // Comparing the whole URL, not just its beginning, ties it to the file's own path, so two files
  // cannot have their URLs exchanged.
  for (const platform_runtime::ReleaseFile& file : manifest.files)
    if (file.url != prefix + "/" + file.path)
      return fail(LauncherError::ArtifactUrlOutsideRelease);
  // The pointer's channel already equals the manifest's, so this one test covers both.
  if (manifest.channel != "stable")
    return fail(LauncherError::ChannelNotStable);
  // Only a release offered to everyone is accepted; a rollout at 99 percent is refused rather than
  // sampled.
  if (manifest.rollout.cohort != "all" || manifest.rollout.percentage != 100)
    return fail(LauncherError::PartialRollout);
  // The moves come last because manifest refers into pointer and the minimum was read from active.
  return CheckedReleaseChannel{std::move(active).value(), std::move(pointer)};
}

}  // namespace torvelane::launcher
