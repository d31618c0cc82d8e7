// The restore of the saved sign-in at start-up and the rule that retires it.
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "account_runtime/account_link.hpp"
#include "account_runtime/account_requests.hpp"
#include "account_runtime/account_service.hpp"
#include "detail/utf8.hpp"
#include "foundation/named_thread.hpp"
#include "platform_runtime/credential_vault.hpp"
#include "platform_runtime/secret_bytes.hpp"

namespace torvelane::account_runtime {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view STORAGE_UNAVAILABLE = "credential storage is unavailable; retry sign-in";
constexpr std::string_view EXPIRED = "saved sign-in expired; sign in again";
constexpr std::string_view NOT_VERIFIED =
    "saved sign-in could not be verified; check your connection and retry sign-in";
constexpr std::string_view LOOKUP_FAILED =
    "saved sign-in account lookup failed; check your connection and retry sign-in";
// Indexed by the number of the attempt that just failed. Two waits mean three attempts: after the
// first failure 250 ms, after the second 500 ms, and the third failure is final.
constexpr std::chrono::milliseconds RETRY_WAITS[] = {250ms, 500ms};

constexpr std::uint32_t code(AccountStateCode state) {
  return static_cast<std::uint32_t>(state);
}

// The restore may change the shared state only while this holds: no request number has been given
// out, no sign-in is pending and the restore's claim still stands. Call it with the account lock
// held, since it reads several fields that must agree.
bool current(const AccountShared& shared) {
  return shared.latest_request_id == 0 && !shared.pending_sign_in && shared.restore_pending;
}

// Wiped however the restore ends.
struct StoredToken {
  std::string text;
  ~StoredToken() { platform_runtime::wipe_bytes(text.data(), text.size()); }
};

}  // namespace

// The answer can be outdated as soon as the lock is released, so it only helps to stop work early.
// Code that writes state checks again under its own lock.
bool AccountService::is_restore_current() const {
  auto held = lock_account_state();
  return held && current(*held.value());
}

// Checks and writes under one lock, so a result that arrives after the restore was retired is
// dropped. Clearing the claim makes any later call do nothing, which means the first outcome
// stands.
void AccountService::finish_restore(std::uint32_t state, std::string message) const {
  auto held = lock_account_state();
  if (!held || !current(*held.value()))
    return;
  held.value()->restore_pending = false;
  held.value()->snapshot = new_account_snapshot(state, 0, std::move(message));
}

namespace {

// Up to three attempts, 250 and 500 ms apart, each after the currency check.
foundation::Result<LinkedAccount, std::string> lookup_restored_account(const AccountEndpoints& endpoints,
                                                                       const AccountService& service,
                                                                       AccountHttpClient& client,
                                                                       const GrantedTokens& granted) {
  for (std::size_t attempt = 0;; ++attempt) {
    // The text of this error goes no further: restore_saved_sign_in reports LOOKUP_FAILED for any
    // lookup error, and finish_restore drops that too once the restore is retired.
    if (!service.is_restore_current())
      return foundation::fail(std::string("saved sign-in restore was retired"));
    auto linked = link_account(endpoints.link_url, client, granted.id_token, granted.subject);
    if (linked)
      return std::move(linked).value();
    if (attempt == std::size(RETRY_WAITS))
      return foundation::fail(std::string(message(linked.error())));
    std::this_thread::sleep_for(RETRY_WAITS[attempt]);
  }
}

// Runs on the restore thread: it loads the saved token, finds the endpoints, redeems the token,
// saves a rotated one, looks the account up and publishes it. A failure ends in one of three
// states: SignedOut when nothing is saved, SignInRequired when the saved token is no use, and
// Unavailable for storage, network and lookup trouble. If the restore is retired on the way, it
// stops without touching the snapshot.
void restore_saved_sign_in(const AccountService& service) {
  const AccountServiceConfig& config = service.config();
  auto vault = platform_runtime::CredentialVault::create(config.credential_service);
  if (!vault) {
    service.finish_restore(code(AccountStateCode::Unavailable), std::string(STORAGE_UNAVAILABLE));
    return;
  }
  auto loaded = platform_runtime::credential_vault_load(vault.value(), ACCOUNT_REFRESH_KEY);
  if (!loaded) {
    service.finish_restore(code(AccountStateCode::Unavailable), std::string(STORAGE_UNAVAILABLE));
    return;
  }
  // The load worked but found no entry, which is the ordinary signed-out case and not a storage
  // failure.
  if (!loaded.value()) {
    service.finish_restore(code(AccountStateCode::SignedOut), "signed out");
    return;
  }
  StoredToken token{
      std::string(reinterpret_cast<const char*>(loaded.value()->data()), loaded.value()->size())};
  // The bytes now live in token, which wipes itself, so the loaded buffer is cleared at once and
  // not left in memory through the network calls.
  loaded.value()->wipe();
  // An empty or non-UTF-8 entry cannot be redeemed, so it is treated like an expired one and no
  // request is made.
  if (token.text.empty() || !detail::is_valid_utf8(token.text)) {
    service.finish_restore(code(AccountStateCode::SignInRequired), std::string(EXPIRED));
    return;
  }
  auto client = AccountHttpClient::create(config.trust_anchors);
  if (!client) {
    service.finish_restore(code(AccountStateCode::Unavailable), std::string(NOT_VERIFIED));
    return;
  }
  std::optional<AccountEndpoints> endpoints;
  // Follows the same schedule as the account lookup. The check before each attempt ends the
  // thread's work soon after a sign-in or sign-out takes over.
  for (std::size_t attempt = 0; !endpoints; ++attempt) {
    if (!service.is_restore_current())
      return;
    if (auto found = service.discovery()) {
      endpoints = std::move(found).value();
    } else if (attempt == std::size(RETRY_WAITS)) {
      service.finish_restore(code(AccountStateCode::Unavailable), std::string(NOT_VERIFIED));
      return;
    } else {
      std::this_thread::sleep_for(RETRY_WAITS[attempt]);
    }
  }
  // Made once, outside the retry loops. Only a Rejected answer asks for a new sign-in; after any
  // other error the saved token is still in the vault and the state is Unavailable.
  auto granted = request_refresh_grant(*endpoints, client.value(), config.client_id, token.text);
  if (!granted) {
    service.finish_restore(
        code(granted.error() == RefreshGrantError::Rejected ? AccountStateCode::SignInRequired
                                                            : AccountStateCode::Unavailable),
        std::string(granted.error() == RefreshGrantError::Rejected ? EXPIRED : NOT_VERIFIED));
    return;
  }
  {
    // This scope ends before the account lookup, so the lock is not held through network calls and
    // waits, and is_restore_current can take it again there.
    auto held = service.lock_account_state();
    if (!held || !current(*held.value()))
      return;
    // Written under the lock: a sign-out clears the claim under it before
    // it deletes the entry, so a retired restore never saves after that.
    if (const auto& rotated = granted.value().refresh_token; rotated && !rotated->empty()) {
      StoredToken copy{*rotated};
      const auto bytes = std::span<const std::uint8_t>(
          reinterpret_cast<const std::uint8_t*>(copy.text.data()), copy.text.size());
      if (!platform_runtime::credential_vault_store(vault.value(), ACCOUNT_REFRESH_KEY, bytes)) {
        // Written directly because finish_restore would try to take the lock that is already held
        // here.
        held.value()->restore_pending = false;
        held.value()->snapshot =
            new_account_snapshot(code(AccountStateCode::Unavailable), 0, std::string(STORAGE_UNAVAILABLE));
        return;
      }
    }
  }
  auto linked = lookup_restored_account(*endpoints, service, client.value(), granted.value());
  if (!linked) {
    service.finish_restore(code(AccountStateCode::Unavailable), std::string(LOOKUP_FAILED));
    return;
  }
  // The lookup ran without the lock, so a sign-in may have begun meanwhile and must not be
  // overwritten. All fields are filled under this one lock, so a reader that takes it sees the
  // signed-in state together with its account.
  auto held = service.lock_account_state();
  if (!held || !current(*held.value()))
    return;
  AccountShared& shared = *held.value();
  shared.restore_pending = false;
  shared.snapshot = new_account_snapshot(code(AccountStateCode::SignedIn), 0, "signed in");
  shared.snapshot.account_id = std::move(linked.value().account_id);
  shared.snapshot.display_name = std::move(linked.value().display_name);
  shared.snapshot.email = std::move(linked.value().email);
  shared.snapshot.photo_url = std::move(linked.value().photo_url);
}

}  // namespace

AccountService AccountService::start_restore(AccountServiceConfig config, MonotonicClock clock) {
  AccountService service(std::move(config), std::move(clock));
  // Set before the thread starts; done later, it could overwrite the outcome of a restore that
  // finished quickly.
  if (auto held = service.lock_account_state())
    held.value()->snapshot =
        new_account_snapshot(code(AccountStateCode::InProgress), 0, "restoring saved sign-in");
  // The thread works on its own copy of the service, so it does not depend on the returned object
  // staying alive after it is detached.
  auto thread = foundation::NamedThread::spawn(
      "torvelane-account-restore", [copy = service](std::stop_token) { restore_saved_sign_in(copy); });
  // If no thread could be started, nothing else would end the in-progress state, so the failure is
  // published from here.
  if (thread)
    thread.value().detach();
  else
    service.finish_restore(code(AccountStateCode::Unavailable),
                           "saved sign-in restore could not start; retry sign-in");
  return service;
}

}  // namespace torvelane::account_runtime
