/*
 * Checks which signed manifests are accepted for a platform identity, and which error a refused
 * one gets. The field tests change a valid manifest and sign it afterwards, so the signature fits
 * and the refusal comes from the contents. The signature test works the other way round: it signs
 * first and then alters the envelope or the values. A last test covers the text form of the
 * verification key.
 */
#include "platform_runtime/lifecycle/manifest_verification.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "platform_runtime/base64url.hpp"
#include "platform_runtime/lifecycle/record_reader.hpp"
#include "test_support.hpp"

namespace torvelane::platform_runtime {
namespace {

using testing::error_of;

// Holds one signing key per test, so manifests signed here and the key they are checked against
// belong together.
class ManifestVerification : public ::testing::Test {
 protected:
  // The paths are in ascending order and the second file is a plain runtime asset. Many cases
  // below rely on this when they change files[1] or swap the two.
  ReleaseManifest base() const {
    return testing::valid_manifest("r1", 7, {{"bin/app.exe", "program"}, {"data", "d"}});
  }
  // Signs the manifest as it is given, after any change, so a test can reach the field checks
  // without a signature error.
  foundation::Result<void, LifecycleError> verify(const ReleaseManifest& m, PlatformIdentity identity) const {
    return verify_signed_manifest(testing::sign_manifest(signer_, m), signer_.verification_key(), identity);
  }
  testing::SigningKey signer_;
};

TEST_F(ManifestVerification, AcceptsAValidManifest) {
  // The identity's minimum generation is 7, equal to the manifest's own, so an equal generation is
  // not a downgrade.
  EXPECT_TRUE(verify(base(), testing::test_identity(7)).has_value());
}

TEST_F(ManifestVerification, FirstFailingCheckDecides) {
  using M = ReleaseManifest;
  // `change` is applied to a fresh base() for each case, so no case sees the effects of another.
  struct Case {
    std::string name;
    std::function<void(M&)> change;
    LifecycleError expected;
  };
  constexpr auto invalid = LifecycleError::ManifestInvalid;
  constexpr auto mismatch = LifecycleError::PlatformMismatch;
  // The long version has 6 + 59 = 65 bytes and is otherwise well formed, so its length is what
  // refuses it. "Windows" passes the field checks and fails only against the identity, which shows
  // that the comparison minds case. Build metadata counts here, unlike in the precedence rules of
  // Semantic Versioning: 0.2.2+build.1 ranks above 0.2.2 and is refused.
  const std::vector<Case> kCases = {
      {"schema 2", [](M& m) { m.schema_version = 2; }, invalid},
      {"generation 0", [](M& m) { m.install_generation = 0; }, invalid},
      {"identity with a space", [](M& m) { m.release_identity = "r 1"; }, invalid},
      {"identity of 129 bytes", [](M& m) { m.release_identity.assign(129, 'r'); }, invalid},
      {"empty channel", [](M& m) { m.channel = ""; }, invalid},
      {"version with v", [](M& m) { m.minimum_version = "v1.0.0"; }, invalid},
      {"two-part version", [](M& m) { m.minimum_version = "1.0"; }, invalid},
      {"version of 65 bytes", [](M& m) { m.minimum_version = "0.1.0-" + std::string(59, 'a'); }, invalid},
      {"platform with a solidus", [](M& m) { m.platform = "win/dows"; }, invalid},
      {"cohort of 65 bytes", [](M& m) { m.rollout.cohort.assign(65, 'c'); }, invalid},
      {"percentage 101", [](M& m) { m.rollout.percentage = 101; }, invalid},
      {"no files", [](M& m) { m.files.clear(); }, invalid},
      {"257 files",
       [](M& m) {
         // The names f1000 to f1255 all have four digits, so their text order is their number
         // order and they follow "data". The path order rule is kept, and the length of the list
         // is what is tested.
         for (int i = 0; i < 256; ++i) {
           m.files.push_back(testing::release_file("f" + std::to_string(1000 + i), "x"));
         }
       },
       invalid},
      {"size 0", [](M& m) { m.files[1].size = 0; }, invalid},
      {"climbing path", [](M& m) { m.files[1].path = "../x"; }, invalid},
      {"absolute path", [](M& m) { m.files[1].path = "\\x"; }, invalid},
      {"drive path", [](M& m) { m.files[1].path = "C:\\x"; }, invalid},
      {"leading dot path", [](M& m) { m.files[1].path = "./x"; }, invalid},
      {"http url", [](M& m) { m.files[1].url = "http://r.example/d"; }, invalid},
      {"upper-case scheme", [](M& m) { m.files[1].url = "HTTPS://r.example/d"; }, invalid},
      {"bare scheme", [](M& m) { m.files[1].url = "https:/"; }, invalid},
      {"padded digest", [](M& m) { m.files[1].sha256 = m.files[1].sha256 + "="; }, invalid},
      {"digest with unused bits set",
       [](M& m) {
         // A digest of 32 bytes has 256 bits, while 43 characters carry 258, so the last two bits
         // must be zero. 'B' stands for 1 and 'C' for 2, and both set one of those bits.
         char& last = m.files[1].sha256.back();
         last = last == 'B' ? 'C' : 'B';  // 43 characters whose last one carries low bits
       },
       invalid},
      {"paths out of order", [](M& m) { std::swap(m.files[0].path, m.files[1].path); }, invalid},
      {"repeated path", [](M& m) { m.files[1].path = m.files[0].path; }, invalid},
      {"only a runtime asset", [](M& m) { m.files.erase(m.files.begin()); }, invalid},
      {"two desktop files", [](M& m) { m.files[1].role = ReleaseFileRole::Desktop; }, invalid},
      {"an engine file", [](M& m) { m.files[1].role = ReleaseFileRole::Engine; }, invalid},
      {"capital platform", [](M& m) { m.platform = "Windows"; }, mismatch},
      {"other architecture", [](M& m) { m.architecture = "aarch64"; }, mismatch},
      {"newer patch needed", [](M& m) { m.minimum_version = "0.2.3"; }, mismatch},
      {"newer minor needed", [](M& m) { m.minimum_version = "0.3.0"; }, mismatch},
      {"build metadata ranks above", [](M& m) { m.minimum_version = "0.2.2+build.1"; }, mismatch},
      {"generation below the minimum", [](M& m) { m.install_generation = 6; },
       LifecycleError::DowngradeRejected},
      {"sizes beyond 4 GiB",
       [](M& m) {
         // The first size fills the total to exactly 4294967296, then one more byte on the second
         // file takes it over the limit.
         m.files[0].size = 4294967296u - m.files[1].size;
         m.files[1].size += 1;
       },
       invalid},
      {"sizes overflowing 64 bits",
       [](M& m) {
         // Added in 64 bits, 18446744073709551615 + 2 wraps round to 1, which would pass a limit
         // checked only on the finished sum.
         m.files[0].size = 18446744073709551615u;
         m.files[1].size = 2;
       },
       invalid},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    M m = base();
    c.change(m);
    EXPECT_EQ(error_of(verify(m, testing::test_identity(7))), c.expected);
  }
}

TEST_F(ManifestVerification, BoundaryValuesPass) {
  struct Case {
    std::string name;
    std::function<void(ReleaseManifest&)> change;
  };
  // Each value sits on the accepted side of a limit tested above. The launcher counts as 0.2.2, so
  // that very version passes, and so does 0.2.2-rc.1, which ranks below it. A total of 4294967296
  // bytes is still allowed.
  const std::vector<Case> kCases = {
      {"same version", [](auto& m) { m.minimum_version = "0.2.2"; }},
      {"pre-release of the same version", [](auto& m) { m.minimum_version = "0.2.2-rc.1"; }},
      {"sizes of exactly 4 GiB", [](auto& m) { m.files[0].size = 4294967296u - m.files[1].size; }},
      {"upper case sorts first",
       [](auto& m) {
         // Paths are ordered by byte value, 'A' being 0x41 and 'a' 0x61. The two names are also
         // distinct, so letter case is not folded when repeats are looked for.
         m.files[0].path = "A.exe";
         m.files[1].path = "a.exe";
       }},
      {"either separator", [](auto& m) { m.files[1].path = "data\\inner/file"; }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ReleaseManifest m = base();
    c.change(m);
    EXPECT_TRUE(verify(m, testing::test_identity(7)).has_value());
  }
}

TEST_F(ManifestVerification, SignatureCoversTheCanonicalBytesOnly) {
  SignedReleaseManifest signed_manifest = testing::sign_manifest(signer_, base());
  const auto key = signer_.verification_key();
  const auto identity = testing::test_identity();

  // The same values sent with other key order and white space still verify.
  std::string canonical;
  write_canonical_manifest_json(signed_manifest.manifest, canonical);
  // Only the envelope is rearranged: the signature comes first and spaces are added. Verification
  // works on the values that were read, so the text they arrived in does not matter.
  std::string spaced =
      "{ \"signature\" : \"" + signed_manifest.signature + "\", \"manifest\" : " + canonical + " }";
  auto reread = read_signed_release_manifest_document(spaced);
  ASSERT_TRUE(reread.has_value());
  EXPECT_TRUE(verify_signed_manifest(*reread, key, identity).has_value());

  struct Case {
    std::string name;
    std::string signature;
  };
  std::string flipped = signed_manifest.signature;
  // Choosing between two letters guarantees that the character really changes, whatever the
  // signature happens to hold there.
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  testing::SigningKey other;
  // Cut to 84 characters, the signature is still whole base64url groups, but they give only 63
  // bytes. The signature by another key is well formed and covers the same values, so only the key
  // is wrong.
  const Case kCases[] = {
      {"one character changed", flipped},
      {"padded", signed_manifest.signature + "=="},
      {"too short", signed_manifest.signature.substr(0, 84)},
      {"by another key", testing::sign_manifest(other, base()).signature},
      {"empty", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SignedReleaseManifest changed = signed_manifest;
    changed.signature = c.signature;
    EXPECT_EQ(error_of(verify_signed_manifest(changed, key, identity)), LifecycleError::SignatureInvalid);
  }

  // Field checks come before the signature: a bad version is reported as such.
  SignedReleaseManifest bad_version = signed_manifest;
  // The signature no longer fits either, so the error returned tells which check ran first.
  bad_version.manifest.minimum_version = "v1.0.0";
  EXPECT_EQ(error_of(verify_signed_manifest(bad_version, key, identity)), LifecycleError::ManifestInvalid);
  SignedReleaseManifest changed_value = signed_manifest;
  // 50 is within the allowed range, so the field checks pass and the stale signature is what
  // fails.
  changed_value.manifest.rollout.percentage = 50;
  EXPECT_EQ(error_of(verify_signed_manifest(changed_value, key, identity)), LifecycleError::SignatureInvalid);
}

TEST(ReleaseVerificationKeyText, ParsesOnlyA43CharacterCurvePoint) {
  testing::SigningKey signer;
  const std::string text = base64url_encode(std::span<const std::uint8_t>(signer.public_bytes()));
  // Without padding, 32 bytes become 43 characters: ten groups of three bytes give 40, and the
  // last two bytes give 3.
  ASSERT_EQ(text.size(), 43u);
  auto key = parse_release_verification_key(text);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key, signer.verification_key());

  // These 32 bytes also encode to 43 characters, so the key is refused for its value and not for
  // its length.
  std::vector<std::uint8_t> off_curve(32, 0);
  off_curve[0] = 2;
  const std::string kRefused[] = {"", text + "A", text.substr(0, 42), text + "=",
                                  base64url_encode(std::span<const std::uint8_t>(off_curve))};
  for (const auto& refused : kRefused) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(error_of(parse_release_verification_key(refused)),
              "embedded release verification key is invalid");
  }
}

}  // namespace
}  // namespace torvelane::platform_runtime
