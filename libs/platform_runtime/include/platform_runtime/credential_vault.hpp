// CredentialVault: the few secrets of both programs, bound to one service text
// and addressed by key texts, kept in the operating system's credential store
// through a CredentialBackend under the encoded entry names. Every load, store
// and delete of the process is serialised by one lock, held across the call
// into the store. The vault never logs, derives or keeps a secret: store reads
// the caller's bytes, load hands over an owned, self-wiping buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/result.hpp"
#include "platform_runtime/credential_backend.hpp"
#include "platform_runtime/secret_bytes.hpp"

namespace torvelane::platform_runtime {

enum class CredentialVaultErrorKind : std::uint8_t {
  // The store reported a failure other than "no entry"; see store_error.
  StoreFailure,
  // The service text is empty, not UTF-8 or holds a control character.
  InvalidService,
  // The key text is empty, not UTF-8 or holds a control character.
  InvalidKey,
  // An earlier vault operation ended abnormally while holding the lock.
  LockPoisoned,
};

struct CredentialVaultError {
  CredentialVaultErrorKind kind = CredentialVaultErrorKind::StoreFailure;
  // The store's error, unchanged, for StoreFailure.
  std::optional<CredentialStoreError> store_error;

  // A description for diagnostics; callers show their own texts to users.
  std::string display() const;
};

class CredentialVault {
 public:
  // A vault on the desktop's Secret Service.
  static foundation::Result<CredentialVault, CredentialVaultError> create(std::string_view service);
  static foundation::Result<CredentialVault, CredentialVaultError> create(
      std::string_view service, std::unique_ptr<CredentialBackend> backend);

  const std::string& service() const { return service_; }
  CredentialBackend& backend() const { return *backend_; }

 private:
  CredentialVault(std::string service, std::unique_ptr<CredentialBackend> backend)
      : service_(std::move(service)), backend_(std::move(backend)) {}

  std::string service_;
  std::unique_ptr<CredentialBackend> backend_;
};

// The secret under `key`, or nothing when the store has no such entry.
foundation::Result<std::optional<SecretBytes>, CredentialVaultError> credential_vault_load(
    const CredentialVault& vault, std::string_view key);
// Stores the secret under `key`, replacing an earlier one.
foundation::Result<void, CredentialVaultError> credential_vault_store(const CredentialVault& vault,
                                                                      std::string_view key,
                                                                      std::span<const std::uint8_t> secret);
// Deletes the entry; deleting an absent entry succeeds.
foundation::Result<void, CredentialVaultError> credential_vault_delete(const CredentialVault& vault,
                                                                       std::string_view key);

}  // namespace torvelane::platform_runtime
