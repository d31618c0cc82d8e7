/*
 * Feeds host settings to the site and checks that the stream and info addresses keep the same host
 * and port, or are both withheld. A missing stream address is an empty optional, whereas a missing
 * info address is an empty string. The trust anchors travel with the info endpoint in either case.
 */
#include "hyperliquid_market/hyperliquid_site.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace torvelane::hyperliquid_market {
namespace {

// One host setting gives both endpoints; a setting the host rules refuse
// gives neither, so no call reaches some other host.
TEST(HyperliquidSite, OneHostSettingNamesTheStreamAndTheInfoEndpoint) {
  struct Case {
    const char* setting;
    std::optional<std::string> stream;
    std::string info;
  };
  // Port zero, a space and a path after the host are each refused; a bracketed IPv6 address keeps
  // its brackets.
  const Case cases[] = {
      {"", "wss://api.hyperliquid.xyz/ws", "https://api.hyperliquid.xyz/info"},
      {"localhost:8443", "wss://localhost:8443/ws", "https://localhost:8443/info"},
      {"127.0.0.1", "wss://127.0.0.1/ws", "https://127.0.0.1/info"},
      {"[::1]:9443", "wss://[::1]:9443/ws", "https://[::1]:9443/info"},
      {"localhost:0", std::nullopt, ""},
      {"local host", std::nullopt, ""},
      {"localhost/evil", std::nullopt, ""},
  };
  // Only the address of this object is compared, so its contents do not matter here.
  const net::TrustAnchors anchors;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    const HyperliquidSite site{c.setting, &anchors};
    EXPECT_EQ(site.stream_url(), c.stream);
    const HyperliquidInfoEndpoint info = site.info_endpoint();
    EXPECT_EQ(info.url, c.info);
    EXPECT_EQ(info.anchors, &anchors);
  }
  EXPECT_EQ(HyperliquidSite::from_build().anchors, nullptr);
}

}  // namespace
}  // namespace torvelane::hyperliquid_market
