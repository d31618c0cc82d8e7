/*
 * Checks the HTML page that ends a browser sign-in and the HTTP response that carries it. The page
 * tests search the rendered text for exact fragments, the header test compares one formatted
 * response byte for byte, and the last test passes responses through Unix socket pairs. That last
 * test builds its expected bytes with the same renderer and formatter, so it proves delivery,
 * while wrong wording or headers show up in the tests before it.
 */
#include "account_runtime/result_page.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace torvelane::account_runtime {
namespace {

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
    ++found;
  return found;
}

// The message mixes raw markup with text that is already an entity. Its "&lt;" has to come out as
// "&amp;lt;", so that a browser shows the message as it was written. Replacing "<" before "&"
// would also turn the new "&lt;" of the script tag into "&amp;lt;" and break the first fragment.
TEST(ResultPage, FailurePageEscapesTheMessageOnce) {
  const std::string page = render_result_page(false, "a&b <script>alert(\"x\")</script> it's &lt;");
  EXPECT_NE(
      page.find("<p class=\"detail\">a&amp;b &lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; it&#39;s "
                "&amp;lt;</p>"),
      std::string::npos);
  EXPECT_EQ(count(page, "<script>"), 1U);  // the theme script only
  EXPECT_NE(page.find("<title>Sign-in failed \xE2\x80\x94 Torvelane</title>"), std::string::npos);
  EXPECT_NE(page.find("<main class=\"failure\">"), std::string::npos);
  EXPECT_NE(page.find("<div class=\"mark\">!</div>"), std::string::npos);
  EXPECT_NE(
      page.find("<h1>Sign-in wasn\xE2\x80\x99t completed</h1><p>Return to Torvelane and try again.</p>"),
      std::string::npos);
}

TEST(ResultPage, SuccessPageHasTheIconAndNoDetail) {
  const std::string page = render_result_page(true);
  EXPECT_TRUE(page.starts_with("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"));
  EXPECT_TRUE(page.ends_with("</main></body></html>"));
  EXPECT_EQ(page.find("class=\"detail\""), std::string::npos);
  EXPECT_NE(page.find("<title>Sign-in confirmed \xE2\x80\x94 Torvelane</title>"), std::string::npos);
  EXPECT_NE(
      page.find("<div class=\"brand\">TORVELANE</div><div class=\"mark\"><svg viewBox=\"0 0 24 24\" "
                "aria-hidden=\"true\"><path d=\"m6.8 12.4 3.2 3.2 7.2-7.2\"/></svg></div>"
                "<h1>You\xE2\x80\x99re signed in</h1><p>Authentication is complete. Return to Torvelane to "
                "continue.</p></main>"),
      std::string::npos);
  // Self-contained: the stylesheet starts at its tokens, without font files.
  EXPECT_NE(page.find("<style>\n:root,"), std::string::npos);
  // The response headers set default-src 'none' and open up inline script and style alone, so a
  // browser would refuse a font or image fetched through url().
  EXPECT_EQ(page.find("url("), std::string::npos);
  EXPECT_EQ(page.find("@font-face"), std::string::npos);
  EXPECT_NE(page.find("[data-theme=\"dark\"]"), std::string::npos);
  EXPECT_NE(page.find("prefers-color-scheme: dark"), std::string::npos);
  // No line breaks outside the style element.
  const auto style_open = page.find("<style>");
  const auto style_close = page.find("</style>");
  EXPECT_EQ(page.substr(0, style_open).find('\n'), std::string::npos);
  EXPECT_EQ(page.substr(style_close).find('\n'), std::string::npos);
  EXPECT_EQ(page[style_close - 1], '\n');
}

TEST(HtmlResponse, StatusLineHeadersAndByteLength) {
  // The number is sent as given, but the phrase need not be its own: 413 borrows that of 400, and
  // 404 gets that of 500.
  const struct {
    std::uint16_t status;
    const char* line;
  } cases[] = {{200, "HTTP/1.1 200 OK\r\n"},
               {400, "HTTP/1.1 400 Bad Request\r\n"},
               {413, "HTTP/1.1 413 Bad Request\r\n"},
               {500, "HTTP/1.1 500 Internal Server Error\r\n"},
               {404, "HTTP/1.1 404 Internal Server Error\r\n"}};
  for (const auto& c : cases)
    EXPECT_TRUE(format_html_response(c.status, "x").starts_with(c.line)) << c.status;

  // The em dash counts three bytes.
  EXPECT_EQ(
      format_html_response(400, "a\xE2\x80\x94"),
      "HTTP/1.1 400 Bad Request\r\n"
      "Content-Type: text/html; charset=utf-8\r\n"
      "Cache-Control: no-store\r\n"
      "Content-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
      "base-uri 'none'; form-action 'none'\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Content-Length: 4\r\n"
      "Connection: close\r\n"
      "\r\n"
      "a\xE2\x80\x94");
}

TEST(HtmlResponse, WritesTheWholeResponseAndReportsAClosedPeer) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  auto ours = std::make_shared<const net::SocketHandle>(fds[0]);
  net::SocketHandle theirs(fds[1]);
  const std::string page = render_result_page(false, "sign-in verification failed; retry sign-in");
  finish_loopback_callback(ours, std::string_view("sign-in verification failed; retry sign-in"));
  std::string received;
  char buffer[4096];
  // The test still holds `ours` here, so the end of stream that stops this loop has to come from
  // finish_loopback_callback; without it read would block and the test would hang.
  for (ssize_t n; (n = ::read(theirs.fd(), buffer, sizeof buffer)) > 0;)
    received.append(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(received, format_html_response(500, page));

  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  net::SocketHandle writer(pair[0]);
  ::close(pair[1]);
  // The peer is gone before the first byte, so the write fails with EPIPE. SIGPIPE must not reach
  // its default action on the way, which would end the test process before the error is compared.
  auto written = write_html_response(writer, 200, render_result_page(true));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), EPIPE);
}

}  // namespace
}  // namespace torvelane::account_runtime
