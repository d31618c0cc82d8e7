// The development terminal's Hyperliquid service: the live market of the
// Hyperliquid-compatible test server (info endpoint and stream on one port,
// the recorded documents served as a market whose BTC minutes keep coming)
// on the port the development build names, with a certificate of the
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
#include <charconv>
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

#include "hyperliquid_test_server.hpp"
#include "hyperliquid_testing/recorded_documents.hpp"
#include "net_testing/test_certificate_authority.hpp"

namespace {

namespace fs = std::filesystem;
using torvelane::market_runtime::testing::HyperliquidTestServer;
using torvelane::market_runtime::testing::LiveMarket;
using torvelane::net::testing::CertifiedKey;
using torvelane::net::testing::TestCertificateAuthority;

constexpr std::string_view USAGE =
    "usage: hyperliquid_dev_server --authority <folder> --port <port> [--minute-ms <ms>] "
    "[--history-minutes <count>]\n"
    "       hyperliquid_dev_server --authority <folder> --issue-identity <folder>\n"
    "The authority folder holds the development root (ca.pem) and its key (ca-key.pem).\n";

void say(const std::string& line) {
  std::fprintf(stdout, "hyperliquid dev server: %s\n", line.c_str());
  std::fflush(stdout);
}

int fail(const std::string& line) {
  std::fprintf(stderr, "hyperliquid dev server: %s\n", line.c_str());
  return 1;
}

struct Options {
  fs::path authority;
  std::optional<std::uint16_t> port;
  std::optional<fs::path> issue_identity;
  int minute_ms = 2000;
  int history_minutes = 120;
};

std::optional<int> whole_number(std::string_view text, int low, int high) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
    return std::nullopt;
  return value;
}

std::optional<Options> read_options(int argc, char** argv, std::string& why) {
  Options options;
  bool has_authority = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (i + 1 >= argc) {
      why = "missing value after " + std::string(name);
      return std::nullopt;
    }
    const std::string_view value = argv[++i];
    if (name == "--authority") {
      options.authority = std::string(value);
      has_authority = true;
    } else if (name == "--issue-identity") {
      options.issue_identity = std::string(value);
    } else if (name == "--port") {
      const auto port = whole_number(value, 1, 65535);
      if (!port) {
        why = "the port must be 1 to 65535, not " + std::string(value);
        return std::nullopt;
      }
      options.port = static_cast<std::uint16_t>(*port);
    } else if (name == "--minute-ms") {
      const auto minute = whole_number(value, 50, 3'600'000);
      if (!minute) {
        why = "a market minute must last 50 to 3600000 ms, not " + std::string(value);
        return std::nullopt;
      }
      options.minute_ms = *minute;
    } else if (name == "--history-minutes") {
      const auto minutes = whole_number(value, 1, 5000);
      if (!minutes) {
        why = "the history must hold 1 to 5000 minutes, not " + std::string(value);
        return std::nullopt;
      }
      options.history_minutes = *minutes;
    } else {
      why = "unknown option " + std::string(name);
      return std::nullopt;
    }
  }
  if (!has_authority || options.port.has_value() == options.issue_identity.has_value()) {
    why = "give --authority and either --port or --issue-identity";
    return std::nullopt;
  }
  return options;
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

// Everything the market is made of must be there before the first client
// asks: a missing recording would otherwise surface as an empty frame.
bool recordings_present(std::string& why) {
  for (const char* name : {"ws/trades_btc.json", "ws/trades_empty.json", "ws/l2book_btc_20x20.json",
                           "ws/bbo_btc.json", "info/metaandassetctxs_main_trimmed34.json"}) {
    auto text = torvelane::hyperliquid_market::testing::read_recorded_document(name);
    if (!text) {
      why = text.error();
      return false;
    }
  }
  return true;
}

int serve(const TestCertificateAuthority& authority, const Options& options, const sigset_t& stops) {
  std::string why;
  if (!recordings_present(why))
    return fail(why);
  if (!port_free(*options.port))
    return fail("127.0.0.1:" + std::to_string(*options.port) + " is in use");
  LiveMarket market;
  market.minute = std::chrono::milliseconds(options.minute_ms);
  market.history_minutes = options.history_minutes;
  market.service_errors = false;
  HyperliquidTestServer server(std::move(market), authority, *options.port);
  say("serving " + std::string(LiveMarket{}.coin) + " at https://127.0.0.1:" + std::to_string(*options.port) +
      "/info and wss://127.0.0.1:" + std::to_string(*options.port) + "/ws");

  // What the terminal asks for is shown as it arrives (pings left out), so
  // a run shows which documents it fetched and which streams it subscribed.
  std::size_t shown = 0;
  std::size_t shown_info = 0;
  const timespec poll{0, 200'000'000};
  for (;;) {
    siginfo_t info{};
    const int signal = ::sigtimedwait(&stops, &info, &poll);
    if (signal > 0) {
      say(std::string("stopping on ") + ::strsignal(signal));
      break;
    }
    const std::vector<std::string> fetched = server.info_requests();
    for (; shown_info < fetched.size(); ++shown_info)
      say("info request " + fetched[shown_info]);
    const std::vector<std::string> received = server.received();
    for (; shown < received.size(); ++shown) {
      if (received[shown].find("\"ping\"") == std::string::npos)
        say("received " + received[shown]);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  const auto options = read_options(argc, argv, why);
  if (!options) {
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

  const auto authority = load_authority(options->authority, why);
  if (!authority)
    return fail(why);
  if (options->issue_identity)
    return issue_identity(*authority, *options->issue_identity);
  return serve(*authority, *options, stops);
}
