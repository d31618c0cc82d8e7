/*
 * Sorts raw HTTP response lines into status line, header field or end of head, and reduces a
 * Content-Length value to one plain number in text form.
 */
#include "net/response_head.hpp"

#include <algorithm>

namespace torvelane::net {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

}  // namespace

HeadLine read_head_line(std::string_view line) {
  // Tested before the colon search, because a reason phrase may itself hold a colon.
  if (line.starts_with("HTTP/"))
    return {HeadLineKind::StatusLine, {}, {}};
  if (line == "\r\n" || line == "\n")
    return {HeadLineKind::EndOfHead, {}, {}};
  const auto colon = line.find(':');
  if (colon == std::string_view::npos)
    return {};
  std::string name(trim(line.substr(0, colon)));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  // The name is an owned, lower-cased copy, but the value is a view into `line`, whose buffer has
  // to stay alive while it is used.
  return {HeadLineKind::Field, std::move(name), trim(line.substr(colon + 1))};
}

// Accepts a repeated value when all elements agree: "5, 05" gives "5", while "5, 6", "5," and "5x"
// give nullopt. The number stays text, so a huge one cannot overflow here.
std::optional<std::string> content_length_value(std::string_view field) {
  std::optional<std::string> value;
  for (;;) {
    const auto comma = field.find(',');
    std::string_view element = trim(field.substr(0, comma));
    if (element.empty() ||
        !std::all_of(element.begin(), element.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    // The last digit is kept, so "000" becomes "0" and not an empty string.
    while (element.size() > 1 && element.front() == '0')
      element.remove_prefix(1);
    if (value && *value != element)
      return std::nullopt;
    value = std::string(element);
    if (comma == std::string_view::npos)
      return value;
    field.remove_prefix(comma + 1);
  }
}

}  // namespace torvelane::net
