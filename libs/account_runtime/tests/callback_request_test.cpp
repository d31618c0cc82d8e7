/*
 * Covers the steps that turn a browser's callback request into sign-in parameters: deciding when
 * the header is complete, taking the query from the request line, and decoding that query. The
 * tests hand literal text to free functions, so no socket is involved.
 */
#include "account_runtime/callback_request.hpp"

#include <gtest/gtest.h>

#include <string>

#include "account_runtime/url_rules.hpp"

namespace torvelane::account_runtime {
namespace {

TEST(CallbackRequest, ProgressUntilTheHeaderEndWithinTheLimit) {
  EXPECT_EQ(callback_request_progress("GET /callback?a HTTP/1.1\r\n"), RequestProgress::NeedMore);
  EXPECT_EQ(callback_request_progress("GET /callback?a HTTP/1.1\r\n\r\n"), RequestProgress::Complete);
  // The header end counts towards the limit: 8190 + 4 = 8194 bytes is too large, while 8188 + 4 =
  // 8192 is still accepted.
  EXPECT_EQ(callback_request_progress(std::string(8190, 'a') + "\r\n\r\n"), RequestProgress::TooLarge);
  EXPECT_EQ(callback_request_progress(std::string(8188, 'a') + "\r\n\r\n"), RequestProgress::Complete);
}

TEST(CallbackRequest, RequestLineAndTarget) {
  const struct {
    std::string_view request;
    // No value means callback_query must fail; a bare "?" with nothing after it counts as having
    // no query.
    std::optional<std::string_view> query;
  } cases[] = {
      {"GET /callback?code=c&state=s HTTP/1.1\r\nHost: x\r\n\r\n", "code=c&state=s"},
      {"GET /callback?x", "x"},
      {"GET /callback?a=b\xC2\xA0rest HTTP/1.1\r\n", "a=b"},    // no-break space ends the target
      {"GET /callback?a=\xFF\xFE HTTP/1.1\r\n", "a=\xFF\xFE"},  // invalid bytes are no white space
      {"GET /callback? HTTP/1.1\r\n", std::nullopt},
      {"GET /callback HTTP/1.1\r\n", std::nullopt},
      {"GET /Callback?code=c HTTP/1.1\r\n", std::nullopt},
      {"POST /callback?code=c HTTP/1.1\r\n", std::nullopt},
      {"get /callback?code=c HTTP/1.1\r\n", std::nullopt},
      {"GET", std::nullopt},
      {"\r\nGET /callback?code=c HTTP/1.1\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto query = callback_query(c.request);
    ASSERT_EQ(static_cast<bool>(query), c.query.has_value()) << c.request;
    if (query) {
      EXPECT_EQ(query.value(), *c.query);
    }
  }
}

TEST(CallbackRequest, ParametersAreDecodedOnce) {
  // One decoding pass turns "%252F" into "%2F"; a second would give "/". A raw "+" becomes a space
  // but "%2B" stays a plus, so plus signs must be replaced before the escapes are decoded. "code2"
  // must not be taken for "code".
  auto read = read_callback_parameters("state=a%2Bb%252F&code=x+y%2F&other=%41&code2=z");
  ASSERT_TRUE(read);
  EXPECT_EQ(read.value().state, std::optional<std::string>("a+b%2F"));
  EXPECT_EQ(read.value().code, std::optional<std::string>("x y/"));
  EXPECT_FALSE(read.value().error);
  EXPECT_FALSE(read.value().repeated);

  // A bare "error" without "=" still counts as an error answer.
  auto declined = read_callback_parameters("code=c&state=s&error");
  ASSERT_TRUE(declined);
  EXPECT_TRUE(declined.value().error);
  // Repetition is reported through a flag on a successful read, leaving the refusal to the caller.
  auto twice = read_callback_parameters("code=a&error=x&code=b");
  ASSERT_TRUE(twice);
  EXPECT_TRUE(twice.value().repeated);
  auto encoded_key = read_callback_parameters("%73tate=s");
  ASSERT_TRUE(encoded_key);
  EXPECT_EQ(encoded_key.value().state, std::optional<std::string>("s"));

  // One broken escape fails the whole read, whether it stands in a name, in a value or in a later
  // pair.
  for (std::string_view bad : {"code=%", "code=%4", "code=%G1", "st%zate=s", "a=1&state=%%"})
    EXPECT_FALSE(read_callback_parameters(bad)) << bad;
}

TEST(CallbackRequest, ChallengeOfTheRfc7636Example) {
  EXPECT_EQ(s256_code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

}  // namespace
}  // namespace torvelane::account_runtime
