/*
 * Pins how the JSON inside ID tokens and key sets is read into records, before any signature or
 * claim is judged. Records may come as objects or as positional lists, and unknown members are
 * skipped, while repeated members and wrong types fail the read. The audience stays a JSON value,
 * which audience_contains examines afterwards.
 */
#include "account_runtime/id_token_records.hpp"

#include "foundation/json/parse.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace torvelane::account_runtime {
namespace {

// Builds claims nested exactly `depth` levels: for 127, one object and 126 lists. The depth must
// be at least 2, since 1 would leave "extra" without a value. The "sub" member after it makes the
// reader continue past the skipped value.
std::string nested_extra(int depth) {
  // The claims object is the first level; the extra member adds the rest.
  std::string text = "{\"extra\":";
  for (int i = 1; i < depth; ++i)
    text += "[";
  for (int i = 1; i < depth; ++i)
    text += "]";
  return text + ",\"sub\":\"s\"}";
}

TEST(IdClaims, ReadsObjectAndPositionalForms) {
  // White space after the object is allowed, and the absent nonce reads as an empty string.
  auto read = read_id_claims(
      R"({"iss":"https://a.test/api/auth","aud":["other","torvelane-desktop"],"exp":1,"sub":"u1",)"
      R"("extra":{"deep":[[1],{"k":null}]}} )"
      "\r\n\t");
  ASSERT_TRUE(read);
  EXPECT_EQ(read.value().iss, "https://a.test/api/auth");
  EXPECT_EQ(read.value().exp, 1U);
  EXPECT_EQ(read.value().nonce, "");
  EXPECT_EQ(read.value().sub, "u1");
  ASSERT_TRUE(read.value().aud.has_value());
  EXPECT_TRUE(audience_contains(&*read.value().aud, "torvelane-desktop"));

  // The list order is iss, aud, exp, nonce, sub, and a missing tail takes the defaults. The number
  // is 2^64 - 1, the largest exp that fits.
  auto positional = read_id_claims(R"(["iss-text","client",18446744073709551615])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional.value().iss, "iss-text");
  EXPECT_EQ(positional.value().exp, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(positional.value().sub, "");

  // Missing claims are no read error. The zero exp makes such claims count as expired when they
  // are verified.
  auto empty = read_id_claims("{}");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty.value().aud.has_value());
  EXPECT_EQ(empty.value().exp, 0U);
}

TEST(IdClaims, RefusesWrongShapes) {
  // Among these, 18446744073709551616 is 2^64, one too many for the field; a repeated member is
  // refused even with equal values; null does not stand for an absent nonce; and a sixth list
  // element is too many.
  for (const char* text : {
           R"({"exp":-1})",
           R"({"exp":1.5})",
           R"({"exp":"1"})",
           R"({"exp":18446744073709551616})",
           R"({"iss":"a","iss":"a"})",
           R"({"iss":1})",
           R"({"nonce":null})",
           R"({"sub":"s"} x)",
           R"(["a","b",1,"n","s","extra"])",
           R"("claims")",
           "",
       }) {
    EXPECT_FALSE(read_id_claims(text)) << text;
  }
}

TEST(IdClaims, NestingLimitIs127) {
  EXPECT_TRUE(read_id_claims(nested_extra(127)));
  EXPECT_FALSE(read_id_claims(nested_extra(128)));
}

TEST(JwtHeader, ReadsAlgAndOptionalKid) {
  // Unlike the nonce, a null kid is accepted and means that there is none.
  auto read = read_jwt_header(R"({"alg":"EdDSA","typ":"JWT","kid":null})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read.value().alg, "EdDSA");
  EXPECT_FALSE(read.value().kid.has_value());
  EXPECT_FALSE(read_jwt_header(R"({"alg":"EdDSA","kid":1})"));
  // A header list holding only the algorithm is refused, although a claims list may omit its tail.
  EXPECT_FALSE(read_jwt_header(R"(["EdDSA"])"));
}

TEST(Jwks, ReadsKeysInOrder) {
  // The list form runs kty, kid, crv, x. The RSA key is kept with an empty x, so one foreign key
  // does not spoil the set.
  auto read =
      read_jwks(R"({"keys":[{"kty":"OKP","x":"abc","crv":null},{"kty":"RSA","n":"zz","e":"AQAB","kid":"r"},)"
                R"(["OKP","k2","Ed25519","def"]]})");
  ASSERT_TRUE(read);
  ASSERT_EQ(read.value().size(), 3U);
  EXPECT_EQ(read.value()[0], (Jwk{"OKP", std::nullopt, std::nullopt, "abc"}));
  EXPECT_EQ(read.value()[1], (Jwk{"RSA", std::string("r"), std::nullopt, ""}));
  EXPECT_EQ(read.value()[2], (Jwk{"OKP", std::string("k2"), std::string("Ed25519"), "def"}));

  auto empty = read_jwks(R"({"keys":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty.value().empty());
  // A set without "keys" reads as an empty one, whereas "keys" of the wrong type fails.
  auto absent = read_jwks(R"({"other":1})");
  ASSERT_TRUE(absent);
  EXPECT_TRUE(absent.value().empty());

  for (const char* body : {R"({"keys":{}})", R"({"keys":[{"kty":null}]})", R"({"keys":[{"x":"a","x":"b"}]})",
                           R"({"keys":[],"keys":[]})", R"({"keys":[]},)"}) {
    EXPECT_FALSE(read_jwks(body)) << body;
  }
}

TEST(Audience, AcceptsOnlyTheClientIdAsTextOrListElement) {
  namespace json = foundation::json;
  // List elements that are not text are passed over, and an object does not match through its
  // member names.
  const struct {
    const char* aud;
    bool accepted;
  } cases[] = {
      {R"("torvelane-desktop")", true},
      {R"([1,"torvelane-desktop"])", true},
      {R"("other")", false},
      {R"(["other"])", false},
      {"null", false},
      {"7", false},
      {R"({"torvelane-desktop":1})", false},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.aud);
    ASSERT_TRUE(value) << c.aud;
    EXPECT_EQ(audience_contains(&value.value(), "torvelane-desktop"), c.accepted) << c.aud;
  }
  // A null pointer stands for an absent audience and is never accepted.
  EXPECT_FALSE(audience_contains(nullptr, "torvelane-desktop"));
}

}  // namespace
}  // namespace torvelane::account_runtime
