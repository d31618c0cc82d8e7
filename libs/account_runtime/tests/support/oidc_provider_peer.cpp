/*
 * Runs node's OpenID server as a child process for a test and talks to its control paths over
 * HTTPS. start() creates a temporary folder, writes the certificate, key and authority files
 * there, launches the server and waits for its port file, from which port_ and so origin() follow.
 * The folder is the meeting point of both processes: certificates go in, the port and the log come
 * out. Later calls go through control_request with the authority's anchors, and the destructor
 * ends the child before it removes the folder.
 */
#include "support/oidc_provider_peer.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "account_runtime/url_rules.hpp"
#include "foundation/deadline.hpp"
#include "net/https_client.hpp"

namespace torvelane::account_runtime::testing {

namespace {

using foundation::fail;
using namespace std::chrono_literals;

constexpr auto START_TIMEOUT = 30s;

// Searches the PATH folders from left to right and returns the first executable match. An unset
// PATH is read as empty text, so the result is then nullopt.
std::optional<std::filesystem::path> program_on_path(std::string_view name) {
  const char* path = ::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    // "/a::/b" yields an empty middle entry, which is passed over here instead of standing for the
    // current folder.
    if (folder.empty())
      continue;
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

bool write_file(const std::filesystem::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  // The flush comes before the state is read, because a write error may surface only when buffered
  // text goes out. A failed open also ends here as false.
  return static_cast<bool>(out.flush());
}

// A file that can't be opened reads as empty text, so log() gives "" while there is no log yet.
std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

foundation::Result<std::unique_ptr<OidcProviderPeer>, std::string> OidcProviderPeer::start(
    const net::testing::TestCertificateAuthority& authority) {
  // Both installs are checked before the folder is made, so these failures leave nothing behind on
  // disk.
  const auto node = program_on_path("node");
  if (!node)
    return fail(std::string("node is not on PATH; scripts/setup installs it"));
  const std::filesystem::path modules = TORVELANE_OIDC_PEER_MODULES;
  if (!std::filesystem::exists(modules / "oidc-provider" / "package.json"))
    return fail("oidc-provider is not installed in " + modules.string() + "; run scripts/setup");

  std::string pattern = (std::filesystem::temp_directory_path() / "torvelane-oidc-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so from here on pattern holds the real folder name.
  if (::mkdtemp(pattern.data()) == nullptr)
    return fail(std::string("no temporary folder for the provider"));
  // The peer owns the folder from this point: each later early return destroys it, which ends a
  // started child and removes the files.
  std::unique_ptr<OidcProviderPeer> peer(new OidcProviderPeer(pattern, authority.anchors()));
  const net::testing::CertifiedKey identity = authority.issue_localhost();
  if (!write_file(peer->directory_ / "cert.pem", identity.certificate_pem) ||
      !write_file(peer->directory_ / "key.pem", identity.private_key_pem) ||
      !write_file(peer->ca_file(), authority.certificate_pem()))
    return fail(std::string("the provider's certificate files could not be written"));

  // The shell only points the server's standard error at its log, then
  // becomes the server, so the child owned here is node itself.
  auto child = platform_runtime::spawn_with_null_stdio(
      "/bin/sh", {"-c", "exec \"$@\" 2>\"$0\"", (peer->directory_ / "server.log").string(), node->string(),
                  TORVELANE_OIDC_PEER_SCRIPT, modules.string(), peer->directory_.string()});
  if (!child)
    return fail(std::string("the provider could not be started"));
  peer->server_ = std::move(child).value();

  const std::filesystem::path port_file = peer->directory_ / "port";
  const auto deadline = foundation::Deadline::after(START_TIMEOUT);
  // The port file's appearance is the sign that the server listens. The loop looks for it about
  // every 20 ms until the child ends or the deadline passes.
  while (!std::filesystem::exists(port_file)) {
    auto ended = peer->server_.poll_exit();
    // A failed poll counts as an ended child. The log is read into the message before peer is
    // destroyed, as its folder goes with it.
    if (!ended || ended.value())
      return fail("the provider ended before it listened:\n" + peer->log());
    if (deadline.expired())
      return fail("the provider did not listen within 30 s:\n" + peer->log());
    std::this_thread::sleep_for(20ms);
  }
  const int port = std::atoi(read_file(port_file).c_str());
  // atoi gives 0 for empty or non-numeric text, so that is refused along with numbers out of
  // range. The upper bound keeps the cast to 16 bits exact: 49152 stays 49152.
  if (port <= 0 || port > 65535)
    return fail("the provider wrote no port:\n" + peer->log());
  peer->port_ = static_cast<std::uint16_t>(port);
  return peer;
}

OidcProviderPeer::~OidcProviderPeer() {
  (void)server_.kill_and_wait();
  // The error_code overload keeps a file system error from being thrown out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

std::string OidcProviderPeer::log() const {
  return read_file(directory_ / "server.log");
}

namespace {

// Turns a transport error and a status other than 200 alike into failure text, the latter with the
// status and body. The request holds a pointer to the anchors, which must outlive the call.
foundation::Result<std::string, std::string> control_request(const net::TrustAnchors& anchors,
                                                             net::HttpsRequest request) {
  auto client = net::HttpsClient::create();
  if (!client)
    return fail(std::string(net::message(client.error())));
  request.anchors = &anchors;
  request.timeout = 10s;
  auto reply = client.value().perform(request);
  if (!reply)
    return fail(std::string(net::message(reply.error())));
  if (reply.value().status != 200)
    return fail("status " + std::to_string(reply.value().status) + ": " + reply.value().body);
  return std::move(reply.value().body);
}

}  // namespace

// Compares the body with the two exact texts, so even an added space makes the answer a failure
// and not a false.
foundation::Result<bool, std::string> OidcProviderPeer::refresh_token_active(std::string_view token) const {
  net::HttpsRequest request;
  request.url = origin() + "/test/refresh-token?token=" + percent_encode_form_value(token);
  auto body = control_request(anchors_, std::move(request));
  if (!body)
    return fail(body.error());
  if (body.value() == R"({"active":true})")
    return true;
  if (body.value() == R"({"active":false})")
    return false;
  return fail("unexpected answer " + body.value());
}

foundation::Result<void, std::string> OidcProviderPeer::set_profile(std::string_view subject,
                                                                    std::string_view display_name,
                                                                    std::string_view email,
                                                                    std::string_view photo_url) const {
  net::HttpsRequest request;
  request.method = net::HttpMethod::Post;
  request.url = origin() + "/test/profile";
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  // The values are encoded so that an "&" or "=" inside one can't start another field. An empty
  // value is still sent, as "photo_url=".
  request.body = "subject=" + percent_encode_form_value(subject) +
                 "&display_name=" + percent_encode_form_value(display_name) +
                 "&email=" + percent_encode_form_value(email) +
                 "&photo_url=" + percent_encode_form_value(photo_url);
  auto body = control_request(anchors_, std::move(request));
  if (!body)
    return fail(body.error());
  return {};
}

std::filesystem::path oidc_browser_directory() {
  return TORVELANE_OIDC_PEER_BROWSER_DIR;
}

}  // namespace torvelane::account_runtime::testing
