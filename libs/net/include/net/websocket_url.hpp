// The ws/wss URL as the connections take it apart: by plain text rules, before
// and independently of the handshake. Pure functions, no allocation beyond the
// returned texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.hpp"

namespace torvelane::net {

enum class WebSocketScheme : std::uint8_t { Ws, Wss };

struct WebSocketUrl {
  WebSocketScheme scheme = WebSocketScheme::Wss;
  std::string host;
  std::uint16_t port = 443;
  // The Host header: the authority without user information, with the port
  // only when the URL gives one.
  std::string host_header;
  // The request target: path and query, "/" when the URL has no path.
  std::string target;
};

enum class UrlError : std::uint8_t { Invalid };
std::string_view message(UrlError error);

// "ws" (port 80) or "wss" (443), byte for byte; the authority ends at the
// first "/", user information before its last "@" is dropped, and a port
// after the last ":" is an optional "+" and decimal digits up to 65535. A
// host in brackets must be an IPv6 literal; the host is then the address
// without brackets, and only a ":" after the closing bracket starts a port.
foundation::Result<WebSocketUrl, UrlError> parse_websocket_url(std::string_view url);

// A decimal 16-bit port: an optional leading "+", then one or more digits.
std::optional<std::uint16_t> parse_port(std::string_view text);

}  // namespace torvelane::net
