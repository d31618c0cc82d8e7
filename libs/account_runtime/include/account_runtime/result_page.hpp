// The page the browser shows after the loopback sign-in callback, and the
// HTTP/1.1 response every answer of the callback server is written as: a
// self-contained page (inline theme script and style, nothing loaded from
// anywhere) with any error message HTML-escaped, sent with a strict content
// policy and "Connection: close".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.hpp"
#include "net/socket_handle.hpp"

namespace torvelane::account_runtime {

// "&", "<", ">", "\"" and "'" as entities, "&" first.
std::string escape_html(std::string_view text);

// The success page, or the failure page showing `error_message`.
std::string render_result_page(bool success, std::string_view error_message = {});

// "OK" for 200, "Bad Request" for 400 and 413, else "Internal Server Error".
std::string_view reason_phrase(std::uint16_t status);

// The whole response: status line, the fixed headers, the body.
std::string format_html_response(std::uint16_t status, std::string_view body);

// Sends the whole response; the error is the system's errno (0 when the
// socket accepted no bytes).
foundation::Result<void, int> write_html_response(const net::SocketHandle& socket, std::uint16_t status,
                                                  std::string_view body);

// The last answer of a callback that reached the code exchange: 500 with the
// failure page for an error, else 200 with the success page; then the
// connection is shut down and this reference to it dropped.
void finish_loopback_callback(net::SharedSocket connection, std::optional<std::string_view> error_message);

}  // namespace torvelane::account_runtime
