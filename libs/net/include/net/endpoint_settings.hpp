// The provider endpoints of this build. The host settings are build settings
// ("host" or "host:port", port 443 when absent) so that a development build
// can point a provider at a local server; a default build leaves them empty
// and the provider reports that it has no endpoint.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torvelane::net {

struct HostSetting {
  std::string host;
  std::uint16_t port = 443;
  // "host" or "host:port" as the setting gave it (the URL authority).
  std::string authority;
};

// Parses "host" or "host:port"; nullopt for an empty host, a bad port or a
// text with characters outside printable ASCII. An IPv6 literal is written in
// brackets ("[::1]:8443", "[::1]"); brackets around anything else, and
// brackets anywhere but around the host, are refused.
std::optional<HostSetting> parse_host_setting(std::string_view text);

// The raw build settings (empty in a default build).
std::string_view hyperliquid_host_setting();
std::string_view rithmic_host_setting();

}  // namespace torvelane::net
