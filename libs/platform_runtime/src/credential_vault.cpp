/*
 * Loads, stores and deletes secrets through a vault's backend, one operation at a time across the
 * process. Each operation checks the key, takes the shared lock, encodes the service and key names
 * and only then calls the backend. Its answer comes back in two layers, the vault's own refusal
 * outside and the backend's result inside, which the public functions fold into one. An exception
 * during the locked part shuts every vault for the rest of the process.
 */
#include "platform_runtime/credential_vault.hpp"

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include "platform_runtime/credential_entry_names.hpp"
#include "platform_runtime/keyring_credential_backend.hpp"
#include "platform_runtime/text_checks.hpp"

namespace torvelane::platform_runtime {

namespace {

using foundation::fail;
using foundation::Result;

// One lock for every vault of the process. A backend that unwinds while
// holding it leaves it broken for good, like a poisoned lock, because the
// store may have been left half-way through an operation.
std::mutex vault_lock;
// Nothing sets this back to false, so after one unwinding each later call with a valid key ends in
// LockPoisoned.
std::atomic<bool> vault_lock_broken{false};

// Marks the lock broken when its scope is left by an exception. It must be declared after the lock
// guard: destructors run in reverse order, so the flag is set before the mutex is released and the
// next thread sees it.
class BreakOnUnwind {
 public:
  // The count at entry is kept because a vault may be used from a destructor while another
  // exception is already unwinding; only a higher count at the end means this scope failed.
  BreakOnUnwind() : exceptions_(std::uncaught_exceptions()) {}
  BreakOnUnwind(const BreakOnUnwind&) = delete;
  BreakOnUnwind& operator=(const BreakOnUnwind&) = delete;
  ~BreakOnUnwind() {
    if (std::uncaught_exceptions() > exceptions_)
      vault_lock_broken.store(true, std::memory_order_release);
  }

 private:
  int exceptions_;
};

// Empty text is refused as well, since has_control_characters is true for it.
bool valid_text(std::string_view text) {
  return is_valid_utf8(text) && !has_control_characters(text);
}

CredentialVaultError vault_error(CredentialVaultErrorKind kind) {
  return CredentialVaultError{kind, std::nullopt};
}

CredentialVaultError store_failure(CredentialStoreError error) {
  return CredentialVaultError{CredentialVaultErrorKind::StoreFailure, std::move(error)};
}

// Runs one backend call under the vault lock with the two encoded names.
template <typename Call>
auto with_vault_lock(const CredentialVault& vault, std::string_view key, Call&& call)
    -> Result<decltype(call(std::string_view{}, std::string_view{})), CredentialVaultError> {
  if (!valid_text(key))
    return fail(vault_error(CredentialVaultErrorKind::InvalidKey));
  std::lock_guard lock(vault_lock);
  if (vault_lock_broken.load(std::memory_order_acquire))
    return fail(vault_error(CredentialVaultErrorKind::LockPoisoned));
  const BreakOnUnwind break_on_unwind;
  const std::string service_name = credential_service_name(vault.service());
  const std::string key_name = credential_key_name(key);
  return call(service_name, key_name);
}

}  // namespace

std::string_view message(CredentialStoreErrorKind kind) {
  switch (kind) {
    case CredentialStoreErrorKind::NoEntry:
      return "credential entry does not exist";
    case CredentialStoreErrorKind::ServiceUnavailable:
      return "secret service is unavailable";
    case CredentialStoreErrorKind::Locked:
      return "secret service collection is locked";
    case CredentialStoreErrorKind::OperationFailed:
      return "secret service operation failed";
  }
  return "unknown credential store error";
}

std::string CredentialStoreError::display() const {
  std::string text(message(kind));
  if (!detail.empty())
    text.append(": ").append(detail);
  return text;
}

// Only a store failure carries a backend error, whose own text is appended; the other kinds are
// refusals made here, before the backend is reached.
std::string CredentialVaultError::display() const {
  switch (kind) {
    case CredentialVaultErrorKind::StoreFailure:
      return "credential store failure: " + (store_error ? store_error->display() : std::string("unknown"));
    case CredentialVaultErrorKind::InvalidService:
      return "credential service is invalid";
    case CredentialVaultErrorKind::InvalidKey:
      return "credential key is invalid";
    case CredentialVaultErrorKind::LockPoisoned:
      return "credential vault lock is poisoned";
  }
  return "unknown credential vault error";
}

Result<CredentialVault, CredentialVaultError> CredentialVault::create(std::string_view service) {
  return create(service, std::make_unique<KeyringCredentialBackend>());
}

// The service is checked once here, so later operations check only the key. The vault takes
// ownership of the backend, which is destroyed unused if the service is refused.
Result<CredentialVault, CredentialVaultError> CredentialVault::create(
    std::string_view service, std::unique_ptr<CredentialBackend> backend) {
  if (!valid_text(service))
    return fail(vault_error(CredentialVaultErrorKind::InvalidService));
  return CredentialVault(std::string(service), std::move(backend));
}

Result<std::optional<SecretBytes>, CredentialVaultError> credential_vault_load(const CredentialVault& vault,
                                                                               std::string_view key) {
  // The mutex is held while the backend runs and is not recursive, so a backend must not call a
  // vault operation itself. An exception it throws passes on to the caller after breaking the
  // lock.
  auto loaded = with_vault_lock(vault, key, [&](std::string_view service_name, std::string_view key_name) {
    return vault.backend().load(service_name, key_name);
  });
  if (!loaded)
    return fail(std::move(loaded).error());
  auto& result = loaded.value();
  if (result)
    return std::optional<SecretBytes>(std::move(result).value());
  // A missing entry is a success with an empty optional, so callers can tell "nothing stored" from
  // a store that failed.
  if (result.error().kind == CredentialStoreErrorKind::NoEntry)
    return std::optional<SecretBytes>();
  return fail(store_failure(std::move(result).error()));
}

Result<void, CredentialVaultError> credential_vault_store(const CredentialVault& vault, std::string_view key,
                                                          std::span<const std::uint8_t> secret) {
  // The secret is passed on as a view, so the caller's bytes must stay valid until the call
  // returns.
  auto stored = with_vault_lock(vault, key, [&](std::string_view service_name, std::string_view key_name) {
    return vault.backend().store(service_name, key_name, secret);
  });
  if (!stored)
    return fail(std::move(stored).error());
  // The outer result only says that the backend was called; its own failure sits in the inner one
  // and needs this second check.
  if (!stored.value())
    return fail(store_failure(std::move(stored.value()).error()));
  return {};
}

Result<void, CredentialVaultError> credential_vault_delete(const CredentialVault& vault,
                                                           std::string_view key) {
  auto deleted = with_vault_lock(vault, key, [&](std::string_view service_name, std::string_view key_name) {
    return vault.backend().delete_entry(service_name, key_name);
  });
  if (!deleted)
    return fail(std::move(deleted).error());
  // Deleting an entry that does not exist counts as success, so a delete can be repeated without
  // harm.
  if (!deleted.value() && deleted.value().error().kind != CredentialStoreErrorKind::NoEntry)
    return fail(store_failure(std::move(deleted.value()).error()));
  return {};
}

}  // namespace torvelane::platform_runtime
