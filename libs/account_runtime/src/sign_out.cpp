// Sign-out and the revocation of the token it removed.
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "account_runtime/account_requests.hpp"
#include "account_runtime/account_service.hpp"
#include "detail/utf8.hpp"
#include "foundation/named_thread.hpp"
#include "platform_runtime/credential_vault.hpp"
#include "platform_runtime/secret_bytes.hpp"

namespace torvelane::account_runtime {

namespace {

constexpr std::string_view CLEANUP_NEEDS_ATTENTION = "signed out; credential cleanup needs attention";

// Overwrites the characters before clear(), which sets the length to zero but need not erase the
// buffer. In the other order size() would be 0 and nothing would be overwritten.
void wipe(std::string& secret) {
  platform_runtime::wipe_bytes(secret.data(), secret.size());
  secret.clear();
}

// Every copy wipes its token when it goes, however the thread start went.
struct RevocationWork {
  RevocationWork(std::optional<AccountEndpoints> found, std::string token,
                 std::optional<AccountService> service, std::optional<net::TrustAnchors> anchors,
                 std::string client)
      : endpoints(std::move(found)),
        refresh_token(std::move(token)),
        discover_with(std::move(service)),
        trust_anchors(std::move(anchors)),
        client_id(std::move(client)) {}
  RevocationWork(const RevocationWork&) = default;
  RevocationWork(RevocationWork&&) noexcept = default;
  // Assignment would replace refresh_token without passing through the wipe in the destructor, so
  // both forms are deleted.
  RevocationWork& operator=(const RevocationWork&) = delete;
  RevocationWork& operator=(RevocationWork&&) = delete;
  ~RevocationWork() { wipe(refresh_token); }

  std::optional<AccountEndpoints> endpoints;
  std::string refresh_token;
  // Set when the endpoints must be discovered first (none were cached).
  std::optional<AccountService> discover_with;
  std::optional<net::TrustAnchors> trust_anchors;
  std::string client_id;
};

// Runs discovery only when no endpoints came with the work. If discovery fails, endpoints stays
// empty, the request is skipped and the same line goes to stderr as for a failed revocation.
void revoke_after_sign_out(RevocationWork& work) {
  if (!work.endpoints && work.discover_with) {
    if (auto found = work.discover_with->discovery())
      work.endpoints = std::move(found).value();
  }
  const bool revoked =
      work.endpoints && revoke_refresh_token(work.endpoints->revocation_endpoint, work.refresh_token,
                                             work.client_id, work.trust_anchors);
  if (!revoked)
    std::fputs("Torvelane sign-out revocation degraded\n", stderr);
}

}  // namespace

// Loads the refresh token before deleting it, because revocation still needs its text. It then
// resets the shared state, deletes the stored key and hands the token to a background thread. The
// snapshot returned reflects the local deletion only; a failed revocation shows up on stderr.
AccountSnapshot AccountService::sign_out() const {
  auto vault = platform_runtime::CredentialVault::create(config_.credential_service);
  std::string token;
  if (vault) {
    if (auto loaded = platform_runtime::credential_vault_load(vault.value(), ACCOUNT_REFRESH_KEY);
        loaded && loaded.value()) {
      const platform_runtime::SecretBytes& bytes = *loaded.value();
      token.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
  }
  // The lock lasts for this block only, so it is not held while the vault deletes the key.
  if (auto held = lock_account_state()) {
    AccountShared& shared = *held.value();
    shared.restore_pending = false;
    shared.pending_sign_in.reset();
    shared.snapshot = new_account_snapshot(static_cast<std::uint32_t>(AccountStateCode::SignedOut),
                                           shared.latest_request_id, "signed out");
  }
  // Also false when the vault could not be opened. The token is then empty, so no revocation
  // follows, but the snapshot still asks for attention.
  const bool deleted = vault && static_cast<bool>(platform_runtime::credential_vault_delete(
                                    vault.value(), ACCOUNT_REFRESH_KEY));
  std::optional<AccountEndpoints> endpoints = cached_endpoints();

  // A token that could not be deleted would sign the user back in at the
  // next start: it is revoked all the same, its endpoints discovered if this
  // run has none yet.
  std::optional<RevocationWork> work;
  // With the key deleted and no endpoints cached, work stays empty and no discovery is made. With
  // the key still stored and no endpoints cached, work carries a copy of this service to discover
  // them.
  if (!token.empty() && detail::is_valid_utf8(token) && (endpoints || !deleted)) {
    std::optional<AccountService> discover_with;
    if (!endpoints)
      discover_with = *this;
    work.emplace(std::move(endpoints), std::move(token), std::move(discover_with), config_.trust_anchors,
                 config_.client_id);
  }
  wipe(token);

  AccountSnapshot result;
  // The state is locked a second time because the message depends on how the deletion went.
  if (auto held = lock_account_state()) {
    AccountShared& shared = *held.value();
    shared.snapshot = new_account_snapshot(static_cast<std::uint32_t>(AccountStateCode::SignedOut),
                                           shared.latest_request_id,
                                           std::string(deleted ? "signed out" : CLEANUP_NEEDS_ATTENTION));
    result = shared.snapshot;
  } else {
    return new_account_snapshot(static_cast<std::uint32_t>(AccountStateCode::Unavailable), 0,
                                "account state is unavailable");
  }
  if (work) {
    // The lambda owns the work, so the detached thread uses nothing from this stack frame once
    // sign_out has returned. It is mutable because revoke_after_sign_out may fill in the
    // endpoints.
    auto thread = foundation::NamedThread::spawn(
        "torvelane-account-revoke",
        [item = std::move(*work)](std::stop_token) mutable { revoke_after_sign_out(item); });
    if (thread)
      thread.value().detach();
  }
  return result;
}

}  // namespace torvelane::account_runtime
