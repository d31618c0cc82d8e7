// The login's credential copies must be zeroed before their memory goes back
// to the allocator. This test binary's global operator delete looks into
// every block it frees while a watch is on and counts blocks that still hold
// a watched secret.
#include <gtest/gtest.h>
#include <malloc.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "rithmic_protocol/credential_record.hpp"
#include "rithmic_protocol/framed_io.hpp"
#include "rithmic_protocol/request_encoder.hpp"
#include "rithmic_test_gateway.hpp"

namespace {

// While this is false, inspect returns at once, so blocks that the test framework frees outside a
// watch are neither searched nor counted.
std::atomic<bool> g_watching{false};
// Views, not copies: the watched text must outlive the watch. Both start out empty, and inspect
// skips an empty view, which would otherwise match in every block.
std::array<std::string_view, 2> g_secrets;
// Counts pairs of block and secret, not blocks alone: one freed block that holds both secrets adds
// two.
std::atomic<int> g_blocks_with_secret{0};

// Reads the whole block, array cookies included, which clang's address
// sanitizer poisons: the block is still allocated, so the reads are sound, but
// they must go around the instrumentation (memmem is intercepted and checked).
__attribute__((no_sanitize("address"))) bool holds(const unsigned char* block, std::size_t size,
                                                   std::string_view secret) {
  // Adding on the left instead of subtracting on the right keeps a short block from wrapping the
  // unsigned size. For the 25-byte password and a block of 24 bytes, 0 + 25 <= 24 is false and
  // nothing is read.
  for (std::size_t at = 0; at + secret.size() <= size; ++at) {
    std::size_t matched = 0;
    while (matched < secret.size() && block[at + matched] == static_cast<unsigned char>(secret[matched]))
      ++matched;
    if (matched == secret.size())
      return true;
  }
  return false;
}

// Runs in each operator delete below, before the block goes to free, while its bytes may still be
// read. It allocates and frees nothing itself, so it can't call itself again through those
// operators.
void inspect(void* block) {
  if (block == nullptr || !g_watching.load(std::memory_order_relaxed))
    return;
  // The usable size may exceed the size asked for, so the slack at the block's end is searched as
  // well.
  const std::size_t size = malloc_usable_size(block);
  for (const std::string_view secret : g_secrets) {
    if (!secret.empty() && holds(static_cast<const unsigned char*>(block), size, secret))
      g_blocks_with_secret.fetch_add(1, std::memory_order_relaxed);
  }
}

// A request for zero bytes becomes one byte, because malloc(0) may return null while operator new
// must return a pointer or throw.
void* allocate(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size))
    return block;
  throw std::bad_alloc();
}

// Turns the search on for one scope. The secrets are set and the counter cleared before the flag
// goes up, so no block is checked against the previous watch's values. The state is global: two
// watches must not overlap, since the second would reset the first one's count and the first to
// end would switch both off.
class SecretWatch {
 public:
  SecretWatch(std::string_view first, std::string_view second) {
    g_secrets = {first, second};
    g_blocks_with_secret.store(0);
    g_watching.store(true);
  }
  ~SecretWatch() { g_watching.store(false); }
  int blocks_with_secret() const { return g_blocks_with_secret.load(); }
};

}  // namespace

// The replaced forms of new and delete must stay together: each block comes from malloc, which is
// what free and malloc_usable_size require.
void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* block) noexcept {
  inspect(block);
  std::free(block);
}
void operator delete[](void* block) noexcept {
  inspect(block);
  std::free(block);
}
// The sized forms ignore the size they are given and search the usable size, as the unsized ones
// do.
void operator delete(void* block, std::size_t) noexcept {
  inspect(block);
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  inspect(block);
  std::free(block);
}
// The language calls the nothrow forms of delete when a constructor throws inside a nothrow new
// expression.
void operator delete(void* block, const std::nothrow_t&) noexcept {
  inspect(block);
  std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  inspect(block);
  std::free(block);
}

namespace torvelane::rithmic_protocol {
namespace {

constexpr std::string_view kUser = "wipe-test-user-7c1d42";
constexpr std::string_view kPassword = "wipe-test-password-93af0e";

// The control for the tests below: a count of zero there means something only if a copy left
// behind is counted here. The block holds the password and not the user name, hence exactly one.
TEST(LoginCredentialWipe, TheWatchSeesASecretLeftInFreedMemory) {
  SecretWatch watch(kUser, kPassword);
  char* copy = new char[kPassword.size()];
  std::memcpy(copy, kPassword.data(), kPassword.size());
  // Keeps the compiler from dropping the copy and its allocation.
  asm volatile("" : : "r"(copy) : "memory");
  delete[] copy;
  EXPECT_EQ(watch.blocks_with_secret(), 1);
}

TEST(LoginCredentialWipe, CredentialCopiesAreZeroedBeforeRelease) {
  const RithmicRequest request{
      RithmicRequest::Login{kUser, kPassword, "Torvelane", "0.2.2", "Rithmic Test", RithmicPlant::Ticker}};
  // Declared outside the watch because the finished message holds both secrets: its release at the
  // end of the test must not be counted.
  foundation::Result<EncodedMessage, RithmicProtocolError> encoded = EncodedMessage{};
  {
    // Covers only the encoding, so what is counted are blocks released while encode_request works.
    SecretWatch watch(kUser, kPassword);
    encoded = encode_request(request);
    EXPECT_EQ(watch.blocks_with_secret(), 0);
  }
  ASSERT_TRUE(encoded);
  // The message itself carries the password, as the protocol wants.
  const std::string_view bytes(reinterpret_cast<const char*>(encoded->data()), encoded->size());
  EXPECT_NE(bytes.find(kPassword), std::string_view::npos);
  EXPECT_NE(bytes.find(kUser), std::string_view::npos);
}

TEST(LoginCredentialWipe, ABuiltMessageWipesItsCopiesWhenDestroyed) {
  SecretWatch watch(kUser, kPassword);
  {
    // The inner scope destroys the message before the count is read; the view into its password
    // must not be used after that.
    RequestLogin message = build_login_request(
        RithmicRequest::Login{kUser, kPassword, "Torvelane", "0.2.2", "Rithmic Test", RithmicPlant::History});
    const std::string_view password(reinterpret_cast<const char*>(message.password.data()),
                                    message.password.size());
    EXPECT_EQ(password, kPassword);
  }
  EXPECT_EQ(watch.blocks_with_secret(), 0);
}

TEST(LoginCredentialWipe, CredentialRecordCopiesAreZeroedOnEveryPath) {
  // Five leading bytes, 1, 0, 21, 0, 25, then 21 bytes of user name and 25 of password, 51 in all.
  std::vector<std::uint8_t> record{1, 0, static_cast<std::uint8_t>(kUser.size()), 0,
                                   static_cast<std::uint8_t>(kPassword.size())};
  record.insert(record.end(), kUser.begin(), kUser.end());
  record.insert(record.end(), kPassword.begin(), kPassword.end());
  std::vector<std::uint8_t> broken = record;
  // One byte past the stated lengths is enough for the record to be refused.
  broken.push_back(0x01);
  // Comes after both records are built: growing them frees blocks that hold the user name.
  // Destruction runs in reverse order, so the watch also ends before the records are released.
  SecretWatch watch(kUser, kPassword);
  {
    auto copy = copy_credential_record(record);
    ASSERT_TRUE(copy);
    EXPECT_EQ(watch.blocks_with_secret(), 0);
  }
  // The temporary results of these two calls die at the end of their statements, ahead of the last
  // count.
  EXPECT_FALSE(copy_credential_record(broken));
  EXPECT_TRUE(build_credential_record(kUser, kPassword));
  EXPECT_EQ(watch.blocks_with_secret(), 0);
}

RithmicConnection connect_to(const testing::RithmicTestGateway& gateway) {
  RithmicTransportSettings settings;
  settings.connect_timeout = std::chrono::seconds(2);
  settings.handshake_timeout = std::chrono::seconds(2);
  auto connection =
      websocket_connect(gateway.endpoint(), settings, std::make_shared<std::atomic<bool>>(false), nullptr,
                        *build_tls_client_config(gateway.anchors()));
  EXPECT_TRUE(connection);
  // The deadline is a point in time, so its two seconds start after the connection is made.
  connection->set_deadline(foundation::MonotonicClock::now() + std::chrono::seconds(2));
  return std::move(*connection);
}

const RithmicRequest kLogin{
    RithmicRequest::Login{kUser, kPassword, "Torvelane", "0.2.2", "Rithmic Test", RithmicPlant::Ticker}};

TEST(LoginCredentialWipe, ASentLoginLeavesNoCopyBehind) {
  // The gateway never reads, so only the client's copies are ever freed.
  testing::RithmicTestGateway gateway({testing::GatewayScript().hold_open()});
  SecretWatch watch(kUser, kPassword);
  {
    // The connection is closed and its buffers freed at the end of this scope, so the count takes
    // in what it held until then.
    RithmicConnection connection = connect_to(gateway);
    EXPECT_TRUE(send_request(connection, kLogin));
  }
  EXPECT_EQ(watch.blocks_with_secret(), 0);
}

TEST(LoginCredentialWipe, ASendAfterTheGatewaysCloseIsRefusedAndWiped) {
  testing::RithmicTestGateway gateway({testing::GatewayScript().close().hold_open()});
  RithmicConnection connection = connect_to(gateway);
  // Reading first makes the client notice the close, so that the send below meets a connection
  // already known to be gone.
  EXPECT_EQ(
      read_binary_frame(connection, foundation::MonotonicClock::now() + std::chrono::seconds(2)).error(),
      SessionFailureKind::UnexpectedResponse);
  // Starts after the connection and ends before it, so here the count covers the refused send and
  // not the connection's own release.
  SecretWatch watch(kUser, kPassword);
  EXPECT_EQ(send_request(connection, kLogin).error(), SessionFailureKind::ConnectionLost);
  EXPECT_EQ(watch.blocks_with_secret(), 0);
}

}  // namespace
}  // namespace torvelane::rithmic_protocol
