// The strict reading and the writing shared by every chart option group:
// keys matched exactly, unknown keys skipped, absent keys left at the
// record's defaults, the first wrong kind failing the whole group.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "detail/json_integers.hpp"
#include "lumetracharts_core/options_read_error.hpp"

#include "foundation/json/record.hpp"
#include "foundation/json/value.hpp"
#include "foundation/result.hpp"

namespace lumetracharts::core::detail {

namespace json = torvelane::foundation::json;

class GroupReader {
 public:
  static constexpr std::size_t kMaxFields = 9;

  template <std::size_t N>
  GroupReader(const json::Value& value, const std::array<std::string_view, N>& keys) {
    static_assert(N <= kMaxFields);
    if (!value.is_object()) {
      error_ = OptionsReadError::NotAnObject;
      return;
    }
    // An object cannot fail to bind when unknown keys are skipped.
    (void)json::bind_record(value, std::span<const std::string_view>(keys),
                            std::span<const json::Value*>(fields_.data(), N),
                            {json::UnknownKeys::Skip, json::ArrayForm::Reject});
  }

  void text(std::size_t field, std::string& out) {
    if (const auto* value = present(field)) {
      if (const auto text = value->get_string())
        out.assign(*text);
      else
        error_ = OptionsReadError::WrongKind;
    }
  }

  // Null clears the text.
  void optional_text(std::size_t field, std::optional<std::string>& out) {
    if (const auto* value = present(field)) {
      if (value->is_null())
        out.reset();
      else if (const auto text = value->get_string())
        out.emplace(*text);
      else
        error_ = OptionsReadError::WrongKind;
    }
  }

  void boolean(std::size_t field, bool& out) {
    if (const auto* value = present(field)) {
      if (const auto b = value->get_bool())
        out = *b;
      else
        error_ = OptionsReadError::WrongKind;
    }
  }

  // Any JSON number, integers to the nearest double; no range check.
  void number(std::size_t field, double& out) {
    if (const auto* value = present(field)) {
      if (const auto d = value->get_double())
        out = *d;
      else
        error_ = OptionsReadError::WrongKind;
    }
  }

  // A non-negative integer written without fraction or exponent, at most 255.
  void code(std::size_t field, std::uint8_t& out) {
    if (const auto* value = present(field)) {
      if (!value->is_number())
        error_ = OptionsReadError::WrongKind;
      else if (const auto u = json_unsigned(*value); u && *u <= 255)
        out = static_cast<std::uint8_t>(*u);
      else
        error_ = OptionsReadError::CodeOutOfRange;
    }
  }

  template <typename Group>
  void group(std::size_t field, Group& out) {
    if (const auto* value = present(field)) {
      auto read = Group::from_json(*value);
      if (read)
        out = std::move(*read);
      else
        error_ = read.error();
    }
  }

  template <typename Record>
  torvelane::foundation::Result<Record, OptionsReadError> finish(Record record) {
    if (error_)
      return torvelane::foundation::fail(*error_);
    return record;
  }

 private:
  const json::Value* present(std::size_t field) const { return error_ ? nullptr : fields_[field]; }

  std::array<const json::Value*, kMaxFields> fields_{};
  std::optional<OptionsReadError> error_;
};

// f64 fields: a number when finite, null otherwise.
inline json::Value number_value(double value) {
  if (!std::isfinite(value))
    return json::Value(nullptr);
  return json::Value(value);
}

inline json::Value code_value(std::uint8_t code) {
  return json::Value(static_cast<std::uint64_t>(code));
}

inline json::Value optional_text_value(const std::optional<std::string>& text) {
  if (!text)
    return json::Value(nullptr);
  return json::Value(std::string_view(*text));
}

}  // namespace lumetracharts::core::detail
