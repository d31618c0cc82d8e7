// Binding a JSON value to the fields of a record, the step every strict
// record reader starts with: the record is an object (keys matched byte for
// byte) or, where the format allows it, an array of its field values in
// declaration order. The binder finds each field's value and enforces the
// shape rules; converting each value and deciding what an absent field means
// stay with the record's own reader. Pointers returned point into the value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "foundation/json/value.hpp"
#include "foundation/result.hpp"

namespace torvelane::foundation::json {

enum class UnknownKeys : std::uint8_t { Reject, Skip };

enum class ArrayForm : std::uint8_t {
  Reject,
  // Exactly one element per field.
  Exact,
  // Up to one element per field; missing trailing fields are absent.
  AllowFewer,
};

struct RecordShape {
  UnknownKeys unknown_keys = UnknownKeys::Reject;
  ArrayForm array_form = ArrayForm::Reject;
};

enum class RecordError : std::uint8_t { NotARecord, UnknownKey, TooManyElements, TooFewElements };

std::string_view message(RecordError error);

// Fills `fields[i]` with the value of `names[i]`, or nullptr when absent (a
// JSON null is present: it is the reader's to interpret). `fields` must have
// as many entries as `names`. A key repeated in the object binds its first
// occurrence; the parser's repeated-key policy is what refuses repeats.
Result<void, RecordError> bind_record(const Value& value, std::span<const std::string_view> names,
                                      std::span<const Value*> fields, RecordShape shape);

template <std::size_t N>
Result<std::array<const Value*, N>, RecordError> bind_record(const Value& value,
                                                             const std::array<std::string_view, N>& names,
                                                             RecordShape shape) {
  std::array<const Value*, N> fields{};
  if (auto bound = bind_record(value, std::span<const std::string_view>(names),
                               std::span<const Value*>(fields), shape);
      !bound)
    return fail(bound.error());
  return fields;
}

}  // namespace torvelane::foundation::json
