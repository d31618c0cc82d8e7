#include "net/https_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>

#include "net_testing/test_peers.hpp"

namespace torvelane::net {
namespace {

using namespace std::chrono_literals;
using foundation::MonotonicClock;
using testing::HttpReply;
using testing::HttpRequestSeen;
using testing::HttpsTestServer;

const testing::TestCertificateAuthority& authority() {
  static const testing::TestCertificateAuthority ca("torvelane https test root");
  return ca;
}

const TrustAnchors& test_anchors() {
  static const TrustAnchors anchors = authority().anchors();
  return anchors;
}

struct Fixture {
  std::unique_ptr<HttpsTestServer> server;
  HttpsClient client;

  explicit Fixture(HttpsTestServer::Handler handler,
                   testing::CertifiedKey identity = authority().issue_localhost())
      : server(std::make_unique<HttpsTestServer>(std::move(identity), std::move(handler))),
        client(std::move(*HttpsClient::create())) {}

  HttpsRequest request(std::string_view path) const {
    HttpsRequest request;
    request.url = server->url(path);
    request.anchors = &test_anchors();
    request.timeout = 5s;
    return request;
  }
};

HttpReply echo(const HttpRequestSeen& seen) {
  HttpReply reply;
  reply.headers = {{"X-Method", seen.method}, {"X-Target", seen.target}};
  reply.headers.emplace_back("X-Range", seen.header("range").value_or("none"));
  reply.headers.emplace_back("X-Accept-Encoding", seen.header("accept-encoding").value_or("none"));
  reply.body = seen.body.empty() ? "hello" : "got:" + seen.body;
  return reply;
}

TEST(HttpsClient, GetAndPostWithHeadersInLowerCase) {
  Fixture f(echo);
  auto get = f.client.perform(f.request("/info?x=1"));
  ASSERT_TRUE(get.has_value()) << message(get.error());
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(get->body, "hello");
  EXPECT_EQ(get->header("x-method"), "GET");
  EXPECT_EQ(get->header("x-target"), "/info?x=1");
  // No compression is offered, so none can be imposed on the caller.
  EXPECT_EQ(get->header("x-accept-encoding"), "none");

  auto post_request = f.request("/info");
  post_request.method = HttpMethod::Post;
  post_request.headers = {{"Content-Type", "application/json"}};
  post_request.body = R"({"type":"meta"})";
  auto post = f.client.perform(post_request);
  ASSERT_TRUE(post.has_value());
  EXPECT_EQ(post->header("x-method"), "POST");
  EXPECT_EQ(post->body, R"(got:{"type":"meta"})");
}

// The body "hello", or the failure given.
void expect_hello_or(const foundation::Result<HttpsResponse, HttpsError>& response,
                     std::optional<HttpsError> failure) {
  if (!failure) {
    ASSERT_TRUE(response.has_value()) << message(response.error());
    EXPECT_EQ(response->body, "hello");
  } else {
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error(), *failure);
  }
}

TEST(HttpsClient, ContentLengthsThatDisagreeFailTheTransfer) {
  struct Case {
    const char* name;
    std::string_view lengths;
    bool accepted;
  };
  // The body is five bytes and the server closes after it, so the last of
  // several lengths always frames it well: only the header check can fail.
  const Case cases[] = {
      {"one length", "Content-Length: 5\r\n", true},
      {"the same length twice", "Content-Length: 5\r\nContent-Length: 005\r\n", true},
      {"a list of the same length", "Content-Length: 5, 5\r\n", true},
      {"two lengths", "Content-Length: 9\r\nContent-Length: 5\r\n", false},
      {"a list of two lengths", "Content-Length: 9, 5\r\n", false},
      {"a length that is no number", "Content-Length: 5x\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n" + std::string(c.lengths) + "\r\n";
    Fixture f([&](const HttpRequestSeen&) {
      HttpReply reply;
      reply.raw_head = head;
      reply.body = "hello";
      return reply;
    });
    expect_hello_or(f.client.perform(f.request("/info")),
                    c.accepted ? std::nullopt : std::optional(HttpsError::TransferFailed));
  }
}

TEST(HttpsClient, ExtraAnchorsAreTrustedBesideTheStoreAndNeverLentToOtherRequests) {
  Fixture f(echo);
  const testing::TestCertificateAuthority stranger("unrelated https root");
  const TrustAnchors unrelated = stranger.anchors();
  struct Case {
    const char* name;
    const TrustAnchors* anchors;
    const TrustAnchors* extra;
    bool trusted;
  };
  // In this order on one client: a connection opened with the extra anchors
  // must not serve the request after it.
  const Case cases[] = {
      {"system store alone", nullptr, nullptr, false},
      {"system store and the server's authority", nullptr, &test_anchors(), true},
      {"system store again", nullptr, nullptr, false},
      {"other anchors and the server's authority", &unrelated, &test_anchors(), true},
      {"other anchors alone", &unrelated, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = f.request("/info");
    request.anchors = c.anchors;
    request.extra_anchors = c.extra;
    expect_hello_or(f.client.perform(request),
                    c.trusted ? std::nullopt : std::optional(HttpsError::TlsFailed));
  }
}

TEST(HttpsClient, RangeRequestsAskForTheBytesGiven) {
  Fixture f(echo);
  struct Case {
    ByteRange range;
    std::string_view header;
  };
  const Case cases[] = {{{10, 19}, "bytes=10-19"}, {{4096, std::nullopt}, "bytes=4096-"}};
  for (const auto& c : cases) {
    auto request = f.request("/artifact");
    request.range = c.range;
    auto response = f.client.perform(request);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->header("x-range"), c.header);
  }
}

TEST(HttpsClient, BodyIsDeliveredUndecoded) {
  const std::string not_really_gzip = "\x1f\x8b\x08 raw bytes";
  Fixture f([&](const HttpRequestSeen&) {
    return HttpReply{200, {{"Content-Encoding", "gzip"}}, not_really_gzip, {}};
  });
  auto response = f.client.perform(f.request("/"));
  ASSERT_TRUE(response.has_value()) << message(response.error());
  EXPECT_EQ(response->body, not_really_gzip);
}

TEST(HttpsClient, ResponseAboveTheLimitIsRefused) {
  Fixture f([](const HttpRequestSeen& seen) {
    return HttpReply{200, {}, std::string(seen.target == "/big" ? 4096 : 1024, 'b'), {}};
  });
  auto request = f.request("/big");
  request.max_response_bytes = 1024;
  EXPECT_EQ(f.client.perform(request).error(), HttpsError::ResponseTooLarge);
  request.url = f.server->url("/exact");
  auto exact = f.client.perform(request);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->body.size(), 1024u);
}

TEST(HttpsClient, RedirectsOnlyAsAllowedAndOnlyToHttps) {
  Fixture f([](const HttpRequestSeen& seen) {
    if (seen.target == "/moved")
      return HttpReply{302, {{"Location", "/here"}}, "", {}};
    if (seen.target == "/insecure")
      return HttpReply{302, {{"Location", "http://127.0.0.1:1/plain"}}, "", {}};
    return HttpReply{200, {}, "arrived at " + seen.target, {}};
  });
  auto request = f.request("/moved");
  auto kept = f.client.perform(request);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->status, 302);
  EXPECT_EQ(kept->header("location"), "/here");

  request.max_redirects = 1;
  auto followed = f.client.perform(request);
  ASSERT_TRUE(followed.has_value());
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "arrived at /here");
  EXPECT_TRUE(followed->effective_url.ends_with("/here"));

  request.url = f.server->url("/insecure");
  EXPECT_FALSE(f.client.perform(request).has_value());
  request.url = "http://127.0.0.1:1/plain";
  EXPECT_EQ(f.client.perform(request).error(), HttpsError::UrlRejected);
}

struct RecordingSink : HttpsBodySink {
  std::vector<long> statuses;
  std::optional<std::string> marker;
  std::string body;
  std::size_t largest_chunk = 0;
  std::size_t accept_bytes = SIZE_MAX;

  bool begin(const HttpsResponseHead& head) override {
    statuses.push_back(head.status);
    for (const auto& [name, value] : *head.headers)
      if (name == "x-marker")
        marker = value;
    return true;
  }
  bool write(std::span<const char> bytes) override {
    largest_chunk = std::max(largest_chunk, bytes.size());
    body.append(bytes.data(), bytes.size());
    return body.size() <= accept_bytes;
  }
};

TEST(HttpsClient, SinkReceivesTheFinalBodyInBoundedChunks) {
  std::string big(300'000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>(i * 31 % 251);
  Fixture f([&](const HttpRequestSeen& seen) {
    if (seen.target == "/moved")
      return HttpReply{302, {{"Location", "/file"}, {"X-Marker", "redirect"}}, "redirect body", {}};
    if (seen.target == "/empty")
      return HttpReply{204, {{"X-Marker", "empty"}}, "", {}};
    if (seen.target == "/missing")
      return HttpReply{404, {}, "not here", {}};
    return HttpReply{200, {{"X-Marker", "file"}}, big, {}};
  });
  {
    RecordingSink sink;
    auto request = f.request("/moved");
    request.max_redirects = 1;
    request.sink = &sink;
    request.receive_buffer_bytes = 8192;
    request.max_response_bytes = 16;  // bounds only a collected body
    auto response = f.client.perform(request);
    ASSERT_TRUE(response.has_value()) << message(response.error());
    EXPECT_EQ(response->status, 200);
    EXPECT_TRUE(response->body.empty());
    EXPECT_EQ(sink.statuses, std::vector<long>{200});
    EXPECT_EQ(sink.marker, "file");
    EXPECT_EQ(sink.body, big);
    EXPECT_LE(sink.largest_chunk, 8192u);
  }
  for (const auto& [path, status] : {std::pair{"/empty", 204L}, std::pair{"/missing", 404L}}) {
    RecordingSink sink;
    auto request = f.request(path);
    request.sink = &sink;
    ASSERT_TRUE(f.client.perform(request).has_value()) << path;
    EXPECT_EQ(sink.statuses, std::vector<long>{status}) << path;
  }
  {
    RecordingSink sink;
    sink.accept_bytes = 10'000;
    auto request = f.request("/file");
    request.sink = &sink;
    EXPECT_EQ(f.client.perform(request).error(), HttpsError::StoppedByReceiver);
    EXPECT_LT(sink.body.size(), big.size());
  }
}

TEST(HttpsClient, IdleConnectionsAreReusedUpToTheLimit) {
  const auto hello = [](const HttpRequestSeen&) { return HttpReply{200, {}, "hello", {}}; };
  for (const std::size_t limit : {std::size_t{2}, std::size_t{3}}) {
    std::vector<std::unique_ptr<HttpsTestServer>> servers;
    for (int i = 0; i < 3; ++i)
      servers.push_back(std::make_unique<HttpsTestServer>(authority().issue_localhost(), hello));
    auto client = HttpsClient::create({.max_idle_connections = limit, .max_host_connections = 2});
    ASSERT_TRUE(client.has_value());
    for (const std::size_t i : {0, 0, 1, 2, 0}) {
      HttpsRequest request;
      request.url = servers[i]->url("/");
      request.anchors = &test_anchors();
      ASSERT_TRUE(client->perform(request).has_value());
    }
    // With room for two idle connections the first server's was dropped
    // when the third was kept; with three it was reused.
    EXPECT_EQ(servers[0]->connections(), limit == 2 ? 2u : 1u) << limit;
    EXPECT_EQ(servers[0]->requests(), 3u);
  }
}

TEST(HttpsClient, UntrustedOrMisnamedServersFailTls) {
  const testing::TestCertificateAuthority stranger("untrusted https root");
  for (auto identity : {stranger.issue_localhost(), authority().issue_server({"other.test"}, {})}) {
    Fixture f(echo, identity);
    EXPECT_EQ(f.client.perform(f.request("/")).error(), HttpsError::TlsFailed);
  }
}

TEST(HttpsClient, SlowServerTimesOutOrIsCancelledPromptly) {
  Fixture f([](const HttpRequestSeen&) { return HttpReply{200, {}, "late", 5s}; });
  {
    auto request = f.request("/");
    request.timeout = 300ms;
    const auto start = MonotonicClock::now();
    EXPECT_EQ(f.client.perform(request).error(), HttpsError::TimedOut);
    // Room for a loaded machine's scheduler; the fault is waiting for the
    // server's 5 s reply.
    EXPECT_LT(MonotonicClock::now() - start, 1500ms);
  }
  {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto request = f.request("/");
    request.cancel = cancel;
    MonotonicClock::time_point cancelled_at;
    std::jthread stopper([&] {
      std::this_thread::sleep_for(200ms);
      cancelled_at = MonotonicClock::now();
      cancel->store(true);
    });
    auto response = f.client.perform(request);
    const auto ended = MonotonicClock::now();
    stopper.join();
    EXPECT_EQ(response.error(), HttpsError::Cancelled);
    // One 100 ms slice, with room for the scheduler.
    EXPECT_LE(ended - cancelled_at, 500ms);
  }
}

// A root kept on disk with its key, as the development build trusts one: a
// certificate it issues verifies against that root alone, and a pair that
// cannot issue is refused when loaded rather than at the first handshake.
constexpr std::string_view KEPT_ROOT = R"(-----BEGIN CERTIFICATE-----
MIIBrTCCAVOgAwIBAgIUKnDym13scT1lb5YwZyXIfyzxq6owCgYIKoZIzj0EAwIw
IzEhMB8GA1UEAwwYVG9ydmVsYW5lIGtlcHQgdGVzdCByb290MCAXDTI2MTIxNjE5
MzU0MloYDzIxMjYxMTIyMTkzNTQyWjAjMSEwHwYDVQQDDBhUb3J2ZWxhbmUga2Vw
dCB0ZXN0IHJvb3QwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAAT0QIR5CzlEP+U3
cIm7x22CL0Dy6g8+a1TtnVbAnn8zcnljvCEFX3SP+78wbOwrKSkoc9k2XulG1/mL
XsK5NwJgo2MwYTAdBgNVHQ4EFgQUF6y4awxV7MTGKQJhJu3IiJGLLpMwHwYDVR0j
BBgwFoAUF6y4awxV7MTGKQJhJu3IiJGLLpMwDwYDVR0TAQH/BAUwAwEB/zAOBgNV
HQ8BAf8EBAMCAQYwCgYIKoZIzj0EAwIDSAAwRQIgA4QnEf6eUPaC4BVNKgWWhHdt
OW8Iuvf8IOEG/YUuhcgCIQCEQ9Cfd5+/J2kIc4B9ewKffE5xKTKwp7UjJeruZ8fI
7g==
-----END CERTIFICATE-----
)";
constexpr std::string_view KEPT_ROOT_KEY = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgyyBYzOAvyEMDJoHj
QNAWz7PDWQnnaSPnclocr4xwLDmhRANCAAT0QIR5CzlEP+U3cIm7x22CL0Dy6g8+
a1TtnVbAnn8zcnljvCEFX3SP+78wbOwrKSkoc9k2XulG1/mLXsK5NwJg
-----END PRIVATE KEY-----
)";

TEST(HttpsClient, AKeptRootIssuesIdentitiesThatVerifyAndPairsThatCannotIssueAreRefused) {
  auto kept = testing::TestCertificateAuthority::from_pem(std::string(KEPT_ROOT), std::string(KEPT_ROOT_KEY));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->certificate_pem(), KEPT_ROOT);
  Fixture f(echo, kept->issue_localhost());
  const TrustAnchors kept_anchors = kept->anchors();
  HttpsRequest request = f.request("/kept");
  request.anchors = &kept_anchors;
  auto reply = f.client.perform(request);
  ASSERT_TRUE(reply) << message(reply.error());
  EXPECT_EQ(reply->status, 200);
  request.anchors = &test_anchors();
  EXPECT_FALSE(f.client.perform(request));

  const testing::CertifiedKey leaf = authority().issue_localhost();
  const testing::CertifiedKey other = authority().issue_localhost();
  const struct {
    const char* name;
    std::string certificate;
    std::string key;
  } refused[] = {
      {"a server certificate is no root", leaf.certificate_pem, leaf.private_key_pem},
      {"the key of another certificate", std::string(KEPT_ROOT), other.private_key_pem},
      {"no certificate", "not pem", std::string(KEPT_ROOT_KEY)},
      {"no key", std::string(KEPT_ROOT), ""},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(testing::TestCertificateAuthority::from_pem(c.certificate, c.key).has_value());
  }
}

}  // namespace
}  // namespace torvelane::net
