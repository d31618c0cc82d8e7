// After a login, no copy of the password may be left in the client's memory,
// in the clear or masked as a WebSocket client masks its frames (XOR with a
// four-byte key, which the bytes before the password give away). The gateway
// runs in a process of its own, so that only the client's copies can be
// found; the scan reads every private writable mapping of this process but
// the main thread's stack, and only its resident pages.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform_runtime/secret_bytes.hpp"
#include "rithmic_protocol/logged_in_session.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define TORVELANE_SCAN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TORVELANE_SCAN_ASAN 1
#endif
#endif
#ifdef TORVELANE_SCAN_ASAN
#include <sanitizer/asan_interface.h>
#endif

extern char** environ;

namespace torvelane::rithmic_protocol {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPassword = "heap-scan-password-5e1f77c2a9";

// The gateway process, stopped and reaped when this goes.
class GatewayProcess {
 public:
  GatewayProcess() {
    const auto program =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "rithmic_gateway_process";
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
      return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    const bool spawned = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    stdin_ = input[1];
    if (!spawned) {
      pid_ = -1;
      ::close(output[0]);
      return;
    }
    // The port, then the certificate; both lines arrive once the gateway listens.
    FILE* lines = ::fdopen(output[0], "r");
    std::string port_line = read_line(lines);
    std::string certificate = read_line(lines);
    std::fclose(lines);
    if (port_line.empty() || certificate.empty() || certificate.size() % 2 != 0)
      return;
    std::vector<std::byte> der;
    for (std::size_t at = 0; at < certificate.size(); at += 2)
      der.push_back(static_cast<std::byte>(std::stoul(certificate.substr(at, 2), nullptr, 16)));
    if (!anchors_.add_der(der))
      return;
    port_ = static_cast<std::uint16_t>(std::stoul(port_line));
  }
  GatewayProcess(const GatewayProcess&) = delete;
  GatewayProcess& operator=(const GatewayProcess&) = delete;
  ~GatewayProcess() {
    if (stdin_ >= 0)
      ::close(stdin_);
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  bool ready() const { return port_ != 0; }
  RithmicEndpoint endpoint() const {
    return {"wss://localhost:" + std::to_string(port_) + "/", "localhost", port_};
  }
  const net::TrustAnchors& anchors() const { return anchors_; }

 private:
  static std::string read_line(FILE* from) {
    std::string line;
    for (int c = std::fgetc(from); c != EOF && c != '\n'; c = std::fgetc(from))
      line.push_back(static_cast<char>(c));
    return line;
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  std::uint16_t port_ = 0;
  net::TrustAnchors anchors_;
};

struct Region {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  std::string name;
};

// Private writable mappings, without the main thread's stack, the kernel's
// pages and, under AddressSanitizer, its shadow of the address space.
std::vector<Region> writable_regions() {
  std::uintptr_t shadow_begin = 0;
  std::uintptr_t shadow_end = 0;
#ifdef TORVELANE_SCAN_ASAN
  std::size_t scale = 0;
  std::size_t offset = 0;
  __asan_get_shadow_mapping(&scale, &offset);
  shadow_begin = offset;
  shadow_end = offset + (std::uintptr_t{0x7fffffffffff} >> scale) + 1;
#endif
  std::vector<Region> regions;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, permissions, offset_text, device, inode, name;
    fields >> range >> permissions >> offset_text >> device >> inode;
    std::getline(fields >> std::ws, name);
    if (permissions.size() < 4 || permissions[0] != 'r' || permissions[1] != 'w' || permissions[3] != 'p')
      continue;
    if (name == "[stack]" || name == "[vvar]" || name == "[vsyscall]")
      continue;
    const auto dash = range.find('-');
    Region region{std::stoull(range.substr(0, dash), nullptr, 16),
                  std::stoull(range.substr(dash + 1), nullptr, 16), name};
    if (region.begin < shadow_end && region.end > shadow_begin)
      continue;
    regions.push_back(std::move(region));
  }
  return regions;
}

// Where `secret` lies in [begin, end) under a four-byte XOR mask, the zero
// mask included. Freed and poisoned bytes are read too, so the reads go
// around AddressSanitizer.
__attribute__((no_sanitize("address"))) void find_masked(const unsigned char* begin, const unsigned char* end,
                                                         std::string_view secret,
                                                         std::vector<std::uintptr_t>& found) {
  const std::size_t n = secret.size();
  if (static_cast<std::size_t>(end - begin) < n)
    return;
  const auto* s = reinterpret_cast<const unsigned char*>(secret.data());
  for (const unsigned char* at = begin; at + n <= end; ++at) {
    const unsigned char key[4] = {
        static_cast<unsigned char>(at[0] ^ s[0]), static_cast<unsigned char>(at[1] ^ s[1]),
        static_cast<unsigned char>(at[2] ^ s[2]), static_cast<unsigned char>(at[3] ^ s[3])};
    std::size_t i = 4;
    while (i < n && static_cast<unsigned char>(at[i] ^ s[i]) == key[i % 4])
      ++i;
    if (i == n)
      found.push_back(reinterpret_cast<std::uintptr_t>(at));
  }
}

// Every resident run of pages of every region, scanned.
std::vector<std::string> copies_in_memory(std::string_view secret) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  constexpr std::uintptr_t CHUNK_PAGES = 16'384;
  std::vector<std::string> copies;
  std::vector<unsigned char> resident(CHUNK_PAGES);
  for (const Region& region : writable_regions()) {
    std::vector<std::uintptr_t> found;
    for (std::uintptr_t chunk = region.begin; chunk < region.end; chunk += CHUNK_PAGES * page) {
      const std::uintptr_t chunk_end = std::min(region.end, chunk + CHUNK_PAGES * page);
      const std::uintptr_t pages = (chunk_end - chunk) / page;
      if (::mincore(reinterpret_cast<void*>(chunk), chunk_end - chunk, resident.data()) != 0)
        continue;
      std::uintptr_t run = 0;
      for (std::uintptr_t i = 0; i <= pages; ++i) {
        if (i < pages && (resident[i] & 1) != 0)
          continue;
        if (i > run)
          find_masked(reinterpret_cast<const unsigned char*>(chunk + run * page),
                      reinterpret_cast<const unsigned char*>(chunk + i * page), secret, found);
        run = i + 1;
      }
    }
    for (const std::uintptr_t at : found) {
      std::ostringstream text;
      text << std::hex << at << " in " << (region.name.empty() ? "anonymous memory" : region.name);
      copies.push_back(text.str());
    }
  }
  return copies;
}

TEST(LoginHeapScan, TheScanFindsAMaskedCopy) {
  std::vector<unsigned char> masked(kPassword.size() + 3);
  const unsigned char key[4] = {0x5a, 0x13, 0xc4, 0x7e};
  // At an offset that is not the key's.
  for (std::size_t i = 0; i < kPassword.size(); ++i)
    masked[3 + i] = static_cast<unsigned char>(kPassword[i]) ^ key[(i + 3) % 4];
  EXPECT_EQ(copies_in_memory(kPassword).size(), 1u);
  platform_runtime::wipe_bytes(masked.data(), masked.size());
  EXPECT_TRUE(copies_in_memory(kPassword).empty());
}

TEST(LoginHeapScan, NoCopyOfThePasswordOutlivesTheLogin) {
  const GatewayProcess gateway;
  ASSERT_TRUE(gateway.ready());
  auto tls = build_tls_client_config(gateway.anchors());
  ASSERT_TRUE(tls);
  // The caller's copy, wiped as the vault's record is once the login is done.
  std::array<char, kPassword.size()> password{};
  std::copy(kPassword.begin(), kPassword.end(), password.begin());
  RithmicTransportSettings settings;
  settings.connect_timeout = 5s;
  settings.handshake_timeout = 5s;
  settings.request_timeout = 5s;
  settings.close_timeout = 1s;
  auto session = connect_and_login(
      gateway.endpoint(), {"heap-scan-user", {password.data(), password.size()}}, {"Torvelane", "0.2.2"},
      settings, std::make_shared<std::atomic<bool>>(false), nullptr, std::move(*tls), LoginPlant::Ticker);
  platform_runtime::wipe_bytes(password.data(), password.size());
  ASSERT_TRUE(session) << name(session.error());
  // The connection is still open, as a session keeps it.
  EXPECT_EQ(copies_in_memory(kPassword), std::vector<std::string>{});
}

}  // namespace
}  // namespace torvelane::rithmic_protocol
