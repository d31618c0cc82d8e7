/*
 * Keeps credentials in the desktop's secret service through libsecret, identified by a schema and
 * two attributes, service and user. Each operation first obtains the service, then looks for locks
 * before it reads or changes anything, so that a locked keyring comes back as an error instead of
 * an unlock prompt. Storing checks the default collection, while loading and deleting share one
 * search that also returns locked items. libsecret failures pass through a common classification
 * into the store's error kinds. Secrets handed to libsecret sit in a buffer that wipes itself when
 * released.
 */
#include "platform_runtime/keyring_credential_backend.hpp"

#include <libsecret/secret.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "detail/glib_handles.hpp"
#include "platform_runtime/secret_bytes.hpp"

namespace torvelane::platform_runtime {

namespace {

using detail::ErrorSlot;
using detail::GHashTableHandle;
using detail::GObjectHandle;
using foundation::fail;
using foundation::Result;

constexpr const char* ENTRY_LABEL = "Torvelane credential";
constexpr const char* SECRET_CONTENT_TYPE = "application/octet-stream";

// Built once, on first use, and kept for the process, because libsecret calls receive a pointer to
// it. The name is stored as a bare pointer, so KEYRING_SCHEMA_NAME must be null terminated and
// live as long.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = [] {
    // Value initialization zeroes the unused attribute slots; libsecret stops reading at the first
    // one without a name.
    SecretSchema built{};
    built.name = KEYRING_SCHEMA_NAME.data();
    // Without a flag that says otherwise, the schema name takes part in matching, so items of
    // another schema with the same two attributes are not found.
    built.flags = SECRET_SCHEMA_NONE;
    built.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    built.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return built;
  }();
  return &schema;
}

CredentialStoreError store_error(CredentialStoreErrorKind kind, std::string detail) {
  return CredentialStoreError{kind, std::move(detail)};
}

// Domain and code are tested together because codes are unique only within their domain. An empty
// slot is allowed and gives OperationFailed with no text, which covers a call that reports failure
// without setting an error. The slot keeps ownership of the error.
CredentialStoreError classify(const ErrorSlot& error) {
  const GError* raw = error.get();
  if (raw != nullptr && raw->domain == SECRET_ERROR && raw->code == SECRET_ERROR_IS_LOCKED)
    return store_error(CredentialStoreErrorKind::Locked, error.text());
  if (raw != nullptr && raw->domain == G_DBUS_ERROR &&
      (raw->code == G_DBUS_ERROR_SERVICE_UNKNOWN || raw->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
       raw->code == G_DBUS_ERROR_NO_REPLY || raw->code == G_DBUS_ERROR_DISCONNECTED))
    return store_error(CredentialStoreErrorKind::ServiceUnavailable, error.text());
  return store_error(CredentialStoreErrorKind::OperationFailed, error.text());
}

// The default store: libsecret keeps the service connection for the process
// once it has been made, so only the first call pays for the session.
Result<GObjectHandle<SecretService>, CredentialStoreError> default_service() {
  ErrorSlot error;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out());
  // Any failure here counts as ServiceUnavailable, without classify, since no entry or collection
  // has been touched yet.
  if (service == nullptr)
    return fail(store_error(CredentialStoreErrorKind::ServiceUnavailable, error.text()));
  return GObjectHandle<SecretService>(service);
}

GHashTableHandle entry_attributes(std::string_view service_name, std::string_view key_name) {
  // The views need not be null terminated, while libsecret takes C strings. The table gets copies
  // of its own, so these locals may end with the function.
  const std::string service(service_name);
  const std::string user(key_name);
  return GHashTableHandle(secret_attributes_build(credential_schema(), "service", service.c_str(), "user",
                                                  user.c_str(), nullptr));
}

// Every item of the product's schema with these two names, locked ones too,
// so that a locked entry is reported instead of silently missed.
struct ItemList {
  GList* items = nullptr;
  ItemList() = default;
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  // Drops the list's reference on each item as well as the nodes; an empty list is fine. Code that
  // walks the list only borrows the items.
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

Result<void, CredentialStoreError> find_items(SecretService* service, std::string_view service_name,
                                              std::string_view key_name, SecretSearchFlags flags,
                                              ItemList& found) {
  // SECRET_SEARCH_ALL is always added, since the search would otherwise stop at one match and
  // could hide further copies. No caller asks for unlocking, so the search raises no prompt.
  // Finding nothing is success with a null list, which the callers turn into NoEntry.
  const auto attributes = entry_attributes(service_name, key_name);
  ErrorSlot error;
  found.items = secret_service_search_sync(service, credential_schema(), attributes.get(),
                                           static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | flags), nullptr,
                                           error.out());
  // The slot decides, not the list, because a null list also means that nothing matched.
  if (error.set())
    return fail(classify(error));
  return {};
}

// libsecret frees a value's buffer through a destroy function that gets only
// the pointer, so the length travels in front of the bytes to let the buffer
// be wiped before it is freed.
void wipe_and_free(gpointer bytes) {
  // Steps back to the address that operator new returned, the only one that may be deleted. Must
  // match the layout written by secret_value_of.
  auto* start = static_cast<std::uint8_t*>(bytes) - sizeof(std::size_t);
  std::size_t length = 0;
  std::memcpy(&length, start, sizeof(length));
  wipe_bytes(bytes, length);
  ::operator delete(start);
}

SecretValue* secret_value_of(std::span<const std::uint8_t> secret) {
  // Layout is length, secret, zero byte. With an 8-byte size_t a 5-byte secret takes 14 bytes: the
  // length in 0 to 7, the secret in 8 to 12, the terminator at 13. wipe_and_free then gets the
  // address of byte 8, reads 5 from byte 0 and wipes bytes 8 to 12.
  auto* start = static_cast<std::uint8_t*>(::operator new(sizeof(std::size_t) + secret.size() + 1));
  const std::size_t length = secret.size();
  std::memcpy(start, &length, sizeof(length));
  std::uint8_t* bytes = start + sizeof(std::size_t);
  // The data pointer of an empty span may be null, which memcpy does not accept even for zero
  // bytes.
  if (!secret.empty())
    std::memcpy(bytes, secret.data(), secret.size());
  bytes[secret.size()] = 0;
  // The value takes over the buffer and runs wipe_and_free when its last reference goes. The
  // length passed leaves out the terminator.
  return secret_value_new_full(reinterpret_cast<gchar*>(bytes), static_cast<gssize>(secret.size()),
                               SECRET_CONTENT_TYPE, wipe_and_free);
}

struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValueHandle = std::unique_ptr<SecretValue, ValueUnref>;

}  // namespace

std::string KeyringCredentialBackend::describe() const {
  return "KeyringCredentialBackend";
}

Result<void, CredentialStoreError> KeyringCredentialBackend::store(std::string_view service_name,
                                                                   std::string_view key_name,
                                                                   std::span<const std::uint8_t> secret) {
  auto service = default_service();
  if (!service)
    return fail(service.error());

  // Storing into a locked collection would raise an unlock prompt and block
  // every vault of the process until someone answers it.
  ErrorSlot alias_error;
  const GObjectHandle<SecretCollection> collection(secret_collection_for_alias_sync(
      service->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, alias_error.out()));
  // Tested before the null check: a missing alias also returns null but sets no error, and the two
  // cases get different messages.
  if (alias_error.set())
    return fail(classify(alias_error));
  if (collection == nullptr)
    return fail(store_error(CredentialStoreErrorKind::OperationFailed,
                            "the secret service has no default collection"));
  if (secret_collection_get_locked(collection.get()))
    return fail(store_error(CredentialStoreErrorKind::Locked, "the default collection is locked"));

  const auto attributes = entry_attributes(service_name, key_name);
  const ValueHandle value(secret_value_of(secret));
  ErrorSlot error;
  // An item in the default collection with the same attributes is updated instead of duplicated.
  // The searches below are not limited to that collection, so they can still meet several copies.
  if (!secret_service_store_sync(service->get(), credential_schema(), attributes.get(),
                                 SECRET_COLLECTION_DEFAULT, ENTRY_LABEL, value.get(), nullptr, error.out()))
    return fail(classify(error));
  return {};
}

Result<SecretBytes, CredentialStoreError> KeyringCredentialBackend::load(std::string_view service_name,
                                                                         std::string_view key_name) {
  auto service = default_service();
  if (!service)
    return fail(service.error());
  ItemList found;
  if (auto searched = find_items(service->get(), service_name, key_name, SECRET_SEARCH_LOAD_SECRETS, found);
      !searched)
    return fail(searched.error());

  // The first unlocked item wins, and locked ones are only remembered. With a locked copy followed
  // by an unlocked one the second is returned; if all are locked the result is Locked, and with no
  // items it is NoEntry.
  bool saw_locked = false;
  for (GList* node = found.items; node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    if (secret_item_get_locked(item)) {
      saw_locked = true;
      continue;
    }
    ValueHandle value(secret_item_get_secret(item));
    // The search was asked to load secrets, but an item can still come back without one. It is
    // then loaded individually, and a second null is reported as an error.
    if (value == nullptr) {
      ErrorSlot error;
      if (!secret_item_load_secret_sync(item, nullptr, error.out()))
        return fail(classify(error));
      value.reset(secret_item_get_secret(item));
      if (value == nullptr)
        return fail(store_error(CredentialStoreErrorKind::OperationFailed, "the entry holds no secret"));
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // The bytes belong to value, which is released on return. The explicit length keeps zero bytes
    // inside a binary secret intact.
    return SecretBytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes), length));
  }
  if (saw_locked)
    return fail(store_error(CredentialStoreErrorKind::Locked, "the entry is locked"));
  return fail(store_error(CredentialStoreErrorKind::NoEntry, ""));
}

Result<void, CredentialStoreError> KeyringCredentialBackend::delete_entry(std::string_view service_name,
                                                                          std::string_view key_name) {
  auto service = default_service();
  if (!service)
    return fail(service.error());
  ItemList found;
  if (auto searched = find_items(service->get(), service_name, key_name, SECRET_SEARCH_NONE, found);
      !searched)
    return fail(searched.error());
  // Deleting something that does not exist is reported as NoEntry, so the caller can tell it from
  // a removal.
  if (found.items == nullptr)
    return fail(store_error(CredentialStoreErrorKind::NoEntry, ""));
  // All or nothing: a locked copy refuses the whole delete before any copy
  // is removed.
  for (GList* node = found.items; node != nullptr; node = node->next) {
    if (secret_item_get_locked(static_cast<SecretItem*>(node->data)))
      return fail(store_error(CredentialStoreErrorKind::Locked, "the entry is locked"));
  }
  for (GList* node = found.items; node != nullptr; node = node->next) {
    // A fresh slot for each item, because GLib expects the error pointer to be null when a call
    // begins.
    ErrorSlot error;
    if (!secret_item_delete_sync(static_cast<SecretItem*>(node->data), nullptr, error.out()))
      return fail(classify(error));
  }
  return {};
}

}  // namespace torvelane::platform_runtime
