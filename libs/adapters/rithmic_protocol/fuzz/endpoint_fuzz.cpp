// Feeds arbitrary endpoints to the endpoint check: the first two bytes are the
// port, the text up to the first line feed the host, the rest the URL. An
// accepted endpoint must be one of the two forms the check admits, byte for
// byte, so no other text can ever pass for the build's gateway.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rithmic_protocol/session_config.hpp"

namespace {

using namespace torvelane::rithmic_protocol;

void require(bool condition) {
  if (!condition)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2)
    return 0;
  RithmicEndpoint endpoint;
  endpoint.port = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
  const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const auto newline = rest.find('\n');
  if (newline == std::string_view::npos) {
    endpoint.host = std::string(rest);
    endpoint.url = "wss://" + endpoint.host + ":" + std::to_string(endpoint.port) + "/";
  } else {
    endpoint.host = std::string(rest.substr(0, newline));
    endpoint.url = std::string(rest.substr(newline + 1));
  }
  if (!check_rithmic_endpoint(endpoint))
    return 0;
  const std::string base = "wss://" + endpoint.host + ":" + std::to_string(endpoint.port);
  require(endpoint.url == base || endpoint.url == base + "/");
  require(!endpoint.host.empty());
  require(endpoint.host.find_first_of("@/?#") == std::string::npos);
  return 0;
}
