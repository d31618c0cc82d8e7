/*
 * Fixes the exact bytes of the manifest, envelope and active release records, and the rules for a
 * valid active release. The canonical manifest text matters most, since signatures are checked
 * against it: a change in key order, spacing or escaping would make existing signatures fail. The
 * envelope is built around that same text.
 */
#include "platform_runtime/lifecycle/release_manifest.hpp"

#include <gtest/gtest.h>

#include "platform_runtime/lifecycle/semantic_version.hpp"

namespace torvelane::platform_runtime {
namespace {

// Meant for writing and not for verification: the second file has the largest 64-bit size and a
// digest of "x", and the writer puts both out as they are.
ReleaseManifest sample_manifest() {
  ReleaseManifest m;
  m.schema_version = 1;
  m.release_identity = "r1";
  m.install_generation = 7;
  m.channel = "stable";
  m.minimum_version = "0.1.0";
  m.platform = "windows";
  m.architecture = "x86_64";
  m.files.push_back({ReleaseFileRole::Desktop, "bin/app.exe", "https://r.example/app", 3,
                     "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0", true});
  m.files.push_back({ReleaseFileRole::RuntimeAsset, "data/a.bin", "https://r.example/a",
                     18446744073709551615u, "x", false});
  m.rollout = {"all", 100};
  return m;
}

TEST(ReleaseManifest, CanonicalFormIsCompactInDeclarationOrder) {
  std::string out;
  write_canonical_manifest_json(sample_manifest(), out);
  EXPECT_EQ(out, R"({"schema_version":1,"release_identity":"r1","install_generation":7,"channel":"stable",)"
                 R"("minimum_version":"0.1.0","platform":"windows","architecture":"x86_64","files":[)"
                 R"({"role":"desktop","path":"bin/app.exe","url":"https://r.example/app","size":3,)"
                 R"("sha256":"ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0","executable":true},)"
                 R"({"role":"runtime_asset","path":"data/a.bin","url":"https://r.example/a",)"
                 R"("size":18446744073709551615,"sha256":"x","executable":false}],)"
                 R"("rollout":{"cohort":"all","percentage":100}})");

  ReleaseManifest empty;
  // Cleared so that the searches below can only find what this call wrote.
  out.clear();
  write_canonical_manifest_json(empty, out);
  // A default record still writes its fields: zero appears as 0 and an empty list as [], and
  // neither is left out.
  EXPECT_NE(out.find(R"("install_generation":0,)"), std::string::npos);
  EXPECT_NE(out.find(R"("files":[],)"), std::string::npos);
}

TEST(ReleaseManifest, CanonicalTextsEscapeOnlyWhatJsonRequires) {
  struct Case {
    std::string_view text;
    std::string_view written;
  };
  const Case kCases[] = {
      {"a\tb\"c", R"("a\tb\"c")"},   {"a/b\\c", R"("a/b\\c")"},
      {"\b\f\n\r", R"("\b\f\n\r")"}, {std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},          {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const auto& c : kCases) {
    ReleaseManifest m = sample_manifest();
    m.files[0].path = std::string(c.text);
    std::string out;
    write_canonical_manifest_json(m, out);
    // The key in front and the comma behind make the match cover the whole value, so extra
    // characters at either end would fail.
    EXPECT_NE(out.find(R"("path":)" + std::string(c.written) + ","), std::string::npos) << out;
  }
}

TEST(ReleaseManifest, SignedEnvelopeAndActiveRecordForms) {
  std::string out;
  // The directory name is derived from the other two fields: the generation padded with zeros to
  // 20 digits, a hyphen and the identity.
  write_active_release_json(ActiveRelease::of("r1", 7), out);
  EXPECT_EQ(out,
            R"({"release_identity":"r1","install_generation":7,"directory_name":"00000000000000000007-r1"})");

  out.clear();
  SignedReleaseManifest signed_manifest{sample_manifest(), "sig"};
  write_signed_manifest_json(signed_manifest, out);
  std::string canonical;
  write_canonical_manifest_json(signed_manifest.manifest, canonical);
  EXPECT_EQ(out, R"({"manifest":)" + canonical + R"(,"signature":"sig"})");
}

TEST(ReleaseManifest, ActiveReleaseValidity) {
  struct Case {
    std::string_view name;
    ActiveRelease record;
    bool valid;
  };
  // `of` builds a record from any input, even an empty identity; is_valid is what judges it. The
  // stored name must equal the derived one, so "7-r1" fails for its missing zeros, and a record of
  // generation 8 fails with the name made for 7.
  const Case kCases[] = {
      {"canonical name", ActiveRelease::of("r1", 7), true},
      {"unpadded name", {"r1", 7, "7-r1"}, false},
      {"generation 0", ActiveRelease::of("r1", 0), false},
      {"identity of 128 bytes", ActiveRelease::of(std::string(128, 'a'), 1), true},
      {"identity of 129 bytes", ActiveRelease::of(std::string(129, 'a'), 1), false},
      {"identity with a solidus", ActiveRelease::of("r/1", 1), false},
      {"identity with a space", ActiveRelease::of("r 1", 1), false},
      {"empty identity", ActiveRelease::of("", 1), false},
      {"name of another generation", {"r1", 8, "00000000000000000007-r1"}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.record.is_valid(), c.valid);
  }
  // The largest 64-bit generation has exactly 20 digits, so it needs no padding and every name has
  // the same width before the hyphen.
  EXPECT_EQ(release_directory_name(18446744073709551615u, "x"), "18446744073709551615-x");
}

TEST(ReleaseManifest, LauncherVersionIsASemanticVersion) {
  // A manifest's minimum version is compared with this text, so it has to parse.
  EXPECT_TRUE(SemanticVersion::parse(current_platform_identity(0).launcher_version).has_value());
}

}  // namespace
}  // namespace torvelane::platform_runtime
