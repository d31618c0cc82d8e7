/*
 * Exercises the info POST client, and the candle fetch that goes through it, against a scripted
 * TLS server. A test registers replies with set_reply, builds an endpoint from the server's url
 * and trust anchors, and passes its own byte and time limits. The result is compared as an error
 * text, while the server's request count and recorded bodies show what was really sent. That
 * second view tells a request refused up front from one that failed on the way.
 */
#include "hyperliquid_market/info_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "foundation/json/parse.hpp"
#include "hyperliquid_testing/info_test_server.hpp"
#include "net_testing/test_peers.hpp"

namespace torvelane::hyperliquid_market {
namespace {

using namespace std::chrono_literals;
namespace json = foundation::json;
using net::testing::HttpReply;
using testing::InfoTestServer;

HyperliquidInfoEndpoint endpoint_of(const InfoTestServer& server) {
  // The endpoint holds the address of the server's anchors, so the server has to outlive each use
  // of the endpoint.
  return HyperliquidInfoEndpoint{server.url(), &server.anchors()};
}

// The defaults, 1 MiB and 5 s, are far above what the short replies need, so a test meets only the
// limit it sets itself.
HyperliquidInfoLimits limits(std::uint64_t bytes = 1 << 20, std::chrono::nanoseconds time = 5s) {
  return HyperliquidInfoLimits{bytes, time};
}

std::string error_of(const HyperliquidResult<std::string>& result) {
  // A success becomes "<ok>", so a comparison with an expected error fails with a readable text
  // instead of asking a successful result for its error.
  return result ? std::string("<ok>") : result.error().text();
}

// A body whose compact text is exactly `size` bytes: one JSON string.
json::Value body_of_size(std::size_t size) {
  // The two quotes take 2 bytes and 'a' needs no escape, so the text has exactly `size` bytes.
  // `size` must be at least 2, because the unsigned subtraction would wrap.
  return json::Value(std::string_view(std::string(size - 2, 'a')));
}

TEST(HyperliquidInfoClient, PostsCompactJsonWithItsContentType) {
  InfoTestServer server;
  // Replies are registered under the request's "type" value, here "echo".
  server.set_reply("echo", HttpReply{200, {}, "[1]"});
  auto body = json::parse(R"({"type": "echo", "n": [1, 2]})");
  auto answer = post_hyperliquid_info(endpoint_of(server), *body, limits());
  ASSERT_TRUE(answer.has_value()) << answer.error().text();
  EXPECT_EQ(*answer, "[1]");
  ASSERT_EQ(server.bodies().size(), 1u);
  // The blanks of the parsed text are gone and the members keep their order.
  EXPECT_EQ(server.bodies()[0], R"({"type":"echo","n":[1,2]})");
}

TEST(HyperliquidInfoClient, RequestTextIsCappedBeforeAnythingIsSent) {
  InfoTestServer server;
  // The body is a bare JSON string without a "type" member, so its reply is registered under the
  // empty key.
  server.set_reply("", HttpReply{200, {}, "[]"});
  EXPECT_TRUE(post_hyperliquid_info(endpoint_of(server), body_of_size(MAX_INFO_REQUEST_BYTES), limits()));
  EXPECT_EQ(server.connections(), 1u);
  EXPECT_EQ(error_of(post_hyperliquid_info(endpoint_of(server), body_of_size(MAX_INFO_REQUEST_BYTES + 1),
                                           limits())),
            text::INFO_REQUEST_TOO_LARGE);
  // The count still stands at the one request of exactly the maximum size, so the body one byte
  // longer never reached the server.
  EXPECT_EQ(server.requests(), 1u);
}

TEST(HyperliquidInfoClient, ResponseBoundAndStatusFailures) {
  InfoTestServer server;
  const auto endpoint = endpoint_of(server);
  const json::Value typed = *json::parse(R"({"type":"t"})");
  // The bound is inclusive: 100 bytes pass under a bound of 100 and fail under 99. The text is not
  // JSON either, so the POST hands a body back without parsing it.
  server.set_reply("t", HttpReply{200, {}, std::string(100, 'x')});
  EXPECT_EQ(post_hyperliquid_info(endpoint, typed, limits(100)).value(), std::string(100, 'x'));
  EXPECT_EQ(error_of(post_hyperliquid_info(endpoint, typed, limits(99))), text::INFO_RESPONSE_EXCEEDS_BOUND);

  // The error carries the status alone; the body of a failed reply does not show up in it.
  for (const int status : {404, 503}) {
    server.set_reply("t", HttpReply{status, {}, "some body"});
    EXPECT_EQ(error_of(post_hyperliquid_info(endpoint, typed, limits())),
              "hyperliquid info request failed: HTTP " + std::to_string(status));
  }
  // An empty body with status 200 is a success for the POST; it is the parsing step that refuses
  // it.
  server.set_reply("t", HttpReply{200, {}, ""});
  auto empty = post_hyperliquid_info(endpoint, typed, limits());
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(parse_info_response(*empty).error().text(), text::INFO_RESPONSE_MALFORMED);
}

TEST(HyperliquidInfoClient, TimeLimitsAndBrokenConnections) {
  InfoTestServer server;
  const auto endpoint = endpoint_of(server);
  const json::Value typed = *json::parse(R"({"type":"t"})");

  // The reply stops after 10 of its 1000 bytes for 3 s, ten times the 300 ms limit.
  HttpReply stalled{200, {}, std::string(1000, 'x')};
  stalled.stall_after_bytes = 10;
  stalled.stall = 3s;
  server.set_reply("t", stalled);
  // A body that stalls past the time limit is a time-out too, not an unreadable answer.
  EXPECT_EQ(error_of(post_hyperliquid_info(endpoint, typed, limits(1 << 20, 300ms))),
            text::INFO_REQUEST_TIMED_OUT);

  // Here the whole reply is held back for 3 s, so the wait for its start must count against the
  // limit as well.
  HttpReply silent{200, {}, "[]"};
  silent.delay = 3s;
  server.set_reply("t", silent);
  EXPECT_EQ(error_of(post_hyperliquid_info(endpoint, typed, limits(1 << 20, 300ms))),
            text::INFO_REQUEST_TIMED_OUT);

  HttpReply reset;
  reset.reset = true;
  server.set_reply("t", reset);
  // The kind is the system's: a reset seen while reading or while writing.
  const std::string broken = error_of(post_hyperliquid_info(endpoint, typed, limits()));
  EXPECT_TRUE(broken == "hyperliquid info transport failed: ConnectionReset" ||
              broken == "hyperliquid info transport failed: BrokenPipe")
      << broken;

  // The inner scope destroys the server before its url is used, so nothing listens there any more.
  // The anchors come from the server that is still running.
  std::string closed_url;
  {
    InfoTestServer gone;
    closed_url = gone.url();
  }
  EXPECT_EQ(error_of(post_hyperliquid_info(HyperliquidInfoEndpoint{closed_url, &server.anchors()}, typed,
                                           limits())),
            text::INFO_CONNECTION_FAILED);
}

// A raised cancel ends the exchange long before its time limit, whether the
// server withholds the head or stalls in the middle of the body.
TEST(HyperliquidInfoClient, ACancelEndsARequestInFlight) {
  InfoTestServer server;
  const json::Value typed = *json::parse(R"({"type":"t"})");
  HttpReply silent{200, {}, "[]"};
  silent.delay = 30s;
  HttpReply stalled{200, {}, std::string(1000, 'x')};
  stalled.stall_after_bytes = 10;
  stalled.stall = 30s;
  for (const HttpReply& reply : {silent, stalled}) {
    server.set_reply("t", reply);
    // Each round needs a fresh flag, since one already raised would cancel the second request at
    // once. The thread holds its own shared pointer to it.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    const auto started = std::chrono::steady_clock::now();
    std::thread raiser([flag] {
      std::this_thread::sleep_for(200ms);
      flag->store(true);
    });
    const std::string error =
        error_of(post_hyperliquid_info(endpoint_of(server), typed, limits(1 << 20, 20s), flag));
    // The thread must be joined before it goes out of scope, or its destructor would terminate the
    // program.
    raiser.join();
    EXPECT_EQ(error, text::INFO_REQUEST_FAILED);
    // The flag rises after about 200 ms, while the time limit is 20 s and the server waits 30 s.
    // An end within 2 s can therefore only come from the cancel.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  }
}

TEST(HyperliquidInfoClient, UntrustedServerFailsTls) {
  InfoTestServer server;
  // The client is given the root of a second authority, which did not issue the server's
  // certificate, so the TLS handshake has to fail.
  const net::testing::TestCertificateAuthority other("another root");
  const net::TrustAnchors anchors = other.anchors();
  EXPECT_EQ(error_of(post_hyperliquid_info(HyperliquidInfoEndpoint{server.url(), &anchors},
                                           *json::parse(R"({"type":"meta"})"), limits())),
            text::INFO_TLS_FAILED);
}

TEST(HyperliquidInfoClient, ResponseParsing) {
  // 127 nested arrays are accepted; the extra pair around them makes 128, which is refused.
  std::string deep_ok(127, '[');
  deep_ok += std::string(127, ']');
  const std::string deep_bad = "[" + deep_ok + "]";
  // White space around the single value is allowed, but a second value, a stray character or an
  // empty text is not.
  const struct {
    std::string body;
    bool parses;
  } cases[] = {
      {"[1] \r\n", true}, {" \t{\"a\":1}\n", true}, {"[1]x", false},   {"", false},
      {"[1] [2]", false}, {deep_ok, true},          {deep_bad, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_info_response(c.body).has_value(), c.parses) << c.body.substr(0, 20);
}

TEST(HyperliquidInfoClient, CandleRequestsAreCheckedBeforeSending) {
  InfoTestServer server;
  const auto endpoint = endpoint_of(server);
  // The cases are an empty range, a negative start, a blank coin, an empty coin and a start after
  // the end.
  const struct {
    std::string coin;
    std::int64_t start;
    std::int64_t end;
  } refused[] = {{"BTC", 5, 5}, {"BTC", -1, 10}, {"   ", 0, 10}, {"", 0, 10}, {"BTC", 10, 3}};
  for (const auto& c : refused) {
    HyperliquidCandleRequest request;
    request.cadence = {market_engine::BarCadenceKind::Seconds, 60};
    request.limits = limits();
    request.coin = c.coin;
    request.start_time_ms = c.start;
    request.end_time_ms = c.end;
    auto page = fetch_hyperliquid_candles(endpoint, request);
    ASSERT_FALSE(page.has_value());
    EXPECT_EQ(page.error().text(), text::CANDLE_REQUEST_INVALID);
  }
  EXPECT_EQ(server.requests(), 0u);

  // A coin with a space in front is not blank, so it is sent exactly as written. Only the sent
  // text matters here, so the result is dropped; the 60 second cadence appears in it as "1m".
  HyperliquidCandleRequest spaced;
  spaced.cadence = {market_engine::BarCadenceKind::Seconds, 60};
  spaced.limits = limits();
  spaced.coin = " BTC";
  spaced.start_time_ms = 0;
  spaced.end_time_ms = 1;
  spaced.now_ms = 10'000'000;
  (void)fetch_hyperliquid_candles(endpoint, spaced);
  ASSERT_EQ(server.bodies().size(), 1u);
  EXPECT_EQ(server.bodies()[0],
            R"({"type":"candleSnapshot","req":{"coin":" BTC","interval":"1m","startTime":0,"endTime":1}})");
}

TEST(HyperliquidInfoClient, RecordedPageStartsWithTheCandleHoldingTheStart) {
  InfoTestServer server;
  // The end lies 86,400,000 ms after the first candle opens, which makes 24 hourly candles
  // although the start is half an hour late. The clock stands 1 ms past the end, so the last
  // candle has closed and none is forming.
  HyperliquidCandleRequest request;
  request.cadence = {market_engine::BarCadenceKind::Seconds, 3600};
  request.limits = limits();
  request.coin = "kPEPE";
  // Half an hour into the first recorded candle.
  request.start_time_ms = 1684699200000 + 1'800'000;
  request.end_time_ms = 1684785600000;
  request.now_ms = 1684785600000 + 1;
  auto page = fetch_hyperliquid_candles(endpoint_of(server), request);
  ASSERT_TRUE(page.has_value()) << page.error().text();
  ASSERT_EQ(page->completed.size(), 24u);
  EXPECT_FALSE(page->forming.has_value());
  EXPECT_EQ(page->completed.front().open_time, 1684699200);
  EXPECT_EQ(page->completed.front().source_sequence, 1u);
  EXPECT_EQ(page->last_close_time_ms, 1684785599999);

  // The byte 0xFF cannot occur in valid UTF-8, so the page is refused as malformed even though
  // "[]" follows it.
  server.set_reply("candleSnapshot", HttpReply{200, {}, "\xff[]"});
  auto malformed = fetch_hyperliquid_candles(endpoint_of(server), request);
  ASSERT_FALSE(malformed.has_value());
  EXPECT_EQ(malformed.error().text(), text::INFO_RESPONSE_MALFORMED);
}

}  // namespace
}  // namespace torvelane::hyperliquid_market
