// Test helpers for the option records: JSON from text, compact text from JSON.
#pragma once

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

inline std::string compact(const json::Value& value) {
  return json::to_compact(value);
}

// The compact form of a JSON text, for comparing written documents with
// readable literals.
inline std::string compact_text(std::string_view text) {
  return compact(parse_json(text));
}

}  // namespace lumetracharts::core::testing
