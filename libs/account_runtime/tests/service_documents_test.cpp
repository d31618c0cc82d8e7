/*
 * Tests how the provider's discovery document and token response are read, and how discovery
 * metadata is checked and turned into endpoints. Reading and checking are separate steps: the
 * reader leaves an absent endpoint as an empty string, and it is the check that refuses an empty
 * one. The check tests start from one good record and change a single member, so a refusal can be
 * traced to that member.
 */
#include "account_runtime/service_documents.hpp"

#include <gtest/gtest.h>

#include <string>

namespace torvelane::account_runtime {
namespace {

const std::string ISSUER = "https://accounts.example.test/api/auth";

// The values are set by position, so their order has to follow the members of DiscoveryMetadata.
DiscoveryMetadata good_metadata() {
  return DiscoveryMetadata{ISSUER, "https://accounts.example.test/api/auth/authorize",
                           "https://accounts.example.test/api/auth/token",
                           "https://accounts.example.test/api/auth/jwks",
                           "https://accounts.example.test/api/auth/revoke"};
}

// Blanks around the record are fine, and a member the reader does not know may even appear twice,
// as "extra" does; a repeated "issuer" is an error in the next test.
TEST(DiscoveryDocument, ReadsKnownMembersAndSkipsOthers) {
  auto read = read_discovery_metadata(
      " {\"issuer\":\"https://a.test/api/auth\",\"token_endpoint\":\"https://a.test/t\","
      "\"scopes_supported\":[\"openid\",{\"x\":[1,2]}],\"extra\":1,\"extra\":2,"
      "\"jwks_uri\":\"https://a.test/j\"}\n\t ");
  ASSERT_TRUE(read);
  EXPECT_EQ(read.value().issuer, "https://a.test/api/auth");
  EXPECT_EQ(read.value().token_endpoint, "https://a.test/t");
  EXPECT_EQ(read.value().jwks_uri, "https://a.test/j");
  EXPECT_EQ(read.value().authorization_endpoint, "");
  EXPECT_EQ(read.value().revocation_endpoint, "");
}

TEST(DiscoveryDocument, RefusesMalformedDocuments) {
  // A repeated member is refused even when both values agree, and null counts as a wrong type, not
  // as absent. Valid JSON that is no object gives NotARecord, while trailing text or a missing
  // brace gives UnreadableJson.
  const struct {
    const char* body;
    DocumentError error;
  } cases[] = {
      {R"({"issuer":"a","issuer":"a"})", DocumentError::RepeatedMember},
      {R"({"jwks_uri":7})", DocumentError::WrongType},
      {R"({"jwks_uri":null})", DocumentError::WrongType},
      {R"(["https://a.test/api/auth"])", DocumentError::NotARecord},
      {R"("issuer")", DocumentError::NotARecord},
      {R"({"issuer":"a"} x)", DocumentError::UnreadableJson},
      {R"({"issuer":"a")", DocumentError::UnreadableJson},
      {"", DocumentError::UnreadableJson},
  };
  for (const auto& c : cases) {
    auto read = read_discovery_metadata(c.body);
    ASSERT_FALSE(read) << c.body;
    EXPECT_EQ(read.error(), c.error) << c.body;
  }
}

TEST(DiscoveryDocument, EndpointsMustLieUnderTheControlPlaneBase) {
  auto checked = check_discovery_metadata(ISSUER, good_metadata());
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked.value().link_url, "https://accounts.example.test/api/torvelane/link");
  EXPECT_EQ(checked.value().jwks_uri, "https://accounts.example.test/api/auth/jwks");

  auto exact_base = good_metadata();
  // The base is the issuer without "/api/auth". An endpoint may equal it exactly, with no path
  // after it.
  exact_base.token_endpoint = "https://accounts.example.test";
  EXPECT_TRUE(check_discovery_metadata(ISSUER, exact_base));

  const struct {
    std::string DiscoveryMetadata::*member;
    const char* value;
  } refused[] = {
      {&DiscoveryMetadata::revocation_endpoint, ""},
      {&DiscoveryMetadata::jwks_uri, "https://other.test/api/auth/jwks"},
      {&DiscoveryMetadata::token_endpoint, "https://accounts.example.test.evil.test/token"},
      {&DiscoveryMetadata::authorization_endpoint, "https://accounts.example.testx/authorize"},
      {&DiscoveryMetadata::authorization_endpoint, "http://accounts.example.test/authorize"},
  };
  for (const auto& r : refused) {
    auto metadata = good_metadata();
    metadata.*r.member = r.value;
    auto result = check_discovery_metadata(ISSUER, metadata);
    ASSERT_FALSE(result) << r.value;
    EXPECT_EQ(result.error(), AccountError::VerificationFailed) << r.value;
  }
}

TEST(DiscoveryDocument, IssuerMustMatchAndBeUsable) {
  auto slash = good_metadata();
  slash.issuer = ISSUER + "/";
  auto mismatch = check_discovery_metadata(ISSUER, slash);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), AccountError::VerificationFailed);

  // Equal to the configured issuer but without the "/api/auth" path.
  auto unusable = good_metadata();
  unusable.issuer = "https://accounts.example.test/auth";
  // The same issuer goes in on both sides, so the comparison passes and the missing "/api/auth" is
  // what gets refused, with an error of its own.
  auto invalid = check_discovery_metadata(unusable.issuer, unusable);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), AccountError::IssuerInvalid);
  EXPECT_EQ(message(invalid.error()), "account control plane issuer is invalid");
}

TEST(TokenResponse, ReadsTokensAndOptionalRefreshToken) {
  // An absent id_token reads as an empty string, and a null refresh_token as none at all. Null is
  // allowed for that member but not for access_token, which the loop below refuses.
  auto with_null = read_token_response(R"({"access_token":"at","refresh_token":null,"expires_in":3600})");
  ASSERT_TRUE(with_null);
  EXPECT_EQ(with_null.value(), (TokenResponse{"", "at", std::nullopt}));

  auto full = read_token_response(R"({"id_token":"it","access_token":"at","refresh_token":"rt"} )");
  ASSERT_TRUE(full);
  EXPECT_EQ(full.value(), (TokenResponse{"it", "at", std::string("rt")}));

  for (const char* body : {R"({"id_token":"a","id_token":"b"})", R"({"refresh_token":5})",
                           R"({"access_token":null})", R"({"id_token":"a"}})", "[]"}) {
    EXPECT_FALSE(read_token_response(body)) << body;
  }
}

TEST(TokenResponse, NestingLimitIs128) {
  // The object is the first level and the loop adds depth - 1 arrays, so nested(3) gives
  // {"x":[[0]]} and nested(128) holds 127 arrays. The limit counts inside "x" too, although the
  // reader has no use for that member.
  const auto nested = [](int depth) {
    std::string inner = "{\"x\":";
    for (int i = 1; i < depth; ++i)
      inner += "[";
    inner += "0";
    for (int i = 1; i < depth; ++i)
      inner += "]";
    return inner + "}";
  };
  EXPECT_TRUE(read_token_response(nested(128)));
  auto too_deep = read_token_response(nested(129));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error(), DocumentError::UnreadableJson);
}

}  // namespace
}  // namespace torvelane::account_runtime
