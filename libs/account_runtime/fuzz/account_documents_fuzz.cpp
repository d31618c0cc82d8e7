// Feeds arbitrary bytes to every account document reader, the token
// endpoint's error answer included: none may crash, and a discovery document
// that reads must survive the endpoint checks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "account_runtime/account_link.hpp"
#include "account_runtime/account_requests.hpp"
#include "account_runtime/id_token_records.hpp"
#include "account_runtime/service_documents.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace account = torvelane::account_runtime;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto metadata = account::read_discovery_metadata(text)) {
    const std::string issuer = metadata.value().issuer;
    if (auto endpoints = account::check_discovery_metadata(issuer, metadata.value());
        endpoints && !endpoints.value().link_url.ends_with("/api/torvelane/link"))
      std::abort();
  }
  (void)account::read_token_response(text);
  (void)account::read_oauth_error(text);
  (void)account::read_jwt_header(text);
  (void)account::read_id_claims(text);
  (void)account::read_jwks(text);
  if (auto link = account::read_link_response(text)) {
    // Cut texts stay valid UTF-8 and within their bound.
    const std::string name =
        account::truncate_utf8(link.value().display_name, account::DISPLAY_NAME_MAX_BYTES);
    if (name.size() > account::DISPLAY_NAME_MAX_BYTES || !link.value().display_name.starts_with(name) ||
        (name.size() < link.value().display_name.size() &&
         (static_cast<unsigned char>(link.value().display_name[name.size()]) & 0xC0) == 0x80))
      std::abort();
  }
  return 0;
}
