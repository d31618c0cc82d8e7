/*
 * Derives the stream and info addresses of a site from one host setting, with the public host
 * standing in when the setting is empty. Both are built on demand from the same parsed authority,
 * so they cannot point at different hosts.
 */
#include "hyperliquid_market/hyperliquid_site.hpp"

#include "hyperliquid_market/hyperliquid_socket.hpp"
#include "net/endpoint_settings.hpp"

namespace torvelane::hyperliquid_market {

namespace {

std::optional<net::HostSetting> host_of(const HyperliquidSite& site) {
  return net::parse_host_setting(site.host_setting.empty() ? HYPERLIQUID_PUBLIC_HOST
                                                           : std::string_view(site.host_setting));
}

}  // namespace

HyperliquidSite HyperliquidSite::from_build() {
  // With null anchors the info client uses the provider's default trust anchors.
  return HyperliquidSite{std::string(net::hyperliquid_host_setting()), nullptr};
}

std::optional<std::string> HyperliquidSite::stream_url() const {
  const auto setting = host_of(*this);
  if (!setting)
    return std::nullopt;
  return "wss://" + setting->authority + "/ws";
}

HyperliquidInfoEndpoint HyperliquidSite::info_endpoint() const {
  HyperliquidInfoEndpoint endpoint;
  endpoint.anchors = anchors;
  // A setting that does not parse leaves the url as default-constructed, whereas stream_url
  // answers nothing.
  if (const auto setting = host_of(*this))
    endpoint.url = "https://" + setting->authority + "/info";
  return endpoint;
}

}  // namespace torvelane::hyperliquid_market
