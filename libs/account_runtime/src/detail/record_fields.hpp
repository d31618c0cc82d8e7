// Shared rules of the account documents: a record is an object (or, where
// allowed, an array of its fields by position); a known member given twice
// or of the wrong type fails, unknown members are skipped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account_runtime/document_error.hpp"
#include "foundation/json/parse.hpp"
#include "foundation/json/value.hpp"
#include "foundation/result.hpp"

namespace torvelane::account_runtime::detail {

namespace json = foundation::json;

// Known members must be judged for repeats by the reader, so every member is
// kept; the nesting limit is the document's.
inline json::ParseOptions document_options(std::size_t max_depth) {
  return json::ParseOptions{
      .max_depth = max_depth,
      .repeated_key = json::RepeatedKey::KeepAll,
      .out_of_range_numbers = json::OutOfRangeNumbers::KeepText,
  };
}

template <std::size_t N>
foundation::Result<std::array<const json::Value*, N>, DocumentError> record_fields(
    const json::Value& value, const std::array<std::string_view, N>& names, bool positional_allowed) {
  std::array<const json::Value*, N> fields{};
  if (const auto* object = value.if_object()) {
    for (const auto& member : *object) {
      for (std::size_t i = 0; i < N; ++i) {
        if (member.key() != names[i])
          continue;
        if (fields[i] != nullptr)
          return foundation::fail(DocumentError::RepeatedMember);
        fields[i] = &member.value();
        break;
      }
    }
    return fields;
  }
  if (const auto* array = value.if_array(); array != nullptr && positional_allowed) {
    if (array->size() > N)
      return foundation::fail(DocumentError::TooManyElements);
    for (std::size_t i = 0; i < array->size(); ++i)
      fields[i] = &(*array)[i];
    return fields;
  }
  return foundation::fail(DocumentError::NotARecord);
}

// Absent reads as empty text; anything but a string (null included) fails.
inline foundation::Result<std::string, DocumentError> text_field(const json::Value* field) {
  if (field == nullptr)
    return std::string();
  auto text = field->get_string();
  if (!text)
    return foundation::fail(DocumentError::WrongType);
  return std::string(*text);
}

// Absent and null read as none; anything but a string fails.
inline foundation::Result<std::optional<std::string>, DocumentError> optional_text_field(
    const json::Value* field) {
  if (field == nullptr || field->is_null())
    return std::optional<std::string>();
  auto text = field->get_string();
  if (!text)
    return foundation::fail(DocumentError::WrongType);
  return std::optional<std::string>(std::string(*text));
}

// Absent reads as 0; a negative, fractional or non-number value fails.
inline foundation::Result<std::uint64_t, DocumentError> unsigned_field(const json::Value* field) {
  if (field == nullptr)
    return std::uint64_t{0};
  if (auto u = field->get_uint64())
    return *u;
  if (auto i = field->get_int64(); i && *i >= 0)
    return static_cast<std::uint64_t>(*i);
  return foundation::fail(DocumentError::WrongType);
}

}  // namespace torvelane::account_runtime::detail
