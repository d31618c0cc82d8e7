// The terminal's only way to the account service. The UI submits requests
// without blocking and reads what the client publishes; the thread
// "torvelane-account-client" carries requests out against the account
// service one at a time, and "torvelane-account-poller" applies their
// replies to the shared state. The UI's periodic tick reports changes, ends
// a user request that waited too long and sends the state polls.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "account_runtime/account_service.hpp"
#include "desktop_clients/browser_pages.hpp"
#include "foundation/result.hpp"

namespace torvelane::desktop_clients {

inline constexpr std::string_view ACCOUNT_CLIENT_THREAD = "torvelane-account-client";
inline constexpr std::string_view ACCOUNT_POLLER_THREAD = "torvelane-account-poller";
inline constexpr std::size_t ACCOUNT_CHANNEL_CAPACITY = 2;
inline constexpr std::chrono::milliseconds ACCOUNT_REQUEST_TIMEOUT{30'000};
inline constexpr std::chrono::milliseconds VERIFYING_POLL_INTERVAL{500};
inline constexpr std::chrono::milliseconds BROWSER_POLL_INTERVAL{250};
inline constexpr std::chrono::milliseconds FAST_POLL_INTERVAL{500};
inline constexpr std::chrono::milliseconds IDLE_POLL_INTERVAL{30'000};
inline constexpr std::chrono::milliseconds FAST_POLL_WINDOW{10'000};

// The failure texts the commands pass with their requests.
inline constexpr std::string_view SIGN_IN_PENDING_TEXT = "sign-in request is already pending";
inline constexpr std::string_view CANCEL_PENDING_TEXT = "sign-in cancellation is already pending";
inline constexpr std::string_view SIGN_OUT_PENDING_TEXT = "an account request is already pending";
inline constexpr std::string_view REQUEST_TIMED_OUT_TEXT = "account request timed out; try again";

enum class AccountRequestKind : std::uint64_t {
  StartSignIn = 0,
  CancelSignIn = 1,
  Poll = 2,
  RefreshProfile = 3,
  SignOut = 4,
};

struct AccountRequest {
  AccountRequestKind kind = AccountRequestKind::Poll;
  std::uint64_t first = 0;
  std::uint64_t second = 0;
};

enum class AccountClientError : std::uint8_t {
  CouldNotStart,
  InstallFailed,
  RefreshNeedsSignIn,
  RefreshAlreadyQueued,
  RefreshUnavailable,
};
std::string_view message(AccountClientError error);

struct AccountMenuLabels {
  std::string title;
  std::string status;
  std::string message;
  std::string display_name;
  std::string email;
  std::string photo_url;
  bool busy = false;
};

// The labels of a snapshot state code.
std::string_view account_title_label(std::uint32_t state);
std::string_view account_status_label(std::uint32_t state);

using AccountClock = std::function<std::chrono::steady_clock::time_point()>;
using AccountServiceFactory = std::function<account_runtime::AccountService()>;

// What a client runs on: its monotonic clock and how the client thread
// makes its account service on the first request.
struct AccountClientEnvironment {
  AccountClock clock;
  AccountServiceFactory make_service;
  // The wall clock's milliseconds since 1970 that request ids start from.
  std::uint64_t first_request_id = 0;
};

// The process's own: the steady clock, the service from the environment's
// configuration, started with the restore of a stored sign-in.
AccountClientEnvironment default_account_environment();

struct AccountClientShared;

// A shared handle; copies refer to the same client.
class AccountClient {
 public:
  // The installed client, or a new one installed process-wide.
  static foundation::Result<AccountClient, AccountClientError> start();
  static std::optional<AccountClient> installed();
  // A client of its own, not installed: what start builds.
  static foundation::Result<AccountClient, AccountClientError> start_detached(
      AccountClientEnvironment environment);

  AccountMenuLabels menu_labels() const;
  bool is_signed_in() const;
  bool is_verifying_session() const;
  std::optional<std::string> notice_text() const;
  bool is_busy() const;
  bool has_sign_in_page() const;
  std::uint64_t next_request_id() const;
  std::uint64_t current_request_id() const;

  // Kinds StartSignIn, CancelSignIn and SignOut; the failure text is the
  // caller's, returned and shown as the notice when nothing could be queued.
  foundation::Result<void, std::string> submit_user_request(AccountRequest request,
                                                            std::string_view failure_text) const;
  foundation::Result<void, AccountClientError> request_profile_refresh() const;
  // Whether the published state changed since any caller's last tick.
  bool tick() const;

  // Opens the stored sign-in page again (on a thread of its own).
  foundation::Result<void, BrowserPageError> reopen_sign_in_page() const;

 private:
  explicit AccountClient(std::shared_ptr<AccountClientShared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<AccountClientShared> shared_;
};

}  // namespace torvelane::desktop_clients
