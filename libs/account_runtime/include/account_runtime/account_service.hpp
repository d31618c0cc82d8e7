// The account service: one value that every account operation works on.
// Copies share the account state (the published snapshot, the pending
// browser sign-in, the newest request number), the endpoint cache, the
// profile-refresh gate and its in-flight flag; only the configuration texts
// are duplicated. All state goes through one lock, which is marked broken
// for good when a holder unwinds with an exception; a broken lock reads as
// "account state is unavailable" and writes are skipped.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "account_runtime/account_error.hpp"
#include "account_runtime/service_documents.hpp"
#include "foundation/result.hpp"
#include "net/trust_anchors.hpp"

namespace torvelane::account_runtime {

inline constexpr std::chrono::seconds SIGN_IN_LIFETIME{600};
inline constexpr std::string_view ACCOUNT_CLIENT_ID = "torvelane-desktop";
// The credential-store service all account entries are kept under, and the
// entry of the saved sign-in's refresh token.
inline constexpr std::string_view ACCOUNT_CREDENTIAL_SERVICE = "com.torvelane.account";
inline constexpr std::string_view ACCOUNT_REFRESH_KEY = "account-refresh-default-v1";

struct AccountServiceConfig {
  std::string issuer;
  std::string client_id;
  // Absent: the system's trust store (a local service brings its own CA).
  std::optional<net::TrustAnchors> trust_anchors;
  std::string credential_service = std::string(ACCOUNT_CREDENTIAL_SERVICE);

  // TORVELANE_AUTH_ISSUER exactly as set (an empty value stays empty) when
  // it is valid UTF-8, else the build's issuer; the client id is fixed.
  static AccountServiceConfig from_environment();
};

// The issuer this build signs in against when the environment names none.
std::string_view built_in_issuer();

enum class AccountStateCode : std::uint32_t {
  SignedOut = 0,
  InProgress = 1,
  SignedIn = 2,
  SignInRequired = 4,
  Unavailable = 6,
};

struct AccountSnapshot {
  std::string account_id;
  std::string message;
  std::string display_name;
  std::string email;
  std::string photo_url;
  std::uint64_t request_id = 0;
  std::uint32_t state = 0;

  friend bool operator==(const AccountSnapshot&, const AccountSnapshot&) = default;
};

// A snapshot with the given code, request number and message, identity empty.
AccountSnapshot new_account_snapshot(std::uint32_t state, std::uint64_t request_id, std::string message);

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

struct SignInTransaction {
  std::string state;
  std::string nonce;
  std::string code_verifier;
  std::string redirect_uri;
  std::chrono::steady_clock::time_point deadline;
  std::uint64_t request_id = 0;
  bool callback_received = false;
};

struct AccountShared {
  AccountSnapshot snapshot;
  std::optional<SignInTransaction> pending_sign_in;
  std::uint64_t latest_request_id = 0;
  bool restore_pending = true;
};

struct SignInStart {
  std::string authorize_url;
  std::uint64_t request_id = 0;
  std::uint64_t expires_at = 0;  // wall-clock seconds
};

// How a sign-in ended without a session: a timeout, a cancel (the user's
// own, or a decline in the browser) or any other failure. The first two
// leave the account signed out, a failure leaves it unavailable.
enum class SignInEnd : std::uint8_t { TimedOut, Cancelled, Failed };

// Installed: the account is signed in. NotCompleted: the transaction had
// ended, or the exchange wrote its own failure. Failed: `failure` is the
// text that ends the sign-in.
struct ExchangeOutcome {
  enum class Kind : std::uint8_t { Installed, NotCompleted, Failed } kind = Kind::NotCompleted;
  std::string failure;
};

enum class AccountStateError : std::uint8_t {
  StateUnavailable,
  NoMatchingTransaction,
};

std::string_view message(AccountStateError error);

namespace detail {
struct AccountStateCell {
  std::mutex mutex;
  bool broken = false;  // guarded by mutex
  AccountShared shared;
};
struct EndpointCacheCell {
  std::mutex mutex;
  bool broken = false;
  std::optional<AccountEndpoints> endpoints;
};
}  // namespace detail

// The held state lock. Unwinding past it (an exception in the holder)
// marks the lock broken.
class AccountStateLock {
 public:
  AccountStateLock(AccountStateLock&&) noexcept = default;
  AccountStateLock& operator=(AccountStateLock&&) = delete;
  ~AccountStateLock();

  AccountShared& operator*() const { return cell_->shared; }
  AccountShared* operator->() const { return &cell_->shared; }

 private:
  friend class AccountService;
  AccountStateLock(std::unique_lock<std::mutex> lock, detail::AccountStateCell* cell);

  std::unique_lock<std::mutex> lock_;
  detail::AccountStateCell* cell_;
  int uncaught_at_entry_;
};

class AccountService {
 public:
  // The initial state: code 0 "signed out", no sign-in pending, request
  // number 0, restore pending, empty endpoint cache. No I/O, no thread.
  explicit AccountService(AccountServiceConfig config, MonotonicClock clock = {});

  const AccountServiceConfig& config() const { return config_; }

  // Fails with StateUnavailable (and holds nothing) when the lock is broken.
  foundation::Result<AccountStateLock, AccountStateError> lock_account_state() const;

  // A copy of the snapshot; a pending sign-in past its deadline ends first
  // ("sign-in timed out; retry sign-in", code 0).
  AccountSnapshot state_snapshot() const;
  foundation::Result<void, AccountStateError> cancel_sign_in(std::uint64_t request_id) const;
  // Ends the sign-in of this request number with the reason as its message:
  // code 0 when it timed out or was cancelled, else 6. Anything else: no
  // change.
  void finish_sign_in(std::uint64_t request_id, SignInEnd end, std::string_view reason) const;
  bool is_session_current(std::uint64_t request_id) const;

  // A browser sign-in with PKCE: the transaction (600 s), a loopback
  // listener on 127.0.0.1 and the thread "torvelane-account-login" serving
  // it; the address returned is for the browser. Request numbers must grow.
  foundation::Result<SignInStart, std::string> start_sign_in(std::uint64_t request_id) const;
  // Redeems the callback's code for the transaction of this request number,
  // verifies and links the account, stores its refresh token, installs it.
  ExchangeOutcome exchange_authorization_code(std::uint64_t request_id, std::string_view code) const;

  // A service restoring the saved sign-in on the detached thread
  // "torvelane-account-restore"; until it publishes, code 1 "restoring saved
  // sign-in". A browser sign-in or a sign-out meanwhile retires it.
  static AccountService start_restore(AccountServiceConfig config, MonotonicClock clock = {});
  // Under the state lock, while the restore is current: its outcome.
  void finish_restore(std::uint32_t state, std::string message) const;
  // Current: sound lock, no sign-in requested, none pending, restore pending.
  bool is_restore_current() const;

  // Publishes "signed out" at once, retires a restore or browser sign-in,
  // deletes the saved refresh token and has it revoked on the detached
  // thread "torvelane-account-revoke". Never waits for the network.
  AccountSnapshot sign_out() const;

  // While signed in (code 2) and no refresh is pending or running: starts
  // the profile refresh on the detached thread
  // "torvelane-account-profile-refresh". Returns the snapshot taken first,
  // at once; the refresh shows only in later snapshots.
  AccountSnapshot start_profile_refresh() const;
  // The refresh thread's body, for the sign-in of this request number:
  // redeems the saved refresh token (saving a rotated one), links the account
  // again and updates the shown identity if it is still the same, current
  // account. Reports nothing; clears the in-flight flag when done.
  void run_profile_refresh(std::uint64_t request_id) const;

  // The service's endpoints: the cached copy, else one discovery request
  // (15 s, at most 32,768 bytes) checked against the configured issuer and
  // cached on success. The cache lock is never held across the request.
  foundation::Result<AccountEndpoints, AccountError> discovery() const;

  std::optional<AccountEndpoints> cached_endpoints() const;
  void store_endpoints(const AccountEndpoints& endpoints) const;

  std::mutex& refresh_gate() const { return *refresh_gate_; }
  std::atomic<bool>& profile_refresh_in_flight() const { return *profile_refresh_in_flight_; }

  std::chrono::steady_clock::time_point now() const;

 private:
  AccountServiceConfig config_;
  MonotonicClock clock_;
  std::shared_ptr<detail::AccountStateCell> state_;
  std::shared_ptr<detail::EndpointCacheCell> endpoint_cache_;
  std::shared_ptr<std::mutex> refresh_gate_;
  std::shared_ptr<std::atomic<bool>> profile_refresh_in_flight_;
};

}  // namespace torvelane::account_runtime
