/*
 * Signs tokens with fixed Ed25519 keys and checks which ones the verifier accepts. Most tests go
 * through verify(), which supplies the keys and a fixed time, so they need neither network nor
 * clock. The test of verify_id_token adds a local HTTPS server for the key set, and the last one
 * checks the clock itself. Failures come back as VerificationFailed, except an expiry that has
 * passed, which gives SessionExpired.
 */
#include "account_runtime/id_token_verification.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net_testing/test_certificate_authority.hpp"
#include "net_testing/test_peers.hpp"
#include "platform_runtime/base64url.hpp"
#include "support/token_signer.hpp"

namespace torvelane::account_runtime {
namespace {

using testing::TokenSigner;

constexpr std::string_view ISSUER = "https://127.0.0.1/api/auth";
constexpr std::string_view CLIENT = "torvelane-desktop";
// The claims built below expire at 1800000001, one second after this, so they are valid by the
// smallest margin.
constexpr std::uint64_t NOW = 1'800'000'000;
// RFC 8032 section 7.1, TEST 1 (secret) and TEST 2 (secret).
constexpr std::string_view SEED_ONE = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr std::string_view SEED_TWO = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";

const TokenSigner& signer() {
  static const TokenSigner key(testing::seed_from_hex(SEED_ONE));
  return key;
}
// A working key that verification must not accept unless a test puts it in the key set.
const TokenSigner& other_signer() {
  static const TokenSigner key(testing::seed_from_hex(SEED_TWO));
  return key;
}

// Both arguments are pasted in as raw JSON: `extra` has to begin with a comma, and `sub` carries
// its own quotes, which lets a test pass a number instead.
std::string claims(std::string_view extra = "", std::string_view sub = "\"user-1\"") {
  return std::string(
             R"({"iss":"https://127.0.0.1/api/auth","aud":"torvelane-desktop","exp":1800000001,"sub":)") +
         std::string(sub) + std::string(extra) + "}";
}

// An empty kid leaves the member out, so this helper cannot produce a header with an empty kid.
std::string header(std::string_view kid = "") {
  if (kid.empty())
    return R"({"alg":"EdDSA","typ":"JWT"})";
  return std::string(R"({"alg":"EdDSA","kid":")") + std::string(kid) + "\"}";
}

Jwk okp(const TokenSigner& key, std::optional<std::string> kid = std::nullopt) {
  return Jwk{"OKP", std::move(kid), std::string("Ed25519"), key.public_x()};
}

// Without a nonce the nonce check is skipped; an empty nonce is a different case and is refused.
foundation::Result<std::string, AccountError> verify(std::string_view token, const std::vector<Jwk>& keys,
                                                     std::optional<std::string_view> nonce = std::nullopt) {
  return verify_id_token_with_keys(token, keys, IdTokenExpectations{ISSUER, CLIENT, nonce}, NOW);
}

void expect_failure(const foundation::Result<std::string, AccountError>& result, AccountError error,
                    const std::string& what) {
  ASSERT_FALSE(result) << what;
  EXPECT_EQ(result.error(), error) << what;
}

TEST(IdTokenVerification, AcceptsAWellSignedTokenAndReturnsTheSubjectAsReceived) {
  // The surrounding spaces must survive: a subject is tested for being blank but not trimmed.
  auto subject = verify(signer().token(header(), claims("", "\" abc \"")), {okp(signer())});
  ASSERT_TRUE(subject);
  EXPECT_EQ(subject.value(), " abc ");
  EXPECT_EQ(message(AccountError::VerificationFailed), "sign-in verification failed; retry sign-in");
  EXPECT_EQ(message(AccountError::SessionExpired), "sign-in session expired; retry sign-in");
}

TEST(IdTokenVerification, RefusesMalformedTokens) {
  const std::string good = signer().token(header(), claims());
  const auto first_dot = good.find('.');
  const auto last_dot = good.rfind('.');
  std::string padded_signature = good + "==";
  // 84 base64url characters carry 84 * 6 / 8 = 63 bytes, one short of an Ed25519 signature.
  std::string short_signature =
      good.substr(0, last_dot + 1) + platform_runtime::base64url_encode(signer().sign("x")).substr(0, 84);
  // A signature whose scalar has the group order L added is the same
  // signature in value but not the canonical one.
  auto signature = signer().sign(good.substr(0, last_dot));
  // The group order as 32 little-endian bytes, the same layout as the scalar in the signature.
  const auto order =
      testing::bytes_from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  // Adds the order to the scalar in bytes 32 to 63, lowest byte first. For example 0x20 + 0xED =
  // 0x10D stores 0x0D and carries 1. The scalar is below the order, which is under 2^253, so the
  // sum fits and no carry is left at the end.
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = signature[32 + i] + order[i] + carry;
    signature[32 + i] = static_cast<std::uint8_t>(sum & 0xFF);
    carry = sum >> 8;
  }
  std::string malleated = good.substr(0, last_dot + 1) + platform_runtime::base64url_encode(signature);
  std::string other_key = other_signer().token(header(), claims());

  // The rows with a changed header or changed claims are signed by the expected key, so their
  // refusal must come from the content and not from the signature.
  const struct {
    std::string token;
    const char* what;
  } cases[] = {
      {good + ".", "four segments"},
      {good.substr(0, last_dot), "two segments"},
      {"", "empty"},
      {"..", "three empty segments"},
      {good.substr(0, first_dot) + "=" + good.substr(first_dot), "padded header"},
      {padded_signature, "padded signature"},
      {short_signature, "63-byte signature"},
      {malleated, "S + L"},
      {other_key, "signed by another key"},
      {signer().token(R"({"alg":"none"})", claims()), "alg none"},
      {signer().token(R"({"alg":"eddsa"})", claims()), "alg in lower case"},
      {signer().token(R"({"alg":"RS256"})", claims()), "alg RS256"},
      {signer().token(R"({"alg":"EdDSA","alg":"EdDSA"})", claims()), "repeated alg"},
      {signer().token(header(), claims() + " x"), "claims followed by text"},
      {signer().token(header(), R"({"iss":"https://127.0.0.1/api/auth/","aud":"torvelane-desktop",)"
                                R"("exp":1800000001,"sub":"u"})"),
       "other issuer"},
      {signer().token(header(),
                      R"({"iss":"https://127.0.0.1/api/auth","aud":"other","exp":1800000001,"sub":"u"})"),
       "other audience"},
      {signer().token(header(), R"({"iss":"https://127.0.0.1/api/auth","exp":1800000001,"sub":"u"})"),
       "absent audience"},
      {signer().token(header(), claims("", "\"   \"")), "blank subject"},
      {signer().token(header(), claims("", "\"\\u00a0\\u3000\"")), "Unicode-blank subject"},
      {signer().token(header(), claims("", "1")), "numeric subject"},
  };
  for (const auto& c : cases)
    expect_failure(verify(c.token, {okp(signer())}), AccountError::VerificationFailed, c.what);

  // The tampered payload of a well-signed token.
  std::string tampered = good;
  // Changes the second payload character to another letter of the base64url alphabet, so the
  // segment stays well formed and the signature has to catch the change.
  tampered[first_dot + 2] = tampered[first_dot + 2] == 'A' ? 'B' : 'A';
  expect_failure(verify(tampered, {okp(signer())}), AccountError::VerificationFailed, "tampered payload");
}

TEST(IdTokenVerification, AcceptsAnAudienceListHoldingTheClient) {
  // The number in the list is skipped and does not invalidate the audience.
  auto token = signer().token(
      header(),
      R"({"iss":"https://127.0.0.1/api/auth","aud":[7,"torvelane-desktop"],"exp":1800000001,"sub":"u"})");
  EXPECT_TRUE(verify(token, {okp(signer())}));
}

TEST(IdTokenVerification, ExpiryIsStrictlyAfterNow) {
  // The argument is a whole member with its trailing comma; an empty one drops the claim.
  const auto with_exp = [](std::string_view exp) {
    return signer().token(header(),
                          std::string(R"({"iss":"https://127.0.0.1/api/auth","aud":"torvelane-desktop",)") +
                              std::string(exp) + R"("sub":"u"})");
  };
  EXPECT_TRUE(verify(with_exp(R"("exp":1800000001,)"), {okp(signer())}));
  // A token expiring exactly now is already expired.
  expect_failure(verify(with_exp(R"("exp":1800000000,)"), {okp(signer())}), AccountError::SessionExpired,
                 "now");
  // An absent exp reads as 0 and therefore counts as expired, not as malformed.
  expect_failure(verify(with_exp(""), {okp(signer())}), AccountError::SessionExpired, "absent");
  // 1.8e9 equals NOW in value, but exp must be written as an integer, so reading the claims fails
  // before the expiry is compared.
  expect_failure(verify(with_exp(R"("exp":1.8e9,)"), {okp(signer())}), AccountError::VerificationFailed,
                 "fractional form");
}

TEST(IdTokenVerification, NonceRules) {
  const std::string with_nonce = signer().token(header(), claims(R"(,"nonce":"n-1")"));
  const std::string without_nonce = signer().token(header(), claims());
  const std::string empty_nonce = signer().token(header(), claims(R"(,"nonce":"")"));
  EXPECT_TRUE(verify(with_nonce, {okp(signer())}, "n-1"));
  expect_failure(verify(with_nonce, {okp(signer())}, "n-2"), AccountError::VerificationFailed, "other nonce");
  expect_failure(verify(without_nonce, {okp(signer())}, "n-1"), AccountError::VerificationFailed,
                 "missing nonce");
  // Both sides are empty and would compare equal. Since a missing nonce also reads as empty,
  // accepting this would let a token without a nonce pass.
  expect_failure(verify(empty_nonce, {okp(signer())}, ""), AccountError::VerificationFailed, "empty nonce");
  // A refreshed token may repeat the nonce of the original sign-in.
  EXPECT_TRUE(verify(with_nonce, {okp(signer())}));
  EXPECT_TRUE(verify(without_nonce, {okp(signer())}));
}

TEST(IdTokenVerification, ChoosesTheFirstMatchingKeyOnly) {
  const std::string no_kid = signer().token(header(), claims());
  const std::string kid_b = signer().token(header("b"), claims());
  const Jwk rsa{"RSA", std::string("a"), std::nullopt, "AQAB"};
  // Holds the right public key but no curve name, and so must not be chosen.
  const Jwk no_crv{"OKP", std::nullopt, std::nullopt, signer().public_x()};
  // Builds keys of 31 and 33 bytes around the valid 32, to show that x is neither padded nor cut
  // to length.
  auto short_x = signer().public_bytes();
  short_x.pop_back();
  auto long_x = signer().public_bytes();
  long_x.push_back(0);
  std::vector<std::uint8_t> off_curve(32, 0);
  off_curve[0] = 2;
  // These keys have the right type and curve and no kid, so they are selected for a token without
  // a kid and fail only when x is used.
  const auto okp_x = [](const std::vector<std::uint8_t>& x) {
    return Jwk{"OKP", std::nullopt, std::string("Ed25519"), platform_runtime::base64url_encode(x)};
  };

  // Selection looks at type, curve and kid. A token without a kid takes the first Ed25519 key
  // whatever its kid; a token with one needs an equal kid, and a key lacking it does not match.
  // Once a key is chosen, a bad x or a wrong signature ends the verification even if a later key
  // would fit.
  const struct {
    std::string token;
    std::vector<Jwk> keys;
    bool accepted;
    const char* what;
  } cases[] = {
      {no_kid, {rsa, okp(signer(), "any")}, true, "RSA first, then OKP with any kid"},
      {kid_b, {okp(other_signer(), "a"), okp(signer(), "b")}, true, "kid names the second key"},
      {kid_b, {okp(other_signer(), "a")}, false, "named key missing"},
      {kid_b, {okp(signer())}, false, "header kid, key without kid"},
      {no_kid, {no_crv}, false, "key without crv"},
      {no_kid, {okp_x(short_x), okp(signer())}, false, "31-byte key first"},
      {no_kid, {okp_x(long_x), okp(signer())}, false, "33-byte key first"},
      {no_kid, {okp_x(off_curve), okp(signer())}, false, "invalid point first"},
      {no_kid, {okp(other_signer()), okp(signer())}, false, "no fallback to a later key"},
      {no_kid, {}, false, "empty key set"},
  };
  for (const auto& c : cases) {
    auto result = verify(c.token, c.keys);
    EXPECT_EQ(result.has_value(), c.accepted) << c.what;
  }
}

TEST(IdTokenVerification, FetchesTheKeySetForEveryVerification) {
  static const net::testing::TestCertificateAuthority authority("account test CA");
  std::string jwks_body =
      std::string(R"({"keys":[{"kty":"OKP","crv":"Ed25519","x":")") + signer().public_x() + "\"}]}";
  int status = 200;
  std::string accept_seen;
  // The handler reads the status and body by reference at each request, so the assignments below
  // change the next answer. Those variables are declared before the server and thus outlive it.
  net::testing::HttpsTestServer server(
      authority.issue_localhost(), [&](const net::testing::HttpRequestSeen& seen) {
        accept_seen = seen.header("accept").value_or("");
        return net::testing::HttpReply{status, {{"Content-Type", "application/json"}}, jwks_body};
      });
  auto client = AccountHttpClient::create(authority.anchors());
  ASSERT_TRUE(client);
  const IdTokenExpectations expected{ISSUER, CLIENT, std::nullopt};
  // verify_id_token is given no time, so the largest possible exp keeps this token from expiring.
  const std::string token =
      signer().token(header(), R"({"iss":"https://127.0.0.1/api/auth",)"
                               R"("aud":"torvelane-desktop","exp":18446744073709551615,"sub":"u"})");
  const std::string jwks_uri = server.url("/api/auth/jwks");

  auto subject = verify_id_token(expected, client.value(), jwks_uri, token);
  ASSERT_TRUE(subject);
  EXPECT_EQ(subject.value(), "u");
  EXPECT_EQ(accept_seen, "application/json");
  EXPECT_TRUE(verify_id_token(expected, client.value(), jwks_uri, token));
  // Two verifications make two requests: unlike the discovery document, the key set is not cached.
  EXPECT_EQ(server.requests(), 2U);

  // A malformed token or another algorithm is refused before any request.
  EXPECT_FALSE(verify_id_token(expected, client.value(), jwks_uri, token + "."));
  EXPECT_FALSE(
      verify_id_token(expected, client.value(), jwks_uri, signer().token(R"({"alg":"none"})", "{}")));
  // The count is unchanged, so both refusals came before the key set was fetched.
  EXPECT_EQ(server.requests(), 2U);

  // The body still holds the right key; the status alone must make verification fail.
  status = 500;
  EXPECT_FALSE(verify_id_token(expected, client.value(), jwks_uri, token));
  status = 200;
  // The matching key near the start does not save an oversized key set.
  jwks_body = jwks_body.substr(0, jwks_body.size() - 2) + R"(],"pad":")" + std::string(40000, 'p') + "\"}";
  auto oversized = verify_id_token(expected, client.value(), jwks_uri, token);
  ASSERT_FALSE(oversized);
  EXPECT_EQ(oversized.error(), AccountError::VerificationFailed);
}

TEST(UnixTime, IsCurrentWholeSeconds) {
  // Taken before the call, so the result cannot be lower unless the clock is set back; the two
  // seconds above it allow for a second boundary and a slow run.
  const auto before =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  const auto now = unix_time_seconds();
  EXPECT_GE(now, static_cast<std::uint64_t>(before.count()));
  EXPECT_LE(now, static_cast<std::uint64_t>(before.count()) + 2);
}

}  // namespace
}  // namespace torvelane::account_runtime
