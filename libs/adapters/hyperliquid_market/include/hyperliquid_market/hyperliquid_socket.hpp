// HyperliquidSocket: the one WebSocket session of the Hyperliquid live feed,
// opened under one deadline and the provider's stop flag, then polled by the
// provider thread with short read deadlines. Every failure is one of the
// adapter's fixed "hyperliquid socket ..." texts; a read that times out loses
// nothing, and a server ping is answered within the read that meets it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/deadline.hpp"
#include "hyperliquid_market/adapter_error.hpp"
#include "net/deadline_socket.hpp"
#include "net/trust_anchors.hpp"
#include "net/websocket_session.hpp"

namespace torvelane::hyperliquid_market {

// The successful outcome of a read: one whole text message, or the arrival
// of a pong (its payload is dropped).
struct SocketRead {
  enum class Kind : std::uint8_t { Text, Pong };
  Kind kind = Kind::Text;
  // The message text for Text, owned by the caller; empty for Pong.
  std::string text;

  friend bool operator==(const SocketRead&, const SocketRead&) = default;
};

// The provider's public API host, used when the build names no host.
inline constexpr std::string_view HYPERLIQUID_PUBLIC_HOST = "api.hyperliquid.xyz";

class HyperliquidSocket {
 public:
  // How long a sent message (and a pong answering a ping) may take.
  static constexpr std::chrono::seconds WRITE_TIMEOUT{5};
  // The longest one TCP connect attempt may last.
  static constexpr std::chrono::seconds CONNECT_ATTEMPT_CAP{5};

  // URL check, resolution, TCP, TLS and WebSocket handshakes, all within
  // `timeout` and ended early by `cancel` (a slow name resolution is not cut
  // short). Servers are verified against the compiled-in provider anchors.
  static HyperliquidResult<HyperliquidSocket> connect(std::string_view url, foundation::Duration timeout,
                                                      net::CancelFlag cancel);
  // The same against other anchors (a development or test server).
  static HyperliquidResult<HyperliquidSocket> connect(std::string_view url, foundation::Duration timeout,
                                                      net::CancelFlag cancel,
                                                      const net::TrustAnchors& anchors);

  HyperliquidSocket(HyperliquidSocket&&) noexcept = default;
  HyperliquidSocket& operator=(HyperliquidSocket&&) noexcept = default;
  HyperliquidSocket(const HyperliquidSocket&) = delete;
  HyperliquidSocket& operator=(const HyperliquidSocket&) = delete;
  ~HyperliquidSocket() = default;

  // Shuts both directions of the socket so a blocked operation ends; the
  // owner still drops the session afterwards. Never fails.
  void shutdown();

  // The next text message or pong, waiting until `deadline` at most (a
  // message already buffered is returned even when it has passed). A signal
  // of the read wake ends the wait as a timeout would.
  HyperliquidResult<SocketRead> read_message(net::MonotonicTime deadline);
  void set_read_wake(net::SharedReadWake wake) { websocket_.set_read_wake(std::move(wake)); }
  // One text message as a single frame, written and flushed within
  // WRITE_TIMEOUT.
  HyperliquidResult<void> send_text(std::string_view text);

  // The point by which the current write must finish: set by each send and
  // by each pong that answers a ping.
  net::MonotonicTime write_deadline() const { return websocket_.write_deadline(); }

 private:
  explicit HyperliquidSocket(net::WebSocketSession session);

  net::WebSocketSession websocket_;
  // A second handle of the TCP socket, for shutdown only.
  net::SharedSocket socket_;
  // Set once the peer's close frame was reported: later reads fail plainly.
  bool closed_ = false;
};

}  // namespace torvelane::hyperliquid_market
