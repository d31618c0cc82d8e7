#include "foundation/json/parse.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>

#include "foundation/json/write.hpp"
#include "json/utf8.hpp"

namespace torvelane::foundation::json {

std::string_view message(ParseErrorCode code) {
  switch (code) {
    case ParseErrorCode::Empty:
      return "json document is empty";
    case ParseErrorCode::Truncated:
      return "json document is truncated";
    case ParseErrorCode::Syntax:
      return "json syntax is invalid";
    case ParseErrorCode::TrailingContent:
      return "json value is followed by more than white space";
    case ParseErrorCode::TooDeep:
      return "json nesting exceeds the depth limit";
    case ParseErrorCode::RepeatedKey:
      return "json object key is repeated";
    case ParseErrorCode::InvalidUtf8:
      return "json text is not valid UTF-8";
    case ParseErrorCode::InvalidEscape:
      return "json string escape is invalid";
    case ParseErrorCode::NumberOutOfRange:
      return "json number is out of range";
  }
  return "json document is invalid";
}

std::string ParseError::display() const {
  std::string text(message(code));
  if (code == ParseErrorCode::RepeatedKey) {
    text += ": ";
    append_quoted(text, key);
  }
  text += " at byte ";
  text += std::to_string(offset);
  return text;
}

namespace {

namespace bj = boost::json;

// Objects up to this many members are checked for repeated keys pair by
// pair; larger ones are sorted, so a hostile object of 100k keys stays cheap.
constexpr std::size_t kPairwiseKeyCheck = 16;

// The SAX handler that builds the value tree. Finished values wait on one
// stack of members; an array's elements carry empty keys. Opening a container
// pushes its slot (with its key) first, and closing it folds the members
// above the slot into the container.
class Builder {
 public:
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  explicit Builder(RepeatedKey policy, bool keep_out_of_range = false)
      : policy_(policy), keep_out_of_range_(keep_out_of_range) {}

  void start(std::pmr::memory_resource* resource) {
    allocator_ = resource;
    stack_.clear();
    key_.clear();
    string_.clear();
    number_.clear();
    own_error_ = false;
    repeated_.clear();
  }

  Value finish() {
    Value root(std::move(stack_.front().value()), allocator_);
    stack_.clear();
    return root;
  }

  void abandon() noexcept { stack_.clear(); }

  bool own_error() const noexcept { return own_error_; }
  ParseErrorCode own_code() const noexcept { return own_code_; }
  std::string take_repeated() { return std::move(repeated_); }

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }

  bool on_object_begin(bj::error_code&) {
    push(Value(nullptr, allocator_));
    return true;
  }
  bool on_array_begin(bj::error_code&) {
    push(Value(nullptr, allocator_));
    return true;
  }

  bool on_object_end(std::size_t n, bj::error_code& ec) {
    const std::size_t first = stack_.size() - n;
    std::size_t kept = n;
    if (n > 1 && policy_ != RepeatedKey::KeepAll) {
      dropped_.assign(n, 0);
      if (!fold_repeated_keys(first, n)) {
        ec = bj::error::syntax;
        return false;
      }
      kept -= static_cast<std::size_t>(std::count(dropped_.begin(), dropped_.end(), 1));
    }
    // Built in its slot, so the finished object is never moved again.
    Object& object = stack_[first - 1].value().emplace_object();
    object.reserve(kept);
    for (std::size_t i = 0; i < n; ++i) {
      if (kept == n || !dropped_[i])
        object.append(std::move(stack_[first + i]));
    }
    stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(first), stack_.end());
    return true;
  }

  bool on_array_end(std::size_t n, bj::error_code&) {
    const std::size_t first = stack_.size() - n;
    Array& array = stack_[first - 1].value().emplace_array();
    array.reserve(n);
    for (std::size_t i = first; i < stack_.size(); ++i)
      array.emplace_back(std::move(stack_[i].value()));
    stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(first), stack_.end());
    return true;
  }

  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
    key_.append(s.data(), s.size());
    return true;
  }

  bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
    string_.append(s.data(), s.size());
    return true;
  }
  bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
    if (string_.empty()) {
      push(Value(std::string_view(s.data(), s.size()), allocator_));
    } else {
      string_.append(s.data(), s.size());
      push(Value(std::string_view(string_), allocator_));
      string_.clear();
    }
    return true;
  }

  bool on_number_part(bj::string_view s, bj::error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, bj::string_view s, bj::error_code&) {
    if (i >= 0)
      push_number(Kind::Uint64, 0, static_cast<std::uint64_t>(i), 0.0, number_text(s));
    else
      push_number(Kind::Int64, i, 0, 0.0, number_text(s));
    return true;
  }
  bool on_uint64(std::uint64_t u, bj::string_view s, bj::error_code&) {
    push_number(Kind::Uint64, 0, u, 0.0, number_text(s));
    return true;
  }
  bool on_double(double d, bj::string_view s, bj::error_code& ec) {
    const std::string_view text = number_text(s);
    // The library's own conversion is fast but not always correctly rounded,
    // and it can give different doubles for one text depending on what
    // follows it; from_chars gives the nearest double every time.
    double exact = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), exact);
    if (result.ec == std::errc::result_out_of_range && std::isfinite(d) && std::fabs(d) < 1.0) {
      exact = text.front() == '-' ? -0.0 : 0.0;  // underflow rounds to zero, as IEEE reading does
    } else if (result.ec == std::errc::result_out_of_range && keep_out_of_range_) {
      exact = text.front() == '-' ? -HUGE_VAL : HUGE_VAL;
    } else if (result.ec != std::errc() || !std::isfinite(exact)) {
      fail(ParseErrorCode::NumberOutOfRange);
      ec = bj::error::syntax;
      return false;
    }
    push_number(Kind::Double, 0, 0, exact, text);
    return true;
  }

  bool on_bool(bool b, bj::error_code&) {
    push(Value(b, allocator_));
    return true;
  }
  bool on_null(bj::error_code&) {
    push(Value(nullptr, allocator_));
    return true;
  }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

 private:
  void push(Value value) {
    stack_.emplace_back(std::string_view(key_), std::move(value), allocator_);
    key_.clear();
  }

  // The whole text of a number whose last piece is `last`.
  std::string_view number_text(bj::string_view last) {
    if (number_.empty())
      return {last.data(), last.size()};
    number_.append(last.data(), last.size());
    return number_;
  }

  void push_number(Kind kind, std::int64_t i, std::uint64_t u, double d, std::string_view text) {
    push(Value::from_number_text(kind, i, u, d, text, allocator_));
    number_.clear();
  }

  void fail(ParseErrorCode code) {
    own_error_ = true;
    own_code_ = code;
  }

  std::string_view key_at(std::size_t index) const { return stack_[index].key(); }

  // Applies the repeated-key policy to the n members from `first`. Marks the
  // members that a later value replaced in `dropped_`; false when refused.
  bool fold_repeated_keys(std::size_t first, std::size_t n) {
    if (n <= kPairwiseKeyCheck) {
      for (std::size_t i = 1; i < n; ++i) {
        for (std::size_t j = 0; j < i; ++j) {
          if (dropped_[j] || key_at(first + j) != key_at(first + i))
            continue;
          if (!take_repeat(first + j, first + i))
            return false;
          dropped_[i] = 1;
          break;
        }
      }
      return true;
    }
    order_.resize(n);
    for (std::size_t i = 0; i < n; ++i)
      order_[i] = static_cast<std::uint32_t>(i);
    std::sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
      const auto ka = key_at(first + a);
      const auto kb = key_at(first + b);
      return ka < kb || (ka == kb && a < b);
    });
    if (policy_ == RepeatedKey::Reject) {
      // Name the key whose second occurrence comes first in the document.
      std::size_t earliest = n;
      for (std::size_t k = 1; k < n; ++k) {
        if (key_at(first + order_[k]) == key_at(first + order_[k - 1]) && order_[k] < earliest &&
            (k < 2 || key_at(first + order_[k - 2]) != key_at(first + order_[k])))
          earliest = order_[k];
      }
      if (earliest == n)
        return true;
      return take_repeat(first, first + earliest);
    }
    for (std::size_t k = 0; k < n;) {
      std::size_t end = k + 1;
      while (end < n && key_at(first + order_[end]) == key_at(first + order_[k]))
        ++end;
      for (std::size_t r = k + 1; r < end; ++r) {
        take_repeat(first + order_[k], first + order_[r]);
        dropped_[order_[r]] = 1;
      }
      k = end;
    }
    return true;
  }

  // The member at `later` repeats the key of `kept`: refuse, or move its value
  // into the first occurrence so the key keeps its place.
  bool take_repeat(std::size_t kept, std::size_t later) {
    if (policy_ == RepeatedKey::Reject) {
      fail(ParseErrorCode::RepeatedKey);
      repeated_.assign(key_at(later));
      return false;
    }
    stack_[kept].value() = std::move(stack_[later].value());
    return true;
  }

  RepeatedKey policy_;
  bool keep_out_of_range_;
  // Every value is built with this resource (an Allocator converts from it).
  std::pmr::memory_resource* allocator_ = std::pmr::get_default_resource();
  std::vector<Member> stack_;
  std::string key_;
  std::string string_;
  std::string number_;
  std::vector<std::uint8_t> dropped_;
  std::vector<std::uint32_t> order_;
  bool own_error_ = false;
  ParseErrorCode own_code_ = ParseErrorCode::Syntax;
  std::string repeated_;
};

bj::parse_options boost_options(const ParseOptions& options) {
  bj::parse_options out;
  out.max_depth = options.max_depth;
  out.allow_comments = false;
  out.allow_trailing_commas = false;
  out.allow_invalid_utf8 = false;
  return out;
}

bool only_white_space(std::string_view text) {
  return text.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

ParseErrorCode map_library_error(const bj::error_code& ec, std::string_view text, std::size_t offset) {
  if (ec == bj::error::incomplete)
    return only_white_space(text) ? ParseErrorCode::Empty : ParseErrorCode::Truncated;
  if (ec == bj::error::too_deep)
    return ParseErrorCode::TooDeep;
  if (ec == bj::error::exponent_overflow)
    return ParseErrorCode::NumberOutOfRange;
  if (ec == bj::error::illegal_leading_surrogate || ec == bj::error::illegal_trailing_surrogate ||
      ec == bj::error::expected_hex_digit || ec == bj::error::expected_utf16_escape)
    return ParseErrorCode::InvalidEscape;
  // The library reports a bad UTF-8 sequence as a plain syntax error, at the
  // byte that breaks it; a well-formed character out of place (a byte order
  // mark, a letter outside a string) is a syntax error.
  if (offset < text.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + offset;
    if (detail::utf8_sequence_length(p, reinterpret_cast<const unsigned char*>(text.data()) + text.size()) ==
        0)
      return ParseErrorCode::InvalidUtf8;
  }
  return ParseErrorCode::Syntax;
}

}  // namespace

struct Parser::Impl {
  explicit Impl(const ParseOptions& o)
      : options(o),
        parser(boost_options(o), o.repeated_key, o.out_of_range_numbers == OutOfRangeNumbers::KeepText) {}
  ParseOptions options;
  bj::basic_parser<Builder> parser;
};

Parser::Parser(ParseOptions options) : impl_(std::make_unique<Impl>(options)) {}
Parser::Parser(Parser&&) noexcept = default;
Parser& Parser::operator=(Parser&&) noexcept = default;
Parser::~Parser() = default;

const ParseOptions& Parser::options() const noexcept {
  return impl_->options;
}

Result<Value, ParseError> Parser::parse(std::string_view text, std::pmr::memory_resource* resource) {
  auto& parser = impl_->parser;
  Builder& builder = parser.handler();
  parser.reset();
  builder.start(resource);
  bj::error_code ec;
  const std::size_t consumed = parser.write_some(false, text.data(), text.size(), ec);
  if (ec) {
    builder.abandon();
    ParseError error;
    error.offset = consumed;
    if (builder.own_error()) {
      error.code = builder.own_code();
      error.key = builder.take_repeated();
    } else {
      error.code = map_library_error(ec, text, consumed);
    }
    return fail(std::move(error));
  }
  if (consumed < text.size() && !only_white_space(text.substr(consumed))) {
    builder.abandon();
    return fail(ParseError{ParseErrorCode::TrailingContent,
                           consumed + (text.substr(consumed).find_first_not_of(" \t\n\r")),
                           {}});
  }
  return builder.finish();
}

Result<Value, ParseError> parse(std::string_view text, ParseOptions options,
                                std::pmr::memory_resource* resource) {
  Parser parser(options);
  return parser.parse(text, resource);
}

}  // namespace torvelane::foundation::json
