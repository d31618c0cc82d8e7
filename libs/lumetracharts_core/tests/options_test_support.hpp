// Test helpers for the option readers: JSON from text, compact text from JSON.
#pragma once

#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "foundation/json/parse.hpp"
#include "foundation/json/value.hpp"
#include "foundation/json/write.hpp"

namespace lumetracharts::core::testing {

namespace json = torvelane::foundation::json;

inline json::Value parse_json(std::string_view text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? std::move(*parsed) : json::Value();
}

// JSON text has no infinity, but an object built in code can hold one: a
// top-level member holding the string "+inf" becomes such a number.
inline json::Value parse_with_infinities(std::string_view text) {
  auto value = parse_json(text);
  if (auto* object = value.if_object()) {
    for (auto& member : *object) {
      if (member.value().get_string() == std::optional<std::string_view>("+inf"))
        member.value() = json::Value(std::numeric_limits<double>::infinity());
    }
  }
  return value;
}

inline std::string compact(const json::Value& value) {
  return json::to_compact(value);
}

// The compact form of a JSON text, for comparing written documents with
// readable literals.
inline std::string compact_text(std::string_view text) {
  return compact(parse_json(text));
}

}  // namespace lumetracharts::core::testing
