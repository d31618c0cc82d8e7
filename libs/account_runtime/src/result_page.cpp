/*
 * Builds the HTML page that ends a browser sign-in and sends it as a single HTTP/1.1 response.
 * finish_loopback_callback drives it: it renders a success or failure page, has
 * write_html_response add the headers and send everything, and then shuts the connection down. The
 * page carries its styles, script and icon inline, and the content security policy in the headers
 * is matched to that. Error text reaches the page only through escape_html.
 */
#include "account_runtime/result_page.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>

namespace torvelane::account_runtime {

namespace detail {
// The extern is needed because a const at namespace scope otherwise has internal linkage and could
// not refer to a definition elsewhere.
extern const std::string_view THEME_STYLESHEET;
}  // namespace detail

namespace {

constexpr std::string_view CHECK_ICON =
    "<svg viewBox=\"0 0 24 24\" aria-hidden=\"true\"><path d=\"m6.8 12.4 3.2 3.2 7.2-7.2\"/></svg>";

// Runs in the head, so the theme attribute is set before the body is parsed, and again whenever
// the system preference changes. The addListener branch serves browsers whose media queries lack
// addEventListener.
constexpr std::string_view THEME_SCRIPT =
    "<script>(function(){var q=window.matchMedia(\"(prefers-color-scheme: dark)\");"
    "function a(){var t=q.matches?\"dark\":\"light\";var r=document.documentElement;"
    "r.setAttribute(\"data-theme\",t);r.style.colorScheme=t;}a();"
    "if(q.addEventListener){q.addEventListener(\"change\",a);}else if(q.addListener){q.addListener(a);}})();"
    "</script>";

// The tick's path is about 14.7 units long (4.5 for the first stroke, 10.2 for the second), so a
// dash and an offset of 18 hide it until the draw animation brings the offset to 0. A longer icon
// path needs larger numbers. With reduced motion the animation is off, so the offset is set to 0
// directly; otherwise the tick would stay hidden.
constexpr std::string_view PAGE_RULES =
    "html,body{margin:0;min-height:100%}"
    "body{min-height:100vh;display:grid;place-items:center;background:var(--surface);color:var(--text-"
    "primary);"
    "padding:24px}"
    "main{width:min(420px,100%);text-align:center}"
    ".brand{margin-bottom:38px;color:var(--text-secondary);font-size:11px;font-weight:700;letter-spacing:."
    "2em}"
    ".mark{width:64px;height:64px;margin:0 auto 24px;display:grid;place-items:center;"
    "border:1px solid var(--border);border-radius:var(--radius-large);background:var(--surface-secondary);"
    "font-size:27px;font-weight:700;animation:arrive .34s cubic-bezier(.2,.8,.2,1) both}"
    ".success .mark{color:var(--bullish)}"
    ".failure .mark{color:var(--bearish)}"
    "svg{width:30px;height:30px;fill:none;stroke:currentColor;stroke-width:2.2;stroke-linecap:round;"
    "stroke-linejoin:round}"
    "svg path{stroke-dasharray:18;stroke-dashoffset:18;animation:draw .4s .18s ease-out forwards}"
    "h1{margin:0 0 9px;font-size:24px;font-weight:700;letter-spacing:-.025em}"
    "p{margin:0;color:var(--text-secondary);font-size:14px;line-height:1.55}"
    ".detail{margin:16px auto 0;max-width:360px;color:var(--bearish);font-size:13px}"
    "@keyframes arrive{from{opacity:0;transform:scale(.82)}to{opacity:1;transform:scale(1)}}"
    "@keyframes draw{to{stroke-dashoffset:0}}"
    "@media (prefers-reduced-motion:reduce){.mark,svg path{animation:none}svg path{stroke-dashoffset:0}}";

// The shared stylesheet from its first ":root,": its font-face rules would
// name font files the loopback page cannot serve.
std::string_view shared_theme_rules() {
  std::string_view css = detail::THEME_STYLESHEET;
  const auto root = css.find(":root,");
  // Without the marker the result is empty: the page still renders with PAGE_RULES, but the
  // variables those rules refer to are not set from here.
  css = root == std::string_view::npos ? std::string_view() : css.substr(root);
  while (!css.empty() && css.back() == '\n')
    css.remove_suffix(1);
  return css;
}

}  // namespace

// Works in one pass over the input, so the ampersands it writes are not escaped again: a<b&c
// becomes a&lt;b&amp;c. Both quote characters are covered, which lets the result stand inside an
// attribute value as well. Bytes of multi-byte UTF-8 characters pass through unchanged.
std::string escape_html(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped.push_back(c);
    }
  }
  return escaped;
}

// The error message is used only on failure and is ignored on success.
std::string render_result_page(bool success, std::string_view error_message) {
  std::string page =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
      "<meta name=\"color-scheme\" content=\"light dark\"><title>";
  page += success ? "Sign-in confirmed \u2014 Torvelane" : "Sign-in failed \u2014 Torvelane";
  page += "</title>";
  page += THEME_SCRIPT;
  page += "<style>\n";
  page += shared_theme_rules();
  page += "\n";
  // Placed after the shared rules so that, at equal specificity, the page's own rules win.
  page += PAGE_RULES;
  page += "\n</style></head><body><main class=\"";
  page += success ? "success" : "failure";
  page += "\"><div class=\"brand\">TORVELANE</div><div class=\"mark\">";
  page += success ? CHECK_ICON : std::string_view("!");
  page += "</div><h1>";
  page += success ? "You\u2019re signed in" : "Sign-in wasn\u2019t completed";
  page += "</h1><p>";
  page += success ? "Authentication is complete. Return to Torvelane to continue."
                  : "Return to Torvelane and try again.";
  page += "</p>";
  if (!success) {
    page += "<p class=\"detail\">";
    page += escape_html(error_message);
    page += "</p>";
  }
  page += "</main></body></html>";
  return page;
}

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
    case 413:
      return "Bad Request";
    // Any status not listed gets the phrase for 500, so sending a new one calls for a case here.
    default:
      return "Internal Server Error";
  }
}

std::string format_html_response(std::uint16_t status, std::string_view body) {
  std::string response =
      "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) + "\r\n";
  // The policy refuses whatever it does not name, and it names only inline script and style. An
  // external font, image or stylesheet added to the page would not load unless this header changes
  // too.
  response +=
      "Content-Type: text/html; charset=utf-8\r\n"
      "Cache-Control: no-store\r\n"
      "Content-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
      "base-uri 'none'; form-action 'none'\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Content-Length: ";
  // Counted in bytes, as HTTP requires: the dash in the title is one character but three bytes in
  // UTF-8.
  response += std::to_string(body.size());
  response += "\r\nConnection: close\r\n\r\n";
  response += body;
  return response;
}

// Returns once the whole response has been handed to the socket. The error is the errno of the
// failed send, or 0 when send took no bytes.
foundation::Result<void, int> write_html_response(const net::SocketHandle& socket, std::uint16_t status,
                                                  std::string_view body) {
  const std::string response = format_html_response(status, body);
  std::size_t sent = 0;
  while (sent < response.size()) {
    const std::size_t chunk = std::min<std::size_t>(response.size() - sent, INT_MAX);
    // send may take only part of the data, so the loop goes on from the count so far. MSG_NOSIGNAL
    // turns a closed peer into an EPIPE error instead of a SIGPIPE, which by default would end the
    // process.
    const ssize_t written = ::send(socket.fd(), response.data() + sent, chunk, MSG_NOSIGNAL);
    if (written < 0) {
      // Interrupted before anything was sent, so the same bytes are tried again.
      if (errno == EINTR)
        continue;
      return foundation::fail(errno);
    }
    if (written == 0)
      return foundation::fail(0);
    sent += static_cast<std::size_t>(written);
  }
  return {};
}

void finish_loopback_callback(net::SharedSocket connection, std::optional<std::string_view> error_message) {
  if (!connection)
    return;
  // The presence of a message selects the failure page, even if the message is empty. The write
  // result is dropped, and the connection is shut down whether or not the page got through.
  if (error_message)
    (void)write_html_response(*connection, 500, render_result_page(false, *error_message));
  else
    (void)write_html_response(*connection, 200, render_result_page(true));
  connection->shutdown_both();
}

}  // namespace torvelane::account_runtime
