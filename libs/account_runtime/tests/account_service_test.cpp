/*
 * Tests the state that AccountService keeps: the pending sign-in, its expiry, cancelling and
 * finishing, the session check, sharing between copies, a broken lock, and the issuer taken from
 * the environment. Scene gives the service a clock that the test moves by hand, and pend puts a
 * sign-in straight into the locked state without a browser or a network. The tests then call the
 * service and compare whole snapshots of state code, request id and message.
 */
#include "account_runtime/account_service.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <stdexcept>

namespace torvelane::account_runtime {
namespace {

using Clock = std::chrono::steady_clock;

struct Scene {
  // Shared with the service's clock function, so moving *now in a test moves the service's time
  // too. It must be declared before service, whose initializer copies the pointer.
  std::shared_ptr<Clock::time_point> now =
      std::make_shared<Clock::time_point>(Clock::time_point{} + std::chrono::hours(1));
  AccountService service{AccountServiceConfig{"https://a.test/api/auth", "torvelane-desktop", std::nullopt},
                         [clock = now] { return *clock; }};

  // Records a pending sign-in as the sign-in start does.
  void pend(std::uint64_t request_id) {
    // The lock is held until pend returns, so the request id, the transaction and the snapshot
    // change together.
    auto held = service.lock_account_state();
    ASSERT_TRUE(held);
    held.value()->latest_request_id = request_id;
    held.value()->restore_pending = false;
    held.value()->pending_sign_in = SignInTransaction{
        "s", "n", "v", "http://127.0.0.1:1/callback", *now + SIGN_IN_LIFETIME, request_id, false};
    held.value()->snapshot = new_account_snapshot(1, request_id, "waiting for browser authorization");
  }
  // Also returns false when the lock cannot be had, so a false here does not by itself prove that
  // the sign-in was cleared.
  bool pending() {
    auto held = service.lock_account_state();
    return held && held.value()->pending_sign_in.has_value();
  }
};

TEST(AccountService, StartsSignedOut) {
  Scene scene;
  EXPECT_EQ(scene.service.state_snapshot(), new_account_snapshot(0, 0, "signed out"));
  auto held = scene.service.lock_account_state();
  ASSERT_TRUE(held);
  EXPECT_TRUE(held.value()->restore_pending);
  EXPECT_EQ(held.value()->latest_request_id, 0U);
  EXPECT_FALSE(held.value()->pending_sign_in.has_value());
}

// The deadline itself counts as expired: one nanosecond before it the state is still 1, and
// exactly on it the sign-in is gone. Asking for the snapshot is what carries out the expiry, and
// the request id 3 is kept.
TEST(AccountService, SnapshotExpiresTheSignInAtItsDeadline) {
  Scene scene;
  scene.pend(3);
  *scene.now += SIGN_IN_LIFETIME - std::chrono::nanoseconds(1);
  EXPECT_EQ(scene.service.state_snapshot().state, 1U);
  EXPECT_TRUE(scene.pending());
  *scene.now += std::chrono::nanoseconds(1);
  EXPECT_EQ(scene.service.state_snapshot(), new_account_snapshot(0, 3, "sign-in timed out; retry sign-in"));
  EXPECT_FALSE(scene.pending());
}

// Request 4 does not match the pending 5, so it fails and changes nothing. Cancelling 5 works
// once; the second try finds nothing pending.
TEST(AccountService, CancelOnlyTheCurrentSignIn) {
  Scene scene;
  scene.pend(5);
  auto older = scene.service.cancel_sign_in(4);
  ASSERT_FALSE(older);
  EXPECT_EQ(message(older.error()), "no matching sign-in transaction is pending");
  EXPECT_EQ(scene.service.state_snapshot().state, 1U);
  EXPECT_TRUE(scene.service.cancel_sign_in(5));
  EXPECT_EQ(scene.service.state_snapshot(), new_account_snapshot(0, 5, "sign-in cancelled"));
  EXPECT_FALSE(scene.service.cancel_sign_in(5));
}

// Timed out and cancelled both end in state 0, failed in state 6, and the reason becomes the
// message word for word.
TEST(AccountService, FinishCodesFollowHowTheSignInEnded) {
  const struct {
    SignInEnd end;
    const char* reason;
    std::uint32_t state;
  } cases[] = {
      {SignInEnd::TimedOut, "sign-in timed out waiting for the browser; retry sign-in", 0},
      {SignInEnd::Cancelled, "sign-in was declined or cancelled in the browser", 0},
      {SignInEnd::Cancelled, "sign-in cancelled", 0},
      {SignInEnd::Failed, "loopback callback read failed", 6},
      {SignInEnd::Failed, "authorization state mismatch; retry sign-in", 6},
      // The code follows the kind alone: a failure whose text happens to
      // mention a timeout is still a failure.
      {SignInEnd::Failed, "account service timed out", 6},
  };
  for (const auto& c : cases) {
    // Each case needs a new Scene, because finishing uses up the pending sign-in.
    Scene scene;
    scene.pend(2);
    scene.service.finish_sign_in(1, c.end, c.reason);  // another request: no change
    EXPECT_EQ(scene.service.state_snapshot().state, 1U) << c.reason;
    scene.service.finish_sign_in(2, c.end, c.reason);
    EXPECT_EQ(scene.service.state_snapshot(), new_account_snapshot(c.state, 2, c.reason)) << c.reason;
    EXPECT_FALSE(scene.pending());
  }
}

// Both conditions are tried separately: request 6 fails while the state is 2, and request 7 fails
// once the state is 4, although it is still the latest.
TEST(AccountService, SessionIsCurrentOnlyWhenSignedInUnderTheLatestRequest) {
  Scene scene;
  {
    auto held = scene.service.lock_account_state();
    ASSERT_TRUE(held);
    held.value()->latest_request_id = 7;
    held.value()->snapshot = new_account_snapshot(2, 7, "signed in");
  }
  EXPECT_TRUE(scene.service.is_session_current(7));
  EXPECT_FALSE(scene.service.is_session_current(6));
  {
    auto held = scene.service.lock_account_state();
    ASSERT_TRUE(held);
    held.value()->snapshot.state = 4;
  }
  EXPECT_FALSE(scene.service.is_session_current(7));
}

// Copies work on the same state in both directions: a cancel made through the copy shows in the
// original, and endpoints stored through the original are found by the copy. The last check
// compares addresses, since two equal but separate gates would not keep the copies from running
// side by side.
TEST(AccountService, CopiesShareEveryCell) {
  Scene scene;
  const AccountService copy = scene.service;
  scene.pend(9);
  EXPECT_EQ(copy.state_snapshot().state, 1U);
  EXPECT_TRUE(copy.cancel_sign_in(9));
  EXPECT_EQ(scene.service.state_snapshot().message, "sign-in cancelled");

  AccountEndpoints endpoints;
  endpoints.issuer = "https://a.test/api/auth";
  scene.service.store_endpoints(endpoints);
  EXPECT_EQ(copy.cached_endpoints(), endpoints);
  scene.service.profile_refresh_in_flight() = true;
  EXPECT_TRUE(copy.profile_refresh_in_flight());
  EXPECT_EQ(&copy.refresh_gate(), &scene.service.refresh_gate());
}

// The exception destroys held while the stack unwinds, and that marks the state as broken, since a
// holder may have left it half changed. Each later lock then fails, and the snapshot shows state 6
// with request id 0 instead of the pending 1.
TEST(AccountService, AHolderThatUnwindsBreaksTheLockForGood) {
  Scene scene;
  scene.pend(1);
  try {
    auto held = scene.service.lock_account_state();
    ASSERT_TRUE(held);
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  auto broken = scene.service.lock_account_state();
  ASSERT_FALSE(broken);
  EXPECT_EQ(message(broken.error()), "account state is unavailable");
  EXPECT_EQ(scene.service.state_snapshot(), new_account_snapshot(6, 0, "account state is unavailable"));
  auto cancel = scene.service.cancel_sign_in(1);
  ASSERT_FALSE(cancel);
  EXPECT_EQ(cancel.error(), AccountStateError::StateUnavailable);
  // Returns nothing to check; the call is here to show that finishing on a broken state neither
  // throws nor hangs.
  scene.service.finish_sign_in(1, SignInEnd::Cancelled, "sign-in cancelled");
  EXPECT_FALSE(scene.service.is_session_current(1));
  // The lock itself was released: a second failing lock does not block.
  EXPECT_FALSE(AccountService(scene.service).lock_account_state());
}

// A value that is set is used as it stands, with its surrounding spaces. Bytes that are not UTF-8,
// such as 0xFF 0xFE, fall back to the built-in issuer, as does an unset variable, which nullptr
// stands for here.
TEST(AccountServiceConfig, IssuerFromTheEnvironmentAsSet) {
  const struct {
    const char* value;
    std::string issuer;
  } cases[] = {
      {"", ""},
      {" https://x.test/api/auth ", " https://x.test/api/auth "},
      {"\xFF\xFE", std::string(built_in_issuer())},
      {nullptr, std::string(built_in_issuer())},
  };
  for (const auto& c : cases) {
    if (c.value)
      ::setenv("TORVELANE_AUTH_ISSUER", c.value, 1);
    else
      ::unsetenv("TORVELANE_AUTH_ISSUER");
    const auto config = AccountServiceConfig::from_environment();
    EXPECT_EQ(config.issuer, c.issuer);
    EXPECT_EQ(config.client_id, "torvelane-desktop");
  }
  ::unsetenv("TORVELANE_AUTH_ISSUER");
  EXPECT_TRUE(built_in_issuer().starts_with("https://"));
  // The suffix matters because control_plane_base_from_issuer refuses an issuer without it.
  EXPECT_TRUE(built_in_issuer().ends_with("/api/auth"));
}

}  // namespace
}  // namespace torvelane::account_runtime
