// The development terminal's Hyperliquid service: the generated market
// (info endpoint and stream on one port; BTC, ETH and a spot pair, each one
// seeded walk of trades that its candles, book and quotes are made of, on a
// clock that may run faster than the wall clock but never ahead of it) on
// the port the development build names, with a certificate of the
// development authority that build trusts. It also issues that authority's
// loopback certificate for the local OpenID provider. Runs until SIGTERM,
// SIGINT or SIGHUP, or until the process that started it is gone; test tree
// only (scripts/run starts it).
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <netinet/in.h>
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "dev_server_settings.hpp"
#include "generated_market_server.hpp"
#include "net_testing/test_certificate_authority.hpp"

namespace {

namespace fs = std::filesystem;
using torvelane::market_runtime::testing::DevServerSettings;
using torvelane::market_runtime::testing::GeneratedMarketServer;
using torvelane::market_runtime::testing::SeenMessage;
using torvelane::net::testing::CertifiedKey;
using torvelane::net::testing::TestCertificateAuthority;

constexpr std::string_view USAGE =
    "usage: hyperliquid_dev_server --authority <folder> --port <port> [--seed <number>] [--speed <factor>]\n"
    "                              [--behind-minutes <minutes>] [--coins <coin>,<coin>...]\n"
    "       hyperliquid_dev_server --authority <folder> --issue-identity <folder>\n"
    "The authority folder holds the development root (ca.pem) and its key (ca-key.pem).\n"
    "The market: seed 92; speed 30 (a market minute every 2 s); a sped-up market starts 480 minutes\n"
    "behind the wall clock (0 at speed 1) and keeps step with it once it gets there; coins BTC,ETH,@107\n"
    "(known: BTC, ETH, SOL, @107 (HYPE/USDC), PURR/USDC; at least one perpetual).\n";

void say(const std::string& line) {
  std::fprintf(stdout, "hyperliquid dev server: %s\n", line.c_str());
  std::fflush(stdout);
}

int fail(const std::string& line) {
  std::fprintf(stderr, "hyperliquid dev server: %s\n", line.c_str());
  return 1;
}

std::optional<std::string> read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

std::optional<TestCertificateAuthority> load_authority(const fs::path& folder, std::string& why) {
  const auto certificate = read_text(folder / "ca.pem");
  const auto key = read_text(folder / "ca-key.pem");
  if (!certificate || !key) {
    why = "the development authority is not in " + folder.string() + " (ca.pem and ca-key.pem)";
    return std::nullopt;
  }
  auto authority = TestCertificateAuthority::from_pem(*certificate, *key);
  if (!authority)
    why = "the development authority in " + folder.string() + " is not a root certificate with its key";
  return authority;
}

// Written whole or not at all, readable by the owner only (one file holds a
// private key): a fresh temporary file that no link or earlier file can stand
// in for, renamed over the target.
bool write_private_file(const fs::path& file, const std::string& text) {
  const fs::path part = file.string() + ".part";
  ::unlink(part.c_str());
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t step = ::write(fd, text.data() + written, text.size() - written);
    if (step < 0 && errno == EINTR)
      continue;
    if (step <= 0)
      break;
    written += static_cast<std::size_t>(step);
  }
  const bool ok = written == text.size() && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !ok || ::rename(part.c_str(), file.c_str()) != 0) {
    ::unlink(part.c_str());
    return false;
  }
  return true;
}

int issue_identity(const TestCertificateAuthority& authority, const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error || !fs::is_directory(folder))
    return fail("cannot make the folder " + folder.string());
  const CertifiedKey identity = authority.issue_localhost();
  if (!write_private_file(folder / "cert.pem", identity.certificate_pem) ||
      !write_private_file(folder / "key.pem", identity.private_key_pem))
    return fail("cannot write the identity into " + folder.string());
  say("issued a loopback certificate into " + folder.string());
  return 0;
}

// The test peer's listener ends the process when it cannot listen; a port
// already taken is said here in words first.
bool port_free(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  const int reuse = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return free;
}

int serve(const TestCertificateAuthority& authority, const DevServerSettings& settings,
          const sigset_t& stops) {
  if (!port_free(*settings.port))
    return fail("127.0.0.1:" + std::to_string(*settings.port) + " is in use");
  GeneratedMarketServer server(settings.market, authority, *settings.port);
  std::string coins;
  for (const auto& coin : settings.market.coins)
    coins += (coins.empty() ? "" : ", ") + coin;
  say("serving " + coins + " at https://127.0.0.1:" + std::to_string(*settings.port) +
      "/info and wss://127.0.0.1:" + std::to_string(*settings.port) + "/ws (seed " +
      std::to_string(settings.market.seed) + ", speed " + std::to_string(settings.market.speed) +
      "x, starting " + std::to_string(settings.market.behind.count()) + " minutes behind the wall clock)");

  // What the terminal asks for is shown as it arrives (pings left out), so
  // a run shows which documents it fetched and which streams it subscribed;
  // each look takes only what came since the last.
  std::uint64_t next = 0;
  const timespec poll{0, 200'000'000};
  for (;;) {
    siginfo_t info{};
    const int signal = ::sigtimedwait(&stops, &info, &poll);
    if (signal > 0) {
      say(std::string("stopping on ") + ::strsignal(signal));
      break;
    }
    for (const SeenMessage& message : server.messages_since(next)) {
      if (message.sequence > next)
        say(std::to_string(message.sequence - next) + " messages came too fast to be shown");
      next = message.sequence + 1;
      if (message.kind == SeenMessage::Kind::Info)
        say("info request " + message.text);
      else if (message.text.find("\"ping\"") == std::string::npos)
        say("received " + message.text);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const auto settings = torvelane::market_runtime::testing::read_dev_server_settings(arguments);
  if (!settings) {
    const std::string why = settings.error().display();
    std::fprintf(stderr, "hyperliquid dev server: %s\n%.*s", why.c_str(), static_cast<int>(USAGE.size()),
                 USAGE.data());
    return 2;
  }
  // Blocked before any thread exists, so every thread leaves the stop
  // signals to the wait below; a parent that dies sends one too.
  sigset_t stops;
  sigemptyset(&stops);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP})
    sigaddset(&stops, signal);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  const pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent)
    return 0;

  std::string why;
  const auto authority = load_authority(settings->authority, why);
  if (!authority)
    return fail(why);
  if (settings->issue_identity)
    return issue_identity(*authority, *settings->issue_identity);
  return serve(*authority, *settings, stops);
}
