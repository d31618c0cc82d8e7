// Feeds arbitrary bytes to every account document reader: none may crash,
// and a discovery document that reads must survive the endpoint checks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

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
  (void)account::read_jwt_header(text);
  (void)account::read_id_claims(text);
  (void)account::read_jwks(text);
  return 0;
}
