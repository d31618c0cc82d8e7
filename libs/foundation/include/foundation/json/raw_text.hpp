// The exact source text of one value inside a JSON document, for formats
// that hand a member on as text ("the raw JSON text of the value") rather
// than as a parsed value. Meant for text the strict parser has accepted:
// on such text the answers are exact; on any other text the functions stay
// in bounds and answer nothing or some span of it, never more. No
// allocation; each call is linear in the bytes it passes over.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace torvelane::foundation::json {

// Cursors over the elements of the array, or the members of the object,
// that a text holds (white space around it allowed): each call of next()
// moves past one entry and gives its value's text without surrounding white
// space, so a whole walk is linear in the text. Views point into the text.
class RawArrayCursor {
 public:
  explicit RawArrayCursor(std::string_view array_text) noexcept : text_(array_text) {}
  // The next element's text; nothing after the last element, and nothing
  // from then on once the text turns out not to be an array.
  std::optional<std::string_view> next() noexcept;

 private:
  std::string_view text_;
  std::size_t position_ = 0;
  bool started_ = false;
  bool done_ = false;
};

struct RawMember {
  // The key as written between its quotes, escapes not decoded.
  std::string_view key;
  std::string_view value;
};

class RawObjectCursor {
 public:
  explicit RawObjectCursor(std::string_view object_text) noexcept : text_(object_text) {}
  std::optional<RawMember> next() noexcept;

 private:
  std::string_view text_;
  std::size_t position_ = 0;
  bool started_ = false;
  bool done_ = false;
};

}  // namespace torvelane::foundation::json
