/*
 * Tests account linking against a local OpenID provider: the request that is sent, the JSON body,
 * how replies map to an account or a LinkError, and the cutting of text at UTF-8 boundaries.
 * LinkPeer ties the provider, the link URL and a client together. A test either lets the provider
 * answer for itself, with a token from a real sign-in, or sets a canned reply first and then links
 * with placeholder values.
 */
#include "account_runtime/account_link.hpp"

#include <gtest/gtest.h>

#include <string>

#include "account_runtime/account_service.hpp"
#include "foundation/json/parse.hpp"
#include "net_testing/test_certificate_authority.hpp"
#include "support/openid_test_provider.hpp"

namespace torvelane::account_runtime {
namespace {

using testing::FrontRule;

// Built once and shared by the provider and the clients, so the provider's certificate chains to
// the anchors that the clients are given.
const net::testing::TestCertificateAuthority& authority() {
  static const net::testing::TestCertificateAuthority ca("account link CA");
  return ca;
}

// The provider has to be declared before link_url, whose initializer asks it for its origin.
struct LinkPeer {
  testing::OpenIdTestProvider provider{
      authority(), [] {
        testing::ProviderOptions o;
        o.signing_seed =
            testing::seed_from_hex("c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7");
        return o;
      }()};
  std::string link_url = provider.origin() + "/api/torvelane/link";

  foundation::Result<LinkedAccount, LinkError> link(std::string_view id_token, std::string_view subject) {
    auto client = AccountHttpClient::create(authority().anchors());
    EXPECT_TRUE(client);
    return link_account(link_url, client.value(), id_token, subject);
  }
  // The reply of the next link request, served by the front.
  foundation::Result<LinkedAccount, LinkError> link_with_reply(int status, const std::string& body) {
    provider.set_rule("/api/torvelane/link", FrontRule{status, body, {}, 1});
    // The placeholder token and subject will do, because the canned reply decides the outcome.
    return link("t", "s");
  }
};

TEST(AccountLink, LinksTheSignedInIdentity) {
  LinkPeer peer;
  const auto signed_in = testing::sign_in_through_redirect(peer.provider, authority().anchors(), "n");
  ASSERT_TRUE(signed_in);
  auto linked = peer.link(signed_in->id_token, "acct_test_0001");
  ASSERT_TRUE(linked) << message(linked.error());
  EXPECT_EQ(linked.value(),
            (LinkedAccount{"acct-acct_test_0001", "Test acct_test_0001", "acct_test_0001@example.test", ""}));
  // Read before the second link call below, which would add another request to the record.
  const auto seen = peer.provider.requests("/api/torvelane/link");
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].body, "{\"subject\":\"acct_test_0001\",\"id_token\":\"" + signed_in->id_token + "\"}");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].header("accept"), "application/json");

  // Another subject than the token's: the service refuses (401).
  auto refused = peer.link(signed_in->id_token, "someone-else");
  ASSERT_FALSE(refused);
  EXPECT_EQ(message(refused.error()), "account linking failed; retry sign-in");
}

TEST(AccountLink, BodyEscapesWhatJsonNeedsAndNothingElse) {
  const std::string subject = std::string("a\"b\\c\x01\n\x1f") + "é/<";
  const std::string body = link_request_body(subject, "h.p.s");
  EXPECT_EQ(body, "{\"subject\":\"a\\\"b\\\\c\\u0001\\u000a\\u001fé/<\",\"id_token\":\"h.p.s\"}");
  auto parsed = foundation::json::parse(body);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed.value().if_object()->begin()->value().get_string(),
            std::optional<std::string_view>(subject));
}

// Three outcomes are told apart. A 200 reply with a usable id links. A well-formed 200 reply whose
// id is missing, blank or longer than 128 bytes gives AccountUnusable. A wrong type, a repeated
// id, broken JSON, an oversized body or an error status gives Unavailable.
TEST(AccountLink, RepliesAndTheirOutcomes) {
  LinkPeer peer;
  const std::string id128(128, 'i');
  // "é" is two bytes; the 128th byte of this name is the first byte of one.
  const std::string name130 = std::string(127, 'n') + "é" + "x";
  // The field linked decides which of the last two is compared: account when it is true, error
  // when it is false. The other one is just filler.
  const struct {
    const char* what;
    int status;
    std::string body;
    bool linked;
    LinkedAccount account;  // when linked, else the error below
    LinkError error;
  } cases[] = {
      {"only an account id", 200, R"({"account_id":"a-1"})", true, {"a-1", "", "", ""}, {}},
      {"unknown member, spaces kept",
       200,
       R"({"account_id":" a ","x":[1,{"y":null}]} )",
       true,
       {" a ", "", "", ""},
       {}},
      {"account id of 128 bytes", 200, "{\"account_id\":\"" + id128 + "\"}", true, {id128, "", "", ""}, {}},
      {"name cut on a character boundary",
       200,
       "{\"account_id\":\"a\",\"display_name\":\"" + name130 + "\"}",
       true,
       {"a", std::string(127, 'n'), "", ""},
       {}},
      {"account id of 129 bytes",
       200,
       "{\"account_id\":\"" + id128 + "i\"}",
       false,
       {},
       LinkError::AccountUnusable},
      {"blank account id", 200, R"({"account_id":"   "})", false, {}, LinkError::AccountUnusable},
      {"no account id", 200, R"({"display_name":"n"})", false, {}, LinkError::AccountUnusable},
      {"repeated account id",
       200,
       R"({"account_id":"a","account_id":"a"})",
       false,
       {},
       LinkError::Unavailable},
      {"null display name",
       200,
       R"({"account_id":"a","display_name":null})",
       false,
       {},
       LinkError::Unavailable},
      {"numeric account id", 200, R"({"account_id":7})", false, {}, LinkError::Unavailable},
      {"a JSON string", 200, R"("a")", false, {}, LinkError::Unavailable},
      {"trailing bytes", 200, R"({"account_id":"a"}x)", false, {}, LinkError::Unavailable},
      {"truncated", 200, R"({"account_id":"a")", false, {}, LinkError::Unavailable},
      {"20000 bytes",
       200,
       "{\"account_id\":\"a\",\"p\":\"" + std::string(20000, 'p') + "\"}",
       false,
       {},
       LinkError::Unavailable},
      {"401", 401, R"({"account_id":"a"})", false, {}, LinkError::Unavailable},
      {"404", 404, R"({"account_id":"a"})", false, {}, LinkError::Unavailable},
      {"500", 500, R"({"account_id":"a"})", false, {}, LinkError::Unavailable},
  };
  // The error statuses carry a body that would link under 200, so those cases show that the status
  // alone is enough to refuse.
  for (const auto& c : cases) {
    auto result = peer.link_with_reply(c.status, c.body);
    if (c.linked) {
      ASSERT_TRUE(result) << c.what;
      EXPECT_EQ(result.value(), c.account) << c.what;
    } else {
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error(), c.error) << c.what;
    }
  }
  EXPECT_EQ(message(LinkError::AccountUnusable), "account linking failed");
}

// The limit counts bytes, not characters. "a\xC3\xA9" is three bytes: a limit of 3 keeps it whole,
// while 2 would split the last character and so leaves "a". The three-byte "\xE2\x82\xAC" under a
// limit of 2 leaves nothing at all.
TEST(AccountLink, TruncatesOnCharacterBoundaries) {
  const struct {
    std::string_view text;
    std::size_t limit;
    std::string_view cut;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"a\xC3\xA9", 2, "a"},
      {"a\xC3\xA9", 3, "a\xC3\xA9"},
      {"\xE2\x82\xAC", 2, ""},
      {"\xF0\x9F\x98\x80z", 4, "\xF0\x9F\x98\x80"},
      {"", 0, ""},
      {"x", 0, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(truncate_utf8(c.text, c.limit), c.cut) << c.text << " " << c.limit;
}

}  // namespace
}  // namespace torvelane::account_runtime
