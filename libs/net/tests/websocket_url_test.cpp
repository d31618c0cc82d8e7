/*
 * Table-driven tests pin down how two parsers split text into a host and a port:
 * parse_websocket_url for full ws and wss URLs, parse_host_setting for a bare host with an
 * optional port. Each table row goes through the parser on its own, so rows share no state and
 * their order is free. The two parsers differ on purpose in these tables: a port written "+443"
 * passes in a URL, while "+1" is refused in a host setting.
 */
#include "net/websocket_url.hpp"

#include <gtest/gtest.h>

#include "net/endpoint_settings.hpp"

namespace torvelane::net {
namespace {

TEST(WebSocketUrl, AcceptedUrlsAndTheirPieces) {
  struct Case {
    std::string_view url;
    WebSocketScheme scheme;
    std::string_view host;
    std::uint16_t port;
    std::string_view host_header;
    std::string_view target;
  };
  const Case cases[] = {
      {"wss://api.example.test/ws", WebSocketScheme::Wss, "api.example.test", 443, "api.example.test", "/ws"},
      {"ws://api.example.test/ws", WebSocketScheme::Ws, "api.example.test", 80, "api.example.test", "/ws"},
      {"wss://api.example.test", WebSocketScheme::Wss, "api.example.test", 443, "api.example.test", "/"},
      {"wss://h.test:+443/ws", WebSocketScheme::Wss, "h.test", 443, "h.test:+443", "/ws"},
      {"wss://h.test:00443/ws", WebSocketScheme::Wss, "h.test", 443, "h.test:00443", "/ws"},
      {"wss://user:pw@h.test:8443/ws?x=1", WebSocketScheme::Wss, "h.test", 8443, "h.test:8443", "/ws?x=1"},
      {"wss://a@b@h.test/ws", WebSocketScheme::Wss, "h.test", 443, "h.test", "/ws"},
      {"wss://h.test?q/ws", WebSocketScheme::Wss, "h.test?q", 443, "h.test?q", "/ws"},
      {"wss://[::1]:8443/ws", WebSocketScheme::Wss, "::1", 8443, "[::1]:8443", "/ws"},
      {"ws://u@[fe80::1]/ws", WebSocketScheme::Ws, "fe80::1", 80, "[fe80::1]", "/ws"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = parse_websocket_url(c.url);
    // Stops the test before an empty result is dereferenced below; the remaining rows then do not
    // run.
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->host_header, c.host_header);
    EXPECT_EQ(url->target, c.target);
  }
}

TEST(WebSocketUrl, RefusedUrls) {
  // The scheme match is case-sensitive, and 65536 is one more than a 16-bit port can hold.
  const std::string_view cases[] = {
      "WSS://h.test/ws",
      "https://h.test/ws",
      "wss:/h.test/ws",
      "wss:///ws",
      "wss://",
      "h.test/ws",
      "wss://h.test:/ws",
      "wss://h.test:-1/ws",
      "wss://h.test:65536/ws",
      "wss://h.test:4a3/ws",
      "wss://:443/ws",
      "wss://h.test:+/ws",
      "wss://[::1/ws",
      "wss://[::1]:/ws",
      "wss://[::1]x/ws",
      "wss://[x.y]:443/ws",
      "wss://[]/ws",
      "wss://a]:1/ws",
      "wss://a]/ws",
      "wss://a[b:443/ws",
      "wss://::1]:443/ws",
      "wss://u@h]:443/ws",
  };
  for (const auto url : cases) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(parse_websocket_url(url).has_value());
  }
}

TEST(WebSocketUrl, EmptyHostWithoutPortIsLeftToResolution) {
  auto url = parse_websocket_url("ws://@/ws");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->host, "");
  EXPECT_EQ(url->port, 80);
}

TEST(HostSetting, HostWithOptionalPort) {
  struct Case {
    std::string_view text;
    std::optional<std::pair<std::string_view, std::uint16_t>> expected;
  };
  const Case cases[] = {
      {"api.example.test", std::pair{"api.example.test", 443}},
      {"127.0.0.1:8443", std::pair{"127.0.0.1", 8443}},
      {"[::1]:9443", std::pair{"::1", 9443}},
      {"[::1]", std::pair{"::1", 443}},
      {"", std::nullopt},
      {":443", std::nullopt},
      {"host:", std::nullopt},
      {"host:0", std::nullopt},
      {"host:70000", std::nullopt},
      {"host:+1", std::nullopt},
      {"host/path", std::nullopt},
      {"user@host", std::nullopt},
      {"ho st", std::nullopt},
      {"a]:1", std::nullopt},
      {"h[o]st", std::nullopt},
      {"[x.y]:443", std::nullopt},
      {"[::1", std::nullopt},
      {"[::1]:", std::nullopt},
      {"[::1]x", std::nullopt},
      {"[]", std::nullopt},
      {"::1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto setting = parse_host_setting(c.text);
    // Once both sides agree, a parsed setting implies that expected holds a value, which the
    // dereferences below rely on.
    ASSERT_EQ(setting.has_value(), c.expected.has_value());
    if (setting) {
      EXPECT_EQ(setting->host, c.expected->first);
      EXPECT_EQ(setting->port, c.expected->second);
      // The authority is the whole input, so "[::1]" keeps its brackets and gains no ":443".
      EXPECT_EQ(setting->authority, c.text);
    }
  }
}

}  // namespace
}  // namespace torvelane::net
