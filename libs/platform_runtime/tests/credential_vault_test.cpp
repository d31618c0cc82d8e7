/*
 * Tests the credential vault through backends made for the purpose. Most tests put vaults over a
 * shared in-memory table that logs the calls reaching it, which shows what names the store is
 * handed and that invalid texts never get there. Two further backends test the process-wide lock:
 * one measures how many calls overlap, the other throws in the middle of an operation. The
 * poisoning test needs a child process, because a poisoned lock would make the later vault
 * operations in this one fail.
 */
#include "platform_runtime/credential_vault.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "memory_credential_backend.hpp"
#include "platform_runtime/credential_entry_names.hpp"

namespace torvelane::platform_runtime {
namespace {

using testing::MemoryCredentialBackend;
using testing::MemoryCredentialTable;

// A view, not a copy: the text must outlive the span. The callers here pass string literals, which
// do.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Copies the secret out, so the result stays valid after a temporary secret is gone.
std::string text_of(const SecretBytes& secret) {
  return {reinterpret_cast<const char*>(secret.data()), secret.size()};
}

class VaultOnMemory : public ::testing::Test {
 protected:
  CredentialVault vault(std::string_view service) {
    // Each vault gets a backend of its own over the one table, so vaults of different services
    // meet in the same store and a test can inspect it from outside.
    auto created = CredentialVault::create(service, std::make_unique<MemoryCredentialBackend>(table_));
    EXPECT_TRUE(created);
    return std::move(created).value();
  }
  std::shared_ptr<MemoryCredentialTable> table_ = std::make_shared<MemoryCredentialTable>();
};

// The names are compared literally because entries are looked up by them: a changed prefix or
// encoding would leave credentials stored earlier out of reach. The last case is the bytes C3 A9,
// which split into 48, 58 and 36, hence w6k.
TEST(CredentialEntryNames, PrefixLabelAndUnpaddedBase64UrlOfTheText) {
  EXPECT_EQ(credential_service_name("abc"), "torvelane-v1-service-YWJj");
  EXPECT_EQ(credential_key_name("a"), "torvelane-v1-key-YQ");
  EXPECT_EQ(credential_key_name("ab"), "torvelane-v1-key-YWI");
  EXPECT_EQ(credential_key_name("account-refresh-default-v1"),
            "torvelane-v1-key-YWNjb3VudC1yZWZyZXNoLWRlZmF1bHQtdjE");
  // Non-Latin keys are encoded as their UTF-8 bytes.
  EXPECT_EQ(credential_key_name("\u00e9"), "torvelane-v1-key-w6k");
}

TEST_F(VaultOnMemory, HandsTheBackendOnlyTheEncodedNames) {
  const auto v = vault("com.torvelane.account");
  ASSERT_TRUE(credential_vault_store(v, "account-refresh-default-v1", bytes_of("token")));
  ASSERT_TRUE(credential_vault_load(v, "account-refresh-default-v1"));
  ASSERT_TRUE(credential_vault_delete(v, "account-refresh-default-v1"));
  const std::string names = credential_service_name("com.torvelane.account") + " " +
                            credential_key_name("account-refresh-default-v1");
  // The exact log also shows that each operation reaches the store once, in order, and that
  // neither the plain service nor the plain key is passed on.
  EXPECT_EQ(table_->calls, (std::vector<std::string>{"store " + names, "load " + names, "delete " + names}));
}

TEST_F(VaultOnMemory, RefusesInvalidTextsWithoutTouchingTheStore) {
  // Empty, a control character, and a byte that can't occur in UTF-8. The service is checked at
  // creation, so no vault exists for a bad one.
  for (const std::string_view service :
       {std::string_view(""), std::string_view("line\nfeed"), std::string_view("bad\xff")}) {
    SCOPED_TRACE(std::string(service));
    auto created = CredentialVault::create(service, std::make_unique<MemoryCredentialBackend>(table_));
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().kind, CredentialVaultErrorKind::InvalidService);
  }

  const auto v = vault("com.torvelane.account");
  // Besides the empty key these are a tab, DEL, U+0085 (the bytes C2 85, a control character
  // beyond ASCII) and a two-byte sequence cut off after its lead.
  for (const std::string_view key :
       {std::string_view(""), std::string_view("a\tb"), std::string_view("a\x7f"),
        std::string_view("a\u0085"), std::string_view("a\xc3")}) {
    SCOPED_TRACE(std::string(key));
    auto loaded = credential_vault_load(v, key);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, CredentialVaultErrorKind::InvalidKey);
    auto stored = credential_vault_store(v, key, bytes_of("x"));
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().kind, CredentialVaultErrorKind::InvalidKey);
    auto deleted = credential_vault_delete(v, key);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().kind, CredentialVaultErrorKind::InvalidKey);
  }
  // Covers the refused services as well as the refused keys, as both loops used this table.
  EXPECT_TRUE(table_->calls.empty());

  // Keys that come close to the refused ones. U+00A0 is C2 A0, just past the last control
  // character at C2 9F, and the Cyrillic key contains D1 8E, whose second byte lies in the control
  // range but doesn't follow C2.
  for (const std::string_view key : {std::string_view("no-break\u00a0space"), std::string_view("ключ")}) {
    SCOPED_TRACE(std::string(key));
    EXPECT_TRUE(credential_vault_store(v, key, bytes_of("x")));
  }
}

TEST_F(VaultOnMemory, AbsenceIsNotAFailureButOtherStoreErrorsAre) {
  const auto v = vault("com.torvelane.account");
  // Two levels: the result says whether the store could be asked, the optional inside it whether
  // there was an entry. Deleting a missing entry succeeds too, however often it is repeated.
  auto loaded = credential_vault_load(v, "never-stored");
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->has_value());
  EXPECT_TRUE(credential_vault_delete(v, "never-stored"));
  EXPECT_TRUE(credential_vault_delete(v, "never-stored"));

  const CredentialStoreError locked{CredentialStoreErrorKind::Locked, "collection is locked"};
  // From here on the store's own error must come back unchanged inside the vault's error. A
  // returned error also leaves the lock usable, as the store and delete after the failed load
  // still report the store's error.
  table_->failure = locked;
  auto failed_load = credential_vault_load(v, "key");
  ASSERT_FALSE(failed_load);
  EXPECT_EQ(failed_load.error().kind, CredentialVaultErrorKind::StoreFailure);
  EXPECT_EQ(failed_load.error().store_error, locked);
  auto failed_store = credential_vault_store(v, "key", bytes_of("x"));
  ASSERT_FALSE(failed_store);
  EXPECT_EQ(failed_store.error().store_error, locked);
  auto failed_delete = credential_vault_delete(v, "key");
  ASSERT_FALSE(failed_delete);
  EXPECT_EQ(failed_delete.error().store_error, locked);
}

TEST_F(VaultOnMemory, KeepsEachServiceApartAndReplacesOnStore) {
  const auto first = vault("com.torvelane.account");
  const auto second = vault("com.torvelane.terminal");
  ASSERT_TRUE(credential_vault_store(first, "key", bytes_of("one")));
  ASSERT_TRUE(credential_vault_store(second, "key", bytes_of("two")));
  ASSERT_TRUE(credential_vault_store(first, "key", bytes_of("three")));
  EXPECT_EQ(text_of(credential_vault_load(first, "key")->value()), "three");
  EXPECT_EQ(text_of(credential_vault_load(second, "key")->value()), "two");
  // Two entries after three stores: "three" took the place of "one", and the equal key of the
  // other service stayed separate.
  EXPECT_EQ(table_->entries.size(), 2u);
}

// Notes how many calls are inside the store at once.
class OverlapBackend final : public CredentialBackend {
 public:
  // The counters are borrowed and shared by the backends of several vaults, so they must outlive
  // them.
  explicit OverlapBackend(std::atomic<int>* inside, std::atomic<int>* most) : inside_(inside), most_(most) {}
  std::string describe() const override { return "OverlapBackend"; }
  foundation::Result<void, CredentialStoreError> store(std::string_view, std::string_view,
                                                       std::span<const std::uint8_t>) override {
    enter();
    return {};
  }
  foundation::Result<SecretBytes, CredentialStoreError> load(std::string_view, std::string_view) override {
    enter();
    return SecretBytes();
  }
  foundation::Result<void, CredentialStoreError> delete_entry(std::string_view, std::string_view) override {
    enter();
    return {};
  }

 private:
  void enter() {
    const int now = inside_->fetch_add(1) + 1;
    int seen = most_->load();
    // Raises the recorded maximum without a lock. A failed exchange reloads seen, so the loop ends
    // as soon as another thread has recorded a value at least as high.
    while (now > seen && !most_->compare_exchange_weak(seen, now)) {
    }
    // Keeps the call inside long enough for another thread to run into it; without the pause,
    // missing serialisation could go unnoticed.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    inside_->fetch_sub(1);
  }
  std::atomic<int>* inside_;
  std::atomic<int>* most_;
};

// The store is entered by one call at a time across every vault and
// operation of the process.
TEST(CredentialVaultLock, SerialisesEveryOperationOfTheProcess) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Each thread has its own vault, service and backend, so a lock held per vault would let up
      // to four calls in at once and fail the test.
      auto v = CredentialVault::create("com.torvelane.service-" + std::to_string(t),
                                       std::make_unique<OverlapBackend>(&inside, &most));
      for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(credential_vault_store(v.value(), "key", bytes_of("x")));
        EXPECT_TRUE(credential_vault_load(v.value(), "key"));
        EXPECT_TRUE(credential_vault_delete(v.value(), "key"));
      }
    });
  }
  // The threads use the counters on this stack frame, so they must end before the result is read
  // and the frame goes.
  for (auto& thread : threads)
    thread.join();
  // Exactly one: 0 would mean that no call reached a backend, 2 or more that calls overlapped.
  EXPECT_EQ(most.load(), 1);
}

// Throws where a backend would normally return an error, so that an operation is left by an
// exception while it is inside the store.
class ThrowingBackend final : public CredentialBackend {
 public:
  std::string describe() const override { return "ThrowingBackend"; }
  foundation::Result<void, CredentialStoreError> store(std::string_view, std::string_view,
                                                       std::span<const std::uint8_t>) override {
    throw std::runtime_error("store broke down");
  }
  foundation::Result<SecretBytes, CredentialStoreError> load(std::string_view, std::string_view) override {
    throw std::runtime_error("load broke down");
  }
  foundation::Result<void, CredentialStoreError> delete_entry(std::string_view, std::string_view) override {
    throw std::runtime_error("delete broke down");
  }
};

// The broken lock is process-wide and permanent, so the check runs in a
// process of its own.
TEST(CredentialVaultLock, AnOperationThatEndsAbnormallyPoisonsEveryVault) {
  // This style runs the test binary afresh for the child instead of continuing from a bare fork,
  // so the child doesn't depend on threads of the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with 0 only if the exception reached the caller, the three operations on the
  // other vault report a poisoned lock, and that vault's table was never called.
  EXPECT_EXIT(
      {
        auto table = std::make_shared<MemoryCredentialTable>();
        auto broken = CredentialVault::create("com.torvelane.account", std::make_unique<ThrowingBackend>());
        auto healthy = CredentialVault::create("com.torvelane.terminal",
                                               std::make_unique<MemoryCredentialBackend>(table));
        bool threw = false;
        try {
          (void)credential_vault_store(broken.value(), "key", bytes_of("x"));
        } catch (const std::runtime_error&) {
          threw = true;
        }
        const bool poisoned = credential_vault_load(healthy.value(), "key").error().kind ==
                                  CredentialVaultErrorKind::LockPoisoned &&
                              credential_vault_store(healthy.value(), "key", bytes_of("x")).error().kind ==
                                  CredentialVaultErrorKind::LockPoisoned &&
                              credential_vault_delete(healthy.value(), "key").error().kind ==
                                  CredentialVaultErrorKind::LockPoisoned;
        std::exit(threw && poisoned && table->calls.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace torvelane::platform_runtime
