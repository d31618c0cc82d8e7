// The account client against the real account service and the loopback
// OpenID provider, with the stand-in opener first on PATH and a clock the
// tests move by hand, so cadence and time-out are exact.
#include "desktop_clients/account_client.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net_testing/test_certificate_authority.hpp"
#include "support/openid_test_provider.hpp"
#include "support/token_signer.hpp"

namespace torvelane::desktop_clients {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A service name the vault refuses (a control character), so that nothing
// touches a keyring.
constexpr std::string_view REFUSED_SERVICE = "com.torvelane.\x01test";
constexpr std::string_view DISCOVERY_PATH = "/api/auth/.well-known/openid-configuration";

// One authority for the whole run: it is handed to the provider and its anchors go into the
// client's configuration, so the two agree.
const net::testing::TestCertificateAuthority& authority() {
  static const net::testing::TestCertificateAuthority ca("account client CA");
  return ca;
}

account_runtime::testing::ProviderOptions provider_options() {
  account_runtime::testing::ProviderOptions o;
  o.signing_seed = account_runtime::testing::seed_from_hex(
      "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42");
  return o;
}

class BrowserPath : public ::testing::Environment {
 public:
  // The directory goes in front so that its opener is found first, while the rest of PATH stays
  // usable.
  void SetUp() override {
    const char* path = std::getenv("PATH");
    const std::string joined =
        std::string(TORVELANE_TEST_BROWSER_DIR) + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    ::setenv("PATH", joined.c_str(), 1);
  }
};
// The initialiser registers the environment before main() runs. GoogleTest takes ownership of it,
// so it must not be deleted here.
const auto* const browser_path = ::testing::AddGlobalTestEnvironment(new BrowserPath);

// The offset is atomic because the client's reply thread reads the clock while a test moves it.
// Time stands still between calls to advance().
struct ManualClock {
  std::atomic<std::int64_t> offset_ns{0};
  std::chrono::steady_clock::time_point base = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point now() const {
    return base + std::chrono::nanoseconds(offset_ns.load());
  }
  void advance(std::chrono::steady_clock::duration by) {
    offset_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(by).count();
  }
};

// A provider, a clock and a client for one test. The clock is shared with the client's clock
// function, as the detached threads may still use it when this object is gone.
struct ClientUnderTest {
  account_runtime::testing::OpenIdTestProvider provider{authority(), provider_options()};
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  // The process id and a running number give each instance its own log, so that tests do not count
  // each other's pages.
  fs::path browser_log =
      fs::temp_directory_path() /
      ("torvelane-account-client-browser-" + std::to_string(::getpid()) + "-" + std::to_string(++serial()));
  std::optional<AccountClient> client;

  ClientUnderTest() {
    ::setenv("TORVELANE_TEST_BROWSER_LOG", browser_log.c_str(), 1);
    account_runtime::AccountServiceConfig config{provider.issuer(), "torvelane-desktop",
                                                 authority().anchors(), std::string(REFUSED_SERVICE)};
    // The configuration is copied into the factory, which runs later on the client thread. The
    // last value is the starting request id.
    auto started = AccountClient::start_detached(
        AccountClientEnvironment{[clock = clock] { return clock->now(); },
                                 [config] { return account_runtime::AccountService(config); }, 1'000});
    EXPECT_TRUE(started);
    if (started)
      client = *started;
  }
  ~ClientUnderTest() {
    std::error_code ignored;
    fs::remove(browser_log, ignored);
  }
  static int& serial() {
    static int n = 0;
    return n;
  }

  // Ticks (without moving the clock) until a change is reported.
  bool change_within(std::chrono::milliseconds limit) const {
    // The limit is real time, since replies come from real threads even while the manual clock
    // stands still.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (client->tick())
        return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Ticks until `done` holds.
  template <typename F>
  bool eventually(F done, std::chrono::milliseconds limit = 10s) const {
    // The changes these ticks report are discarded, so a later change_within() sees just what
    // happens afterwards.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      (void)client->tick();
      if (done())
        return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Reads the log afresh on each call. Before the first page is opened there may be no file, which
  // gives an empty list.
  std::vector<std::string> opened_pages() const {
    std::vector<std::string> lines;
    std::ifstream log(browser_log);
    for (std::string line; std::getline(log, line);)
      lines.push_back(line);
    return lines;
  }
};

TEST(AccountClient, BeforeTheFirstReplyTheSessionIsBeingVerified) {
  ClientUnderTest t;
  // The provider answers slowly, but the first poll needs no network.
  EXPECT_TRUE(t.client->is_verifying_session());
  // These labels come from the default snapshot, whose state is 0.
  const AccountMenuLabels labels = t.client->menu_labels();
  EXPECT_EQ(labels.title, "Sign in");
  EXPECT_EQ(labels.status, "Signed out");
  EXPECT_TRUE(labels.message.empty() && labels.display_name.empty() && labels.email.empty());
  EXPECT_FALSE(t.client->is_signed_in());
  // The first change is the reply to the poll sent by start_detached(), which also makes the state
  // known.
  ASSERT_TRUE(t.change_within(5s));
  EXPECT_FALSE(t.client->is_verifying_session());
  EXPECT_FALSE(t.client->notice_text());
}

TEST(AccountClient, AChangeIsReportedToExactlyOneTicker) {
  ClientUnderTest t;
  ASSERT_TRUE(t.change_within(5s));
  // One change: the cancel of a sign-in that was never started fails.
  ASSERT_TRUE(t.client->submit_user_request({AccountRequestKind::CancelSignIn, 7, 0}, CANCEL_PENDING_TEXT));
  // Wait without ticking, so that the change is still unreported.
  for (int i = 0; i < 1000 && t.client->is_busy(); ++i)
    std::this_thread::sleep_for(5ms);
  ASSERT_FALSE(t.client->is_busy());
  // Can be checked right after the idle test, because a failed request posts its notice before it
  // clears `busy`.
  ASSERT_TRUE(t.client->notice_text()) << "the cancel failed: nothing to cancel";
  std::atomic<int> reported{0};
  // 200 ticks race for one change. The clock stands still, so no poll falls due and adds another.
  std::vector<std::thread> tickers;
  for (int i = 0; i < 4; ++i)
    tickers.emplace_back([&] {
      for (int k = 0; k < 50; ++k)
        reported += t.client->tick() ? 1 : 0;
    });
  for (auto& ticker : tickers)
    ticker.join();
  EXPECT_EQ(reported.load(), 1);
  EXPECT_FALSE(t.client->tick());
}

TEST(AccountClient, PollsEveryThirtySecondsWhenSignedOut) {
  ClientUnderTest t;
  ASSERT_TRUE(t.change_within(5s));
  // 29.9 s is just short of the idle interval, and the 100 ms added below complete the 30 s. The
  // short real-time waits are how long a poll that should not happen is watched for.
  t.clock->advance(29'900ms);
  EXPECT_FALSE(t.change_within(300ms));
  t.clock->advance(100ms);
  EXPECT_TRUE(t.change_within(5s)) << "the poll due at 30 s was answered";
  t.clock->advance(500ms);
  EXPECT_FALSE(t.change_within(300ms));
}

TEST(AccountClient, SignInOpensThePageWhichReopensUntilCancelled) {
  ClientUnderTest t;
  ::setenv("TORVELANE_TEST_BROWSER", "nothing", 1);
  ASSERT_TRUE(t.change_within(5s));
  auto reopened_early = t.client->reopen_sign_in_page();
  ASSERT_FALSE(reopened_early);
  EXPECT_EQ(message(reopened_early.error()), "no sign-in page to reopen; start sign-in again");

  const std::uint64_t request_id = t.client->next_request_id();
  // The fixture starts the ids at 1000, and the first one handed out is one above that.
  EXPECT_EQ(request_id, 1'001U);
  ASSERT_TRUE(
      t.client->submit_user_request({AccountRequestKind::StartSignIn, request_id, 0}, SIGN_IN_PENDING_TEXT));
  EXPECT_TRUE(t.client->is_busy());
  ASSERT_TRUE(t.eventually([&] { return t.client->has_sign_in_page(); }));
  EXPECT_FALSE(t.client->is_busy());
  ASSERT_TRUE(t.eventually([&] { return t.opened_pages().size() == 1; }));
  EXPECT_TRUE(t.opened_pages()[0].starts_with(t.provider.issuer() + "/authorize?")) << t.opened_pages()[0];

  // Waiting for the browser, polls come every 250 ms.
  ASSERT_TRUE(t.eventually([&] { return t.client->menu_labels().title == "Waiting for browser"; }));
  (void)t.change_within(100ms);
  // The short wait before this uses up changes still unreported, so the next one comes from the
  // poll that these 250 ms make due.
  t.clock->advance(250ms);
  EXPECT_TRUE(t.change_within(5s));

  ASSERT_TRUE(t.client->reopen_sign_in_page());
  ASSERT_TRUE(t.eventually([&] { return t.opened_pages().size() == 2; }));
  // Reopening uses the stored address and starts no second sign-in, so the two lines are equal.
  EXPECT_EQ(t.opened_pages()[1], t.opened_pages()[0]);

  // No id was taken since the sign-in, so the current one still names it.
  ASSERT_TRUE(t.client->submit_user_request(
      {AccountRequestKind::CancelSignIn, t.client->current_request_id(), 0}, CANCEL_PENDING_TEXT));
  ASSERT_TRUE(t.eventually([&] { return !t.client->has_sign_in_page() && !t.client->is_busy(); }));
  EXPECT_EQ(t.client->menu_labels().status, "Signed out");
  EXPECT_FALSE(t.client->reopen_sign_in_page());
  ::unsetenv("TORVELANE_TEST_BROWSER");
}

TEST(AccountClient, AStuckRequestTimesOutAndAFullChannelRefuses) {
  ClientUnderTest t;
  ASSERT_TRUE(t.change_within(5s));
  // Discovery hangs, so the sign-in start holds the client thread.
  t.provider.set_rule(DISCOVERY_PATH, account_runtime::testing::FrontRule{std::nullopt, std::nullopt, 3s, 1});
  ASSERT_TRUE(t.client->submit_user_request({AccountRequestKind::StartSignIn, t.client->next_request_id(), 0},
                                            SIGN_IN_PENDING_TEXT));
  // Once the provider has seen the discovery request, the client thread has taken the sign-in off
  // the channel and is held inside it, so the channel is free again.
  ASSERT_TRUE(t.eventually([&] { return t.provider.request_count(DISCOVERY_PATH) == 1; }));
  // One millisecond below the 30 s limit the request must still be busy; the next step reaches the
  // limit exactly.
  t.clock->advance(29'999ms);
  (void)t.client->tick();
  EXPECT_TRUE(t.client->is_busy()) << t.client->notice_text().value_or("no notice");
  t.clock->advance(1ms);
  EXPECT_TRUE(t.client->tick());
  EXPECT_FALSE(t.client->is_busy());
  EXPECT_EQ(t.client->notice_text(), std::optional<std::string>("account request timed out; try again"));

  // The tick that ended the request polled again; that poll and one sign-out
  // fill the channel behind the stuck request, and the next is refused.
  ASSERT_TRUE(t.client->submit_user_request({AccountRequestKind::SignOut, 0, 0}, SIGN_OUT_PENDING_TEXT));
  auto refused = t.client->submit_user_request({AccountRequestKind::StartSignIn, 1, 0}, SIGN_IN_PENDING_TEXT);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "sign-in request is already pending");
  EXPECT_EQ(t.client->notice_text(), std::optional<std::string>("sign-in request is already pending"));
  EXPECT_FALSE(t.client->is_busy());

  // The late reply of the stuck request still lands, and the sign-outs after it.
  ASSERT_TRUE(
      t.eventually([&] { return t.client->menu_labels().status == "Signed out" && !t.client->is_busy(); }));
}

TEST(AccountClient, ProfileRefreshNeedsASignedInAccount) {
  ClientUnderTest t;
  ASSERT_TRUE(t.change_within(5s));
  // Refused from the snapshot alone, as state 0 is neither of the two signed-in codes; nothing is
  // sent.
  auto refused = t.client->request_profile_refresh();
  ASSERT_FALSE(refused);
  EXPECT_EQ(message(refused.error()), "account profile refresh requires a signed-in account");
}

TEST(AccountClient, LabelsOfEveryState) {
  const char* titles[] = {"Sign in", "Waiting for browser", "Account", "Account", "Sign in", "Sign in",
                          "Sign in"};
  const char* statuses[] = {"Signed out",         "Waiting for browser sign-in",
                            "Signed in",          "Signed in (offline)",
                            "Sign-in required",   "Sign-in expired",
                            "Sign-in unavailable"};
  // Codes 0 to 5 have a status of their own; 6 stands for an unknown code and takes the default
  // branch.
  for (std::uint32_t state = 0; state < 7; ++state) {
    EXPECT_EQ(account_title_label(state), titles[state]);
    EXPECT_EQ(account_status_label(state), statuses[state]);
  }
}

TEST(AccountClient, TheProcessWideClientStartsOnce) {
  // No session bus: the restore of a stored sign-in fails at once.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/torvelane-test-bus", 1);
  ::setenv("TORVELANE_AUTH_ISSUER", "https://127.0.0.1:9/api/auth", 1);
  // Holds because the other tests use start_detached(), which leaves the process-wide slot empty.
  EXPECT_FALSE(AccountClient::installed());
  auto first = AccountClient::start();
  ASSERT_TRUE(first);
  auto second = AccountClient::start();
  ASSERT_TRUE(second);
  // The same client: a request id taken through one is seen through the other.
  const std::uint64_t id = first->next_request_id();
  EXPECT_EQ(second->current_request_id(), id);
  EXPECT_EQ(AccountClient::installed()->current_request_id(), id);
}

}  // namespace
}  // namespace torvelane::desktop_clients
