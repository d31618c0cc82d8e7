// The strict JSON reader: one value, only white space after it, a nesting
// limit, UTF-8 checked, and a chosen policy for a key repeated in one object
// (refuse the document naming the key, keep the last value where the key
// first stood, or keep every member in document order). Numbers keep their
// exact text and their kind (see value.hpp).
//
// A Parser is reusable and keeps its scratch memory between documents; with
// an Arena as the value storage, a warm parser builds each document without
// touching the heap. One parser belongs to one thread. Failures are values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>

#include "foundation/json/value.hpp"
#include "foundation/result.hpp"

namespace torvelane::foundation::json {

enum class RepeatedKey : std::uint8_t {
  Reject,
  KeepLast,
  // Every member stays, in document order, so a reader that cares about some
  // keys only can judge their repeats itself; Object::find sees the first.
  KeepAll,
};

enum class OutOfRangeNumbers : std::uint8_t {
  Reject,
  // A number beyond the double range (1e400, a 400-digit integer) is kept as
  // a Double of that sign's infinity with its exact text, for a reader that
  // skips values it does not know whatever they hold. An exponent beyond 32
  // bits is still refused.
  KeepText,
};

struct ParseOptions {
  // Arrays and objects nested deeper than this fail; 1 allows [] and {} only.
  std::size_t max_depth = 128;
  RepeatedKey repeated_key = RepeatedKey::Reject;
  OutOfRangeNumbers out_of_range_numbers = OutOfRangeNumbers::Reject;
};

enum class ParseErrorCode : std::uint8_t {
  Empty,
  Truncated,
  Syntax,
  TrailingContent,
  TooDeep,
  RepeatedKey,
  InvalidUtf8,
  InvalidEscape,
  NumberOutOfRange,
};

std::string_view message(ParseErrorCode code);

struct ParseError {
  ParseErrorCode code = ParseErrorCode::Syntax;
  // Byte offset into the text where the fault was found.
  std::size_t offset = 0;
  // The repeated key, for RepeatedKey only.
  std::string key;

  // The message, the key (JSON-quoted, so control bytes stay visible) and the offset.
  std::string display() const;
  friend bool operator==(const ParseError&, const ParseError&) = default;
};

class Parser {
 public:
  explicit Parser(ParseOptions options = {});
  Parser(Parser&&) noexcept;
  Parser& operator=(Parser&&) noexcept;
  ~Parser();

  const ParseOptions& options() const noexcept;

  // Parses `text` as one whole document. The value's storage comes from
  // `resource`, which must outlive it.
  Result<Value, ParseError> parse(std::string_view text,
                                  std::pmr::memory_resource* resource = std::pmr::get_default_resource());

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One-off parse with a fresh parser.
Result<Value, ParseError> parse(std::string_view text, ParseOptions options = {},
                                std::pmr::memory_resource* resource = std::pmr::get_default_resource());

}  // namespace torvelane::foundation::json
