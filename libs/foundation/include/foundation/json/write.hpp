// JSON writers. One streaming Writer with two layouts, and functions that
// write a whole value with it:
// - compact: no white space; a parsed number is written as its source text,
//   a number built in code by the rules of number_format.hpp; a non-finite
//   double is written as null;
// - pretty: every member and element on its own line, indented two spaces per
//   level, "key": value, closing brackets on their own line at the opening
//   line's indentation, empty containers as {} and [].
// Keys are written in the order the value holds them. Strings escape the
// quotation mark, the reverse solidus and the characters below U+0020 (\b \t
// \n \f \r, others \u00xx in lower case) and pass every other character,
// solidus and U+007F included, unchanged; text that is not valid UTF-8 fails
// the write, since no reader could take it back. Writers only append.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.hpp"
#include "foundation/result.hpp"

namespace torvelane::foundation::json {

enum class WriteError : std::uint8_t { InvalidUtf8 };

std::string_view message(WriteError error);

enum class Layout : std::uint8_t { Compact, Pretty };

// Appends `text` as a JSON string with the escapes above; bytes that are not
// UTF-8 are copied as they are (callers that must not emit them check first).
void append_quoted(std::string& out, std::string_view text);
bool is_valid_utf8(std::string_view text) noexcept;

class Writer {
 public:
  explicit Writer(std::string& out, Layout layout = Layout::Compact);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view key);

  void string(std::string_view text);
  void boolean(bool b);
  void null();
  void integer(std::int64_t i);
  void unsigned_integer(std::uint64_t u);
  // Non-finite values are written as null.
  void floating(double d);
  // A number given as JSON number text (as the parser keeps it).
  void number_text(std::string_view text);
  void value(const Value& value);

  // The first fault met so far; writing goes on after it, so a failed
  // document is whole in shape but must not be used.
  Result<void, WriteError> status() const;

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void newline_indent(std::size_t depth);
  void text(std::string_view text);
  void fault(WriteError error);

  std::string& out_;
  Layout layout_;
  // One entry per open container: whether it has a member or element yet.
  std::vector<bool> filled_;
  bool after_key_ = false;
  std::optional<WriteError> error_;
};

Result<void, WriteError> write_compact(const Value& value, std::string& out);

// Compact text of `value`; empty when the write fails.
std::string to_compact(const Value& value);

}  // namespace torvelane::foundation::json
