/*
 * Serves release pointers from a local HTTPS server and checks which error text the channel check
 * gives for each fault. PointerParts starts as a pointer that passes, takes one change from the
 * test and renders itself as JSON around a freshly signed manifest. The fixture hands that text to
 * the server as its next reply and runs the check with the matching verification key and trust
 * anchors. The last tests cover the lowest accepted generation, the response size and status, and
 * addresses that are refused.
 */
#include "launcher_commands/release_channel.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>

#include "net_testing/test_certificate_authority.hpp"
#include "net_testing/test_peers.hpp"
#include "platform_runtime/base64url.hpp"
#include "test_support.hpp"

namespace torvelane::launcher {
namespace {

using namespace platform_runtime;
using platform_runtime::testing::sign_manifest;
using platform_runtime::testing::StoreScene;
using platform_runtime::testing::valid_manifest;

// Nothing is escaped, so the text must not contain quotes, backslashes or control characters.
std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// A pointer that passes every check, with each part open to a test's change.
struct PointerParts {
  std::string base;
  // Signed only when json() runs, so a test may change it freely and the signature still matches.
  // Such a change reaches the checks behind the signature.
  ReleaseManifest manifest;
  std::string channel = "stable";
  std::string platform = "windows";
  std::string arch = "x86_64";
  // Left unset, this and the generation repeat the manifest's values; a test sets one of them to
  // make the pointer disagree with what was signed.
  std::optional<std::string> identity;
  std::optional<std::uint64_t> generation;
  std::string version = "0.3.0+build.7";
  std::string published_at = "2026-09-10T16:08:48Z";
  // Left unset, the address is built from the release prefix and so follows changes to the
  // manifest. The installer's address does the same and also follows its name.
  std::optional<std::string> manifest_url;
  std::string installer_name = "Torvelane-Setup";
  std::optional<std::string> installer_url;
  std::uint64_t installer_size = 4096;
  // SHA-256 gives 32 bytes, which take 43 characters in unpadded base64url. The padded form would
  // have one "=" more, which is what the padded-hash case adds.
  std::string installer_hash =
      base64url_encode(std::span<const std::uint8_t>(std::vector<std::uint8_t>(32, 7)));
  // Raw text placed after the last member, so it has to bring its own leading comma.
  std::string extra;

  PointerParts(std::string base_url, std::uint64_t manifest_generation) : base(std::move(base_url)) {
    manifest = valid_manifest("stable-build-0001", manifest_generation, {{"torvelane_desktop", "program"}});
    // The prefix depends on the manifest, so the file addresses can only be filled in once the
    // manifest exists. They are not updated if a test later changes it.
    for (ReleaseFile& file : manifest.files)
      file.url = release_prefix(base, manifest) + "/" + file.path;
  }

  std::string json(const testing::SigningKey& key) const {
    // Signing happens here, after the test's changes, so the cases that alter the manifest do not
    // fail on the signature.
    const SignedReleaseManifest signed_manifest = sign_manifest(key, manifest);
    std::string manifest_text;
    write_canonical_manifest_json(signed_manifest.manifest, manifest_text);
    const std::string prefix = release_prefix(base, manifest);
    // An override touches only the outer member. With generation set to 25 over a manifest of 24,
    // the document says 25 outside and 24 inside, while the addresses still use 24.
    return "{\"schema_version\":1,\"channel\":" + quoted(channel) + ",\"platform\":" + quoted(platform) +
           ",\"arch\":" + quoted(arch) +
           ",\"release_identity\":" + quoted(identity.value_or(manifest.release_identity)) +
           ",\"generation\":" + std::to_string(generation.value_or(manifest.install_generation)) +
           ",\"version\":" + quoted(version) + ",\"published_at\":" + quoted(published_at) +
           ",\"manifest_url\":" + quoted(manifest_url.value_or(prefix + "/manifest.json")) +
           ",\"signed_release\":{\"manifest\":" + manifest_text +
           ",\"signature\":" + quoted(signed_manifest.signature) +
           "},\"installer\":{\"filename\":" + quoted(installer_name) +
           ",\"url\":" + quoted(installer_url.value_or(prefix + "/" + installer_name)) +
           ",\"size\":" + std::to_string(installer_size) + ",\"sha256_b64url\":" + quoted(installer_hash) +
           "}" + extra + "}";
  }
};

class ReleaseChannelTest : public ::testing::Test {
 protected:
  ReleaseChannelTest()
      : authority_("Torvelane test release service"),
        anchors_(authority_.anchors()),
        server_(authority_.issue_localhost(), [this](const net::testing::HttpRequestSeen& request) {
          // The handler runs for requests while the test thread may be setting the reply or
          // reading the targets, so all access to both goes through this mutex.
          std::lock_guard lock(mutex_);
          targets_.push_back(request.target);
          return reply_;
        }) {}

  std::string base() const { return server_.url("/releases"); }
  void serve(std::string body, int status = 200) {
    std::lock_guard lock(mutex_);
    reply_ = net::testing::HttpReply{status, {{"Content-Type", "application/json"}}, std::move(body), {}};
  }
  LauncherResult<CheckedReleaseChannel> check() {
    // The key belongs to the same signer the tests pass to json(), and the anchors come from the
    // authority that issued the server's certificate. If either came from elsewhere, valid
    // pointers would fail as well.
    return check_release_channel(scene_.layout(),
                                 ReleaseServiceConfig{base(), scene_.signer().verification_key(), &anchors_});
  }
  // The default 24 lies just above 23, the lowest generation accepted with nothing installed.
  // Success is returned as "passed" so that a table can list it beside the error texts.
  std::string failure_of(const std::function<void(PointerParts&)>& change, std::uint64_t generation = 24) {
    PointerParts parts(base(), generation);
    change(parts);
    serve(parts.json(scene_.signer()));
    auto checked = check();
    return checked ? std::string("passed") : std::string(checked.error().message());
  }

  StoreScene scene_;
  net::testing::TestCertificateAuthority authority_;
  net::TrustAnchors anchors_;
  std::mutex mutex_;
  net::testing::HttpReply reply_;
  std::vector<std::string> targets_;
  // Has to stay the last member: the handler uses the mutex, the reply and the targets through
  // this, so the server must start after they exist and be destroyed before them.
  net::testing::HttpsTestServer server_;
};

TEST_F(ReleaseChannelTest, AValidPointerPassesAndIsAskedForAtItsChannelAddress) {
  PointerParts parts(base(), 24);
  serve(parts.json(scene_.signer()));
  auto checked = check();
  ASSERT_TRUE(checked) << checked.error().message();
  // Nothing has been installed in this scene, so there is no active release to return.
  EXPECT_FALSE(checked.value().active);
  EXPECT_EQ(checked.value().pointer.signed_release.manifest, parts.manifest);
  EXPECT_EQ(checked.value().pointer.version, "0.3.0+build.7");
  std::lock_guard lock(mutex_);
  // Comparing the whole list also shows that exactly one request was made. The address is the base
  // path followed by channel, platform and architecture.
  EXPECT_EQ(targets_, std::vector<std::string>{"/releases/channels/stable/windows/x86_64.json"});
}

TEST_F(ReleaseChannelTest, EachCheckHasItsText) {
  struct Case {
    const char* name;
    std::function<void(PointerParts&)> change;
    std::string expected;
  };
  const std::string meta = "release channel metadata does not match its signed release";
  // The date cases differ in one respect each: 2026 is not a leap year, so 29 February fails
  // there, while the two fraction cases use 2024, where that day exists and only the fraction
  // decides.
  const Case cases[] = {
      {"extra key", [](PointerParts& p) { p.extra = ",\"notes\":\"x\""; },
       "release channel response is malformed"},
      {"generation one more", [](PointerParts& p) { p.generation = 25; }, meta},
      {"identity differs", [](PointerParts& p) { p.identity = "stable-build-0002"; }, meta},
      {"arch differs", [](PointerParts& p) { p.arch = "aarch64"; }, meta},
      {"not a leap year", [](PointerParts& p) { p.published_at = "2026-02-29T10:00:00Z"; }, meta},
      {"empty fraction", [](PointerParts& p) { p.published_at = "2024-02-29T10:00:00.Z"; }, meta},
      {"fraction", [](PointerParts& p) { p.published_at = "2024-02-29T10:00:00.5Z"; }, "passed"},
      {"version leading hyphen", [](PointerParts& p) { p.version = "-0.3.0"; }, meta},
      {"version underscore", [](PointerParts& p) { p.version = "0.3.0_1"; }, meta},
      {"padded generation in manifest URL",
       [](PointerParts& p) {
         // The number is still 24, but the address is compared as text, so leading zeros make it a
         // different one.
         p.manifest_url = p.base + "/windows/x86_64/00000000000000000024-stable-build-0001/manifest.json";
       },
       "release channel manifest URL is invalid"},
      {"padded hash", [](PointerParts& p) { p.installer_hash += "="; },
       "release channel installer hash is invalid"},
      {"16-byte hash",
       [](PointerParts& p) {
         // This decodes without trouble and fails only for its length, hence the metadata text
         // rather than the one for an invalid hash.
         p.installer_hash = base64url_encode(std::span<const std::uint8_t>(std::vector<std::uint8_t>(16, 1)));
       },
       "release channel installer metadata is invalid"},
      {"installer name case", [](PointerParts& p) { p.installer_name = "torvelane-setup"; },
       "release channel installer metadata is invalid"},
      {"installer size 0", [](PointerParts& p) { p.installer_size = 0; },
       "release channel installer metadata is invalid"},
      {"artifact outside its path",
       [](PointerParts& p) {
         // The address still lies under the release prefix. It is refused because it must be
         // exactly the prefix followed by the file's own path, without the added "bin".
         p.manifest.files[0].url = release_prefix(p.base, p.manifest) + "/bin/" + p.manifest.files[0].path;
       },
       "signed release artifact URL is outside its immutable release path"},
      {"beta channel",
       [](PointerParts& p) {
         // Both places are changed together. If only one said beta, the comparison between pointer
         // and manifest would fail first and the stable-channel check would not be reached.
         p.manifest.channel = "beta";
         p.channel = "beta";
       },
       "release channel manifest does not match the stable channel"},
      {"half rollout",
       [](PointerParts& p) {
         // Full rollout needs both parts: here the cohort is right and the percentage is not, and
         // in the next case it is the other way round.
         p.manifest.rollout = {"all", 50};
       },
       "stable release manifest uses an unsupported partial rollout"},
      {"early cohort",
       [](PointerParts& p) {
         p.manifest.rollout = {"early", 100};
       },
       "stable release manifest uses an unsupported partial rollout"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failure_of(c.change), c.expected) << c.name;
}

TEST_F(ReleaseChannelTest, MinimumGenerationFollowsTheActiveRelease) {
  const auto none = [](PointerParts&) {};
  // With nothing installed the lowest accepted generation is 23, so 22 is turned away.
  EXPECT_EQ(failure_of(none, 22), "release downgrade policy rejected activation");
  EXPECT_EQ(failure_of(none, 23), "passed");
  // From here on the active generation sets the limit: 29 would have passed before and is now a
  // downgrade, while 30, equal to the active one, still passes.
  scene_.install("stable-build-0001", 30);
  EXPECT_EQ(failure_of(none, 29), "release downgrade policy rejected activation");
  EXPECT_EQ(failure_of(none, 30), "passed");
}

TEST_F(ReleaseChannelTest, ResponseBoundsAndStatuses) {
  // Exactly the bound is read and then judged; one byte more is refused.
  serve(std::string(CHANNEL_RESPONSE_MAX_BYTES, ' '));
  // A body of spaces holds no JSON value, so the malformed text shows that it was read to the end.
  // With one byte more, the size is reported instead.
  EXPECT_EQ(check().error().message(), "release channel response is malformed");
  serve(std::string(CHANNEL_RESPONSE_MAX_BYTES + 1, ' '));
  EXPECT_EQ(check().error().message(), "release channel response exceeds the size bound");

  PointerParts parts(base(), 24);
  // White space after the document is allowed, but a second value after it is not, even an empty
  // object.
  serve(parts.json(scene_.signer()) + " \n");
  EXPECT_TRUE(check());
  serve(parts.json(scene_.signer()) + "{}");
  EXPECT_EQ(check().error().message(), "release channel response is malformed");
  // The body is the valid pointer, so only the status can be the reason for the failure.
  serve(parts.json(scene_.signer()), 404);
  EXPECT_EQ(check().error().message(), "release channel request failed");
  serve("{}", 500);
  EXPECT_EQ(check().error().message(), "release channel request failed");
}

TEST(ReleaseChannel, AddressChecksComeFirst) {
  StoreScene scene;
  // The query part makes the base unusable. The error names the base address rather than a failed
  // request, so the address is judged before the result of any exchange.
  auto bad_base = check_release_channel(
      scene.layout(),
      ReleaseServiceConfig{"https://releases.example/releases?x", scene.signer().verification_key()});
  ASSERT_FALSE(bad_base);
  EXPECT_EQ(bad_base.error().message(), "embedded release base URL is invalid");

  auto client = net::HttpsClient::create();
  ASSERT_TRUE(client);
  // Plain http is refused by the address check, even though the rest of the address is well
  // formed.
  auto bad_url = fetch_release_channel(client.value(), "http://releases.example/x.json", nullptr);
  ASSERT_FALSE(bad_url);
  EXPECT_EQ(bad_url.error().message(), "release channel URL is invalid");
}

}  // namespace
}  // namespace torvelane::launcher
