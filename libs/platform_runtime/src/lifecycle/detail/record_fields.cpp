/*
 * Turns parsed JSON records into typed values for callers that describe their fields in a table.
 * record_fields binds the keys first, then the read functions convert single values, reporting a
 * wrong type or an excessive number as an error.
 */
#include "platform_runtime/lifecycle/record_fields.hpp"

#include "foundation/json/record.hpp"

namespace torvelane::platform_runtime {

namespace json = foundation::json;
using foundation::fail;

RecordResult<std::vector<const json::Value*>> record_fields(const json::Value& record,
                                                            std::span<const FieldSpec> fields) {
  std::vector<std::string_view> names;
  names.reserve(fields.size());
  for (const FieldSpec& field : fields) {
    names.push_back(field.name);
  }
  // Slot i belongs to fields[i]. A slot may stay null just for a field marked may_be_missing, and
  // the caller must test it before passing it on, since the read functions dereference their
  // pointer unchecked.
  std::vector<const json::Value*> found(fields.size(), nullptr);
  auto bound = json::bind_record(record, names, found,
                                 json::RecordShape{json::UnknownKeys::Reject, json::ArrayForm::Exact});
  if (!bound) {
    return fail(bound.error() == json::RecordError::UnknownKey ? RecordReadError::UnknownKey
                                                               : RecordReadError::NotARecord);
  }
  // Repeated keys never get here: every record document is parsed with the
  // repeated-key refusal.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (found[i] == nullptr && !fields[i].may_be_missing) {
      return fail(RecordReadError::MissingKey);
    }
  }
  return found;
}

RecordResult<std::uint64_t> read_unsigned(const json::Value* value, std::uint64_t max) {
  // Only a plain non-negative integer: "1.0", "1e0" and "-0" are other numbers.
  if (value->kind() != json::Kind::Uint64 || value->number_text().starts_with('-')) {
    return fail(RecordReadError::WrongType);
  }
  std::uint64_t number = *value->get_uint64();
  // The maximum itself is allowed: with max 100, 100 passes and 101 is out of range.
  if (number > max) {
    return fail(RecordReadError::OutOfRange);
  }
  return number;
}

RecordResult<std::string> read_text(const json::Value* value) {
  auto text = value->get_string();
  if (!text) {
    return fail(RecordReadError::WrongType);
  }
  return std::string(*text);
}

RecordResult<bool> read_bool(const json::Value* value) {
  auto flag = value->get_bool();
  if (!flag) {
    return fail(RecordReadError::WrongType);
  }
  return *flag;
}

// Accepts a variant without content in two forms, "name" and {"name": null}; an empty object, a
// second key or a value other than null is a wrong type. The returned view owns no text, so the
// JSON value must outlive it.
RecordResult<std::string_view> read_variant_name(const json::Value& value) {
  if (auto plain = value.get_string()) {
    return *plain;
  }
  const json::Object* object = value.if_object();
  if (object != nullptr && object->size() == 1 && (*object)[0].value().is_null()) {
    return (*object)[0].key();
  }
  return fail(RecordReadError::WrongType);
}

}  // namespace torvelane::platform_runtime
