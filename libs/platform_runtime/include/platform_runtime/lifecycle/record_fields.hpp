// The fields of one strictly read record, found by name in an object or by
// position in an array, and the typed getters every record reader shares
// (the release store's and the launcher's: every key once, no unknown key,
// integers that fit their width).
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.hpp"
#include "platform_runtime/lifecycle/record_reader.hpp"

// Propagates the error of a read, else binds its value to `name`.
#define TORVELANE_READ(name, expression)                       \
  auto name##_read = (expression);                             \
  if (!name##_read) {                                          \
    return ::torvelane::foundation::fail(name##_read.error()); \
  }                                                            \
  auto name = std::move(name##_read).value()

namespace torvelane::platform_runtime {

struct FieldSpec {
  std::string_view name;
  // A field that an object may leave out (read as absent); an array must
  // still hold it.
  bool may_be_missing = false;
};

// One pointer per field, in the order of `fields`; nullptr only for a field
// that may be missing and is.
RecordResult<std::vector<const foundation::json::Value*>> record_fields(const foundation::json::Value& record,
                                                                        std::span<const FieldSpec> fields);

RecordResult<std::uint64_t> read_unsigned(const foundation::json::Value* value,
                                          std::uint64_t max = std::numeric_limits<std::uint64_t>::max());
RecordResult<std::string> read_text(const foundation::json::Value* value);
RecordResult<bool> read_bool(const foundation::json::Value* value);

// The name of a field-less enumeration value: its text, or an object whose
// only key is the name and whose value is null. The view points into `value`.
RecordResult<std::string_view> read_variant_name(const foundation::json::Value& value);

}  // namespace torvelane::platform_runtime
