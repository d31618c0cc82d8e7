// CredentialBackend: the narrow interface between a credential vault and the
// store that keeps the secrets, and the store's error value. Backends are
// given encoded entry names (credential_entry_names.hpp), never the callers'
// texts, and are called one at a time under the process-wide vault lock.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "foundation/result.hpp"
#include "platform_runtime/secret_bytes.hpp"

namespace torvelane::platform_runtime {

enum class CredentialStoreErrorKind : std::uint8_t {
  // The store has no entry for the pair; load and delete treat it as absence.
  NoEntry,
  // No store could be reached (no session bus, no Secret Service).
  ServiceUnavailable,
  // The entry or the collection it would go into is locked; nothing is
  // prompted for and nothing is changed.
  Locked,
  // Any other refusal by the store.
  OperationFailed,
};
std::string_view message(CredentialStoreErrorKind kind);

struct CredentialStoreError {
  CredentialStoreErrorKind kind = CredentialStoreErrorKind::OperationFailed;
  // The store's own explanation, when it gave one. Never holds a secret.
  std::string detail;

  std::string display() const;
  friend bool operator==(const CredentialStoreError&, const CredentialStoreError&) = default;
};

class CredentialBackend {
 public:
  virtual ~CredentialBackend() = default;

  // The backend's debug text.
  virtual std::string describe() const = 0;
  // Writes the secret, replacing an earlier one of the same pair.
  virtual foundation::Result<void, CredentialStoreError> store(std::string_view service_name,
                                                               std::string_view key_name,
                                                               std::span<const std::uint8_t> secret) = 0;
  virtual foundation::Result<SecretBytes, CredentialStoreError> load(std::string_view service_name,
                                                                     std::string_view key_name) = 0;
  virtual foundation::Result<void, CredentialStoreError> delete_entry(std::string_view service_name,
                                                                      std::string_view key_name) = 0;
};

}  // namespace torvelane::platform_runtime
