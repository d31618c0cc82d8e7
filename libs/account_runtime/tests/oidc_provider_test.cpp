// The account sign-in against node's oidc-provider, a provider written apart
// from this library (its own URL parsing, form decoding, token responses and
// signatures): the browser sign-in through the platform opener and a
// stand-in browser that logs in and answers the consent page, the restore
// and the profile refresh with rotated refresh tokens, and the sign-out's
// revocation. Inside the test session, with its keyring.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "account_runtime/account_requests.hpp"
#include "account_runtime/account_service.hpp"
#include "foundation/deadline.hpp"
#include "net_testing/test_certificate_authority.hpp"
#include "platform_runtime/credential_vault.hpp"
#include "platform_runtime/system_browser.hpp"
#include "support/oidc_provider_peer.hpp"
#include "test_session.hpp"

namespace torvelane::account_runtime {
namespace {

using namespace std::chrono_literals;

const net::testing::TestCertificateAuthority& authority() {
  static const net::testing::TestCertificateAuthority ca("oidc-provider CA");
  return ca;
}

// What the user at the stand-in browser does: the file it reads names the
// provider's CA file, the account to sign in and the answer on the consent
// page. The environment is set once, before any thread runs (a variable set
// later could race a thread reading the environment): the stand-in first on
// PATH, where the system opener finds it, and the file's name.
const std::filesystem::path& browser_user_file() {
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("torvelane-oidc-user-" + std::to_string(::getpid()));
  return file;
}

[[maybe_unused]] const bool browser_environment_set = [] {
  const char* path = ::getenv("PATH");
  const std::string search =
      testing::oidc_browser_directory().string() + ":" + (path ? path : "/usr/bin:/bin");
  return ::setenv("PATH", search.c_str(), 1) == 0 &&
         ::setenv("TORVELANE_TEST_BROWSER_USER", browser_user_file().c_str(), 1) == 0;
}();

class BrowserUser {
 public:
  BrowserUser(const testing::OidcProviderPeer& peer, const std::string& account, const std::string& consent) {
    std::ofstream(browser_user_file(), std::ios::trunc) << peer.ca_file().string() << '\n'
                                                        << account << '\n'
                                                        << consent << '\n';
  }
  ~BrowserUser() {
    std::error_code ignored;
    std::filesystem::remove(browser_user_file(), ignored);
  }
  BrowserUser(const BrowserUser&) = delete;
  BrowserUser& operator=(const BrowserUser&) = delete;
};

struct Scene {
  explicit Scene(const std::string& credential_service)
      : vault(platform_runtime::CredentialVault::create(credential_service)) {
    auto started = testing::OidcProviderPeer::start(authority());
    EXPECT_TRUE(started) << (started ? "" : started.error());
    if (started)
      peer = std::move(started).value();
    config = AccountServiceConfig{peer ? peer->issuer() : "", std::string(ACCOUNT_CLIENT_ID),
                                  authority().anchors(), credential_service};
    EXPECT_TRUE(vault);
    if (vault) {
      EXPECT_TRUE(platform_runtime::credential_vault_delete(vault.value(), ACCOUNT_REFRESH_KEY));
    }
  }
  ~Scene() {
    if (vault)
      (void)platform_runtime::credential_vault_delete(vault.value(), ACCOUNT_REFRESH_KEY);
    if (peer && ::testing::Test::HasFailure())
      std::fprintf(stderr, "provider log:\n%s\n", peer->log().c_str());
  }
  bool ready() const { return peer && vault; }

  std::optional<std::string> saved() const {
    auto loaded = platform_runtime::credential_vault_load(vault.value(), ACCOUNT_REFRESH_KEY);
    EXPECT_TRUE(loaded);
    if (!loaded || !loaded.value())
      return std::nullopt;
    return std::string(reinterpret_cast<const char*>(loaded.value()->data()), loaded.value()->size());
  }
  void save(std::string_view token) const {
    ASSERT_TRUE(platform_runtime::credential_vault_store(
        vault.value(), ACCOUNT_REFRESH_KEY,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(token.data()), token.size())));
  }
  bool active(const std::optional<std::string>& token) const {
    if (!token)
      return false;
    auto answer = peer->refresh_token_active(*token);
    EXPECT_TRUE(answer) << (answer ? "" : answer.error());
    return answer && answer.value();
  }

  // A browser sign-in of the service as `account`, answered `consent`; the
  // snapshot it ends in.
  AccountSnapshot sign_in(const AccountService& service, std::uint64_t request_id, const std::string& account,
                          const std::string& consent) const {
    const BrowserUser user(*peer, account, consent);
    auto started = service.start_sign_in(request_id);
    EXPECT_TRUE(started) << (started ? "" : started.error());
    if (!started)
      return service.state_snapshot();
    EXPECT_TRUE(platform_runtime::open_in_system_browser(started.value().authorize_url));
    return settled(service);
  }

  // Signed in through the browser as `account`: the refresh token saved.
  std::optional<std::string> signed_in(const AccountService& service, const std::string& account) const {
    const AccountSnapshot snapshot = sign_in(service, 1, account, "allow");
    EXPECT_EQ(snapshot.state, 2U) << snapshot.message;
    return snapshot.state == 2 ? saved() : std::nullopt;
  }

  static AccountSnapshot settled(const AccountService& service) {
    const auto deadline = foundation::Deadline::after(30s);
    while (service.state_snapshot().state == 1 && !deadline.expired())
      std::this_thread::sleep_for(20ms);
    return service.state_snapshot();
  }

  foundation::Result<platform_runtime::CredentialVault, platform_runtime::CredentialVaultError> vault;
  std::unique_ptr<testing::OidcProviderPeer> peer;
  AccountServiceConfig config;
};

AccountSnapshot signed_in_as(std::string_view subject, std::uint64_t request_id) {
  AccountSnapshot snapshot = new_account_snapshot(2, request_id, "signed in");
  snapshot.account_id = "acct-" + std::string(subject);
  snapshot.display_name = "Test " + std::string(subject);
  snapshot.email = std::string(subject) + "@example.test";
  return snapshot;
}

TEST(OidcProvider, BrowserSignInFollowsTheUsersAnswers) {
  TORVELANE_REQUIRE_TEST_SERVICES();
  const Scene scene("com.torvelane.oidc-signin-test");
  ASSERT_TRUE(scene.ready());
  const AccountService service(scene.config);

  EXPECT_EQ(scene.sign_in(service, 1, "acct_test_0001", "allow"), signed_in_as("acct_test_0001", 1));
  const std::optional<std::string> token = scene.saved();
  EXPECT_TRUE(scene.active(token));

  // Declined on the consent page: the provider's access_denied, the saved
  // sign-in kept.
  EXPECT_EQ(scene.sign_in(service, 2, "acct_test_0001", "deny"),
            new_account_snapshot(0, 2, "sign-in was declined or cancelled in the browser"));
  EXPECT_EQ(scene.saved(), token);

  // Another account that withholds offline access: signed in without a
  // refresh token, and the first account's entry is not left to restore.
  EXPECT_EQ(scene.sign_in(service, 3, "acct_test_0002", "no-offline"), signed_in_as("acct_test_0002", 3));
  EXPECT_EQ(scene.saved(), std::nullopt);
}

TEST(OidcProvider, RestoreAndProfileRefreshSaveTheRotatedToken) {
  TORVELANE_REQUIRE_TEST_SERVICES();
  const Scene scene("com.torvelane.oidc-restore-test");
  ASSERT_TRUE(scene.ready());
  const std::optional<std::string> first = scene.signed_in(AccountService(scene.config), "acct_test_0003");
  ASSERT_TRUE(first);

  const AccountService restored = AccountService::start_restore(scene.config);
  EXPECT_EQ(Scene::settled(restored), signed_in_as("acct_test_0003", 0));
  const std::optional<std::string> second = scene.saved();
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_TRUE(scene.active(second));
  EXPECT_FALSE(scene.active(first));

  ASSERT_TRUE(scene.peer->set_profile("acct_test_0003", "Ada Test", "ada@example.test",
                                      "https://example.test/ada.png"));
  restored.start_profile_refresh();
  ASSERT_TRUE(foundation::poll_until(
      foundation::Deadline::after(30s), [&] { return !restored.profile_refresh_in_flight().load(); }, 10ms));
  AccountSnapshot expected = signed_in_as("acct_test_0003", 0);
  expected.display_name = "Ada Test";
  expected.email = "ada@example.test";
  expected.photo_url = "https://example.test/ada.png";
  EXPECT_EQ(restored.state_snapshot(), expected);
  const std::optional<std::string> third = scene.saved();
  ASSERT_TRUE(third);
  EXPECT_NE(third, second);
  EXPECT_TRUE(scene.active(third));
  EXPECT_FALSE(scene.active(second));

  // A spent token: the provider answers invalid_grant, the restore asks for
  // a new sign-in and leaves the entry as it was.
  scene.save(*first);
  const AccountService spent = AccountService::start_restore(scene.config);
  EXPECT_EQ(Scene::settled(spent), new_account_snapshot(4, 0, "saved sign-in expired; sign in again"));
  EXPECT_EQ(scene.saved(), first);
}

TEST(OidcProvider, SignOutDeletesAndRevokesTheSavedToken) {
  TORVELANE_REQUIRE_TEST_SERVICES();
  const Scene scene("com.torvelane.oidc-signout-test");
  ASSERT_TRUE(scene.ready());
  const AccountService service(scene.config);
  const std::optional<std::string> token = scene.signed_in(service, "acct_test_0004");
  ASSERT_TRUE(scene.active(token));

  EXPECT_EQ(service.sign_out(), new_account_snapshot(0, 1, "signed out"));
  EXPECT_EQ(scene.saved(), std::nullopt);
  // The revocation runs on its own thread; the provider then refuses the token.
  EXPECT_TRUE(foundation::poll_until(
      foundation::Deadline::after(15s), [&] { return !scene.active(token); }, 50ms));
  auto client = AccountHttpClient::create(authority().anchors());
  ASSERT_TRUE(client);
  auto refreshed =
      request_refresh_grant(service.discovery().value(), client.value(), ACCOUNT_CLIENT_ID, *token);
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error(), RefreshGrantError::Rejected);
}

}  // namespace
}  // namespace torvelane::account_runtime
