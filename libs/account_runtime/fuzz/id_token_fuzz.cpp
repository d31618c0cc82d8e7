// Feeds arbitrary token text to the local steps of the ID-token check with a
// fixed key set: no crash, and nothing unsigned by the key is ever accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "account_runtime/id_token_verification.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace account = torvelane::account_runtime;
  // RFC 8032 section 7.1, TEST 1 public key; the fuzzer cannot forge its signatures.
  static const std::vector<account::Jwk> keys{
      {"RSA", std::string("r"), std::nullopt, "AQAB"},
      {"OKP", std::string("k1"), std::string("Ed25519"), "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo"},
  };
  const std::string_view token(reinterpret_cast<const char*>(data), size);
  const account::IdTokenExpectations expected{"https://127.0.0.1/api/auth", "torvelane-desktop",
                                              std::nullopt};
  if (account::verify_id_token_with_keys(token, keys, expected, 0))
    std::abort();
  return 0;
}
