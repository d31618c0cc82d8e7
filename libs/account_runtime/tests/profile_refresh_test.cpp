// The profile refresh of a signed-in account against the loopback provider:
// when a refresh starts at all, and (inside the test session, with its
// keyring) the rotation it saves, the identity it updates, and the failures
// and newer actions that make it drop what it got.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "account_runtime/account_service.hpp"
#include "foundation/deadline.hpp"
#include "net_testing/test_certificate_authority.hpp"
#include "platform_runtime/credential_vault.hpp"
#include "support/openid_test_provider.hpp"
#include "test_session.hpp"

namespace torvelane::account_runtime {
namespace {

using namespace std::chrono_literals;

const net::testing::TestCertificateAuthority& authority() {
  static const net::testing::TestCertificateAuthority ca("account refresh CA");
  return ca;
}

testing::ProviderOptions options() {
  testing::ProviderOptions o;
  o.signing_seed = testing::seed_from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  return o;
}

constexpr std::string_view TOKEN_PATH = "/api/auth/token";
constexpr std::string_view LINK_PATH = "/api/torvelane/link";

bool refresh_ends(const AccountService& service) {
  return foundation::poll_until(
      foundation::Deadline::after(20s), [&] { return !service.profile_refresh_in_flight().load(); }, 5ms);
}

void write_snapshot(const AccountService& service, std::uint64_t latest_request_id,
                    AccountSnapshot snapshot) {
  auto held = service.lock_account_state();
  ASSERT_TRUE(held);
  held.value()->latest_request_id = latest_request_id;
  held.value()->snapshot = std::move(snapshot);
}

TEST(ProfileRefresh, StartsOnlyFromASignedInState) {
  testing::OpenIdTestProvider provider(authority(), options());
  // The store refuses this name (a control character): a run that starts
  // skips its cycle without touching any keyring.
  const AccountService service(AccountServiceConfig{provider.issuer(), "torvelane-desktop",
                                                    authority().anchors(), "com.torvelane.\x01x"});

  for (const std::uint32_t state : {0U, 1U, 4U, 6U}) {
    SCOPED_TRACE(state);
    const AccountSnapshot shown = new_account_snapshot(state, 0, "shown");
    write_snapshot(service, 0, shown);
    EXPECT_EQ(service.start_profile_refresh(), shown);
    EXPECT_FALSE(service.profile_refresh_in_flight().load());
  }

  // Signed in: a run starts; while one is in flight no second one does.
  AccountSnapshot signed_in = new_account_snapshot(2, 9, "signed in");
  signed_in.account_id = "acct-acct_test_0001";
  write_snapshot(service, 9, signed_in);
  std::unique_lock<std::mutex> gate(service.refresh_gate());
  EXPECT_EQ(service.start_profile_refresh(), signed_in);
  EXPECT_TRUE(service.profile_refresh_in_flight().load());
  EXPECT_EQ(service.start_profile_refresh(), signed_in);
  gate.unlock();
  ASSERT_TRUE(refresh_ends(service));
  // The flag is clear again, so the next request starts a new run.
  EXPECT_EQ(service.start_profile_refresh(), signed_in);
  ASSERT_TRUE(refresh_ends(service));
  EXPECT_EQ(provider.request_count(TOKEN_PATH), 0U);
  EXPECT_EQ(service.state_snapshot(), signed_in);
}

class SavedToken {
 public:
  explicit SavedToken(const std::string& service)
      : vault_(platform_runtime::CredentialVault::create(service)) {}
  bool usable() const { return static_cast<bool>(vault_); }
  void save(std::string_view text) const {
    ASSERT_TRUE(platform_runtime::credential_vault_store(
        vault_.value(), ACCOUNT_REFRESH_KEY,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  }
  std::optional<std::string> read() const {
    auto loaded = platform_runtime::credential_vault_load(vault_.value(), ACCOUNT_REFRESH_KEY);
    EXPECT_TRUE(loaded);
    if (!loaded || !loaded.value())
      return std::nullopt;
    return std::string(reinterpret_cast<const char*>(loaded.value()->data()), loaded.value()->size());
  }
  void remove() const {
    EXPECT_TRUE(platform_runtime::credential_vault_delete(vault_.value(), ACCOUNT_REFRESH_KEY));
  }

 private:
  foundation::Result<platform_runtime::CredentialVault, platform_runtime::CredentialVaultError> vault_;
};

// Each test its own entry, should tests share one keyring side by side.
struct RefreshScene {
  explicit RefreshScene(const std::string& credential_service)
      : saved(credential_service),
        config{provider.issuer(), "torvelane-desktop", authority().anchors(), credential_service} {}

  testing::OpenIdTestProvider provider{authority(), options()};
  SavedToken saved;
  AccountServiceConfig config;

  // A service restored from a fresh sign-in (code 2, request number 0),
  // its rotated token saved.
  AccountService signed_in() const {
    const auto tokens = testing::sign_in_through_redirect(provider, authority().anchors(), "n");
    EXPECT_TRUE(tokens);
    saved.save(tokens ? tokens->refresh_token : "");
    AccountService service = AccountService::start_restore(config);
    const auto deadline = foundation::Deadline::after(20s);
    while (service.state_snapshot().state == 1 && !deadline.expired())
      std::this_thread::sleep_for(5ms);
    EXPECT_EQ(service.state_snapshot().state, 2U) << service.state_snapshot().message;
    return service;
  }
};

TEST(ProfileRefresh, RotatesTheSavedTokenAndUpdatesTheIdentity) {
  TORVELANE_REQUIRE_TEST_SERVICES();
  RefreshScene scene("com.torvelane.refresh-test");
  ASSERT_TRUE(scene.saved.usable());
  const AccountService service = scene.signed_in();
  const AccountSnapshot before = service.state_snapshot();
  ASSERT_EQ(before.display_name, "Test acct_test_0001");
  const std::optional<std::string> old_token = scene.saved.read();
  ASSERT_TRUE(old_token);
  const std::size_t grants = scene.provider.request_count(TOKEN_PATH);

  // Two requests in quick succession: one refresh.
  scene.provider.set_profile("acct_test_0001",
                             {"Ada Test", "ada@example.test", "https://example.test/ada.png"});
  scene.provider.set_rule(TOKEN_PATH, testing::FrontRule{{}, {}, 300ms, 1});
  EXPECT_EQ(service.start_profile_refresh(), before);
  EXPECT_EQ(service.start_profile_refresh(), before);
  ASSERT_TRUE(refresh_ends(service));
  EXPECT_EQ(scene.provider.request_count(TOKEN_PATH), grants + 1);
  const std::optional<std::string> rotated = scene.saved.read();
  ASSERT_TRUE(rotated);
  EXPECT_NE(rotated, old_token);
  EXPECT_TRUE(scene.provider.refresh_token_active(*rotated));
  EXPECT_FALSE(scene.provider.refresh_token_active(*old_token));
  AccountSnapshot expected = before;
  expected.display_name = "Ada Test";
  expected.email = "ada@example.test";
  expected.photo_url = "https://example.test/ada.png";
  EXPECT_EQ(service.state_snapshot(), expected);

  // A link that names another account: the rotation is kept, the identity
  // is not touched.
  scene.provider.set_profile("acct_test_0001", {"Someone Else", "else@example.test", ""});
  scene.provider.set_rule(
      LINK_PATH, testing::FrontRule{200, R"({"account_id":"acct-other","display_name":"X"})", {}, 1});
  service.start_profile_refresh();
  ASSERT_TRUE(refresh_ends(service));
  const std::optional<std::string> rotated_again = scene.saved.read();
  ASSERT_TRUE(rotated_again);
  EXPECT_NE(rotated_again, rotated);
  EXPECT_TRUE(scene.provider.refresh_token_active(*rotated_again));
  EXPECT_EQ(service.state_snapshot(), expected);

  // A refresh that brings no new token keeps the saved one.
  scene.provider.rotate_refresh_tokens(false);
  service.start_profile_refresh();
  ASSERT_TRUE(refresh_ends(service));
  EXPECT_EQ(scene.saved.read(), rotated_again);
  EXPECT_TRUE(scene.provider.refresh_token_active(*rotated_again));
  expected.display_name = "Someone Else";
  expected.email = "else@example.test";
  expected.photo_url = "";
  EXPECT_EQ(service.state_snapshot(), expected);
  scene.saved.remove();
}

TEST(ProfileRefresh, EndsWithoutChangesOnBadInputAndFailures) {
  TORVELANE_REQUIRE_TEST_SERVICES();
  RefreshScene scene("com.torvelane.refresh-fail-test");
  ASSERT_TRUE(scene.saved.usable());
  struct Case {
    const char* name;
    std::optional<std::string> stored;        // replaces the saved token
    std::optional<std::string> account_id;    // replaces the shown account
    std::optional<testing::FrontRule> token;  // the front at the token endpoint
    bool reaches_token_endpoint;
  };
  const Case cases[] = {
      {"empty saved token", "", {}, {}, false},
      {"saved token not UTF-8", "\xff\xfe-token", {}, {}, false},
      {"account id of 129 bytes", {}, std::string(129, 'a'), {}, false},
      {"account id only blanks", {}, " \t ", {}, false},
      {"spent saved token", "spent-token", {}, {}, true},
      {"token endpoint failing", {}, {}, testing::FrontRule{503, {}, {}, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AccountService service = scene.signed_in();
    if (c.stored)
      scene.saved.save(*c.stored);
    if (c.account_id) {
      auto held = service.lock_account_state();
      held.value()->snapshot.account_id = *c.account_id;
    }
    if (c.token)
      scene.provider.set_rule(TOKEN_PATH, *c.token);
    const AccountSnapshot before = service.state_snapshot();
    const std::optional<std::string> stored_before = scene.saved.read();
    const std::size_t grants = scene.provider.request_count(TOKEN_PATH);
    const std::size_t links = scene.provider.request_count(LINK_PATH);
    service.start_profile_refresh();
    ASSERT_TRUE(refresh_ends(service));
    EXPECT_EQ(scene.provider.request_count(TOKEN_PATH), grants + (c.reaches_token_endpoint ? 1 : 0));
    EXPECT_EQ(scene.provider.request_count(LINK_PATH), links);
    EXPECT_EQ(scene.saved.read(), stored_before);
    EXPECT_EQ(service.state_snapshot(), before);
  }

  {
    // A refresh for a sign-in that is no longer the newest sends nothing.
    const AccountService service = scene.signed_in();
    const std::size_t grants = scene.provider.request_count(TOKEN_PATH);
    service.profile_refresh_in_flight() = true;
    service.run_profile_refresh(7);
    EXPECT_FALSE(service.profile_refresh_in_flight().load());
    EXPECT_EQ(scene.provider.request_count(TOKEN_PATH), grants);
  }
  {
    // A sign-out while the grant is under way: the rotated token is not
    // saved back and the identity stays as the sign-out left it.
    const AccountService service = scene.signed_in();
    scene.provider.set_profile("acct_test_0001", {"Late", "late@example.test", ""});
    const std::size_t grants = scene.provider.request_count(TOKEN_PATH);
    scene.provider.set_rule(TOKEN_PATH, testing::FrontRule{{}, {}, 600ms, 1});
    service.start_profile_refresh();
    ASSERT_TRUE(foundation::poll_until(
        foundation::Deadline::after(5s),
        [&] { return scene.provider.request_count(TOKEN_PATH) == grants + 1; }, 5ms));
    EXPECT_EQ(service.sign_out(), new_account_snapshot(0, 0, "signed out"));
    ASSERT_TRUE(refresh_ends(service));
    EXPECT_EQ(scene.saved.read(), std::nullopt);
    EXPECT_EQ(service.state_snapshot(), new_account_snapshot(0, 0, "signed out"));
    EXPECT_EQ(service.start_profile_refresh(), new_account_snapshot(0, 0, "signed out"));
    EXPECT_FALSE(service.profile_refresh_in_flight().load());
  }
  scene.saved.remove();
}

}  // namespace
}  // namespace torvelane::account_runtime
