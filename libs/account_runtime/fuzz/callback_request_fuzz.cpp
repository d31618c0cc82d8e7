// Arbitrary bytes as the browser's request to the loopback callback: none may
// crash, and a query that reads is part of the request's first line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "account_runtime/callback_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace account = torvelane::account_runtime;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)account::callback_request_progress(text);
  if (auto query = account::callback_query(text)) {
    if (query.value().empty() || text.find(query.value()) == std::string_view::npos)
      std::abort();
    (void)account::read_callback_parameters(query.value());
  }
  (void)account::read_callback_parameters(text);
  return 0;
}
