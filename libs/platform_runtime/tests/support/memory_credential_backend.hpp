// A credential backend that keeps entries in memory, for the tests of code
// that uses a credential vault. Entries live in a table shared by every copy
// made from the same table, so a test can look at what a vault stored; a
// failure can be set up for the next operations. Secrets are wiped when they
// are replaced or deleted.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform_runtime/credential_backend.hpp"

namespace torvelane::platform_runtime::testing {

struct MemoryCredentialTable {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, SecretBytes> entries;
  // When set, every operation fails with this error instead.
  std::optional<CredentialStoreError> failure;
  // The encoded names of every call, in order: "store", "load" or "delete",
  // then the service name and the key name.
  std::vector<std::string> calls;
};

class MemoryCredentialBackend final : public CredentialBackend {
 public:
  explicit MemoryCredentialBackend(std::shared_ptr<MemoryCredentialTable> table) : table_(std::move(table)) {}

  std::string describe() const override { return "MemoryCredentialBackend"; }
  foundation::Result<void, CredentialStoreError> store(std::string_view service_name,
                                                       std::string_view key_name,
                                                       std::span<const std::uint8_t> secret) override;
  foundation::Result<SecretBytes, CredentialStoreError> load(std::string_view service_name,
                                                             std::string_view key_name) override;
  foundation::Result<void, CredentialStoreError> delete_entry(std::string_view service_name,
                                                              std::string_view key_name) override;

 private:
  std::shared_ptr<MemoryCredentialTable> table_;
};

}  // namespace torvelane::platform_runtime::testing
