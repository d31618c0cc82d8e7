/*
 * Keeps the account's sign-in state and the provider's endpoints, and changes both under locks.
 * The data sits in cells behind shared pointers, so copies of the service, such as the one the
 * login thread holds, act on the same state. Once constructed, the state is reached through
 * lock_account_state, which refuses after an exception has unwound a holder. Cancelling, failing
 * or timing out clears the pending transaction and replaces the snapshot within one hold of the
 * lock. Discovery relies on a separate cell with its own mutex, so it can run while the state lock
 * is held.
 */
#include "account_runtime/account_service.hpp"

#include <cstdlib>
#include <exception>
#include <utility>

#include "account_runtime/account_http_client.hpp"
#include "account_runtime/url_rules.hpp"
#include "detail/utf8.hpp"

#ifndef TORVELANE_AUTH_ISSUER_DEFAULT
#error "TORVELANE_AUTH_ISSUER_DEFAULT must name the build's issuer"
#endif

namespace torvelane::account_runtime {

namespace {

using foundation::fail;

}  // namespace

std::string_view built_in_issuer() {
  return TORVELANE_AUTH_ISSUER_DEFAULT;
}

AccountServiceConfig AccountServiceConfig::from_environment() {
  AccountServiceConfig config{std::string(built_in_issuer()), std::string(ACCOUNT_CLIENT_ID), std::nullopt};
  // An override that is not valid UTF-8 is ignored and the built-in issuer stays; whether it is a
  // usable URL is judged later, in start_sign_in and discovery.
  if (const char* value = std::getenv("TORVELANE_AUTH_ISSUER");
      value != nullptr && detail::is_valid_utf8(value))
    config.issuer = value;
  return config;
}

AccountSnapshot new_account_snapshot(std::uint32_t state, std::uint64_t request_id, std::string message) {
  AccountSnapshot snapshot;
  snapshot.message = std::move(message);
  snapshot.request_id = request_id;
  snapshot.state = state;
  return snapshot;
}

std::string_view message(AccountStateError error) {
  switch (error) {
    case AccountStateError::StateUnavailable:
      return "account state is unavailable";
    case AccountStateError::NoMatchingTransaction:
      return "no matching sign-in transaction is pending";
  }
  return "account state is unavailable";
}

// The count of exceptions in flight is recorded at entry, so a lock taken during an unwinding that
// is already under way (count 1 then, 1 at release) does not mark the state as broken.
AccountStateLock::AccountStateLock(std::unique_lock<std::mutex> lock, detail::AccountStateCell* cell)
    : lock_(std::move(lock)), cell_(cell), uncaught_at_entry_(std::uncaught_exceptions()) {}

AccountStateLock::~AccountStateLock() {
  // A lock that was moved from owns nothing and must not judge the cell. The flag is written
  // before lock_ is destroyed, so still under the mutex.
  if (lock_.owns_lock() && std::uncaught_exceptions() > uncaught_at_entry_)
    cell_->broken = true;
}

AccountService::AccountService(AccountServiceConfig config, MonotonicClock clock)
    : config_(std::move(config)),
      clock_(std::move(clock)),
      state_(std::make_shared<detail::AccountStateCell>()),
      endpoint_cache_(std::make_shared<detail::EndpointCacheCell>()),
      refresh_gate_(std::make_shared<std::mutex>()),
      profile_refresh_in_flight_(std::make_shared<std::atomic<bool>>(false)) {
  state_->shared.snapshot = new_account_snapshot(0, 0, "signed out");
}

std::chrono::steady_clock::time_point AccountService::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

foundation::Result<AccountStateLock, AccountStateError> AccountService::lock_account_state() const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  if (state_->broken)
    return fail(AccountStateError::StateUnavailable);
  return AccountStateLock(std::move(lock), state_.get());
}

AccountSnapshot AccountService::state_snapshot() const {
  auto held = lock_account_state();
  if (!held)
    return new_account_snapshot(static_cast<std::uint32_t>(AccountStateCode::Unavailable), 0,
                                std::string(message(held.error())));
  AccountShared& shared = *held.value();
  // Expiry is applied on reading: the first snapshot taken at or after the deadline drops the
  // transaction, even if the login thread has not yet noticed.
  if (shared.pending_sign_in && now() >= shared.pending_sign_in->deadline) {
    shared.pending_sign_in.reset();
    shared.snapshot = new_account_snapshot(static_cast<std::uint32_t>(AccountStateCode::SignedOut),
                                           shared.latest_request_id, "sign-in timed out; retry sign-in");
  }
  return shared.snapshot;
}

foundation::Result<void, AccountStateError> AccountService::cancel_sign_in(std::uint64_t request_id) const {
  auto held = lock_account_state();
  if (!held)
    return fail(held.error());
  AccountShared& shared = *held.value();
  // The id must match, so a late cancel for request 4 cannot end request 5.
  if (!shared.pending_sign_in || shared.pending_sign_in->request_id != request_id)
    return fail(AccountStateError::NoMatchingTransaction);
  shared.pending_sign_in.reset();
  shared.snapshot = new_account_snapshot(static_cast<std::uint32_t>(AccountStateCode::SignedOut),
                                         shared.latest_request_id, "sign-in cancelled");
  return {};
}

// Takes the state lock itself, so a caller must not hold it: the mutex is not recursive. It does
// nothing if the transaction has already been ended or replaced, which keeps the earlier outcome
// in the snapshot.
void AccountService::finish_sign_in(std::uint64_t request_id, SignInEnd end, std::string_view reason) const {
  auto held = lock_account_state();
  if (!held)
    return;
  AccountShared& shared = *held.value();
  if (!shared.pending_sign_in || shared.pending_sign_in->request_id != request_id)
    return;
  shared.pending_sign_in.reset();
  const bool signed_out = end != SignInEnd::Failed;
  shared.snapshot = new_account_snapshot(
      static_cast<std::uint32_t>(signed_out ? AccountStateCode::SignedOut : AccountStateCode::Unavailable),
      shared.latest_request_id, std::string(reason));
}

// Starting request 5 raises latest_request_id, so from then on a session of request 4 is no longer
// current.
bool AccountService::is_session_current(std::uint64_t request_id) const {
  auto held = lock_account_state();
  if (!held)
    return false;
  const AccountShared& shared = *held.value();
  // Code 3 (signed in offline) is never written, so only 2 counts here.
  return request_id == shared.latest_request_id &&
         shared.snapshot.state == static_cast<std::uint32_t>(AccountStateCode::SignedIn);
}

foundation::Result<AccountEndpoints, AccountError> AccountService::discovery() const {
  if (auto cached = cached_endpoints())
    return std::move(*cached);
  if (auto usable = check_configured_issuer(config_.issuer); !usable)
    return fail(usable.error());
  auto client = AccountHttpClient::create(config_.trust_anchors);
  if (!client)
    return fail(AccountError::ServiceUnreachable);
  auto response =
      client.value().get_json(config_.issuer + "/.well-known/openid-configuration", DISCOVERY_BODY_LIMIT);
  if (!response)
    return fail(AccountError::ServiceUnreachable);
  auto metadata = read_discovery_metadata(response.value().body);
  if (!metadata)
    return fail(AccountError::ServiceUnreachable);
  auto endpoints = check_discovery_metadata(config_.issuer, std::move(metadata).value());
  if (!endpoints)
    return fail(endpoints.error());
  // Only metadata that passed the check against the issuer is cached. A failure stores nothing, so
  // the next call tries the network again.
  store_endpoints(endpoints.value());
  return std::move(endpoints).value();
}

std::optional<AccountEndpoints> AccountService::cached_endpoints() const {
  std::lock_guard<std::mutex> lock(endpoint_cache_->mutex);
  if (endpoint_cache_->broken)
    return std::nullopt;
  return endpoint_cache_->endpoints;
}

void AccountService::store_endpoints(const AccountEndpoints& endpoints) const {
  std::lock_guard<std::mutex> lock(endpoint_cache_->mutex);
  if (!endpoint_cache_->broken)
    endpoint_cache_->endpoints = endpoints;
}

}  // namespace torvelane::account_runtime
