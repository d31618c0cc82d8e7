/*
 * Splits ws and wss URLs, and bare host settings with an optional port, into host, port and the
 * text to send on. Both parsers hand bracketed IPv6 text to one splitter and port digits to one
 * number parser, then apply their own stricter or looser rules. The helpers return views into the
 * caller's text, and the parsers copy the pieces into strings before returning. Nothing is
 * resolved or connected here, and bad input comes back as an error or nullopt.
 */
#include "net/websocket_url.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstring>

#include "net/endpoint_settings.hpp"

namespace torvelane::net {

using foundation::fail;
using foundation::Result;

namespace {

bool is_ipv6_literal(std::string_view text) {
  std::array<char, INET6_ADDRSTRLEN> terminated{};
  // inet_pton needs a terminated string and a view has no terminator, so one byte of the zeroed
  // buffer must stay free.
  if (text.empty() || text.size() >= terminated.size())
    return false;
  std::memcpy(terminated.data(), text.data(), text.size());
  in6_addr address{};
  return ::inet_pton(AF_INET6, terminated.data(), &address) == 1;
}

// "[address]" or "[address]:port" with an IPv6 address between the brackets,
// whose colons belong to the address; nullopt for any other bracketed text.
struct BracketedHost {
  std::string_view host;
  // Empty optional means no colon followed the bracket; "[::1]:" instead gives an empty view,
  // which parse_port refuses.
  std::optional<std::string_view> port_text;
};
std::optional<BracketedHost> split_bracketed(std::string_view text) {
  const auto close = text.find(']');
  if (text.empty() || text.front() != '[' || close == std::string_view::npos)
    return std::nullopt;
  // The front is '[', so close is at least 1 and the subtraction cannot wrap; "[]" gives an empty
  // host that the literal check rejects.
  BracketedHost split{text.substr(1, close - 1), std::nullopt};
  if (!is_ipv6_literal(split.host))
    return std::nullopt;
  const std::string_view after = text.substr(close + 1);
  if (!after.empty()) {
    if (after.front() != ':')
      return std::nullopt;
    split.port_text = after.substr(1);
  }
  return split;
}

}  // namespace

std::string_view message(UrlError) {
  return "websocket url is invalid";
}

// Accepts one leading plus, leading zeros and 0 itself, so callers that want less must check for
// it.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  if (text.empty())
    return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Testing after each digit keeps value at or below 65535 before the next multiplication, so a
    // long run of digits cannot wrap 32 bits.
    if (value > 65535)
      return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

Result<WebSocketUrl, UrlError> parse_websocket_url(std::string_view url) {
  const auto separator = url.find("://");
  if (separator == std::string_view::npos)
    return fail(UrlError::Invalid);
  WebSocketUrl parsed;
  const std::string_view scheme = url.substr(0, separator);
  if (scheme == "ws") {
    parsed.scheme = WebSocketScheme::Ws;
    // The scheme's default stands unless the authority names a port.
    parsed.port = 80;
  } else if (scheme == "wss") {
    parsed.scheme = WebSocketScheme::Wss;
    parsed.port = 443;
  } else {
    return fail(UrlError::Invalid);
  }
  const std::string_view rest = url.substr(separator + 3);
  const auto slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  if (authority.empty())
    return fail(UrlError::Invalid);
  // Everything up to the last '@' is dropped, so "a@b@host:81" leaves "host:81" for both the host
  // and the header.
  const auto at = authority.rfind('@');
  const std::string_view host_and_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
  const auto colon = host_and_port.rfind(':');
  if (!host_and_port.empty() && host_and_port.front() == '[') {
    // A bracketed IPv6 literal: the host is the address without brackets,
    // and only a ":" after the closing bracket starts a port.
    const auto bracketed = split_bracketed(host_and_port);
    if (!bracketed)
      return fail(UrlError::Invalid);
    if (bracketed->port_text) {
      const auto port = parse_port(*bracketed->port_text);
      if (!port)
        return fail(UrlError::Invalid);
      parsed.port = *port;
    }
    parsed.host = std::string(bracketed->host);
  } else if (host_and_port.find_first_of("[]") != std::string_view::npos) {
    // A bracket belongs only around an IPv6 literal; elsewhere it would
    // reach the resolver and the Host header as part of a name.
    return fail(UrlError::Invalid);
  } else if (colon != std::string_view::npos) {
    const auto port = parse_port(host_and_port.substr(colon + 1));
    if (!port || colon == 0)
      return fail(UrlError::Invalid);
    parsed.port = *port;
    parsed.host = std::string(host_and_port.substr(0, colon));
  } else {
    parsed.host = std::string(host_and_port);
  }
  parsed.host_header = std::string(host_and_port);
  parsed.target = slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
  return parsed;
}

std::optional<HostSetting> parse_host_setting(std::string_view text) {
  for (const char c : text) {
    // Bytes above 127 fail either way: as negative values where char is signed, as values past '~'
    // where it is not.
    if (c <= ' ' || c > '~' || c == '/' || c == '@')
      return std::nullopt;
  }
  HostSetting setting;
  setting.authority = std::string(text);
  std::string_view host = text;
  std::optional<std::string_view> port_text;
  if (!text.empty() && text.front() == '[') {
    const auto bracketed = split_bracketed(text);
    if (!bracketed)
      return std::nullopt;
    host = bracketed->host;
    port_text = bracketed->port_text;
  } else {
    if (text.find_first_of("[]") != std::string_view::npos)
      return std::nullopt;
    // Splitting at the first colon refuses unbracketed IPv6: "::1" leaves an empty host, and
    // "fe80::1" leaves ":1" as the port.
    if (const auto colon = text.find(':'); colon != std::string_view::npos) {
      host = text.substr(0, colon);
      port_text = text.substr(colon + 1);
    }
  }
  if (host.empty())
    return std::nullopt;
  if (port_text) {
    if (port_text->empty())
      return std::nullopt;
    const auto port = parse_port(*port_text);
    // Port 0 and a leading plus pass parse_port but are refused in a setting.
    if (!port || *port == 0 || port_text->front() == '+')
      return std::nullopt;
    setting.port = *port;
  }
  setting.host = std::string(host);
  return setting;
}

}  // namespace torvelane::net
