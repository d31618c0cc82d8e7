// The profile refresh of a signed-in account: the saved refresh token is
// redeemed (and its rotation saved), the account looked up again, and the
// shown identity brought up to date. Nothing is reported; a refresh that
// finds the sign-in changed drops what it got.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "account_runtime/account_link.hpp"
#include "account_runtime/account_requests.hpp"
#include "account_runtime/account_service.hpp"
#include "account_runtime/url_rules.hpp"
#include "detail/utf8.hpp"
#include "foundation/named_thread.hpp"
#include "platform_runtime/credential_vault.hpp"
#include "platform_runtime/secret_bytes.hpp"

namespace torvelane::account_runtime {

namespace {

// Wiped however the cycle ends.
struct SecretText {
  std::string text;
  SecretText() = default;
  explicit SecretText(std::string value) : text(std::move(value)) {}
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { platform_runtime::wipe_bytes(text.data(), text.size()); }
};

struct RefreshContext {
  std::string account_id;
  SecretText refresh_token;
  AccountEndpoints endpoints;
};

bool has_non_space(std::string_view text) {
  return text.find_first_not_of(" \t\n\v\f\r") != std::string_view::npos;
}

// A signed-in status of this request number, however the shared state has
// moved on since.
bool still_signed_in(const AccountShared& shared, std::uint64_t request_id) {
  return shared.latest_request_id == request_id &&
         shared.snapshot.state == static_cast<std::uint32_t>(AccountStateCode::SignedIn);
}

bool load_refresh_context(const AccountService& service, std::uint64_t request_id,
                          const platform_runtime::CredentialVault& vault, RefreshContext& context) {
  {
    auto held = service.lock_account_state();
    if (!held || held.value()->latest_request_id != request_id)
      return false;
    context.account_id = held.value()->snapshot.account_id;
  }
  if (!has_non_space(context.account_id) || context.account_id.size() > ACCOUNT_ID_MAX_BYTES)
    return false;
  auto loaded = platform_runtime::credential_vault_load(vault, ACCOUNT_REFRESH_KEY);
  if (!loaded || !loaded.value())
    return false;
  context.refresh_token.text.assign(reinterpret_cast<const char*>(loaded.value()->data()),
                                    loaded.value()->size());
  loaded.value()->wipe();
  if (context.refresh_token.text.empty() || !detail::is_valid_utf8(context.refresh_token.text))
    return false;
  auto endpoints = service.discovery();
  if (!endpoints || !control_plane_base_from_issuer(endpoints.value().issuer))
    return false;
  context.endpoints = std::move(endpoints).value();
  return true;
}

void refresh_profile_cycle(const AccountService& service, std::uint64_t request_id,
                           const platform_runtime::CredentialVault& vault) {
  RefreshContext context;
  if (!load_refresh_context(service, request_id, vault, context))
    return;
  auto client = AccountHttpClient::create(service.config().trust_anchors);
  if (!client)
    return;
  auto granted = request_refresh_grant(context.endpoints, client.value(), service.config().client_id,
                                       context.refresh_token.text);
  if (!granted)
    return;
  if (auto& rotated = granted.value().refresh_token; rotated && !rotated->empty()) {
    const SecretText copy(*rotated);
    platform_runtime::wipe_bytes(rotated->data(), rotated->size());
    auto held = service.lock_account_state();
    // Under the lock: a sign-out publishes its status before it deletes the
    // entry, so a refresh it overtook never writes the entry back.
    if (held && still_signed_in(*held.value(), request_id)) {
      const auto bytes = std::span<const std::uint8_t>(
          reinterpret_cast<const std::uint8_t*>(copy.text.data()), copy.text.size());
      (void)platform_runtime::credential_vault_store(vault, ACCOUNT_REFRESH_KEY, bytes);
    }
  }
  auto linked = link_account(context.endpoints.link_url, client.value(), granted.value().id_token,
                             granted.value().subject);
  if (!linked || linked.value().account_id != context.account_id)
    return;
  auto held = service.lock_account_state();
  if (!held || !still_signed_in(*held.value(), request_id) ||
      held.value()->snapshot.account_id != context.account_id)
    return;
  AccountSnapshot& snapshot = held.value()->snapshot;
  snapshot.display_name = std::move(linked.value().display_name);
  snapshot.email = std::move(linked.value().email);
  snapshot.photo_url = std::move(linked.value().photo_url);
}

}  // namespace

void AccountService::run_profile_refresh(std::uint64_t request_id) const {
  {
    // Held for the whole run, so runs never overlap.
    const std::lock_guard<std::mutex> gate(refresh_gate());
    if (is_session_current(request_id)) {
      // A name the store refuses (a control character in it) skips the cycle.
      if (auto vault = platform_runtime::CredentialVault::create(config_.credential_service))
        refresh_profile_cycle(*this, request_id, vault.value());
    }
  }
  profile_refresh_in_flight().store(false, std::memory_order_release);
}

AccountSnapshot AccountService::start_profile_refresh() const {
  AccountSnapshot snapshot = state_snapshot();
  if (snapshot.state != static_cast<std::uint32_t>(AccountStateCode::SignedIn))
    return snapshot;
  bool idle = false;
  if (!profile_refresh_in_flight().compare_exchange_strong(idle, true, std::memory_order_acq_rel))
    return snapshot;
  auto thread = foundation::NamedThread::spawn(
      "torvelane-account-profile-refresh", [copy = *this, request_id = snapshot.request_id](std::stop_token) {
        copy.run_profile_refresh(request_id);
      });
  if (thread)
    thread.value().detach();
  else
    profile_refresh_in_flight().store(false, std::memory_order_release);
  return snapshot;
}

}  // namespace torvelane::account_runtime
