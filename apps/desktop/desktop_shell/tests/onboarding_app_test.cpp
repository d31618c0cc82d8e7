// The onboarding window driven by the real account client against the
// loopback OpenID provider, with the refresh token in the test session's
// keyring. The runtime start and the terminal start are stand-ins the tests
// script, so that each outcome of the hand-off can be had on demand, or the
// real ones over the market worker's scripted engine. The window is the
// onboarding run's own, headless, and the loop runs for real.
#include "desktop_shell/onboarding_app.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "account_runtime/account_service.hpp"
#include "child_process.hpp"
#include "desktop_shell/onboarding_launch.hpp"
#include "foundation/deadline.hpp"
#include "net_testing/test_certificate_authority.hpp"
#include "platform_runtime/credential_vault.hpp"
#include "scripted_engine.hpp"
#include "support/openid_test_provider.hpp"
#include "test_session.hpp"
#include "test_support.hpp"
#include "ui_assets/embedded_assets.hpp"

namespace torvelane::desktop_shell {
namespace {

using namespace std::chrono_literals;
using desktop_clients::AccountClient;

const net::testing::TestCertificateAuthority& authority() {
  static const net::testing::TestCertificateAuthority ca("onboarding CA");
  return ca;
}

account_runtime::testing::ProviderOptions provider_options() {
  account_runtime::testing::ProviderOptions o;
  o.signing_seed = account_runtime::testing::seed_from_hex(
      "5b1e0c7a2f4d9e8a1b3c6d5e7f8091a2b3c4d5e6f708192a3b4c5d6e7f809102");
  return o;
}

// Found in the frame the window drew last.
bool shows_text(const ui::Element& root, std::string_view text) {
  if (const auto* t = dynamic_cast<const ui::Text*>(&root); t && t->content() == text)
    return true;
  bool found = false;
  root.for_each_child([&](const ui::Element& child) { found = found || shows_text(child, text); });
  return found;
}

const ui::Div* find_div(const ui::Element& root, std::string_view name) {
  if (const auto* div = dynamic_cast<const ui::Div*>(&root);
      div && div->element_id() && div->element_id()->name == name)
    return div;
  const ui::Div* found = nullptr;
  root.for_each_child([&](const ui::Element& child) {
    if (!found)
      found = find_div(child, name);
  });
  return found;
}

// The account side of a test: the provider, the keyring entry of its own
// and the account client that restores from it.
struct AccountScene {
  account_runtime::testing::OpenIdTestProvider provider{authority(), provider_options()};
  account_runtime::AccountServiceConfig config;
  foundation::Result<platform_runtime::CredentialVault, platform_runtime::CredentialVaultError> vault;
  std::optional<AccountClient> client;

  explicit AccountScene(const std::string& credential_service)
      : config{provider.issuer(), std::string(account_runtime::ACCOUNT_CLIENT_ID), authority().anchors(),
               credential_service},
        vault(platform_runtime::CredentialVault::create(credential_service)) {
    EXPECT_TRUE(vault);
    if (vault) {
      EXPECT_TRUE(platform_runtime::credential_vault_delete(*vault, account_runtime::ACCOUNT_REFRESH_KEY));
    }
  }
  ~AccountScene() {
    if (vault)
      (void)platform_runtime::credential_vault_delete(*vault, account_runtime::ACCOUNT_REFRESH_KEY);
  }

  // A refresh token the provider accepts, where the restore looks for it.
  void save_sign_in() {
    const auto tokens =
        account_runtime::testing::sign_in_through_redirect(provider, authority().anchors(), "n");
    ASSERT_TRUE(tokens);
    const std::string& token = tokens->refresh_token;
    ASSERT_TRUE(platform_runtime::credential_vault_store(
        *vault, account_runtime::ACCOUNT_REFRESH_KEY,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(token.data()), token.size())));
  }

  // The client as the process starts it: the restore of the saved sign-in.
  void start_client() {
    auto started = AccountClient::start_detached(desktop_clients::AccountClientEnvironment{
        [] { return std::chrono::steady_clock::now(); },
        [config = config] { return account_runtime::AccountService::start_restore(config); }, 1'000});
    ASSERT_TRUE(started);
    client = *started;
  }
};

// The test's own account client as the terminal's windows read it.
class ClientAccount final : public terminal_chrome::AccountAccess {
 public:
  explicit ClientAccount(AccountClient client) : client_(std::move(client)) {}
  bool exists() const override { return true; }
  bool is_signed_in() const override { return client_.is_signed_in(); }
  desktop_clients::AccountMenuLabels menu_labels() const override { return client_.menu_labels(); }
  foundation::Result<void, desktop_clients::AccountClientError> request_profile_refresh() const override {
    return client_.request_profile_refresh();
  }

 private:
  AccountClient client_;
};

// What the stand-in terminal start built in the window.
struct StandInTerminal {
  ui::AnyElement render(ui::UiWindow&, ui::EntityContext<StandInTerminal>&) {
    return ui::into_element(ui::text("terminal workspace"));
  }
};

// One scripted runtime start: its outcome kind, and the text of a failure.
struct Step {
  enum class Kind : std::uint8_t { Started, Finished, Failed } kind = Kind::Started;
  std::string text;
};
const Step STARTED{Step::Kind::Started, {}};

// The runtime starts the test scripts, counted, and the terminals started.
struct Starts {
  std::atomic<int> runtime_starts{0};
  std::vector<Step> script{STARTED};   // taken in order; the last repeats
  std::function<void()> during_start;  // on the background thread
  std::vector<ui::WindowId> terminal_windows;
  // The real starts, in place of the stand-ins, when set.
  std::function<DesktopRuntimeOutcome()> real_runtime;
  decltype(OnboardingServices::start_terminal) real_terminal;
};

struct OnboardingScene {
  ui::UiApp ui{ui::testing::app()};
  std::shared_ptr<Starts> starts = std::make_shared<Starts>();
  std::optional<OnboardingWindow> opened;
  ui::WindowId id;
  std::atomic<bool> quit_asked{false};
  ui::Task quit_hook = ui::testing::app().on_app_quit([this](ui::Application&) {
    quit_asked = true;
    return ui::Task();
  });

  explicit OnboardingScene(std::function<std::optional<AccountClient>()> account,
                           const std::function<void(Starts&)>& prepare = {}) {
    if (prepare)
      prepare(*starts);
    ui.set_asset_source(ui_assets::EmbeddedAssets::fetch);
    auto services = std::make_shared<OnboardingServices>();
    services->account = std::move(account);
    services->start_runtime = [starts = starts]() -> DesktopRuntimeOutcome {
      const int n = starts->runtime_starts++;
      if (starts->during_start)
        starts->during_start();
      const Step& step = starts->script.at(std::min<std::size_t>(n, starts->script.size() - 1));
      if (step.kind == Step::Kind::Failed)
        return RuntimeFailed{step.text};
      if (step.kind == Step::Kind::Finished)
        return RuntimeFinished{};
      return starts->real_runtime ? starts->real_runtime() : DesktopRuntime{};
    };
    services->start_terminal = [starts = starts](DesktopRuntime runtime,
                                                 workspace_surface::SharedState shared, ui::UiWindow& window,
                                                 ui::UiApp& app) {
      starts->terminal_windows.push_back(window.id());
      if (starts->real_terminal)
        return starts->real_terminal(std::move(runtime), std::move(shared), window, app);
      return std::optional<ui::AnyView>(ui::AnyView(app.entities().create<StandInTerminal>()));
    };
    services->sign_in = {};
    auto result = open_onboarding_window(ui, services);
    EXPECT_TRUE(result);
    if (result) {
      opened.emplace(std::move(*result));
      id = opened->window->id();
      opened->window->window().draw_now();
    }
  }
  ~OnboardingScene() { ui::testing::close_and_wait(id); }

  const OnboardingApp& state() const { return opened->app.read(); }
  const ui::Element& drawn() const { return *opened->window->drawn_root(); }
  bool showing(std::string_view text) const {
    return ui::testing::app().window(id) != nullptr && opened->window->drawn_root() != nullptr &&
           shows_text(drawn(), text);
  }
  // Runs the loop until `done`, for at most `limit`.
  static bool until(const std::function<bool()>& done, foundation::Duration limit = 15s) {
    return ui::testing::app().run_until(foundation::Deadline::after(limit), done);
  }
  void frame() { opened->window->window().draw_now(); }
  void screenshot(std::string_view name) { (void)ui::testing::screenshot(opened->window->window(), name); }
  void click(std::string_view element) {
    const ui::Div* div = find_div(drawn(), element);
    ASSERT_NE(div, nullptr) << element;
    const ui::Point at{div->bounds().origin.x + div->bounds().size.width / 2,
                       div->bounds().origin.y + div->bounds().size.height / 2};
    ui::Window& w = opened->window->window();
    w.dispatch_input(ui::MouseDownEvent{ui::MouseButton::Left, at, {}, 1});
    w.dispatch_input(ui::MouseUpEvent{ui::MouseButton::Left, at, {}, 1});
  }
};

constexpr std::string_view SIGN_IN_BUTTON_TEXT = "Sign In";

TEST(OnboardingApp, WithoutASavedSignInVerificationGivesWayToTheSignInScreen) {
  TORVELANE_REQUIRE_TEST_SERVICES();
  AccountScene account("com.torvelane.onboarding-test-signed-out");
  account.start_client();
  OnboardingScene scene([client = account.client] { return client; });
  EXPECT_TRUE(scene.showing(VERIFYING_SESSION_TITLE));
  EXPECT_TRUE(scene.showing(VERIFYING_SESSION_SUBTITLE));
  EXPECT_TRUE(scene.state().task_started);
  scene.screenshot("onboarding_verifying");

  ASSERT_TRUE(OnboardingScene::until([&] { return scene.showing(SIGN_IN_BUTTON_TEXT); }));
  scene.screenshot("onboarding_sign_in");
  // Signed out, the watch never starts the runtime.
  EXPECT_FALSE(OnboardingScene::until([&] { return scene.starts->runtime_starts > 0; }, 400ms));
  EXPECT_FALSE(scene.state().error_text);
  EXPECT_FALSE(scene.state().workspace_loading);
}

TEST(OnboardingApp, ARestoredSignInLoadsAndHandsTheSameWindowToTheTerminal) {
  TORVELANE_REQUIRE_TEST_SERVICES();
  // The default workspace, restored from an empty data folder.
  const testing::ScratchDirectory home;
  const testing::DataHome data(home.path());
  const market_worker::testing::ScriptedEngine engine;
  AccountScene account("com.torvelane.onboarding-test-restore");
  ASSERT_NO_FATAL_FAILURE(account.save_sign_in());
  account.start_client();
  // Held here, so that the terminal's own quit observers end with the test.
  TerminalObservers observers;
  const ClientAccount terminal_account(*account.client);
  // The runtime start waits until the loading state has been seen.
  std::atomic<bool> release{false};
  OnboardingScene scene(
      [client = account.client] { return client; },
      [&](Starts& starts) {
        RuntimeServices runtime;
        runtime.engine = [client = engine.client()]()
            -> foundation::Result<market_runtime::MarketEngineClient, std::string> { return client; };
        starts.real_runtime = [runtime] { return start_desktop_runtime({}, runtime); };
        starts.real_terminal =
            production_onboarding_services(runtime, &observers, terminal_account)->start_terminal;
        starts.during_start = [&release] {
          const auto deadline = foundation::Deadline::after(15s);
          while (!release && !deadline.expired())
            std::this_thread::sleep_for(5ms);
        };
      });
  EXPECT_TRUE(scene.showing(VERIFYING_SESSION_TITLE));

  ASSERT_TRUE(OnboardingScene::until([&] { return scene.showing(LOADING_WORKSPACE_TEXT); }));
  EXPECT_TRUE(account.client->is_signed_in());
  scene.screenshot("onboarding_loading");
  // The window keeps drawing while the start runs in the background.
  ASSERT_TRUE(OnboardingScene::until([&] { return scene.starts->runtime_starts == 1; }));
  EXPECT_TRUE(scene.state().workspace_loading);
  release = true;

  ASSERT_TRUE(OnboardingScene::until([&] { return scene.state().terminal_view.has_value(); }));
  EXPECT_EQ(scene.starts->terminal_windows, std::vector<ui::WindowId>{scene.id});
  // No second window: the restored tabs took this one.
  EXPECT_EQ(ui::testing::app().windows(), std::vector<ui::WindowId>{scene.id});
  scene.frame();
  ASSERT_NE(scene.opened->window->drawn_root(), nullptr);
  // The terminal draws the default workspace in place of the onboarding
  // screens, its profile control showing the restored account's initials.
  EXPECT_TRUE(scene.showing("Order Book"));
  EXPECT_TRUE(scene.showing("TA"));
  EXPECT_FALSE(scene.showing(LOADING_WORKSPACE_TEXT));
  EXPECT_FALSE(scene.showing(SIGN_IN_BUTTON_TEXT));
  scene.screenshot("onboarding_handed_off");
  EXPECT_FALSE(scene.state().workspace_loading);
  EXPECT_TRUE(*scene.state().handed_off());
  // The watch has ended: no second start, however long the loop runs.
  EXPECT_FALSE(OnboardingScene::until([&] { return scene.starts->runtime_starts > 1; }, 400ms));
  EXPECT_EQ(scene.starts->terminal_windows.size(), 1U);

  // From the hand-off on, the last window's close is the terminal's to act
  // on: with its observers gone, nothing quits.
  observers = {};
  ui::testing::close_and_wait(scene.id);
  EXPECT_FALSE(scene.quit_asked);
}

TEST(OnboardingApp, WithoutAnAccountClientTheUnavailableTextComesBackAfterRetry) {
  OnboardingScene scene([] { return std::optional<AccountClient>(); });
  const auto opened = std::chrono::steady_clock::now();
  // Not the verification state: there is nothing to verify with.
  EXPECT_TRUE(scene.showing(SIGN_IN_BUTTON_TEXT));
  EXPECT_FALSE(scene.state().error_text);

  ASSERT_TRUE(OnboardingScene::until([&] { return scene.showing(SIGN_IN_UNAVAILABLE_TEXT); }, 2s));
  EXPECT_LT(std::chrono::steady_clock::now() - opened, 1s);
  EXPECT_TRUE(scene.showing(RETRY_TEXT));
  const ui::Div* retry = find_div(scene.drawn(), RETRY_ELEMENT_ID);
  ASSERT_NE(retry, nullptr);
  ASSERT_TRUE(retry->accessibility_info());
  EXPECT_EQ(retry->accessibility_info()->role, ui::AccessRole::Button);
  scene.screenshot("onboarding_failure");

  scene.click(RETRY_ELEMENT_ID);
  const auto cleared = std::chrono::steady_clock::now();
  EXPECT_FALSE(scene.state().error_text);
  // Drawn at once: the watch's next pass may already be due.
  scene.frame();
  EXPECT_TRUE(scene.showing(SIGN_IN_BUTTON_TEXT));
  ASSERT_TRUE(OnboardingScene::until([&] { return scene.showing(SIGN_IN_UNAVAILABLE_TEXT); }, 2s));
  EXPECT_LT(std::chrono::steady_clock::now() - cleared, 1s);
  // The one watch still runs; Retry did not start a second one.
  EXPECT_TRUE(scene.state().task_started);
  EXPECT_EQ(scene.starts->runtime_starts, 0);
}

TEST(OnboardingApp, AFailedRuntimeStartShowsItsTextAndRetryStartsAgain) {
  TORVELANE_REQUIRE_TEST_SERVICES();
  AccountScene account("com.torvelane.onboarding-test-failed-start");
  ASSERT_NO_FATAL_FAILURE(account.save_sign_in());
  account.start_client();
  OnboardingScene scene([client = account.client] { return client; });
  const std::string failure = "Torvelane market worker could not start: worker thread refused";
  scene.starts->script = {{Step::Kind::Failed, failure}, STARTED};

  ASSERT_TRUE(OnboardingScene::until([&] { return scene.showing(failure); }));
  EXPECT_EQ(scene.state().error_text, failure);
  EXPECT_FALSE(scene.state().task_started);
  EXPECT_FALSE(scene.state().workspace_loading);
  // Still signed in, yet the failure, not the loading text, is shown.
  EXPECT_TRUE(account.client->is_signed_in());
  EXPECT_FALSE(scene.showing(LOADING_WORKSPACE_TEXT));
  EXPECT_EQ(scene.starts->runtime_starts, 1);

  scene.click(RETRY_ELEMENT_ID);
  ASSERT_TRUE(OnboardingScene::until([&] { return scene.showing("terminal workspace"); }));
  EXPECT_EQ(scene.starts->runtime_starts, 2);
  EXPECT_FALSE(scene.state().error_text);
  EXPECT_EQ(scene.starts->terminal_windows, std::vector<ui::WindowId>{scene.id});
}

TEST(OnboardingApp, SignedOutWhileTheRuntimeStartsGoesBackToTheSignInScreen) {
  TORVELANE_REQUIRE_TEST_SERVICES();
  AccountScene account("com.torvelane.onboarding-test-sign-out");
  ASSERT_NO_FATAL_FAILURE(account.save_sign_in());
  account.start_client();
  OnboardingScene scene([client = account.client] { return client; });
  // The user signs out before the start is done.
  scene.starts->during_start = [client = *account.client] {
    (void)client.submit_user_request(
        {desktop_clients::AccountRequestKind::SignOut, client.next_request_id(), 0},
        desktop_clients::SIGN_OUT_PENDING_TEXT);
    const auto deadline = foundation::Deadline::after(15s);
    while (client.is_signed_in() && !deadline.expired()) {
      (void)client.tick();
      std::this_thread::sleep_for(5ms);
    }
  };

  ASSERT_TRUE(OnboardingScene::until([&] { return scene.starts->runtime_starts == 1; }));
  ASSERT_TRUE(OnboardingScene::until([&] { return scene.showing(SIGN_IN_BUTTON_TEXT); }));
  EXPECT_FALSE(scene.state().workspace_loading);
  EXPECT_FALSE(scene.state().error_text);
  EXPECT_TRUE(scene.state().task_started);
  // The runtime was released unused, and the watch goes on polling.
  EXPECT_TRUE(scene.starts->terminal_windows.empty());
  EXPECT_FALSE(*scene.state().handed_off());
  EXPECT_FALSE(OnboardingScene::until([&] { return scene.starts->runtime_starts > 1; }, 400ms));
}

TEST(OnboardingApp, ClosingTheWindowBeforeTheHandOffOrAFinishedSelfTestQuits) {
  {
    OnboardingScene scene([] { return std::optional<AccountClient>(); });
    ASSERT_TRUE(OnboardingScene::until([&] { return scene.state().error_text.has_value(); }, 2s));
    ui::testing::app().window(scene.id)->close();
    (void)OnboardingScene::until([&] { return scene.quit_asked.load(); }, 2s);
    EXPECT_TRUE(scene.quit_asked);
    EXPECT_EQ(ui::testing::app().window(scene.id), nullptr);
    // The watch found its window gone and ended without starting anything.
    EXPECT_FALSE(OnboardingScene::until([] { return false; }, 300ms));
    EXPECT_EQ(scene.starts->runtime_starts, 0);
  }
  TORVELANE_REQUIRE_TEST_SERVICES();
  AccountScene account("com.torvelane.onboarding-test-finished");
  ASSERT_NO_FATAL_FAILURE(account.save_sign_in());
  account.start_client();
  OnboardingScene scene([client = account.client] { return client; });
  scene.starts->script = {{Step::Kind::Finished, {}}};
  (void)OnboardingScene::until([&] { return scene.quit_asked.load(); });
  EXPECT_TRUE(scene.quit_asked);
  EXPECT_EQ(scene.starts->runtime_starts, 1);
  EXPECT_TRUE(scene.starts->terminal_windows.empty());
  EXPECT_FALSE(scene.state().workspace_loading);
}

}  // namespace
}  // namespace torvelane::desktop_shell
