// One TLS WebSocket connection to a Rithmic gateway: name resolution on the
// "rithmic-dns" thread, TCP connect with the time left shared among the
// addresses (at most 1 s per attempt, passes 100 ms apart), registration of the
// socket in an abort slot another thread may cut it through, then the TLS and
// WebSocket handshakes under a second deadline. Every wait is a slice of at
// most 100 ms with the cancel flag looked at between slices (a TCP attempt of
// up to 1 s excepted). The gateway's endpoint and the trust anchors are fixed
// values handed in by the caller; nothing is read from the environment.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/result.hpp"
#include "net/deadline_socket.hpp"
#include "net/tls_client_config.hpp"
#include "net/trust_anchors.hpp"
#include "net/websocket_session.hpp"
#include "rithmic_protocol/name_resolver.hpp"
#include "rithmic_protocol/session_config.hpp"
#include "rithmic_protocol/session_errors.hpp"

namespace torvelane::rithmic_protocol {

inline constexpr foundation::Duration CONNECT_ATTEMPT_LIMIT = std::chrono::seconds(1);
inline constexpr foundation::Duration CONNECT_RETRY_PAUSE = std::chrono::milliseconds(100);
inline constexpr foundation::Duration RESOLVER_WAIT_SLICE = std::chrono::milliseconds(100);
inline constexpr std::size_t WS_READ_CHUNK_LIMIT = 65'536;

// Shared between a session's thread and the thread that may stop it. The
// aborted flag, once set, stays set; the socket is written only under the lock.
class AbortSlot {
 public:
  // Holds the socket of a new connection, replacing the previous one. False,
  // with the socket shut down, when the slot was aborted before or during the
  // registration: the flag is looked at without and then under the lock, so
  // an abort racing with this either finds the socket here or is seen here.
  [[nodiscard]] bool register_socket(const net::SharedSocket& socket);
  // Sets the flag, then shuts the registered socket down (a blocked call on it
  // ends at once) and lets it go. Any thread; safe to repeat.
  void abort();
  bool aborted() const { return aborted_.load(std::memory_order_acquire); }
  bool holds_socket() const;

 private:
  mutable std::mutex mutex_;
  net::SharedSocket socket_;
  std::atomic<bool> aborted_{false};
};

// The established WebSocket connection in the client role. Used by one thread
// at a time; moved, never shared. Dropping it closes nothing by itself: the
// socket closes when the abort slot lets go of it as well.
class RithmicConnection {
 public:
  RithmicConnection(net::WebSocketSession websocket, std::uint64_t max_message_bytes)
      : websocket_(std::move(websocket)), max_message_bytes_(max_message_bytes) {}

  net::WebSocketSession& websocket() { return websocket_; }
  std::uint64_t max_message_bytes() const { return max_message_bytes_; }
  // Applies to every socket call until set again.
  void set_deadline(net::MonotonicTime when) { websocket_.set_deadline(when); }
  // Later slices no longer look at the cancel flag.
  void clear_cancel_flag() { websocket_.clear_cancel_flag(); }

  // False once a close frame was read or an operation failed: a send then
  // writes nothing.
  bool active() const { return active_; }
  void mark_inactive() { active_ = false; }
  // The closing handshake the gateway began has completed.
  bool close_completed() const { return close_completed_; }
  void mark_close_completed() {
    active_ = false;
    close_completed_ = true;
  }

 private:
  net::WebSocketSession websocket_;
  std::uint64_t max_message_bytes_;
  bool active_ = true;
  bool close_completed_ = false;
};

// TLS 1.2 and 1.3 with the library's default suites and groups, server chains
// verified against the compiled-in Mozilla roots (plus the build's optional
// development anchor) and never the system store, the host name checked,
// server name indication on, no ALPN, no client certificate. TlsFailed when
// the TLS library refuses the configuration.
foundation::Result<net::TlsClientConfig, SessionFailureKind> build_tls_client_config();
// The same configuration over other anchors (a test authority).
foundation::Result<net::TlsClientConfig, SessionFailureKind> build_tls_client_config(
    const net::TrustAnchors& anchors);

// Resolves through the process's shared resolver, connects, registers the
// socket in `abort` (when given) and runs both handshakes. Blocks for at most
// connect_timeout plus handshake_timeout plus one slice per phase. The
// failure kinds: Stopped, NameResolutionFailed, TcpConnectFailed, TlsFailed,
// HandshakeFailed, TimedOut.
foundation::Result<RithmicConnection, SessionFailureKind> websocket_connect(
    const RithmicEndpoint& endpoint, const RithmicTransportSettings& settings, net::CancelFlag cancel,
    AbortSlot* abort, net::TlsClientConfig tls);
// The same through a given resolver (`nullopt`: none could be started).
foundation::Result<RithmicConnection, SessionFailureKind> websocket_connect(
    const RithmicEndpoint& endpoint, const RithmicTransportSettings& settings, net::CancelFlag cancel,
    AbortSlot* abort, net::TlsClientConfig tls, const std::optional<ResolverSender>& resolver);

}  // namespace torvelane::rithmic_protocol
