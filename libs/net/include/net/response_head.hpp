// One line of an HTTP response head as libcurl hands it to the HTTPS client,
// read the way the client keeps it: a status line starts a new head (after a
// redirect or an interim answer), an empty line ends one, and a field line
// gives a lower-case name and a value without surrounding white space. Also
// the reading of a Content-Length value. Pure functions of the bytes; any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torvelane::net {

enum class HeadLineKind : std::uint8_t { StatusLine, EndOfHead, Field, Other };

struct HeadLine {
  HeadLineKind kind = HeadLineKind::Other;
  // For a field: its name in lower case, without surrounding spaces or tabs.
  std::string name;
  // For a field: its value without surrounding spaces, tabs or line ends; a
  // view into the line read.
  std::string_view value;
};

HeadLine read_head_line(std::string_view line);

// The decimal value of a Content-Length field without leading zeros, or
// nullopt when it is none. A list of one value repeated ("5, 5") is that
// value (RFC 9112, section 6.3); differing values or anything but digits are
// not.
std::optional<std::string> content_length_value(std::string_view field);

}  // namespace torvelane::net
