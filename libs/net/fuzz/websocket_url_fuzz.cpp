// Feeds arbitrary text to the URL and host-setting parsers: neither may crash,
// and an accepted URL must keep its host inside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/endpoint_settings.hpp"
#include "net/websocket_url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto url = torvelane::net::parse_websocket_url(text)) {
    if (text.find(url->host) == std::string_view::npos || url->target.empty() || url->target.front() != '/')
      std::abort();
  }
  (void)torvelane::net::parse_host_setting(text);
  return 0;
}
