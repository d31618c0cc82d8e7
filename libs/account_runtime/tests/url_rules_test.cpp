/*
 * Pins the exact text rules for account URLs and the shape of random tokens. Percent-encoding is
 * tested on its own first and then as part of a whole authorization URL, while the issuer checks
 * run over lists of accepted and refused texts. Each test stands alone and shares no state, and
 * the URLs are only compared as text.
 */
#include "account_runtime/url_rules.hpp"

#include <gtest/gtest.h>

#include "account_runtime/random_token.hpp"

namespace torvelane::account_runtime {
namespace {

TEST(FormEncoding, KeepsUnreservedAndEscapesEveryOtherByte) {
  EXPECT_EQ(percent_encode_form_value("AZaz09-._~"), "AZaz09-._~");
  // A space becomes %20 and a literal plus becomes %2B, since form decoders read a bare plus as a
  // space.
  EXPECT_EQ(percent_encode_form_value("a b+c/d:e"), "a%20b%2Bc%2Fd%3Ae");
  EXPECT_EQ(percent_encode_form_value("\xC3\xA9"), "%C3%A9");
  // The explicit length of 2 keeps the NUL byte, where a plain C string would end.
  EXPECT_EQ(percent_encode_form_value(std::string_view("\0\xFF", 2)), "%00%FF");
  EXPECT_EQ(percent_encode_form_value(""), "");
}

// The base is the issuer without its final "/api/auth"; an earlier path such as "/tenant/one"
// stays, and an empty host is accepted. The literals with "\xBC" are split because the "c" that
// follows is itself a hex digit and would be read into the escape.
TEST(ControlPlaneBase, DerivesBaseFromUsableIssuers) {
  const struct {
    const char* issuer;
    const char* base;
  } accepted[] = {
      {"https://accounts.example.test/api/auth", "https://accounts.example.test"},
      {"https://example.test/tenant/one/api/auth", "https://example.test/tenant/one"},
      {"https:///api/auth", "https://"},
      {"https://b\xC3\xBC"
       "cher.test/api/auth",
       "https://b\xC3\xBC"
       "cher.test"},
  };
  for (const auto& a : accepted) {
    auto base = control_plane_base_from_issuer(a.issuer);
    ASSERT_TRUE(base) << a.issuer;
    EXPECT_EQ(base.value(), a.base);
  }
  // Each entry breaks one rule or more: the scheme and suffix are case-sensitive, the suffix must
  // end the text exactly, and a space, fragment or query is refused.
  for (const char* issuer :
       {"http://example.test/api/auth", "HTTPS://example.test/api/auth", "https://example.test/api/auth/",
        "https://example.test/api/authz", "https://example.test/api/Auth", "https://exa mple.test/api/auth",
        "https://example.test#/api/auth", "https://example.test?/api/auth", "/api/auth", "https:/api/auth",
        ""}) {
    auto base = control_plane_base_from_issuer(issuer);
    ASSERT_FALSE(base) << issuer;
    EXPECT_EQ(message(base.error()), "account control plane issuer is invalid");
  }
}

TEST(ConfiguredIssuer, MustBeHttpsWithoutSpaceFragmentOrQuery) {
  EXPECT_TRUE(check_configured_issuer("https://a.test/api/auth"));
  // Neither a host nor the "/api/auth" suffix is required here, unlike in the base derivation
  // above.
  EXPECT_TRUE(check_configured_issuer("https://"));
  for (const char* issuer :
       {"http://a.test/api/auth", "https:/", "https://a test", "https://a#b", "https://a?b", ""})
    EXPECT_FALSE(check_configured_issuer(issuer)) << issuer;
}

TEST(AuthorizationUrl, ListsParametersInOrderWithEncodedValues) {
  AccountEndpoints endpoints;
  endpoints.authorization_endpoint = "https://accounts.example.test/api/auth/authorize";
  auto url = build_authorization_url(endpoints, "torvelane-desktop", "http://127.0.0.1:49152/callback",
                                     "c3RhdGUtdG9rZW4tdmFsdWU", "bm9uY2UtdG9rZW4tdmFsdWU",
                                     "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  ASSERT_TRUE(url);
  EXPECT_EQ(
      url.value(),
      "https://accounts.example.test/api/auth/authorize?response_type=code&client_id=torvelane-desktop"
      "&redirect_uri=http%3A%2F%2F127.0.0.1%3A49152%2Fcallback&scope=openid%20offline_access&prompt=consent"
      "&state=c3RhdGUtdG9rZW4tdmFsdWU&nonce=bm9uY2UtdG9rZW4tdmFsdWU"
      "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256");

  // Only the endpoint changes between rounds, so the refusal comes from it and not from the short
  // placeholder arguments.
  for (const char* endpoint : {"http://accounts.example.test/authorize", "https:/", ""}) {
    endpoints.authorization_endpoint = endpoint;
    auto refused = build_authorization_url(endpoints, "c", "r", "s", "n", "x");
    ASSERT_FALSE(refused) << endpoint;
    EXPECT_EQ(refused.error(), AccountError::IssuerInvalid);
  }
}

TEST(RandomToken, GivesDistinctUnpaddedBase64UrlTokens) {
  auto first = random_url_token();
  auto second = random_url_token();
  // Asserted before value() is read, so a failed generator stops the test here.
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_NE(first.value(), second.value());
  for (const auto& token : {first.value(), second.value()}) {
    // 22 base64url characters are what 16 bytes need without padding: 128 bits at 6 per character
    // is 21.3, rounded up.
    EXPECT_EQ(token.size(), 22U);
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace torvelane::account_runtime
