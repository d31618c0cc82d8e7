// The local work of one ID-token verification (segment decoding, header and
// claims reading, key choice, Ed25519 check) on a token of realistic size,
// against a key set of three keys where the signing key comes last.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "account_runtime/id_token_verification.hpp"
#include "platform_runtime/lifecycle/release_verification_key.hpp"
#include "support/token_signer.hpp"

namespace {

namespace account = torvelane::account_runtime;

void BM_VerifyIdTokenLocally(benchmark::State& state) {
  const account::testing::TokenSigner signer(
      account::testing::seed_from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
  const std::string token = signer.token(
      R"({"alg":"EdDSA","kid":"key-2026-12","typ":"JWT"})",
      R"({"iss":"https://accounts.torvelane.app/api/auth","sub":"acct_01JF8Z3Q9Y7V2N4K6M8P0R2T4W",)"
      R"("aud":"torvelane-desktop","exp":4102444800,"iat":1765800000,"auth_time":1765799990,)"
      R"("nonce":"mQ3x0Vb7sYkP2rNf9LcJwA","at_hash":"X3n2Ql0a9fK1sB7vD4eR6g","sid":"b6f0c2d8-5e1a-4c3b-9f7e")"
      R"(,"email":"trader@example.com","email_verified":true,"name":"Ana Trader"})");
  const std::vector<account::Jwk> keys{
      {"RSA", std::string("rsa-1"), std::nullopt, ""},
      {"OKP", std::string("key-2026-06"), std::string("Ed25519"),
       "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo"},
      {"OKP", std::string("key-2026-12"), std::string("Ed25519"), signer.public_x()},
  };
  const account::IdTokenExpectations expected{"https://accounts.torvelane.app/api/auth", "torvelane-desktop",
                                              std::string_view("mQ3x0Vb7sYkP2rNf9LcJwA")};
  for (auto _ : state) {
    auto subject = account::verify_id_token_with_keys(token, keys, expected, 1765800000);
    if (!subject)
      state.SkipWithError("token was refused");
    benchmark::DoNotOptimize(subject);
  }
  state.SetLabel(std::to_string(token.size()) + "-byte token");
}
BENCHMARK(BM_VerifyIdTokenLocally);

}  // namespace

namespace {

// Loading a key seen before, as the verification above does for every token
// after the first: the curve-point check is remembered.
void BM_LoadSigningKey(benchmark::State& state) {
  const account::testing::TokenSigner signer(
      account::testing::seed_from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
  const auto bytes = signer.public_bytes();
  for (auto _ : state)
    benchmark::DoNotOptimize(torvelane::platform_runtime::ReleaseVerificationKey::from_bytes(bytes));
}
BENCHMARK(BM_LoadSigningKey);

}  // namespace
