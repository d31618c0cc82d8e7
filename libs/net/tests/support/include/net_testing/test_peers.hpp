// Loopback peers for network tests, on Boost.Beast: a TLS (or plain)
// WebSocket server whose every connection runs a script on its own thread,
// and a TLS HTTPS server answering through a handler. Both listen on
// 127.0.0.1 with an ephemeral port, are started by the test itself and stop
// (closing every connection) when destroyed. Both keep the bounds of
// `PeerLimits`, so that no client, however many or slow, holds the server:
// a finished connection's thread is joined, at most so many connections are
// served, a connection that has not sent its first request by the deadline
// is cut, and a message over the size is refused. No Asio type shows here.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net_testing/test_certificate_authority.hpp"

namespace torvelane::net::testing {

enum class HandshakeMode : std::uint8_t {
  // TLS and the WebSocket upgrade are accepted; then the script runs.
  Accept,
  // TLS is accepted, the upgrade request is answered with a plain 200.
  RefuseUpgrade,
  // TCP is accepted and nothing is ever sent.
  Silent,
};

// What a timed read met.
struct TimedRead {
  enum class Status : std::uint8_t { Message, TimedOut, Closed };
  Status status = Status::Closed;
  std::string text;
};

// One accepted WebSocket connection, used by its script on the server thread.
class ServerConnection {
 public:
  virtual ~ServerConnection() = default;
  virtual bool send_text(std::string_view text) = 0;
  virtual bool send_binary(std::string_view bytes) = 0;
  virtual bool send_ping(std::string_view payload) = 0;
  virtual bool send_pong(std::string_view payload) = 0;
  virtual bool send_close() = 0;
  // Bytes straight into the (TLS) stream, for frames cut at chosen places.
  virtual bool write_raw(std::string_view bytes) = 0;
  // The next text or binary message from the client; nullopt when the
  // connection failed or closed.
  virtual std::optional<std::string> read_message() = 0;
  // The next message if one arrives before `deadline`. A read cut short by
  // the deadline stays pending and the next read goes on with it, so no byte
  // is lost; meanwhile only send_text, send_binary, read_message, pause and
  // drop may be used.
  virtual TimedRead read_message_until(std::chrono::steady_clock::time_point deadline) = 0;
  // Whether a read met the client's close frame.
  virtual bool close_received() const = 0;
  // Payloads of the pongs received so far (seen while reading).
  virtual std::vector<std::string> pongs() const = 0;
  // The upgrade request as received, header names in lower case.
  virtual const std::vector<std::pair<std::string, std::string>>& request_headers() const = 0;
  virtual std::string request_target() const = 0;
  // Sleeps, waking early when the server stops; false if it stopped.
  virtual bool pause(std::chrono::milliseconds duration) = 0;
  // Ends the TCP connection without a close frame or TLS close alert.
  virtual void drop() = 0;
  // Writes `bytes` raw, over and over, for `duration` or until the client
  // goes away or the server stops. With `read_client` whatever the client
  // sends meanwhile is read and dropped, so its answers never fill the
  // socket; without it nothing is read. Plain (ws) connections only.
  virtual void flood(std::string_view bytes, std::chrono::milliseconds duration, bool read_client) = 0;
};

struct HttpRequestSeen {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::optional<std::string> header(std::string_view lower_case_name) const;
};

struct HttpReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Waited before the reply is written (a slow server).
  std::chrono::milliseconds delay{0};
  // Present: the headers (announcing the whole body) and this many body bytes
  // are written, then the connection stalls for `stall` and is closed.
  std::optional<std::size_t> stall_after_bytes = std::nullopt;
  std::chrono::milliseconds stall{0};
  // Instead of answering, the connection is reset (no TLS close alert).
  bool reset = false;
  // Present: written as it stands in place of the status line and headers
  // (ending with the blank line), followed by the body; the connection is
  // closed after it. For answers the formatted form cannot hold.
  std::optional<std::string> raw_head = std::nullopt;
};

// What a peer bears of its clients.
struct PeerLimits {
  // Connections served at once. A newcomer past it takes the place of the
  // oldest one still in its handshake, or is closed when every one has
  // sent its first request.
  std::size_t max_connections = 256;
  // From the accept to the end of the first request (the TLS handshake, the
  // upgrade request or the first HTTP request); a connection still short of
  // it then is cut, however slowly it keeps sending.
  std::chrono::milliseconds handshake_deadline{10'000};
  // The largest WebSocket message or HTTP request body read; a larger one
  // ends its connection (HTTP with a 413 answer) before its bytes are kept.
  std::size_t max_message_bytes = std::size_t{64} << 20;
};

// An unmasked server frame (FIN set) with the given opcode.
std::string server_frame(std::uint8_t opcode, std::string_view payload, bool fin = true);

struct WebSocketServerOptions {
  CertifiedKey identity;
  bool tls = true;
  HandshakeMode mode = HandshakeMode::Accept;
  // Added to the upgrade answer (a server that names what was not asked for).
  std::vector<std::pair<std::string, std::string>> response_headers{};
  // Listens on [::1] instead of 127.0.0.1.
  bool ipv6 = false;
  // Nonzero: listens on this port instead of an ephemeral one (a development
  // server whose port a build names). A port that cannot be had ends the
  // process, as any listen failure of a test peer does.
  std::uint16_t port = 0;
  // Set: a request that asks for no WebSocket upgrade is answered by it, on
  // the same connection while the client keeps it alive (a service whose
  // HTTP API and stream share one host and port).
  std::function<HttpReply(const HttpRequestSeen&)> http{};
  PeerLimits limits{};
};

// Whether this machine lets a socket listen on [::1].
bool ipv6_loopback_available();

class WebSocketTestServer {
 public:
  using Script = std::function<void(ServerConnection&)>;
  WebSocketTestServer(WebSocketServerOptions options, Script script);
  ~WebSocketTestServer();
  WebSocketTestServer(const WebSocketTestServer&) = delete;
  WebSocketTestServer& operator=(const WebSocketTestServer&) = delete;

  std::uint16_t port() const;
  // "wss://<host>:<port><path>" (or ws:// for a plain server).
  std::string url(std::string_view host = "localhost", std::string_view path = "/ws") const;
  // Connections taken in to be served (not those closed at once at the cap).
  std::size_t connections() const;
  // Threads serving connections that have not yet been joined.
  std::size_t connection_threads() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// `content` served as a file: a "Range: bytes=N-" with N below its size gets
// 206 with "Content-Range: bytes N-{size - 1}/{size}" and the rest; one at or
// past the size gets 416; no Range (or another form) gets 200 with it all.
HttpReply file_reply(const HttpRequestSeen& request, std::string_view content);

class HttpsTestServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequestSeen&)>;
  HttpsTestServer(CertifiedKey identity, Handler handler, PeerLimits limits = {});
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  std::uint16_t port() const;
  std::string url(std::string_view path, std::string_view host = "localhost") const;
  std::size_t requests() const;
  std::size_t connections() const;
  std::size_t connection_threads() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace torvelane::net::testing
