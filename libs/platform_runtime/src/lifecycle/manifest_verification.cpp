/*
 * Decides whether a signed release manifest may be used on this machine. The fields are checked
 * first, then the signature over the canonical text, and after that the manifest is compared with
 * the machine's platform, launcher version, lowest generation and size limit. Later steps rely on
 * earlier ones, so the order matters. The verification key is read from text set at build time.
 */
#include "platform_runtime/lifecycle/manifest_verification.hpp"

#include <string>

#include "lifecycle/detail/token.hpp"
#include "platform_runtime/base64url.hpp"
#include "platform_runtime/lifecycle/atomic_write.hpp"
#include "platform_runtime/lifecycle/path_components.hpp"
#include "platform_runtime/lifecycle/semantic_version.hpp"

#ifndef TORVELANE_RELEASE_VERIFICATION_KEY
#error "TORVELANE_RELEASE_VERIFICATION_KEY must hold the release verification key text"
#endif

namespace torvelane::platform_runtime {

using detail::is_token;
using foundation::fail;

namespace {

constexpr std::size_t MAX_FILES = 256;
constexpr std::size_t MAX_VERSION_BYTES = 64;

bool decodes_to(std::string_view text, std::size_t bytes) {
  auto decoded = decode_base64url(text);
  return decoded && decoded->size() == bytes;
}

bool byte_less(std::string_view a, std::string_view b) {
  // std::string_view compares through char_traits<char>, which orders bytes
  // as unsigned values, a proper prefix first.
  return a < b;
}

// Checks the manifest by itself, without the key or the machine. A pass guarantees that
// minimum_version parses, which verify_signed_manifest relies on when it dereferences the parse
// result unchecked.
foundation::Result<void, LifecycleError> check_fields(const ReleaseManifest& m) {
  constexpr auto invalid = LifecycleError::ManifestInvalid;
  if (m.schema_version != 1 || m.install_generation == 0 || !is_token(m.release_identity, 1, 128) ||
      !is_token(m.channel, 1, 32)) {
    return fail(invalid);
  }
  if (m.minimum_version.size() > MAX_VERSION_BYTES || !SemanticVersion::parse(m.minimum_version)) {
    return fail(invalid);
  }
  if (!is_token(m.platform, 1, 32) || !is_token(m.architecture, 1, 32) ||
      !is_token(m.rollout.cohort, 1, 64) || m.rollout.percentage > 100) {
    return fail(invalid);
  }
  if (m.files.empty() || m.files.size() > MAX_FILES) {
    return fail(invalid);
  }
  std::size_t desktop = 0;
  std::size_t engine = 0;
  for (std::size_t i = 0; i < m.files.size(); ++i) {
    // Comparing neighbours is enough for the whole list: if each path is greater than the one
    // before it, no two can be equal.
    const ReleaseFile& file = m.files[i];
    if (file.size == 0 || !is_safe_relative_path(file.path) || file.url.size() < 8 ||
        !file.url.starts_with("https://") || !decodes_to(file.sha256, 32)) {
      return fail(invalid);
    }
    // Strictly ascending by bytes: no path repeats, and the list has one order.
    if (i > 0 && !byte_less(m.files[i - 1].path, file.path)) {
      return fail(invalid);
    }
    desktop += file.role == ReleaseFileRole::Desktop;
    engine += file.role == ReleaseFileRole::Engine;
  }
  if (desktop != 1 || engine != 0) {
    return fail(invalid);
  }
  return {};
}

}  // namespace

foundation::Result<void, LifecycleError> verify_signed_manifest(const SignedReleaseManifest& signed_manifest,
                                                                const ReleaseVerificationKey& key,
                                                                const PlatformIdentity& identity) {
  const ReleaseManifest& m = signed_manifest.manifest;
  if (auto fields = check_fields(m); !fields) {
    return fields;
  }
  // The signature covers the canonical text rebuilt from the parsed fields, so spacing or key
  // order in the received document has no influence. The size bound is the one
  // write_file_atomically puts on a state file.
  std::string canonical;
  write_canonical_manifest_json(m, canonical);
  if (canonical.size() > MAX_STATE_FILE_BYTES) {
    return fail(LifecycleError::ManifestInvalid);
  }
  auto signature = decode_base64url(signed_manifest.signature);
  // The exact length must be settled before the fixed-size span below is formed, which would
  // otherwise reach past a shorter buffer.
  if (!signature || signature->size() != ED25519_SIGNATURE_BYTES) {
    return fail(LifecycleError::SignatureInvalid);
  }
  const std::span<const std::uint8_t> message(reinterpret_cast<const std::uint8_t*>(canonical.data()),
                                              canonical.size());
  if (!key.verify(message, std::span<const std::uint8_t, ED25519_SIGNATURE_BYTES>(signature->data(),
                                                                                  ED25519_SIGNATURE_BYTES))) {
    return fail(LifecycleError::SignatureInvalid);
  }
  // Compared after the signature, so a platform mismatch is reported just for a manifest that the
  // key has confirmed.
  if (m.platform != identity.platform || m.architecture != identity.architecture) {
    return fail(LifecycleError::PlatformMismatch);
  }
  auto launcher = SemanticVersion::parse(identity.launcher_version);
  // A launcher version that does not parse is treated like one that is too old; an equal version
  // passes.
  if (!launcher || *launcher < *SemanticVersion::parse(m.minimum_version)) {
    return fail(LifecycleError::PlatformMismatch);
  }
  // With a minimum of 7, generation 6 is refused and 7 is accepted.
  if (m.install_generation < identity.minimum_install_generation) {
    return fail(LifecycleError::DowngradeRejected);
  }
  std::uint64_t total = 0;
  for (const ReleaseFile& file : m.files) {
    // The overflow test comes first, so a wrapped sum cannot slip under the limit. With a limit of
    // 100, sizes 60 and 40 pass, while 60 and 50 are refused at the second file.
    if (__builtin_add_overflow(total, file.size, &total) || total > identity.maximum_release_size) {
      return fail(LifecycleError::ManifestInvalid);
    }
  }
  return {};
}

foundation::Result<ReleaseVerificationKey, std::string_view> parse_release_verification_key(
    std::string_view text) {
  auto bytes = decode_base64url(text);
  // 32 bytes take 43 characters of unpadded base64url, 31 take 42 and 33 take 44, so the text
  // length also fixes the key length.
  if (!bytes || text.size() != 43) {
    return fail(INVALID_EMBEDDED_KEY);
  }
  auto key = ReleaseVerificationKey::from_bytes(*bytes);
  if (!key) {
    return fail(INVALID_EMBEDDED_KEY);
  }
  return *key;
}

// The text is parsed anew on each call, and a malformed one shows up here as an error at run time;
// the check above catches just a macro that is not defined at all.
foundation::Result<ReleaseVerificationKey, std::string_view> load_release_verification_key() {
  return parse_release_verification_key(TORVELANE_RELEASE_VERIFICATION_KEY);
}

}  // namespace torvelane::platform_runtime
