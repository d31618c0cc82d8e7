#include "foundation/json/raw_text.hpp"

namespace torvelane::foundation::json {

namespace {

// The characters that end a number or a literal: structure, white space and
// the quotation mark. A switch, since readers run this on every digit.
constexpr bool ends_scalar(char c) {
  switch (c) {
    case ',':
    case ':':
    case ']':
    case '}':
    case '[':
    case '{':
    case '"':
    case ' ':
    case '\t':
    case '\n':
    case '\r':
      return true;
    default:
      return false;
  }
}

// A cursor over text that the parser has validated; every step still checks
// its bounds so that other text cannot lead it astray.
class Scanner {
 public:
  explicit Scanner(std::string_view text, std::size_t position = 0) : text_(text), pos_(position) {}

  std::size_t position() const { return pos_; }
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }

  void skip_white_space() {
    while (!at_end() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }

  bool consume(char c) {
    if (peek() != c)
      return false;
    ++pos_;
    return true;
  }

  // Skips one string, the cursor on its opening quote; returns the raw
  // contents between the quotes.
  std::optional<std::string_view> skip_string() {
    if (!consume('"'))
      return std::nullopt;
    const std::size_t start = pos_;
    while (!at_end()) {
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return text_.substr(start, pos_ - 1 - start);
      }
      pos_ += c == '\\' ? 2 : 1;
    }
    return std::nullopt;
  }

  // Skips one value of any kind; false when the text is not well formed
  // enough to find its end. Nesting is counted, not recursed into.
  bool skip_value() {
    std::size_t depth = 0;
    do {
      skip_white_space();
      const char c = peek();
      if (c == '"') {
        if (!skip_string())
          return false;
      } else if (c == '{' || c == '[') {
        ++depth;
        ++pos_;
        continue;
      } else if (c == '}' || c == ']') {
        if (depth == 0)
          return false;
        --depth;
        ++pos_;
      } else if (c == ',' || c == ':') {
        if (depth == 0)
          return false;
        ++pos_;
        continue;
      } else {
        // A number or a literal: up to the next structural character.
        const std::size_t start = pos_;
        while (!at_end() && !ends_scalar(text_[pos_]))
          ++pos_;
        if (pos_ == start)
          return false;
      }
    } while (depth > 0);
    return true;
  }

  std::string_view slice(std::size_t from) const { return text_.substr(from, pos_ - from); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Moves a cursor onto its next entry: past the opening bracket on the first
// call, past the separating comma on later ones. False at the closing
// bracket or on text that breaks the shape.
bool enter_next(Scanner& scanner, bool& started, char open, char close) {
  scanner.skip_white_space();
  if (!started) {
    started = true;
    if (!scanner.consume(open))
      return false;
    scanner.skip_white_space();
    return !scanner.consume(close);
  }
  if (!scanner.consume(','))
    return false;
  scanner.skip_white_space();
  return true;
}

}  // namespace

std::optional<std::string_view> RawArrayCursor::next() noexcept {
  if (done_)
    return std::nullopt;
  Scanner scanner(text_, position_);
  std::optional<std::string_view> element;
  if (enter_next(scanner, started_, '[', ']')) {
    const std::size_t start = scanner.position();
    if (scanner.skip_value())
      element = scanner.slice(start);
  }
  position_ = scanner.position();
  done_ = !element;
  return element;
}

std::optional<RawMember> RawObjectCursor::next() noexcept {
  if (done_)
    return std::nullopt;
  Scanner scanner(text_, position_);
  std::optional<RawMember> member;
  if (enter_next(scanner, started_, '{', '}')) {
    const auto key = scanner.skip_string();
    scanner.skip_white_space();
    if (key && scanner.consume(':')) {
      scanner.skip_white_space();
      const std::size_t start = scanner.position();
      if (scanner.skip_value())
        member = RawMember{*key, scanner.slice(start)};
    }
  }
  position_ = scanner.position();
  done_ = !member;
  return member;
}

}  // namespace torvelane::foundation::json
