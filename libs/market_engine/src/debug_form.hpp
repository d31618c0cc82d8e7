// The debug forms of the library's error and identity values: a variant name
// with named fields in braces, or with one text in parentheses, on one line
// or one field per line. Texts are quoted with their quotes, backslashes and
// ASCII control characters escaped.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace torvelane::market_engine::detail {

// A named field of a debug form: a quoted text or a number.
struct DebugField {
  std::string_view name;
  std::string_view text;
  std::uint64_t number;
  bool quoted;
};

// Writes `Name { a: 1, b: "x" }`, or one field per line when alternate.
std::string debug_record(std::string_view variant, std::initializer_list<DebugField> fields, bool alternate);

// Writes `Name("text")`, or the alternate form with the text on its own line.
std::string debug_tuple(std::string_view variant, std::string_view text, bool alternate);

}  // namespace torvelane::market_engine::detail
