// Whether a signed release manifest may be stored, installed or kept active
// by this launcher: its fields against their formats and limits, the Ed25519
// signature over its canonical bytes (never the received text), and the fit
// to this launcher's platform, version, lowest generation and size bound.
// Pure: reads no file, keeps no state, may run on any thread.
#pragma once

#include <string_view>

#include "foundation/result.hpp"
#include "platform_runtime/lifecycle/release_manifest.hpp"
#include "platform_runtime/lifecycle/release_verification_key.hpp"
#include "platform_runtime/lifecycle_error.hpp"

namespace torvelane::platform_runtime {

// The first failing check decides: ManifestInvalid, SignatureInvalid,
// PlatformMismatch or DowngradeRejected.
foundation::Result<void, LifecycleError> verify_signed_manifest(const SignedReleaseManifest& signed_manifest,
                                                                const ReleaseVerificationKey& key,
                                                                const PlatformIdentity& identity);

inline constexpr std::string_view INVALID_EMBEDDED_KEY = "embedded release verification key is invalid";

// A key written as 43 characters of unpadded base64url that decode to a
// valid curve point.
foundation::Result<ReleaseVerificationKey, std::string_view> parse_release_verification_key(
    std::string_view text);

// The key this launcher was built with.
foundation::Result<ReleaseVerificationKey, std::string_view> load_release_verification_key();

}  // namespace torvelane::platform_runtime
