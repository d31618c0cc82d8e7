// One line of a response head, as libcurl hands the HTTPS client each line
// from a server, and the Content-Length reading of it: nothing may crash, a
// field's name is lower case, a field's name and value carry no surrounding
// white space and lie inside the line, and a length read is plain decimal
// digits that reads back to itself, also repeated as a list.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/response_head.hpp"

namespace {

bool leading_blank(std::string_view text) {
  return !text.empty() && (text.front() == ' ' || text.front() == '\t');
}

bool trailing_blank(std::string_view text) {
  return !text.empty() && std::string_view(" \t\r\n").find(text.back()) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvelane::net;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const HeadLine line = read_head_line(text);
  if (line.kind == HeadLineKind::Field) {
    const bool upper =
        std::any_of(line.name.begin(), line.name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    const bool inside =
        line.value.empty() || (line.value.data() >= text.data() &&
                               line.value.data() + line.value.size() <= text.data() + text.size());
    if (upper || !inside || leading_blank(line.name) || trailing_blank(line.name) ||
        leading_blank(line.value) || trailing_blank(line.value))
      std::abort();
  }
  if (const auto length = content_length_value(text)) {
    if (length->empty() ||
        !std::all_of(length->begin(), length->end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        (length->size() > 1 && length->front() == '0'))
      std::abort();
    if (content_length_value(*length) != length ||
        content_length_value(std::string(text) + ", " + *length) != length)
      std::abort();
  }
  return 0;
}
