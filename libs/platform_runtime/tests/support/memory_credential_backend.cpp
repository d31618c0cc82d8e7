/*
 * Serves store, load and delete from a map in a shared table, keyed by the pair of service and key
 * name. Each operation takes the table's mutex, records the call and gives way to a configured
 * failure before it touches the entries. Code that reads the table while other threads use the
 * backend must hold the same mutex.
 */
#include "memory_credential_backend.hpp"

namespace torvelane::platform_runtime::testing {

namespace {

using foundation::fail;
using foundation::Result;

// For "load", "app" and "token" the record is "load app token".
std::string call_record(std::string_view operation, std::string_view service_name,
                        std::string_view key_name) {
  std::string record(operation);
  record.append(" ").append(service_name).append(" ").append(key_name);
  return record;
}

}  // namespace

Result<void, CredentialStoreError> MemoryCredentialBackend::store(std::string_view service_name,
                                                                  std::string_view key_name,
                                                                  std::span<const std::uint8_t> secret) {
  std::lock_guard lock(table_->mutex);
  // Recorded ahead of the failure check, so a refused call shows up in the list too.
  table_->calls.push_back(call_record("store", service_name, key_name));
  // The failure is read but not cleared: it goes on refusing calls until the test resets it, and
  // the entries stay as they were.
  if (table_->failure)
    return fail(*table_->failure);
  table_->entries[{std::string(service_name), std::string(key_name)}] = SecretBytes(secret);
  return {};
}

Result<SecretBytes, CredentialStoreError> MemoryCredentialBackend::load(std::string_view service_name,
                                                                        std::string_view key_name) {
  std::lock_guard lock(table_->mutex);
  table_->calls.push_back(call_record("load", service_name, key_name));
  if (table_->failure)
    return fail(*table_->failure);
  const auto found = table_->entries.find({std::string(service_name), std::string(key_name)});
  if (found == table_->entries.end())
    return fail(CredentialStoreError{CredentialStoreErrorKind::NoEntry, ""});
  return SecretBytes(found->second.bytes());
}

Result<void, CredentialStoreError> MemoryCredentialBackend::delete_entry(std::string_view service_name,
                                                                         std::string_view key_name) {
  std::lock_guard lock(table_->mutex);
  table_->calls.push_back(call_record("delete", service_name, key_name));
  if (table_->failure)
    return fail(*table_->failure);
  // erase returns how many entries went, 0 or 1 since the pair is unique, so deleting an entry
  // twice gives NoEntry the second time.
  if (table_->entries.erase({std::string(service_name), std::string(key_name)}) == 0)
    return fail(CredentialStoreError{CredentialStoreErrorKind::NoEntry, ""});
  return {};
}

}  // namespace torvelane::platform_runtime::testing
