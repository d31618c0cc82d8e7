/*
 * Appends JSON text to a caller's string, either from a whole value or from a series of single
 * calls. Each piece first goes through before_value, which places commas and line breaks using a
 * stack with one flag per open container and a mark for a key awaiting its value. Callers must
 * pair every begin with its end and write a key before each value in an object. Invalid UTF-8 does
 * not stop the output; the error is kept for status().
 */
#include "foundation/json/write.hpp"

#include <cassert>
#include <cmath>

#include "foundation/json/number_format.hpp"
#include "json/utf8.hpp"

namespace torvelane::foundation::json {

std::string_view message(WriteError error) {
  switch (error) {
    case WriteError::InvalidUtf8:
      return "json text to write is not valid UTF-8";
  }
  return "json write failed";
}

bool is_valid_utf8(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const std::size_t length = detail::utf8_sequence_length(p, end);
    if (length == 0)
      return false;
    p += length;
  }
  return true;
}

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so that bytes from 0x80 up are not taken for control characters where char is
    // signed.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\')
      continue;
    // Plain bytes are copied in runs. For a"b, the quote at index 1 flushes a, run becomes 2, and
    // b follows after the loop.
    out.append(text.data() + run, i - run);
    run = i + 1;
    out += '\\';
    switch (c) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '\b':
        out += 'b';
        break;
      case '\t':
        out += 't';
        break;
      case '\n':
        out += 'n';
        break;
      case '\f':
        out += 'f';
        break;
      case '\r':
        out += 'r';
        break;
      default:
        out += "u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        break;
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

Writer::Writer(std::string& out, Layout layout) : out_(out), layout_(layout) {}

void Writer::fault(WriteError error) {
  // Later errors do not replace the first.
  if (!error_)
    error_ = error;
}

void Writer::newline_indent(std::size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

void Writer::before_value() {
  // The key has already placed the comma and indentation, so its value follows on the same line.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // Outside any container nothing is written in front, so successive values there run together.
  if (filled_.empty())
    return;
  if (filled_.back())
    out_ += ',';
  filled_.back() = true;
  if (layout_ == Layout::Pretty)
    newline_indent(filled_.size());
}

void Writer::open(char bracket) {
  before_value();
  out_ += bracket;
  filled_.push_back(false);
}

void Writer::close(char bracket) {
  assert(!filled_.empty() && !after_key_);
  const bool filled = filled_.back();
  filled_.pop_back();
  // After the pop the depth is that of the opening bracket's line, so the two line up. An empty
  // container stays on one line, as {} or [].
  if (layout_ == Layout::Pretty && filled)
    newline_indent(filled_.size());
  out_ += bracket;
}

void Writer::begin_object() {
  open('{');
}
void Writer::end_object() {
  close('}');
}
void Writer::begin_array() {
  open('[');
}
void Writer::end_array() {
  close(']');
}

void Writer::text(std::string_view text) {
  // The text is written even when invalid, so the structure around it stays complete.
  if (!is_valid_utf8(text))
    fault(WriteError::InvalidUtf8);
  append_quoted(out_, text);
}

void Writer::key(std::string_view key) {
  assert(!filled_.empty() && !after_key_);
  before_value();
  text(key);
  out_ += ':';
  if (layout_ == Layout::Pretty)
    out_ += ' ';
  after_key_ = true;
}

void Writer::string(std::string_view s) {
  before_value();
  text(s);
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::integer(std::int64_t i) {
  before_value();
  append_integer(out_, i);
}

void Writer::unsigned_integer(std::uint64_t u) {
  before_value();
  append_integer(out_, u);
}

void Writer::floating(double d) {
  before_value();
  // JSON has no form for NaN or infinity, so they become null without setting an error.
  if (std::isfinite(d))
    append_double(out_, d);
  else
    out_ += "null";
}

// The text goes out unchecked, so it must already be a valid JSON number.
void Writer::number_text(std::string_view text) {
  before_value();
  out_ += text;
}

// Calls itself once per nesting level, so deep values need a deep stack.
void Writer::value(const Value& value) {
  switch (value.kind()) {
    case Kind::Null:
      null();
      return;
    case Kind::Bool:
      boolean(*value.get_bool());
      return;
    case Kind::Int64:
    case Kind::Uint64:
    case Kind::Double:
      // Kept text goes first, so a number read as 1.50 is written as 1.50 and not reformatted.
      if (!value.number_text().empty())
        number_text(value.number_text());
      else if (value.kind() == Kind::Int64)
        integer(*value.get_int64());
      else if (value.kind() == Kind::Uint64)
        unsigned_integer(*value.get_uint64());
      else
        floating(*value.get_double());
      return;
    case Kind::String:
      string(*value.get_string());
      return;
    case Kind::Array:
      begin_array();
      for (const Value& element : *value.if_array())
        this->value(element);
      end_array();
      return;
    case Kind::Object:
      begin_object();
      for (const Member& member : *value.if_object()) {
        key(member.key());
        this->value(member.value());
      }
      end_object();
      return;
  }
}

Result<void, WriteError> Writer::status() const {
  if (error_)
    return fail(*error_);
  return {};
}

// Adds to what `out` already holds, and leaves the text there even on failure.
Result<void, WriteError> write_compact(const Value& value, std::string& out) {
  Writer writer(out, Layout::Compact);
  writer.value(value);
  return writer.status();
}

// A successful write is never empty, so an empty result means failure.
std::string to_compact(const Value& value) {
  std::string out;
  if (!write_compact(value, out))
    out.clear();
  return out;
}

}  // namespace torvelane::foundation::json
