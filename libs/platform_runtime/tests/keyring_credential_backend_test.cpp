// Runs against the real Secret Service of the test session. Every test here
// holds one file lock for its whole length, because one of them locks the
// shared login collection and the test processes run side by side.
#define SECRET_API_SUBJECT_TO_CHANGE
#include "platform_runtime/keyring_credential_backend.hpp"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "platform_runtime/credential_entry_names.hpp"
#include "platform_runtime/credential_vault.hpp"
#include "private_bus.hpp"
#include "test_session.hpp"

namespace torvelane::platform_runtime {
namespace {

// Returns a view, not a copy: the text must outlive the span. A literal or a temporary passed
// within the same call expression does.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Copies by explicit size, so zero bytes inside the secret do not cut the string short.
std::string text_of(const SecretBytes& secret) {
  return {reinterpret_cast<const char*>(secret.data()), secret.size()};
}

// Holds an exclusive advisory lock from construction to destruction. The file name is derived from
// the session bus address, so processes on the same session contend for the same file, while
// another session normally gets its own.
class SecretServiceLock {
 public:
  SecretServiceLock() {
    const std::string path =
        "/tmp/torvelane-secret-service-" +
        std::to_string(std::hash<std::string>{}(std::getenv("DBUS_SESSION_BUS_ADDRESS"))) + ".lock";
    // The lock belongs to the open file description, so a program started with exec while holding
    // an inherited descriptor would keep it alive; O_CLOEXEC prevents that.
    fd_ = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0)
      ::flock(fd_, LOCK_EX);
  }
  // A copy would close the same descriptor a second time and could release the lock while the
  // other object still counts on it.
  SecretServiceLock(const SecretServiceLock&) = delete;
  SecretServiceLock& operator=(const SecretServiceLock&) = delete;
  ~SecretServiceLock() {
    // Closing the descriptor releases the lock. The file stays on disk for the next holder.
    if (fd_ >= 0)
      ::close(fd_);
  }

 private:
  int fd_ = -1;
};

// The login collection of the test session, locked and unlocked the way a
// desktop would, without a prompt: unlocking uses the session's password.
class LoginCollection {
 public:
  LoginCollection() {
    // The session is opened up front because unlock() needs it to encode the password for
    // transfer.
    service_ = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
    if (service_ != nullptr)
      collection_ = secret_collection_for_alias_sync(service_, SECRET_COLLECTION_DEFAULT,
                                                     SECRET_COLLECTION_NONE, nullptr, nullptr);
  }
  LoginCollection(const LoginCollection&) = delete;
  LoginCollection& operator=(const LoginCollection&) = delete;
  ~LoginCollection() {
    // Either pointer is still null if the constructor could not obtain that object, so both are
    // tested before their reference is dropped.
    if (collection_ != nullptr)
      g_object_unref(collection_);
    if (service_ != nullptr)
      g_object_unref(service_);
  }

  // Must be true before lock() or unlock() is called, since both use the pointers without testing
  // them.
  bool ready() const { return collection_ != nullptr; }

  bool lock() {
    // A one-element list on the stack is enough for the call. It returns how many objects were
    // locked, so 1 means that this collection was.
    GList objects{collection_, nullptr, nullptr};
    return secret_service_lock_sync(service_, &objects, nullptr, nullptr, nullptr) == 1;
  }

  // Sends the password straight to a GNOME Keyring interface, which takes the collection's object
  // path and the encoded secret, so no prompt appears. Returns false when the password variable is
  // unset or the call fails; a failed call is also recorded as a test failure.
  bool unlock() {
    const char* password = std::getenv("TORVELANE_TEST_KEYRING_PASSWORD");
    if (password == nullptr)
      return false;
    // A length of -1 lets libsecret measure the password up to its terminating zero.
    SecretValue* value = secret_value_new(password, -1, "text/plain");
    GVariant* secret = secret_service_encode_dbus_secret(service_, value);
    secret_value_unref(value);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(G_DBUS_PROXY(service_)), "org.freedesktop.secrets",
        "/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
        "UnlockWithMasterPassword",
        g_variant_new("(o@(oayays))", g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection_)), secret),
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply != nullptr)
      g_variant_unref(reply);
    if (error != nullptr) {
      ADD_FAILURE() << "unlocking the login collection failed: " << error->message;
      g_error_free(error);
      return false;
    }
    return true;
  }

 private:
  SecretService* service_ = nullptr;
  SecretCollection* collection_ = nullptr;
};

// Gives the tests a random service name, so that entries left by an aborted run or written by
// another process do not collide with theirs. The lock is a member, so it outlasts the locals of
// the test body, including a LoginCollection.
class KeyringBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    TORVELANE_REQUIRE_TEST_SERVICES();
    lock_ = std::make_unique<SecretServiceLock>();
    std::random_device random;
    service_ = "com.torvelane.test-" + std::to_string(random()) + std::to_string(random());
  }

  CredentialVault vault(const std::string& service) {
    auto created = CredentialVault::create(service);
    EXPECT_TRUE(created);
    return std::move(created).value();
  }

  std::unique_ptr<SecretServiceLock> lock_;
  std::string service_;
};

TEST_F(KeyringBackend, StoresLoadsReplacesAndDeletesAnyBytes) {
  EXPECT_EQ(KeyringCredentialBackend().describe(), "KeyringCredentialBackend");
  const auto v = vault(service_);
  // sizeof counts the terminator of the literal too, so the secret is 19 bytes long, starts with
  // one zero byte and ends with two. Code that treated it as a C string would see it as empty.
  static constexpr char RAW[] = "\0zero\xff\xfe not utf-8\0";
  const std::string binary(RAW, sizeof RAW);

  auto absent = credential_vault_load(v, "account-refresh-default-v1");
  ASSERT_TRUE(absent) << absent.error().display();
  // There are two levels of result: the outer one says whether the lookup worked, the inner
  // optional whether an entry exists. A missing entry is a success without a value.
  EXPECT_FALSE(absent->has_value());

  auto stored = credential_vault_store(v, "account-refresh-default-v1", bytes_of(binary));
  ASSERT_TRUE(stored) << stored.error().display();
  auto loaded = credential_vault_load(v, "account-refresh-default-v1");
  ASSERT_TRUE(loaded) << loaded.error().display();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ(text_of(**loaded), binary);

  // Storing under an existing key must overwrite, so the load that follows has to see the new text
  // instead of the binary value.
  ASSERT_TRUE(credential_vault_store(v, "account-refresh-default-v1", bytes_of("replaced")));
  EXPECT_EQ(text_of(credential_vault_load(v, "account-refresh-default-v1")->value()), "replaced");

  ASSERT_TRUE(credential_vault_delete(v, "account-refresh-default-v1"));
  EXPECT_FALSE(credential_vault_load(v, "account-refresh-default-v1")->has_value());
  // The entry is already gone at this point; deleting a missing entry must still succeed.
  EXPECT_TRUE(credential_vault_delete(v, "account-refresh-default-v1"));
}

TEST_F(KeyringBackend, StoresAndLoadsAnEmptySecretAndOneOf64KiB) {
  const auto v = vault(service_);
  // The fixed seed yields the same 65536 bytes on each run, so a failure can be reproduced. The
  // cast keeps the low byte of each draw.
  std::mt19937 random(7);
  std::string large(64 * 1024, '\0');
  for (char& byte : large)
    byte = static_cast<char>(random());
  // Both sizes go under the same key, so the second round also replaces an empty secret with a
  // large one.
  for (const std::string& secret : {std::string(), large}) {
    SCOPED_TRACE(secret.size());
    auto stored = credential_vault_store(v, "sized", bytes_of(secret));
    ASSERT_TRUE(stored) << stored.error().display();
    auto loaded = credential_vault_load(v, "sized");
    ASSERT_TRUE(loaded) << loaded.error().display();
    // For the empty secret this is the real check: it must come back as a present value of size 0,
    // which a backend could easily confuse with no entry.
    ASSERT_TRUE(loaded->has_value()) << "a stored secret came back as absent";
    EXPECT_EQ(text_of(**loaded), secret);
  }
  ASSERT_TRUE(credential_vault_delete(v, "sized"));
}

TEST_F(KeyringBackend, KeepsTheSameKeyUnderTwoServicesApart) {
  const auto first = vault(service_ + ".one");
  const auto second = vault(service_ + ".two");
  ASSERT_TRUE(credential_vault_store(first, "key", bytes_of("one")));
  ASSERT_TRUE(credential_vault_store(second, "key", bytes_of("two")));
  EXPECT_EQ(text_of(credential_vault_load(first, "key")->value()), "one");
  // Only the first service's entry is deleted, so the second one must still load "two" although
  // its key is identical.
  ASSERT_TRUE(credential_vault_delete(first, "key"));
  EXPECT_FALSE(credential_vault_load(first, "key")->has_value());
  EXPECT_EQ(text_of(credential_vault_load(second, "key")->value()), "two");
  ASSERT_TRUE(credential_vault_delete(second, "key"));
}

// Entries written by one build must be found by every later build and by the
// launcher: the schema and attribute names are part of the stored format.
TEST_F(KeyringBackend, EntriesCarryTheProductSchemaAndTheEncodedNames) {
  const auto v = vault(service_);
  ASSERT_TRUE(credential_vault_store(v, "key", bytes_of("secret")));

  // The schema is spelled out here and the lookup goes straight through libsecret, so a changed
  // attribute name cannot hide behind the backend's own code. With SECRET_SCHEMA_NONE the schema
  // name takes part in the match as well.
  const SecretSchema schema = {
      KEYRING_SCHEMA_NAME.data(),
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"user", SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  GError* error = nullptr;
  SecretValue* found = secret_password_lookup_binary_sync(&schema, nullptr, &error, "service",
                                                          credential_service_name(service_).c_str(), "user",
                                                          credential_key_name("key").c_str(), nullptr);
  ASSERT_EQ(error, nullptr) << error->message;
  ASSERT_NE(found, nullptr);
  gsize length = 0;
  // The string is built from the first 6 bytes alone, so the length check on the next line is what
  // rules out extra bytes after them.
  EXPECT_EQ(std::string(secret_value_get(found, &length), 6), "secret");
  EXPECT_EQ(length, 6u);
  secret_value_unref(found);
  ASSERT_TRUE(credential_vault_delete(v, "key"));
}

TEST_F(KeyringBackend, ALockedCollectionIsAnErrorAndNothingChanges) {
  const auto v = vault(service_);
  ASSERT_TRUE(credential_vault_store(v, "kept", bytes_of("before")));
  // The entry is written before the lock is applied, because a store into the locked collection is
  // expected to fail.
  LoginCollection login;
  ASSERT_TRUE(login.ready());
  ASSERT_TRUE(login.lock());

  // The three results are only collected while the collection is locked, and are examined after
  // unlock(). An ASSERT between them would leave the test early, with the shared login collection
  // still locked for the tests that follow.
  auto stored = credential_vault_store(v, "new", bytes_of("x"));
  auto loaded = credential_vault_load(v, "kept");
  auto deleted = credential_vault_delete(v, "kept");
  ASSERT_TRUE(login.unlock());

  // A null pointer marks a call that unexpectedly succeeded; error() is read only from results
  // that failed.
  const CredentialVaultError* errors[] = {stored ? nullptr : &stored.error(),
                                          loaded ? nullptr : &loaded.error(),
                                          deleted ? nullptr : &deleted.error()};
  for (const auto* error : errors) {
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, CredentialVaultErrorKind::StoreFailure);
    ASSERT_TRUE(error->store_error);
    EXPECT_EQ(error->store_error->kind, CredentialStoreErrorKind::Locked) << error->display();
  }
  // With the collection open again, the contents show that the refused calls had no late effect:
  // "new" was not created and "kept" was neither changed nor deleted.
  EXPECT_FALSE(credential_vault_load(v, "new")->has_value());
  EXPECT_EQ(text_of(credential_vault_load(v, "kept")->value()), "before");
  ASSERT_TRUE(credential_vault_delete(v, "kept"));
}

TEST(KeyringBackendWithoutService, AnAbsentSecretServiceIsAnError) {
  // The threadsafe style runs the test binary afresh for the child, so it does not inherit GLib
  // threads or an open bus connection. The changed bus address also stays confined to the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/torvelane-test-bus", 1);
        auto v = CredentialVault::create("com.torvelane.account");
        auto stored = credential_vault_store(v.value(), "key", bytes_of("x"));
        auto loaded = credential_vault_load(v.value(), "key");
        const bool unavailable =
            !stored && stored.error().store_error->kind == CredentialStoreErrorKind::ServiceUnavailable &&
            !loaded && loaded.error().store_error->kind == CredentialStoreErrorKind::ServiceUnavailable;
        std::exit(unavailable ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A session bus on which nobody provides the Secret Service and nothing can be
// started on demand, as on a desktop without a keyring.
TEST(KeyringBackendWithoutService, ABusWithoutASecretServiceIsAnError) {
  TORVELANE_REQUIRE_TEST_SERVICES();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The callback's return value travels through on_private_bus() to become the exit code, so 0
  // stands for three failures of the expected kind.
  EXPECT_EXIT(std::exit(testing::on_private_bus([] {
                auto v = CredentialVault::create("com.torvelane.account");
                auto stored = credential_vault_store(v.value(), "key", bytes_of("x"));
                auto loaded = credential_vault_load(v.value(), "key");
                auto deleted = credential_vault_delete(v.value(), "key");
                const CredentialVaultError* errors[] = {stored ? nullptr : &stored.error(),
                                                        loaded ? nullptr : &loaded.error(),
                                                        deleted ? nullptr : &deleted.error()};
                for (const auto* error : errors) {
                  // The order of the tests matters: the pointer is checked before it is followed,
                  // and store_error before its kind is read.
                  if (error == nullptr || !error->store_error ||
                      error->store_error->kind != CredentialStoreErrorKind::ServiceUnavailable) {
                    // The child can report to the parent only by exit code and stderr, so the
                    // unexpected outcome is printed before it returns 1.
                    std::fprintf(stderr, "%s\n", error == nullptr ? "succeeded" : error->display().c_str());
                    return 1;
                  }
                }
                return 0;
              })),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace torvelane::platform_runtime
