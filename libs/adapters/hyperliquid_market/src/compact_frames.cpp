#include "detail/compact_frames.hpp"

#include <cstddef>
#include <cstdint>

namespace torvelane::hyperliquid_market::detail {
namespace {

// The digits a whole number may have here so that it cannot overflow its
// field: 18 for a signed 64-bit time, 9 for a 32-bit order count.
constexpr std::size_t kTimeDigits = 18;
constexpr std::size_t kCountDigits = 9;

class Cursor {
 public:
  explicit Cursor(std::string_view text) noexcept : text_(text) {}

  std::size_t position() const noexcept { return position_; }
  bool at_end() const noexcept { return position_ == text_.size(); }

  // The literal `token` next, stepped over. Its length is known here, so the
  // compare is made in line rather than by a library call a token.
  template <std::size_t N>
  bool take(const char (&token)[N]) noexcept {
    constexpr std::size_t length = N - 1;
    if (text_.size() - position_ < length || __builtin_memcmp(text_.data() + position_, token, length) != 0)
      return false;
    position_ += length;
    return true;
  }

  // A string of printable ASCII without quote or backslash: its JSON value is
  // its text.
  std::optional<std::string_view> plain_string() noexcept {
    if (!take("\""))
      return std::nullopt;
    const std::size_t start = position_;
    while (position_ < text_.size()) {
      const char c = text_[position_];
      if (c == '"') {
        const std::string_view value = text_.substr(start, position_ - start);
        ++position_;
        return value;
      }
      if (c < 0x20 || c > 0x7e || c == '\\')
        return std::nullopt;
      ++position_;
    }
    return std::nullopt;
  }

  // A whole number of at most `digits` digits, no sign, no leading zero, not
  // followed by a fraction or an exponent (the next literal the caller takes
  // rules those out).
  std::optional<std::uint64_t> whole_number(std::size_t digits) noexcept {
    const std::size_t start = position_;
    std::uint64_t value = 0;
    while (position_ < text_.size() && text_[position_] >= '0' && text_[position_] <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(text_[position_] - '0');
      ++position_;
    }
    const std::size_t length = position_ - start;
    if (length == 0 || length > digits || (length > 1 && text_[start] == '0'))
      return std::nullopt;
    return value;
  }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
};

// {"px":"..","sz":"..","n":N}.
bool read_level(Cursor& cursor, WireLevel& level) {
  if (!cursor.take("{\"px\":"))
    return false;
  const auto px = cursor.plain_string();
  if (!px || !cursor.take(",\"sz\":"))
    return false;
  const auto sz = cursor.plain_string();
  if (!sz || !cursor.take(",\"n\":"))
    return false;
  const auto n = cursor.whole_number(kCountDigits);
  if (!n || !cursor.take("}"))
    return false;
  level.px = *px;
  level.sz = *sz;
  level.n = static_cast<std::uint32_t>(*n);
  return true;
}

// null, or a level.
bool read_optional_level(Cursor& cursor, std::optional<WireLevel>& out) {
  if (cursor.take("null")) {
    out.reset();
    return true;
  }
  WireLevel level;
  if (!read_level(cursor, level))
    return false;
  out = level;
  return true;
}

// [] or [level,..]; a side longer than its room answers nothing.
bool read_book_side(Cursor& cursor, CompactBookSide& side) {
  side.count = 0;
  if (!cursor.take("["))
    return false;
  if (cursor.take("]"))
    return true;
  do {
    if (side.count == side.levels.size() || !read_level(cursor, side.levels[side.count]))
      return false;
    ++side.count;
  } while (cursor.take(","));
  return cursor.take("]");
}

}  // namespace

std::optional<CompactBboFrame> read_compact_bbo_frame(std::string_view text) noexcept {
  Cursor cursor(text);
  if (!cursor.take("{\"channel\":\"bbo\",\"data\":"))
    return std::nullopt;
  const std::size_t data_start = cursor.position();
  CompactBboFrame frame;
  if (!cursor.take("{\"coin\":"))
    return std::nullopt;
  const auto coin = cursor.plain_string();
  if (!coin || !cursor.take(",\"time\":"))
    return std::nullopt;
  const auto time = cursor.whole_number(kTimeDigits);
  if (!time || !cursor.take(",\"bbo\":["))
    return std::nullopt;
  if (!read_optional_level(cursor, frame.envelope.bbo.first) || !cursor.take(","))
    return std::nullopt;
  if (!read_optional_level(cursor, frame.envelope.bbo.second) || !cursor.take("]}"))
    return std::nullopt;
  frame.data_text = text.substr(data_start, cursor.position() - data_start);
  if (!cursor.take("}") || !cursor.at_end())
    return std::nullopt;
  frame.envelope.coin = *coin;
  frame.envelope.time_ms = static_cast<std::int64_t>(*time);
  return frame;
}

bool read_compact_book_frame(std::string_view text, CompactBookFrame& frame) noexcept {
  Cursor cursor(text);
  if (!cursor.take("{\"channel\":\"l2Book\",\"data\":"))
    return false;
  const std::size_t data_start = cursor.position();
  if (!cursor.take("{\"coin\":"))
    return false;
  const auto coin = cursor.plain_string();
  if (!coin || !cursor.take(",\"time\":"))
    return false;
  const auto time = cursor.whole_number(kTimeDigits);
  if (!time || !cursor.take(",\"levels\":["))
    return false;
  if (!read_book_side(cursor, frame.bids) || !cursor.take(","))
    return false;
  if (!read_book_side(cursor, frame.asks) || !cursor.take("]"))
    return false;
  // What a "fast" subscription adds; the book reader skips it.
  if (cursor.take(",\"fast\":") && !cursor.take("true") && !cursor.take("false"))
    return false;
  if (!cursor.take("}"))
    return false;
  frame.data_text = text.substr(data_start, cursor.position() - data_start);
  if (!cursor.take("}") || !cursor.at_end())
    return false;
  frame.coin = *coin;
  frame.time_ms = static_cast<std::int64_t>(*time);
  return true;
}

}  // namespace torvelane::hyperliquid_market::detail
