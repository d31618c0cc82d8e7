/*
 * A blocking TLS client for loopback tests that sends and receives plain application bytes with no
 * protocol on top. connect() yields a client only after a finished handshake, so the other methods
 * work on an established SSL object. Both reading methods set the socket's receive timeout first,
 * and it stays in force until the next one replaces it.
 */
#include "net_testing/raw_tls_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace torvelane::net::testing {

namespace {

SSL_CTX* client_context() {
  // Built on first use, shared by all clients in the process and never freed. The server's
  // certificate is not verified, so the handshake does not depend on its issuer.
  static SSL_CTX* const context = [] {
    SSL_CTX* made = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(made, SSL_VERIFY_NONE, nullptr);
    return made;
  }();
  return context;
}

void set_receive_timeout(int fd, std::chrono::milliseconds limit) {
  timeval timeout{};
  timeout.tv_sec = static_cast<time_t>(limit.count() / 1000);
  // The remainder goes into microseconds: 1500 ms gives tv_sec 1 and tv_usec 500000.
  timeout.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
}

}  // namespace

struct RawTlsClient::Session {
  int fd = -1;
  SSL* ssl = nullptr;
  // The SSL object goes first because it works on the descriptor, which SSL_set_fd leaves for this
  // code to close. No close_notify is sent.
  ~Session() {
    if (ssl != nullptr)
      SSL_free(ssl);
    if (fd >= 0)
      ::close(fd);
  }
};

RawTlsClient::RawTlsClient(std::unique_ptr<Session> session) : session_(std::move(session)) {}
RawTlsClient::~RawTlsClient() = default;

std::unique_ptr<RawTlsClient> RawTlsClient::connect(std::uint16_t port) {
  auto session = std::make_unique<Session>();
  session->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (session->fd < 0 ||
      ::connect(session->fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    return nullptr;
  // A handshake the server never answers fails instead of hanging the test.
  set_receive_timeout(session->fd, std::chrono::seconds(10));
  session->ssl = SSL_new(client_context());
  if (session->ssl == nullptr || SSL_set_fd(session->ssl, session->fd) != 1 ||
      SSL_set_tlsext_host_name(session->ssl, "localhost") != 1 || SSL_connect(session->ssl) != 1)
    return nullptr;
  return std::unique_ptr<RawTlsClient>(new RawTlsClient(std::move(session)));
}

bool RawTlsClient::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // SSL_write takes an int length, so input goes out in pieces of at most 1 MiB; 2.5 MiB needs
    // at least three calls.
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
    const int written = SSL_write(session_->ssl, bytes.data(), chunk);
    if (written <= 0)
      return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::string RawTlsClient::read_some(std::size_t most, std::chrono::milliseconds limit) {
  set_receive_timeout(session_->fd, limit);
  std::string bytes(most, '\0');
  const int read = SSL_read(session_->ssl, bytes.data(), static_cast<int>(most));
  // A timeout, an error and the end of the connection all give an empty string.
  bytes.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
  return bytes;
}

bool RawTlsClient::ended_within(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char scratch[16384];
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A zero timeout would mean waiting forever, so less than a millisecond left is rounded up to
    // one.
    set_receive_timeout(session_->fd, std::max(left, std::chrono::milliseconds(1)));
    const int read = SSL_read(session_->ssl, scratch, sizeof(scratch));
    if (read > 0)
      continue;
    const int error = SSL_get_error(session_->ssl, read);
    // A timed-out receive shows as a want-read; anything else is the end.
    if (error != SSL_ERROR_WANT_READ)
      return true;
  }
  return false;
}

}  // namespace torvelane::net::testing
