/*
 * Sorts the parts of one parsed JSON value into a caller's row of pointers, one per expected name,
 * matching an object by key and an array by position. The pointers lead into the value itself, so
 * they hold only while it stays alive and unchanged. A pointer left null means the part was
 * absent, which is for the caller to judge.
 */
#include "foundation/json/record.hpp"

#include <algorithm>
#include <cassert>

namespace torvelane::foundation::json {

std::string_view message(RecordError error) {
  switch (error) {
    case RecordError::NotARecord:
      return "json record is neither an object nor an array";
    case RecordError::UnknownKey:
      return "json record has an unknown key";
    case RecordError::TooManyElements:
      return "json record array has too many elements";
    case RecordError::TooFewElements:
      return "json record array has too few elements";
  }
  return "json record is invalid";
}

Result<void, RecordError> bind_record(const Value& value, std::span<const std::string_view> names,
                                      std::span<const Value*> fields, RecordShape shape) {
  assert(names.size() == fields.size());
  // Clears pointers from an earlier call; a later UnknownKey failure can still leave some fields
  // set.
  std::fill(fields.begin(), fields.end(), nullptr);
  if (const Object* object = value.if_object()) {
    for (const Member& member : *object) {
      const auto name = std::find(names.begin(), names.end(), member.key());
      if (name == names.end()) {
        if (shape.unknown_keys == UnknownKeys::Reject)
          return fail(RecordError::UnknownKey);
        continue;
      }
      const Value*& field = fields[static_cast<std::size_t>(name - names.begin())];
      // The first of several equal keys wins: {"a":1,"a":2} binds a to 1.
      if (field == nullptr)
        field = &member.value();
    }
    return {};
  }
  const Array* array = value.if_array();
  if (array == nullptr || shape.array_form == ArrayForm::Reject)
    return fail(RecordError::NotARecord);
  if (array->size() > names.size())
    return fail(RecordError::TooManyElements);
  if (shape.array_form == ArrayForm::Exact && array->size() < names.size())
    return fail(RecordError::TooFewElements);
  for (std::size_t i = 0; i < array->size(); ++i)
    fields[i] = &(*array)[i];
  return {};
}

}  // namespace torvelane::foundation::json
