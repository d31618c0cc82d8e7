// KeyringCredentialBackend: the credential backend of both programs, on the
// desktop's Secret Service (libsecret). Secrets travel as binary values, so
// any bytes round-trip; every buffer this backend fills is zeroed before it
// is freed. A locked entry or collection is reported as Locked instead of
// raising an unlock prompt. Calls block for the D-Bus round trips.
#pragma once

#include "platform_runtime/credential_backend.hpp"

namespace torvelane::platform_runtime {

// The Secret Service schema of the product's entries: attribute "service"
// holds the encoded service name, attribute "user" the encoded key name.
inline constexpr std::string_view KEYRING_SCHEMA_NAME = "com.torvelane.Credential";

class KeyringCredentialBackend final : public CredentialBackend {
 public:
  std::string describe() const override;
  foundation::Result<void, CredentialStoreError> store(std::string_view service_name,
                                                       std::string_view key_name,
                                                       std::span<const std::uint8_t> secret) override;
  foundation::Result<SecretBytes, CredentialStoreError> load(std::string_view service_name,
                                                             std::string_view key_name) override;
  foundation::Result<void, CredentialStoreError> delete_entry(std::string_view service_name,
                                                              std::string_view key_name) override;
};

}  // namespace torvelane::platform_runtime
